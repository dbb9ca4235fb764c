#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>
#include <utility>

#include "core/records/order_model.h"

namespace kelvora::app {

class Box;
class PosOrders;

// The sales of the last seven business days, oldest first: "YYYY-MM-DD" → the day's sales.
using DailySales = QList<std::pair<QString, double>>;

// The business date of a moment in `zone`, by the shop's opening and closing times (bConfigs).
QDate businessDateOf(const Box& configs, const QTimeZone& zone, const QDateTime& moment);

// The figures of the local sales overview, added up in the app from the server's order list.
// Every operation fetches afresh (one request each) and never fails towards the caller: a failure
// is written to the debug log and answers zeros or empty results.
//
// Counted are the orders that are paid and neither voided nor cancelled, each at its total after
// refunds, on its business date: in a shop that closes after midnight (closing hour below the
// opening hour) a moment before the closing time belongs to the previous date. Dates and windows
// are worked out in `zone` (the system zone unless a test gives one).
class ReportsDB {
  public:
    ReportsDB(PosOrders& orders, const Box& configs, QTimeZone zone = QTimeZone::systemTimeZone());

    // Staff id: empty means every staff member.
    QCoro::Task<QList<OrderModel>> getOrdersForDay(QDate date, QString staffId = {});
    QCoro::Task<double> getSalesForDay(QDate date, QString staffId = {});
    QCoro::Task<double> getSalesForWeek(QDate date, QString staffId = {});   // Monday to Sunday
    QCoro::Task<double> getSalesForMonth(QDate date, QString staffId = {});
    QCoro::Task<DailySales> getLast7DaysSales(QDate date, QString staffId = {});
    // "thisMonth" and "lastMonth", four week sums each (days 1-7, 8-14, 15-21, 22 to the end).
    QCoro::Task<QMap<QString, QList<double>>> getMonthlyWeeklySales(QDate date, QString staffId = {});

    // The business date of a moment.
    QDate businessDate(const QDateTime& moment) const;
    // The request window of the business dates first … last: first at 00:00 to the day after last
    // at 00:00, or at the closing time in a late-closing shop.
    std::pair<QDateTime, QDateTime> window(QDate first, QDate last) const;

    // Paid, and neither voided nor cancelled.
    static bool countsAsSale(const OrderModel& order);
    // The grand total (the computed one when the server's is 0) less what was refunded, never
    // below 0.
    static double amountOf(const OrderModel& order);
    // The exact decimal sum of amounts (each through its shortest decimal text).
    static double exactSum(const QList<double>& amounts);
    static QDate mondayOf(QDate date);
    // 0 for days 1-7 … 3 for days 22 to the end of the month.
    static int weekOfMonth(QDate date);
    static QString dayKey(QDate date);  // "YYYY-MM-DD"

  private:
    // The counted orders of the period, of one staff member when an id is given.
    QCoro::Task<QList<OrderModel>> fetch(QDate first, QDate last, QString staffId);

    PosOrders& orders_;
    const Box& configs_;
    QTimeZone zone_;
};

}  // namespace kelvora::app
