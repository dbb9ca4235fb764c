/*
 * Holds the floor's orders as one in-memory list and converts server orders into its record type.
 * A refresh rebuilds the list from the server's answer plus local drafts; the other edits work on
 * a copy and hand it to replace, which assigns the list and signals. Closing an order that is not
 * a draft asks the server first and marks the kept copy completed only afterwards.
 */
#include "services/table_order_db.h"

#include <QSet>

#include "services/pos_orders.h"

namespace kelvora::app {

TableOrder TableOrderDB::fromOrderModel(const OrderModel& order) {
    TableOrder t;
    t.id = order.id;
    t.tableId = order.tableId;
    t.startTime = order.createdAt.toMSecsSinceEpoch();
    t.customerId = order.customerId;
    t.customerName = order.customerName;
    t.items = order.items;
    switch (order.deliveryType) {
        case DeliveryType::Delivery: t.type = OrderType::Delivery; break;
        case DeliveryType::Pickup: t.type = OrderType::Takeaway; break;
        case DeliveryType::InShop: t.type = OrderType::DineIn; break;
    }
    t.deliveryPersonId = order.deliveryPersonId;
    t.notes = order.notes;
    t.total = order.grandTotal();
    t.discount = order.discountAmount;
    // The order's own status is not read; refresh passes in only what getActiveOrders returned.
    t.status = TableOrderStatus::Active;
    t.isSettled = false;
    return t;
}

void TableOrderDB::replace(QList<TableOrder> list) {
    orders_list_ = std::move(list);
    emit ordersChanged();
}

QCoro::Task<void> TableOrderDB::refresh() {
    const QList<OrderModel> server = co_await orders_.getActiveOrders();
    QList<TableOrder> next;
    QSet<QString> serverIds;
    for (const OrderModel& o : server) {
        next << fromOrderModel(o);
        serverIds.insert(o.id);
    }
    for (const TableOrder& kept : orders_list_) {
        // A draft whose id the server now lists is left out, or the order would appear twice.
        // Completed drafts, and other kept orders the server did not return, fall away here.
        if (isLocalDraftId(kept.id) && kept.isActive() && !serverIds.contains(kept.id)) next << kept;
    }
    replace(std::move(next));
}

std::optional<TableOrder> TableOrderDB::getOrder(const QString& id) const {
    for (const TableOrder& o : orders_list_) {
        if (o.id == id) return o;
    }
    return std::nullopt;
}

void TableOrderDB::saveOrder(const TableOrder& order) {
    QList<TableOrder> next = orders_list_;
    for (TableOrder& o : next) {
        if (o.id == order.id) {
            o = order;
            replace(std::move(next));
            // Leaving at once matters, since the loop's reference points into the list that was
            // just moved away.
            return;
        }
    }
    next << order;
    replace(std::move(next));
}

void TableOrderDB::deleteOrder(const QString& id) {
    QList<TableOrder> next;
    for (const TableOrder& o : orders_list_) {
        if (o.id != id) next << o;
    }
    replace(std::move(next));
}

void TableOrderDB::markCompletedLocally(const QString& id) {
    auto kept = getOrder(id);
    // An unknown id ends here without a signal; saving it would need a record to append.
    if (!kept) return;
    kept->status = TableOrderStatus::Completed;
    saveOrder(*kept);
}

// The id is taken by value because it is used again after the await, when a caller's string may be
// gone.
QCoro::Task<void> TableOrderDB::closeOrder(QString id) {
    // A local draft was never sent, so there is nothing to cancel on the server.
    if (isLocalDraftId(id)) {
        markCompletedLocally(id);
        co_return;
    }
    try {
        co_await orders_.updateOrderStatus(id);
    } catch (const PosApiException& e) {
        // The match ignores case but depends on the message wording: "Order Not Found" goes on to
        // the local completion, while other texts are rethrown before it.
        if (!e.message().toLower().contains(QStringLiteral("not found"))) throw;
    }
    markCompletedLocally(id);
}

}  // namespace kelvora::app
