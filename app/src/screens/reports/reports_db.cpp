/*
 * Adds up local sales figures from the orders that PosOrders answers for a date range. The public
 * queries go through fetch, which asks for a generous time window and then keeps the orders that
 * count as sales, match the staff id and fall on a wanted business date. The queries then sort the
 * kept orders or put their net amounts through exactSum, by day, week or month. Each query catches
 * standard exceptions, logs them and answers an empty or zero result.
 */
#include "screens/reports/reports_db.h"

#include <QtDebug>
#include <algorithm>
#include <exception>

#include "core/formats/exact_decimal.h"
#include "services/pos_orders.h"
#include "utils/business_terms.h"

namespace kelvora::app {
namespace {

// Splitting on the colon and converting each part accepts hours without a leading zero, so "9:30"
// gives 09:30.
QTime hoursOf(const QString& text) {
    // StoreHours answers only valid "H:mm" texts (its defaults for anything else).
    const QStringList parts = text.split(QLatin1Char(':'));
    return QTime(parts.value(0).toInt(), parts.value(1).toInt());
}

// An order belongs to a staff member who is its cashier or who opened it. A different cashier does
// not end the check, so one order can count for two people, and the figures per staff member need
// not add up to the shop's total.
bool ownedBy(const OrderModel& order, const QString& staffId) {
    if (order.cashierId && *order.cashierId == staffId) return true;
    return order.openedByUser && order.openedByUser->id == staffId;
}

void logFailure(const char* prefix, const std::exception& e) { qDebug().noquote() << QLatin1String(prefix) + QString::fromUtf8(e.what()); }

}  // namespace

ReportsDB::ReportsDB(PosOrders& orders, const Box& configs, QTimeZone zone)
    : orders_(orders), configs_(configs), zone_(std::move(zone)) {}

QDate businessDateOf(const Box& configs, const QTimeZone& zone, const QDateTime& moment) {
    // The wall-clock time in the shop's zone, read by the shared business-day rule.
    const QDateTime there = moment.toTimeZone(zone);
    // The date and time are repacked without the shop's zone, so StoreHours compares plain
    // wall-clock values with the opening and closing times.
    return StoreHours::workingTime(QDateTime(there.date(), there.time()), StoreHours::openingTime(configs),
                                   StoreHours::closingTime(configs))
        .date();
}

QDate ReportsDB::businessDate(const QDateTime& moment) const { return businessDateOf(configs_, zone_, moment); }

// The start is midnight and not the opening time, so the range can include early orders of the
// date before; fetch drops those again. With hours 10:00 to 02:00, the window for 4 June runs from
// 4 June 00:00 to 5 June 02:00. An order at 01:00 on 4 June is inside it but has the business date
// 3 June.
std::pair<QDateTime, QDateTime> ReportsDB::window(QDate first, QDate last) const {
    const QTime open = hoursOf(StoreHours::openingTime(configs_));
    const QTime close = hoursOf(StoreHours::closingTime(configs_));
    // Closing at 02:00 with opening at 10:00 gives 2 < 10, so the window runs on to 02:00; closing
    // at 22:00 ends it at midnight.
    const QTime endTime = close.hour() < open.hour() ? close : QTime(0, 0);
    return {QDateTime(first, QTime(0, 0), zone_), QDateTime(last.addDays(1), endTime, zone_)};
}

// Status texts are trimmed and lower-cased first, so "Paid " and "PAID" both match. The order
// status is tested before the payment, so a paid order that was voided does not count.
bool ReportsDB::countsAsSale(const OrderModel& order) {
    const QString status = order.status.trimmed().toLower();
    if (status == QLatin1String("voided") || status == QLatin1String("cancelled")) return false;
    return order.paymentStatus.trimmed().toLower() == QLatin1String("paid");
}

// A negative refund is taken as 0, so it can't raise the amount, and a refund above the total
// gives 0: 50 less 60 answers 0, not -10.
double ReportsDB::amountOf(const OrderModel& order) {
    return std::max(0.0, order.grandTotal() - std::max(0.0, order.refundedAmount));
}

// Adding in decimal avoids binary rounding drift: 0.1 and 0.2 give 0.3, where adding the doubles
// gives 0.30000000000000004. An amount without an exact form is left out of the sum.
double ReportsDB::exactSum(const QList<double>& amounts) {
    ExactDecimal sum;
    for (double a : amounts) {
        if (const auto exact = ExactDecimal::fromShortestDouble(a)) sum = sum + *exact;
    }
    return sum.toDouble();
}

// Qt numbers weekdays from 1 for Monday to 7 for Sunday, so a Monday moves by 0 days and a Sunday
// goes back 6.
QDate ReportsDB::mondayOf(QDate date) { return date.addDays(-(date.dayOfWeek() - 1)); }

// Day 7 gives 6 / 7 = 0 and day 8 gives 1. Day 29 gives 4, which the cap turns into 3 to stay
// within the four week slots.
int ReportsDB::weekOfMonth(QDate date) { return std::min(3, (date.day() - 1) / 7); }

QString ReportsDB::dayKey(QDate date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

// The id is taken by value because the coroutine reads it after the await, when a caller's string
// could be gone. The ReportsDB and its PosOrders must likewise outlive the running task.
QCoro::Task<QList<OrderModel>> ReportsDB::fetch(QDate first, QDate last, QString staffId) {
    const auto [start, end] = window(first, last);
    QList<OrderModel> fetched = co_await orders_.getOrdersByDateRange(start, end, OrderListUse::Figures);
    QList<OrderModel> kept;
    for (OrderModel& order : fetched) {
        if (!countsAsSale(order)) continue;
        if (!staffId.isEmpty() && !ownedBy(order, staffId)) continue;
        const QDate day = businessDate(order.createdAt);
        // The window is wider than the wanted dates, so the business date decides.
        // getLast7DaysSales relies on this: it uses the date as a list index without a check of
        // its own.
        if (day < first || day > last) continue;
        kept << std::move(order);
    }
    co_return kept;
}

QCoro::Task<QList<OrderModel>> ReportsDB::getOrdersForDay(QDate date, QString staffId) {
    try {
        QList<OrderModel> orders = co_await fetch(date, date, staffId);
        // Newest first; orders with equal times keep the order in which they were fetched.
        std::stable_sort(orders.begin(), orders.end(),
                         [](const OrderModel& a, const OrderModel& b) { return a.createdAt > b.createdAt; });
        co_return orders;
    } catch (const std::exception& e) {
        logFailure("Error in getOrdersForDay: ", e);
        co_return QList<OrderModel>{};
    }
}

namespace {
QList<double> amounts(const QList<OrderModel>& orders) {
    QList<double> out;
    out.reserve(orders.size());
    for (const OrderModel& o : orders) out << ReportsDB::amountOf(o);
    return out;
}
}  // namespace

QCoro::Task<double> ReportsDB::getSalesForDay(QDate date, QString staffId) {
    try {
        const QList<OrderModel> orders = co_await fetch(date, date, staffId);
        co_return exactSum(amounts(orders));
    } catch (const std::exception& e) {
        logFailure("Error in getSalesForDay: ", e);
        co_return 0.0;
    }
}

QCoro::Task<double> ReportsDB::getSalesForWeek(QDate date, QString staffId) {
    try {
        const QDate monday = mondayOf(date);
        const QList<OrderModel> orders = co_await fetch(monday, monday.addDays(6), staffId);
        co_return exactSum(amounts(orders));
    } catch (const std::exception& e) {
        logFailure("Error in getSalesForWeek: ", e);
        co_return 0.0;
    }
}

QCoro::Task<double> ReportsDB::getSalesForMonth(QDate date, QString staffId) {
    try {
        const QDate first(date.year(), date.month(), 1);
        // The day before the next month's first is the last day, whatever the month's length.
        const QList<OrderModel> orders = co_await fetch(first, first.addMonths(1).addDays(-1), staffId);
        co_return exactSum(amounts(orders));
    } catch (const std::exception& e) {
        logFailure("Error in getSalesForMonth: ", e);
        co_return 0.0;
    }
}

QCoro::Task<DailySales> ReportsDB::getLast7DaysSales(QDate date, QString staffId) {
    try {
        const QDate first = date.addDays(-6);
        const QList<OrderModel> orders = co_await fetch(first, date, staffId);
        QList<QList<double>> byDay(7);
        // fetch keeps only dates from first to date, so the index runs from 0 to 6. For 10 June,
        // first is 4 June and an order of 6 June goes to list 2.
        for (const OrderModel& o : orders) byDay[static_cast<int>(first.daysTo(businessDate(o.createdAt)))] << amountOf(o);
        DailySales out;
        // Days without orders still get an entry, with the sum 0, so a successful call answers
        // seven.
        for (int i = 0; i < 7; ++i) out.append({dayKey(first.addDays(i)), exactSum(byDay[i])});
        co_return out;
    } catch (const std::exception& e) {
        logFailure("Error in getLast7DaysSales: ", e);
        co_return DailySales{};
    }
}

QCoro::Task<QMap<QString, QList<double>>> ReportsDB::getMonthlyWeeklySales(QDate date, QString staffId) {
    QList<double> thisMonth(4, 0.0), lastMonth(4, 0.0);
    try {
        const QDate first(date.year(), date.month(), 1);
        const QDate previous = first.addMonths(-1);
        // One request covers both months: for 15 March it runs from 1 February to 31 March.
        const QList<OrderModel> orders = co_await fetch(previous, first.addMonths(1).addDays(-1), staffId);
        for (const OrderModel& o : orders) {
            const QDate day = businessDate(o.createdAt);
            const double amount = exactSum({amountOf(o)});
            const int week = weekOfMonth(day);
            if (day.year() == first.year() && day.month() == first.month())
                thisMonth[week] += amount;
            else if (day.year() == previous.year() && day.month() == previous.month())
                lastMonth[week] += amount;
        }
    } catch (const std::exception& e) {
        logFailure("Error in getMonthlyWeeklySales: ", e);
        // An exception can come after part of the sums are added, so both lists go back to zeros.
        // The caller still gets both keys with four values each.
        thisMonth = QList<double>(4, 0.0);
        lastMonth = QList<double>(4, 0.0);
    }
    co_return QMap<QString, QList<double>>{{QStringLiteral("thisMonth"), thisMonth}, {QStringLiteral("lastMonth"), lastMonth}};
}

}  // namespace kelvora::app
