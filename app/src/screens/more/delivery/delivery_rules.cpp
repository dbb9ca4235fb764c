/*
 * Selects the orders for the delivery tabs, totals them and turns a finished order into a sale
 * request. The functions hold no state: the two list functions filter into a new list and share
 * one sort, and deliveredSale() takes its discount from cappedDiscount(). Money is summed as
 * ExactDecimal and goes back to double at the end.
 */
#include "screens/more/delivery/delivery_rules.h"

#include <QDateTime>
#include <algorithm>

#include "core/formats/exact_decimal.h"

namespace kelvora::app::delivery_rules {

namespace {

// A double that cannot be converted counts as a default ExactDecimal instead of stopping the sum.
ExactDecimal exact(double value) { return ExactDecimal::fromShortestDouble(value).value_or(ExactDecimal()); }

// The sort is stable, so orders with the same start time keep their incoming order.
void newestFirst(QList<TableOrder>& list) {
    std::stable_sort(list.begin(), list.end(), [](const TableOrder& a, const TableOrder& b) { return a.startTime > b.startTime; });
}

}  // namespace

QString orderNumber(const TableOrder& order) { return order.id.right(4); }

QList<TableOrder> activeOrders(const QList<TableOrder>& all) {
    QList<TableOrder> out;
    for (const TableOrder& o : all) {
        if ((o.type == OrderType::Delivery || o.type == OrderType::Takeaway) && o.isActive()) out << o;
    }
    newestFirst(out);
    return out;
}

QList<TableOrder> historyOrders(const QList<TableOrder>& all, const QDate& day) {
    QList<TableOrder> out;
    for (const TableOrder& o : all) {
        if (o.type != OrderType::Delivery) continue;
        // The day is taken after the change to local time: at UTC+2, an order started at 23:30 UTC
        // belongs to the next date.
        if (QDateTime::fromMSecsSinceEpoch(o.startTime).toLocalTime().date() == day) out << o;
    }
    newestFirst(out);
    return out;
}

HistoryStats historyStats(const QList<TableOrder>& shown) {
    HistoryStats s;
    ExactDecimal total, settled;
    for (const TableOrder& o : shown) {
        ++s.count;
        total = total + exact(o.total);
        if (o.isSettled) settled = settled + exact(o.total);
    }
    s.total = total.toDouble();
    s.settled = settled.toDouble();
    return s;
}

double cappedDiscount(const TableOrder& order) {
    ExactDecimal subtotal, tax;
    for (const OrderItemModel& line : order.items) {
        ExactDecimal unit = exact(line.price);
        for (double addon : line.kotOptions) unit = unit + exact(addon);
        subtotal = subtotal + unit * exact(line.quantity);
        tax = tax + exact(line.unitTax) * exact(line.quantity);
    }
    // Price 10 with an add-on of 2, unit tax 1 and quantity 3 gives 36 + 3 = 39: a discount of 50
    // becomes 39, while 5 is returned as it was.
    const ExactDecimal ceiling = subtotal + tax;
    const ExactDecimal discount = exact(order.discount);
    return discount.compare(ceiling) > 0 ? ceiling.toDouble() : order.discount;
}

SubmitOrderRequest deliveredSale(const TableOrder& order) {
    SubmitOrderRequest r;
    r.deliveryPersonId = order.deliveryPersonId;
    r.lines = order.items;
    r.orderType = order.type == OrderType::Takeaway ? OrderType::Takeaway : OrderType::Delivery;
    r.customer = std::nullopt;
    r.discount = cappedDiscount(order);
    r.apiOrderId = order.id;
    r.allowCreateFallback = true;
    r.paymentMethod = PaymentMethod::Cash;
    r.paidAmount = order.total;
    r.tenderAmount = order.total;
    return r;
}

}  // namespace kelvora::app::delivery_rules
