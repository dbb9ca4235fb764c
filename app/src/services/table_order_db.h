#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

#include "core/records/table_records.h"

namespace kelvora::app {

class PosOrders;

// The active orders on the floor, in memory only, one for the whole run: the app's copies of the
// server's active orders and the local drafts the server does not know yet. Every change puts a new list in
// place and emits ordersChanged, also when the new list equals the old.
class TableOrderDB : public QObject {
    Q_OBJECT
  public:
    explicit TableOrderDB(PosOrders& orders, QObject* parent = nullptr) : QObject(parent), orders_(orders) {}

    // The server's active orders (in its order), then the kept drafts that are active and not on
    // the server. The kept list is read only after the server answered. PosApiException on a
    // refusal, the list then stays as it was.
    QCoro::Task<void> refresh();

    QList<TableOrder> getAllOrders() const { return orders_list_; }
    std::optional<TableOrder> getOrder(const QString& id) const;
    // Replaces the kept order with the same id where it stands, else appends it.
    void saveOrder(const TableOrder& order);
    void deleteOrder(const QString& id);
    void markCompletedLocally(const QString& id);
    // PATCH orders/<id>/status "cancelled" (a refusal whose message holds "not found" counts as
    // done; any other failure reaches the caller and nothing changes), then marks it completed.
    // A local draft sends nothing and is only marked completed.
    QCoro::Task<void> closeOrder(QString id);

    static TableOrder fromOrderModel(const OrderModel& order);

  signals:
    void ordersChanged();

  private:
    void replace(QList<TableOrder> list);

    PosOrders& orders_;
    QList<TableOrder> orders_list_;
};

}  // namespace kelvora::app
