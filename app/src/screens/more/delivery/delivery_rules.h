#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include "core/records/table_records.h"
#include "services/order_submission_service.h"

namespace kelvora::app {

// What the delivery screens compute from the held orders.
namespace delivery_rules {

// The last four characters of the order's id.
QString orderNumber(const TableOrder& order);
// Open delivery and takeaway orders, newest start first.
QList<TableOrder> activeOrders(const QList<TableOrder>& all);
// Delivery orders of any status started on the local calendar date `day`, newest first.
QList<TableOrder> historyOrders(const QList<TableOrder>& all, const QDate& day);

struct HistoryStats {
    int count = 0;
    double total = 0;
    double settled = 0;
    double pending() const { return total - settled; }
};
HistoryStats historyStats(const QList<TableOrder>& shown);

// The order's discount, at most the lines' subtotal (unit price and add-ons times quantity) plus
// their tax (unit tax times quantity), both summed exactly.
double cappedDiscount(const TableOrder& order);
// The sale of a delivered (or collected) order: its lines, its own type (pickup for a takeaway),
// its delivery person, no customer, the capped discount, paid in cash with its total, as an
// update of the order that may only be created anew when the server does not have it.
SubmitOrderRequest deliveredSale(const TableOrder& order);

}  // namespace delivery_rules
}  // namespace kelvora::app
