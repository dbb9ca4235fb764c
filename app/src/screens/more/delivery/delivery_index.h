#pragma once

#include <QWidget>

#include "screens/more/delivery/delivery_tabs.h"

class QTabWidget;

namespace kelvora::app {

// "Delivery Management": the Active Orders, Delivery Persons and History tabs. A tab is made
// anew each time it is chosen, so each opening reads the orders (or the staff) again.
class DeliveryIndex : public QWidget {
    Q_OBJECT
  public:
    explicit DeliveryIndex(DeliveryDeps deps, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    ActiveOrdersTab* activeOrders() const;
    DeliveryPersonsTab* deliveryPersons() const;
    DeliveryHistoryTab* history() const;

  private:
    void open(int index);
    DeliveryDeps deps_;
    QTabWidget* tabs_;
};

}  // namespace kelvora::app
