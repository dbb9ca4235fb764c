/*
 * Shows the active orders in a window laid over the caller's window. showDeliveryOrders puts a
 * header and a body together and hands them to a modal sheet; the body is ActiveOrdersTab when
 * staff and submission are both given, otherwise the plain HeldDeliveryList. That list fills
 * itself from the store when it is built and again on ordersChanged, while showing it starts a
 * refresh of the store. It holds references to the store and the configs box, so both must outlive
 * it.
 */
#include "screens/billing/delivery_orders.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "core/storage/box.h"
#include "services/main_db.h"
#include "services/table_order_db.h"
#include "theme/theme.h"
#include "screens/billing/order_kind_terms.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Errors end here because showEvent drops the returned task, so no caller could see them; after a
// failure the rows simply stay as they are. The store is held by reference while the coroutine
// waits, so it has to outlive a refresh in progress.
QCoro::Task<void> refreshHeldOrders(TableOrderDB& orders) {
    try {
        co_await orders.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Active orders refresh failed:" << e.what();
    }
}

QString rowText(const TableOrder& o, const Box& configs) {
    QStringList parts;
    // Only the last eight characters of the id are shown: "order-12345678" becomes "#12345678",
    // and a shorter id appears whole.
    parts << QStringLiteral("#") + o.id.right(8);
    parts << orderKindLabel(orderTypeName(o.type), configs);
    // A missing name and one of blanks only both end up empty and are left out below, so the row
    // never has a gap between two separators.
    const QString who = o.customerName.value_or(QString()).trimmed();
    const QString phone = o.customerPhone.value_or(QString()).trimmed();
    if (!who.isEmpty()) parts << who;
    if (!phone.isEmpty()) parts << phone;
    double quantity = 0;
    double total = 0;
    for (const OrderItemModel& line : o.items) {
        quantity += line.quantity;
        total += line.total();
    }
    // This is the sum of the quantities, not the number of lines: lines of 2 and 0.5 give "2.5
    // item(s)". The 'g' format drops trailing zeros, so 3 is written as "3".
    parts << QStringLiteral("%1 item(s)").arg(quantity, 0, 'g', 6);
    // The order's own total wins when it is above 0; otherwise the sum of its line totals stands
    // in, so an order stored without a total still shows an amount.
    parts << displayAmount(o.total > 0 ? o.total : total, MainDB(configs).priceMultiplier());
    return parts.join(QStringLiteral("  ·  "));
}

}  // namespace

HeldDeliveryList::HeldDeliveryList(TableOrderDB& orders, const Box& configs, QWidget* parent)
    : QWidget(parent), orders_(orders), configs_(configs) {
    setObjectName(QStringLiteral("activeOrdersTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    list_ = new QListWidget(this);
    list_->setFont(theme::appFont(15));
    list_->setSpacing(4);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setStyleSheet(QStringLiteral("QListWidget { border: none; background: transparent; }"
                                        " QListWidget::item { background: #F5F5F5; border-radius: 10px; padding: 14px; }"));
    empty_ = new QLabel(QStringLiteral("No active orders"), this);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(theme::appFont(17, QFont::DemiBold));
    empty_->setStyleSheet(QStringLiteral("color: #757575;"));
    column->addWidget(list_);
    column->addWidget(empty_);
    connect(&orders_, &TableOrderDB::ordersChanged, this, &HeldDeliveryList::rebuild);
    // The signal only reports later changes, so the first fill has to be made here.
    rebuild();
}

void HeldDeliveryList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The task is not awaited: the event returns while the refresh goes on, and new data reaches
    // the rows through ordersChanged. Each time the list is shown, another refresh starts.
    refreshHeldOrders(orders_);
}

// Starts from an empty list every time, so repeated signals cannot duplicate rows.
void HeldDeliveryList::rebuild() {
    list_->clear();
    for (const TableOrder& o : orders_.getAllOrders()) {
        // Only dine-in is excluded by name, so an order type added later would be listed here
        // without further change.
        if (!o.isActive() || o.type == OrderType::DineIn) continue;
        list_->addItem(rowText(o, configs_));  // list rows are plain text
    }
    // Exactly one of the two widgets is visible after a rebuild, whatever was visible before.
    list_->setVisible(list_->count() > 0);
    empty_->setVisible(list_->count() == 0);
}

ModalSheet* showDeliveryOrders(QWidget* from, TableOrderDB& orders, const Box& configs, AppUserDB* staff,
                               OrderSubmissionService* submission) {
    QWidget* window = from ? from->window() : nullptr;
    if (!window) return nullptr;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("deliveryOrdersWindow"));
    // Taken once from the window's current size and cut to whole pixels: 1366 x 768 gives 1229 x
    // 614. The content does not follow a later resize of the window.
    content->setFixedSize(int(window->width() * 0.9), int(window->height() * 0.8));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("deliveryOrdersHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#deliveryOrdersHeader { background: %1; border-top-left-radius: 12px;"
                                         " border-top-right-radius: 12px; }")
                              .arg(theme::kBrand.name()));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 12, 16, 12);
    auto* icon = new QLabel(header);
    icon->setPixmap(lineIconPixmap(LineIcon::Checklist, Qt::white, 26));
    auto* title = new QLabel(QStringLiteral("Active Orders"), header);
    title->setFont(theme::appFont(20, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    auto* close = new QPushButton(QStringLiteral("Close"), header);
    close->setObjectName(QStringLiteral("deliveryOrdersClose"));
    close->setIcon(lineIcon(LineIcon::Close, Qt::white, 18));
    close->setFont(theme::appFont(14, QFont::Bold));
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                        " padding: 8px 14px; }")
                             .arg(theme::kFailure.name()));
    row->addWidget(icon);
    row->addSpacing(8);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(close);
    column->addWidget(header);
    // Both pointers are dereferenced for the cards, so one of them alone still leads to the plain
    // list. The stretch of 1 gives the body all the height the header leaves.
    if (staff && submission) column->addWidget(new ActiveOrdersTab(DeliveryDeps{orders, *staff, *submission, configs}, content), 1);
    else column->addWidget(new HeldDeliveryList(orders, configs, content), 1);

    ModalSheet* sheet = showModalSheet(content, window, {0.5, 16, -1});
    if (!sheet) return nullptr;
    QPointer<ModalSheet> guard(sheet);
    // Close can only be wired once the sheet exists. The sheet is also the connection's context,
    // so the connection ends with it.
    QObject::connect(close, &QPushButton::clicked, sheet, [guard] {
        if (guard) guard->close();
    });
    return sheet;
}

}  // namespace kelvora::app
