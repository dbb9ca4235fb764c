#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvora::app {

class AppUserDB;
class Box;
class OrderSubmissionService;
class ModalSheet;
class TableOrderDB;

// The held delivery and takeaway orders that are still active, one plain row each (label, kind,
// customer, lines, total), or "No active orders". Refreshes the held-order store when shown and
// follows its changes.
class HeldDeliveryList : public QWidget {
    Q_OBJECT
public:
    HeldDeliveryList(TableOrderDB& orders, const Box& configs, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    TableOrderDB& orders_;
    const Box& configs_;
    QListWidget* list_;
    QLabel* empty_;
};

// The "Active Orders" window over the window of `from`: 90 % of its width and 80 % of its height,
// a green header with "Close", the active-orders list below. Returns at once (null without a
// window).
// With the staff and the order submission the window holds the delivery cards (driver choice,
// "Mark as Delivered" making the sale); without them the plain list.
ModalSheet* showDeliveryOrders(QWidget* from, TableOrderDB& orders, const Box& configs, AppUserDB* staff = nullptr,
                               OrderSubmissionService* submission = nullptr);

}  // namespace kelvora::app
