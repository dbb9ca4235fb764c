#include "screens/orders/orders_index.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "screens/orders/order_widgets.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_list_view.h"
#include "services/pos_orders.h"
#include "theme/theme.h"
#include "utils/business_terms.h"

namespace kelvora::app {
namespace {

constexpr OrdersIndex::Tab kTabs[] = {OrdersIndex::Tab::all,      OrdersIndex::Tab::active,   OrdersIndex::Tab::online,
                                      OrdersIndex::Tab::table,    OrdersIndex::Tab::delivery, OrdersIndex::Tab::takeaway,
                                      OrdersIndex::Tab::sales};

}  // namespace

OrdersIndex::OrdersIndex(OrdersDependencies& deps, std::function<void(const OrderModel&)> onEditOrder,
                         std::function<QWidget*(QWidget*)> onlineView, QWidget* parent)
    : QWidget(parent), deps_(deps), onEditOrder_(std::move(onEditOrder)), onlineView_(std::move(onlineView)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 16, 20, 16);
    layout_->setSpacing(14);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    for (Tab tab : kTabs) {
        auto* button = new GlossyButton(chipLabel(tab), this);
        button->setButtonHeight(44 - 2 * GlossyButton::kMargin);
        button->setHorizontalInset(16);
        button->setToolTip(QStringLiteral("Show ") + chipLabel(tab).toLower() + QStringLiteral(" orders"));
        button->setAction([this, tab] { selectTab(tab); });
        chipRow->addWidget(button);
        chips_ << std::pair{tab, button};
    }
    chipRow->addStretch();
    layout_->addLayout(chipRow);
    styleChips();
    rebuild();
}

QString OrdersIndex::chipLabel(Tab tab) const {
    switch (tab) {
        case Tab::all:
            return QStringLiteral("All Orders");
        case Tab::active:
            return QStringLiteral("Active");
        case Tab::online:
            return QStringLiteral("Online");
        case Tab::table:
            return BusinessTerms::tableFor(deps_.shopType());
        case Tab::delivery:
            return QStringLiteral("Delivery");
        case Tab::takeaway:
            return BusinessTerms::pickupFor(deps_.shopType());
        case Tab::sales:
            return QStringLiteral("Paid");
    }
    return {};
}

QString OrdersIndex::emptyTitle(Tab tab) const {
    switch (tab) {
        case Tab::all:
            return QStringLiteral("No orders found");
        case Tab::active:
            return QStringLiteral("No active orders");
        case Tab::delivery:
            return QStringLiteral("No delivery orders");
        case Tab::sales:
            return QStringLiteral("No paid orders found");
        case Tab::table:
        case Tab::takeaway:
            return QStringLiteral("No ") + chipLabel(tab).toLower() + QStringLiteral(" orders");
        case Tab::online:
            break;
    }
    return {};
}

QStringList OrdersIndex::chipLabels() const {
    QStringList out;
    for (const auto& [tab, button] : chips_) out << button->label();
    return out;
}

GlossyButton* OrdersIndex::chip(Tab tab) const {
    for (const auto& [t, button] : chips_) {
        if (t == tab) return button;
    }
    return nullptr;
}

void OrdersIndex::selectTab(Tab tab) {
    if (tab == tab_ && content_) return;
    tab_ = tab;
    styleChips();
    rebuild();
}

void OrdersIndex::styleChips() {
    for (const auto& [tab, button] : chips_) {
        if (tab == tab_) {
            button->setVariant(GlossyButtonVariant::primary);
            button->setBackgroundColor(theme::kBrand);
            button->setForegroundColor(Qt::white);
        } else {
            button->setVariant(GlossyButtonVariant::outline);
            button->setBackgroundColor(Qt::white);
            button->setForegroundColor(theme::kGrey700);
        }
    }
}

void OrdersIndex::rebuild() {
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    list_ = nullptr;
    QWidget* content = nullptr;
    if (tab_ == Tab::online) {
        // The online orders view takes this place once it is given; until then a notice.
        content = onlineView_ ? onlineView_(this)
                              : new OrdersMessageState(inboxIcon(), QStringLiteral("Online orders"),
                                                       QStringLiteral("Online orders are not available on this till yet."), {},
                                                       {}, this);
    } else {
        PosOrders& orders = deps_.orders;
        OrdersListView::FetchOrders fetch;
        switch (tab_) {
            case Tab::all:
                fetch = [&orders](OrderSlices onSlice) { return orders.getAllOrders(OrderListUse::View, std::move(onSlice)); };
                break;
            case Tab::active:
                fetch = [&orders](OrderSlices onSlice) { return orders.getActiveOrders(std::move(onSlice)); };
                break;
            case Tab::table:
                fetch = [&orders](OrderSlices onSlice) { return orders.getTableOrders(OrderListUse::View, std::move(onSlice)); };
                break;
            case Tab::delivery:
                fetch = [&orders](OrderSlices onSlice) { return orders.getDeliveryOrders(OrderListUse::View, std::move(onSlice)); };
                break;
            case Tab::takeaway:
                fetch = [&orders](OrderSlices onSlice) { return orders.getTakeawayOrders(OrderListUse::View, std::move(onSlice)); };
                break;
            case Tab::sales:
            case Tab::online:
                fetch = [&orders](OrderSlices onSlice) { return orders.getSalesOrders(OrderListUse::View, std::move(onSlice)); };
                break;
        }
        auto* list = new OrdersListView(deps_, emptyTitle(tab_), std::move(fetch), onEditOrder_, tab_ != Tab::sales, this);
        list_ = list;
        content = list;
    }
    content_ = content;
    layout_->addWidget(content, 1);
    if (isVisible()) content->show();
}

}  // namespace kelvora::app
