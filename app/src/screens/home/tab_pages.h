#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "core/records/table_records.h"

namespace kelvora::app {

class AppContext;
class Box;

// What the screen of a tab may ask of the main window: the order handed to the sale screen and
// the hand-over actions of the order screens.
class MainTabHost {
  public:
    virtual ~MainTabHost() = default;
    // At most one of the two is set.
    virtual const std::optional<TableOrder>& pendingTableOrder() const = 0;
    virtual const std::optional<OrderModel>& pendingOrder() const = 0;
    // onOpenTableOrder: the held table order goes to the sale screen (Billing selected).
    virtual void openTableOrder(const TableOrder& order) = 0;
    // onOpenOrder / onEditOrder: the server order goes to the sale screen (Billing selected).
    virtual void openOrder(const OrderModel& order) = 0;
    // The sale screen has taken the pending order over.
    virtual void tableOrderConsumed() = 0;
    virtual void orderConsumed() = 0;
};

// Makes the screen of one tab inside the content area (`parent`). A tab's screen is made when
// the tab is chosen and destroyed when it is left.
using TabPageFactory = std::function<QWidget*(QWidget* parent)>;

// The screens of the main window's tabs, one factory each, in the side menu's order.
struct MainTabs {
    TabPageFactory billing;
    TabPageFactory tables;
    TabPageFactory orders;
    TabPageFactory products;
    TabPageFactory customers;
    TabPageFactory wallet;
    TabPageFactory reports;  // shown only with a report right
    TabPageFactory more;
    TabPageFactory settings;
    // True when the sale screen's layout has an overlay (the cafeteria cart drawer): the Billing
    // tab then fills the content area edge to edge.
    std::function<bool()> billingFillsArea;
};

// The app's tab screens. Each line is where a screen plugs in; the ones not built yet show a
// placeholder page.
MainTabs makeMainTabs(AppContext& app, MainTabHost& host);

// Placeholders for every tab (tests, review programs).
MainTabs placeholderTabs(const Box* configs = nullptr);

// A tab whose screen is not in place yet: its title and a line saying so.
class PlaceholderPage : public QWidget {
    Q_OBJECT
  public:
    PlaceholderPage(const QString& title, QWidget* parent = nullptr);
    const QString& title() const { return title_; }

  private:
    QString title_;
};

}  // namespace kelvora::app
