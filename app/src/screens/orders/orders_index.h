#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/records/order_model.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kelvora::app {

struct OrdersDependencies;
class GlossyButton;
class OrdersListView;

// The Orders tab: a row of filter chips and, below it, the chosen list (a fresh table per chip)
// or the online orders view.
class OrdersIndex : public QWidget {
    Q_OBJECT
public:
    enum class Tab { all, active, online, table, delivery, takeaway, sales };

    // `onEditOrder` hands an order to billing (the main window stores it and switches tabs);
    // `onlineView`, when given, builds the online orders view for the Online chip.
    OrdersIndex(OrdersDependencies& deps, std::function<void(const OrderModel&)> onEditOrder,
                std::function<QWidget*(QWidget* parent)> onlineView = {}, QWidget* parent = nullptr);

    Tab currentTab() const { return tab_; }
    void selectTab(Tab tab);
    // The chip labels in their order.
    QStringList chipLabels() const;
    GlossyButton* chip(Tab tab) const;
    // The list shown now; null on the Online chip.
    OrdersListView* currentList() const { return list_; }
    QWidget* currentContent() const { return content_; }
    // The empty-list title of a filter, in this shop's words.
    QString emptyTitle(Tab tab) const;
    QString chipLabel(Tab tab) const;

private:
    void rebuild();
    void styleChips();

    OrdersDependencies& deps_;
    std::function<void(const OrderModel&)> onEditOrder_;
    std::function<QWidget*(QWidget*)> onlineView_;
    Tab tab_ = Tab::all;
    QList<std::pair<Tab, GlossyButton*>> chips_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QPointer<OrdersListView> list_;
};

}  // namespace kelvora::app
