#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <functional>

#include "core/records/order_model.h"
#include "core/records/table_records.h"
#include "screens/tables/floor_dialog.h"

class QLabel;
class QVBoxLayout;

namespace kelvora::app {

class FloorConfirmDialog;
class PosOrders;
class TableDB;
class TableOrderDB;

// The last six characters of an order id, the whole id when it is shorter.
QString shortOrderId(const QString& id);

// What the floor hands on to billing.
struct FloorHandoffs {
    std::function<void(const TableOrder&)> onOpenTableOrder;  // a new draft, or a kept order the server does not know
    std::function<void(const OrderModel&)> onOpenOrder;       // the server's copy of a kept order
};

// The panel of one table: its active kept orders (each to open in billing or close), a new
// order, and for staff with the table right the status change to available or reserved.
class TablePanel : public FloorDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 600;

    struct Deps {
        TableDB& tables;
        TableOrderDB& orders;
        PosOrders& orderClient;
    };

    // `allowed`: the table right, asked once by the opener.
    TablePanel(Deps deps, RestaurantTable table, bool allowed, FloorHandoffs handoffs, QWidget* screen);

    const RestaurantTable& table() const { return table_; }
    // The table's active kept orders, earliest first, as the list shows them.
    QList<TableOrder> activeOrders() const;
    QString listHeading() const;
    // The buttons of one row, by order id; null when the row is not there.
    GlossyButton* closeButtonOf(const QString& orderId) const;
    GlossyButton* openButtonOf(const QString& orderId) const;
    // The Close Order confirmation while it is open, else null.
    FloorConfirmDialog* closeConfirmation() const { return confirm_; }

    void startNewOrder();
    QCoro::Task<void> openOrder(TableOrder order);
    void askClose(const TableOrder& order);
    void setStatus(TableStatus status);

  private:
    void rebuildList();
    QWidget* orderRow(const TableOrder& order);
    QCoro::Task<void> closeOrder(TableOrder order, FloorConfirmDialog* confirmation);

    Deps deps_;
    RestaurantTable table_;
    bool allowed_;
    FloorHandoffs handoffs_;
    QLabel* heading_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPointer<FloorConfirmDialog> confirm_;
    bool closing_ = false;
};

}  // namespace kelvora::app
