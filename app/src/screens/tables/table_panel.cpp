/*
 * Shows one table's orders from the order store in a dialog and carries out what staff choose
 * there. The ordersChanged signal rebuilds the rows, and a row's buttons hold their own copy of
 * the order, which they pass to openOrder or askClose. Closing an order goes from askClose through
 * a confirmation to closeOrder, which changes the order store first and the table second.
 * openOrder and closeOrder suspend while they wait, so afterwards they test QPointer guards before
 * touching the panel, the confirmation or the screen.
 */
#include "screens/tables/table_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "components/common/glossy_button.h"
#include "core/async/task_scope.h"
#include "screens/tables/layout_dialogs.h"
#include "screens/tables/table_icons.h"
#include "services/pos_orders.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "theme/theme.h"
#include "utils/number_format.h"

namespace kelvora::app {
namespace {

const QColor kReserveBlue{0x19, 0x76, 0xD2};

QLabel* iconLabel(tables::FloorIcon icon, const QColor& color, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(tables::floorPixmap(icon, color, size));
    l->setFixedSize(size, size);
    return l;
}

// A missing value and one of blanks alone both come out empty, so orderRow needs just one
// isEmpty() test for either.
QString trimmed(const std::optional<QString>& v) { return v ? v->trimmed() : QString(); }

}  // namespace

// "1718000123456" gives "123456", while "42" is returned whole.
QString shortOrderId(const QString& id) { return id.size() <= 6 ? id : id.right(6); }

// The base class is initialised before the members, so table.tableNumber is read before
// std::move(table) empties the parameter. The panel then works on its own copy of the table, taken
// when it opens.
TablePanel::TablePanel(Deps deps, RestaurantTable table, bool allowed, FloorHandoffs handoffs, QWidget* screen)
    : FloorDialog(table.tableNumber, false, kWidth, screen), deps_(deps), table_(std::move(table)), allowed_(allowed),
      handoffs_(std::move(handoffs)) {
    setObjectName(QStringLiteral("tablePanel"));
    // The table number as a green chip in place of a title.
    titleLabel()->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 12px; padding: 4px 16px;")
                                    .arg(theme::kBrand.name()));
    titleLabel()->setFont(theme::appFont(16, QFont::Bold));
    titleLabel()->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    heading_ = new QLabel(this);
    heading_->setFont(theme::appFont(15, QFont::DemiBold));
    body()->addWidget(heading_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(420);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    scroll->setWidget(list_);
    body()->addWidget(scroll);

    addButton(QStringLiteral("New Order"), theme::kBrand, [this] { startNewOrder(); });
    // A table that still has a current order can't be marked available here. This button and the
    // reserve one exclude each other, since they need opposite states. The choice is made once,
    // from the copied table, so a later status change does not alter the buttons of an open panel.
    if (allowed_ && table_.status != TableStatus::Available && !table_.currentOrderId) {
        addButton(QStringLiteral("Mark Available"), kFloorSuccess, [this] { setStatus(TableStatus::Available); });
    }
    if (allowed_ && table_.status == TableStatus::Available) {
        addButton(QStringLiteral("Reserve Table"), kReserveBlue, [this] { setStatus(TableStatus::Reserved); });
    }

    // With the panel as context object the connection ends when the panel is destroyed, so the
    // captured pointer can't be used after that. The signal reports later changes, hence the
    // direct call that fills the list the first time.
    connect(&deps_.orders, &TableOrderDB::ordersChanged, this, [this] { rebuildList(); });
    rebuildList();
}

QList<TableOrder> TablePanel::activeOrders() const {
    QList<TableOrder> out;
    for (const TableOrder& o : deps_.orders.getAllOrders()) {
        if (o.tableId == table_.id && o.isActive()) out << o;
    }
    // The stable sort keeps orders with equal start times in the store's order, so rows don't swap
    // places between rebuilds. Start times 300, 100, 200 are listed as 100, 200, 300.
    std::stable_sort(out.begin(), out.end(), [](const TableOrder& a, const TableOrder& b) { return a.startTime < b.startTime; });
    return out;
}

QString TablePanel::listHeading() const { return heading_->text(); }

void TablePanel::rebuildList() {
    // The loop takes items until the layout is empty. The stretch at the end has no widget, so for
    // it just the layout item is deleted.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later, not now: the row's own button may have led here.
            w->hide();
            // The old row must leave list_ at once, because deleteLater() lets it live until
            // control returns to the event loop. Until then closeButtonOf and openButtonOf, which
            // search list_ by object name, could find the old row instead of the new one for the
            // same order.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const QList<TableOrder> orders = activeOrders();
    if (orders.isEmpty()) {
        heading_->setText(QStringLiteral("No active orders"));
    } else if (orders.size() == 1) {
        heading_->setText(QStringLiteral("Active Order:"));
    } else {
        heading_->setText(QStringLiteral("Active Orders (") + QString::number(orders.size()) + QStringLiteral("):"));
    }
    for (const TableOrder& o : orders) listLayout_->addWidget(orderRow(o));
    listLayout_->addStretch(1);
}

QWidget* TablePanel::orderRow(const TableOrder& order) {
    auto* row = new QFrame(list_);
    // This name serves both the style rule below and the lookup in closeButtonOf and openButtonOf,
    // so all three must change together. The rule names the row because QLabel is a QFrame too: a
    // plain QFrame selector would also paint the labels inside.
    row->setObjectName(QStringLiteral("order-") + order.id);
    row->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                           .arg(row->objectName(), theme::kGrey100.name()));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 10, 10, 10);
    h->setSpacing(10);
    h->addWidget(iconLabel(tables::FloorIcon::Receipt, theme::kGrey700, 24, row), 0, Qt::AlignTop);

    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    auto* idLine = new QHBoxLayout;
    auto* idLabel = new QLabel(QStringLiteral("Order ID: ") + shortOrderId(order.id), row);
    idLabel->setObjectName(QStringLiteral("orderId"));
    idLabel->setFont(theme::appFont(14, QFont::DemiBold));
    idLine->addWidget(idLabel);
    auto* status = new QLabel(order.isActive() ? QStringLiteral("ACTIVE") : QStringLiteral("COMPLETED"), row);
    status->setFont(theme::appFont(11, QFont::Bold));
    status->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBrand.name()));
    idLine->addWidget(status);
    idLine->addStretch(1);
    info->addLayout(idLine);

    const QString name = trimmed(order.customerName);
    const QString phone = trimmed(order.customerPhone);
    if (!name.isEmpty() || !phone.isEmpty()) {
        auto* who = new QHBoxLayout;
        who->addWidget(iconLabel(tables::FloorIcon::Person, theme::kGrey700, 16, row));
        // The phone takes the place of a missing name. With both present the name stands here and
        // the phone gets its own line below; with neither the whole block is left out.
        auto* whoText = new QLabel(name.isEmpty() ? phone : name, row);
        whoText->setFont(theme::appFont(13));
        who->addWidget(whoText);
        who->addStretch(1);
        info->addLayout(who);
        if (!name.isEmpty() && !phone.isEmpty()) {
            auto* phoneText = new QLabel(phone, row);
            phoneText->setFont(theme::appFont(12));
            phoneText->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
            phoneText->setContentsMargins(22, 0, 0, 0);
            info->addWidget(phoneText);
        }
    }
    if (!order.items.isEmpty()) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        for (const OrderItemModel& item : order.items) {
            auto* chip = new QLabel(formatNumberToFixed(item.quantity) + QStringLiteral("x ") + item.name, row);
            chip->setObjectName(QStringLiteral("itemChip"));
            chip->setFont(theme::appFont(11));
            chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 8px;").arg(theme::kGrey300.name()));
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        info->addLayout(chips);
    }
    h->addLayout(info, 1);

    auto* close = new GlossyButton(QString(), row);
    close->setObjectName(QStringLiteral("close"));
    close->setIcon(tables::floorIcon(tables::FloorIcon::Close, Qt::white, 18));
    close->setAccessibleName(QStringLiteral("Close order"));
    close->setToolTip(QStringLiteral("Close order"));
    close->setBackgroundColor(kFloorFailure);
    close->setButtonHeight(36);
    close->setHorizontalInset(10);
    // The order is captured by value, since the loop variable in rebuildList is gone by the time
    // the button is pressed.
    close->setAction([this, order] { askClose(order); });
    h->addWidget(close, 0, Qt::AlignVCenter);
    auto* open = new GlossyButton(QString(), row);
    open->setObjectName(QStringLiteral("open"));
    open->setIcon(tables::floorIcon(tables::FloorIcon::Open, Qt::white, 18));
    open->setAccessibleName(QStringLiteral("Open order"));
    open->setToolTip(QStringLiteral("Open order"));
    open->setBackgroundColor(theme::kBrand);
    open->setButtonHeight(36);
    open->setHorizontalInset(10);
    open->setAction([this, order] { openOrder(order); });
    h->addWidget(open, 0, Qt::AlignVCenter);
    return row;
}

GlossyButton* TablePanel::closeButtonOf(const QString& orderId) const {
    auto* row = list_->findChild<QFrame*>(QStringLiteral("order-") + orderId);
    return row ? row->findChild<GlossyButton*>(QStringLiteral("close")) : nullptr;
}

GlossyButton* TablePanel::openButtonOf(const QString& orderId) const {
    auto* row = list_->findChild<QFrame*>(QStringLiteral("order-") + orderId);
    return row ? row->findChild<GlossyButton*>(QStringLiteral("open")) : nullptr;
}

void TablePanel::startNewOrder() {
    // The panel closes first, so it is out of the way when billing takes over at the end.
    close();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TableOrder draft;
    // The id is the start time in milliseconds as text, so id and startTime come from the same
    // clock reading.
    draft.id = QString::number(now);
    draft.tableId = table_.id;
    draft.startTime = now;
    draft.status = TableOrderStatus::Active;
    draft.type = OrderType::DineIn;
    // The draft is stored before the table refers to it, and both steps come before the handoff,
    // so billing receives an order that the floor stores have already been given.
    deps_.orders.saveOrder(draft);
    deps_.tables.addOrderToTable(table_.id, draft.id);
    if (handoffs_.onOpenTableOrder) handoffs_.onOpenTableOrder(draft);
}

// Asks the server for its copy and falls back to the kept order when there is none. The order is
// taken by value because the coroutine outlives the call, and the row whose button started it may
// be rebuilt during the wait.
QCoro::Task<void> TablePanel::openOrder(TableOrder order) {
    QPointer<TablePanel> self(this);
    PosOrders* client = &deps_.orderClient;
    std::optional<OrderModel> server;
    try {
        server = co_await client->getOrder(order.id);
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        server.reset();  // any failure counts as not found
    }
    // If the panel was closed during the wait, the user has moved on, and opening billing now
    // would come as a surprise.
    if (!self || !self->isVisible()) co_return;
    // The callbacks are copied before close(), so calling them does not rely on the panel's
    // members afterwards.
    const FloorHandoffs handoffs = handoffs_;
    close();
    // The kept order is also used when the server has a copy but no onOpenOrder callback was
    // given.
    if (server && handoffs.onOpenOrder) {
        handoffs.onOpenOrder(*server);
    } else if (handoffs.onOpenTableOrder) {
        handoffs.onOpenTableOrder(order);
    }
}

void TablePanel::askClose(const TableOrder& order) {
    // One confirmation at a time: confirm_ is a QPointer and becomes null when the dialog is
    // destroyed, which lets the next request through.
    if (confirm_) return;
    auto* confirmation = new FloorConfirmDialog(
        QStringLiteral("Close Order #") + shortOrderId(order.id),
        QStringLiteral("Are you sure you want to close this order? This action cannot be undone."),
        QStringLiteral("Close Order"), [this, order](FloorConfirmDialog* d) { closeOrder(order, d); }, screen());
    confirm_ = confirmation;
    confirmation->open();
}

QCoro::Task<void> TablePanel::closeOrder(TableOrder order, FloorConfirmDialog* confirmation) {
    // A second press while the close request is still running ends here, so the order is not
    // closed twice.
    if (closing_) co_return;
    closing_ = true;
    QPointer<TablePanel> self(this);
    QPointer<FloorConfirmDialog> confirm(confirmation);
    confirmation->confirmButton()->setLoading(true);
    // Everything needed after the wait is copied into locals, because the panel may be destroyed
    // meanwhile and its members with it.
    TableDB* tables = &deps_.tables;
    TableOrderDB* orders = &deps_.orders;
    QWidget* screenWidget = screen();
    QPointer<QWidget> screenGuard(screenWidget);
    const QString tableId = table_.id;
    std::exception_ptr failure;
    try {
        co_await orders->closeOrder(order.id);
        // Reached when the store has closed the order without an exception, so a refused close
        // leaves the order on the table. An exception from this step is reported as a failed close
        // as well.
        tables->removeOrderFromTable(tableId, order.id);
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        // The exception is kept and handled after the block, so the button and closing_ are reset
        // in one place for success and failure alike.
        failure = std::current_exception();
    }
    if (self) closing_ = false;
    if (confirm) confirm->confirmButton()->setLoading(false);
    // On failure both dialogs are left open with the button usable again, so the user can retry or
    // back out.
    if (failure) {
        if (screenGuard) floorSnack(screenWidget, QStringLiteral("Failed to close order: ") + floorErrorText(failure), true);
        co_return;
    }
    // The order is closed by now, so a failed refresh is ignored instead of being reported as a
    // failed close. The two refreshes have separate handlers so that the second runs even when the
    // first fails.
    try {
        co_await orders->refresh();
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
    }
    try {
        co_await tables->refresh();
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
    }
    if (confirm && confirm->isVisible()) confirm->close();
    if (self && self->isVisible()) self->close();
}

void TablePanel::setStatus(TableStatus status) {
    // Not waited for: a refusal is not shown and the table keeps its status.
    auto change = [](TableDB* tables, QString id, TableStatus s) -> QCoro::Task<void> {
        try {
            co_await tables->updateTableStatus(id, s);
        } catch (const TaskCancelled&) {
            throw;  // the work has ended: nothing to report or retry
        } catch (...) {
        }
    };
    change(&deps_.tables, table_.id, status);
    close();
}

}  // namespace kelvora::app
