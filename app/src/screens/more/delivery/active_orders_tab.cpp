/*
 * Shows the active orders as cards and lets the user open one, assign a driver to it or turn it
 * into a sale. rebuild() draws from the order store, whose ordersChanged signal calls it again, so
 * actions save a changed copy of an order instead of updating its card. Every rebuild deletes the
 * old cards, which is why click handlers and coroutines hold their own copy of the order. The
 * coroutines that load drivers and submit the sale check through QPointer that the tab still
 * exists after waiting, and submitting_ keeps a second sale from starting meanwhile.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/modal_card.h"
#include "components/common/spinner.h"
#include "components/widgets/action_dialog.h"
#include "components/widgets/currency.h"
#include "screens/more/delivery/card_grid.h"
#include "screens/more/delivery/delivery_rules.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "screens/more/delivery/delivery_views.h"
#include "services/app_user_db.h"
#include "services/main_db.h"
#include "services/order_submission_service.h"
#include "services/table_order_db.h"
#include "theme/theme.h"
#include "utils/number_format.h"
#include "utils/price.h"

namespace kelvora::app {

using namespace delivery_ui;

namespace {

const QColor kAssigned{0x2E, 0x7D, 0x32};
const QColor kUnassigned{0x66, 0xBB, 0x6A};

// Wraps a widget whose height depends on its width. The holder is resized to the viewport and
// never scrolls sideways, so the inner widget gets a definite width to work out its height from;
// the stretch below keeps a short grid at the top.
QScrollArea* scrolling(QWidget* inner) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(16, 16, 16, 16);
    v->addWidget(inner);
    v->addStretch();
    area->setWidget(holder);
    return area;
}

// A header row that opens something when clicked.
class ClickableRow : public QWidget {
  public:
    explicit ClickableRow(std::function<void()> onClick) : onClick_(std::move(onClick)) { setCursor(Qt::PointingHandCursor); }

  protected:
    // Acts on release, whichever mouse button it was; an empty function makes the row do nothing.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (onClick_) onClick_();
    }

  private:
    std::function<void()> onClick_;
};

}  // namespace

// The page order in the stack matters: rebuild() selects 0 for the empty state and 1 for the grid.
// The signal is connected before the refresh starts, so orders that arrive with it redraw the
// cards, while the direct rebuild() shows what the store already holds.
ActiveOrdersTab::ActiveOrdersTab(DeliveryDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("activeOrdersTab"));
    stack_ = new QStackedLayout(this);
    stack_->addWidget(emptyState(LineIcon::Checklist, QStringLiteral("No active orders")));
    // Cards are at most 350 wide and slightly higher than wide: at full width the height is 350 /
    // 0.95, cut to 368.
    grid_ = new CardGrid(350, 15, 0.95);
    stack_->addWidget(scrolling(grid_));
    connect(&deps_.orders, &TableOrderDB::ordersChanged, this, [this] { rebuild(); });
    rebuild();
    refreshQuietly(deps_.orders);
}

// Replaces all cards instead of matching old ones to new ones. setCards() deletes the previous
// widgets at once, so no pointer to a card or its buttons may be kept across a call.
void ActiveOrdersTab::rebuild() {
    shown_ = delivery_rules::activeOrders(deps_.orders.getAllOrders());
    QList<QWidget*> cards;
    for (const TableOrder& o : shown_) cards << card(o);
    grid_->setCards(cards);
    stack_->setCurrentIndex(shown_.isEmpty() ? 0 : 1);
}

// Builds one card from a snapshot of the order. The handlers capture that order by value, because
// the reference passed in points into shown_, which the next rebuild overwrites. Nothing on the
// card updates itself; a saved change appears when a new card is built.
QWidget* ActiveOrdersTab::card(const TableOrder& order) {
    QWidget* c = delivery_ui::card(QStringLiteral("orderCard"));
    auto* v = new QVBoxLayout(c);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(10);

    auto* header = new ClickableRow([this, order] { showOrderDetails(order); });
    header->setObjectName(QStringLiteral("orderCardHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(label(QStringLiteral("\U0001F9FE"), 16, QFont::Normal, theme::kGrey700));
    h->addWidget(label(QStringLiteral("Order: "), 14, QFont::Normal, theme::kGrey700));
    auto* number = label(QStringLiteral("#") + delivery_rules::orderNumber(order), 15, QFont::Bold, theme::kInk);
    number->setObjectName(QStringLiteral("orderNumber"));
    h->addWidget(number);
    h->addStretch();
    h->addWidget(label(timeText(order.startTime), 13, QFont::Normal, theme::kGrey700));
    v->addWidget(header);

    auto* who = new QHBoxLayout;
    // A missing name and an empty one are treated alike; a missing or empty phone number simply
    // leaves its label out.
    const QString name = order.customerName && !order.customerName->isEmpty() ? *order.customerName : QStringLiteral("Walk-in");
    who->addWidget(label(QStringLiteral("\U0001F464 ") + name, 14, QFont::DemiBold, theme::kInk));
    if (order.customerPhone && !order.customerPhone->isEmpty()) {
        who->addWidget(label(QStringLiteral("\U0001F4DE ") + *order.customerPhone, 13, QFont::Normal, theme::kGrey700));
    }
    who->addStretch();
    v->addLayout(who);

    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(label(QStringLiteral("Total: "), 14, QFont::Normal, theme::kGrey700));
    auto* total = new Currency(&deps_.configs);
    total->setAmount(order.total);
    total->setFontSize(16);
    totalRow->addWidget(total);
    totalRow->addStretch();
    v->addLayout(totalRow);
    v->addStretch();

    const bool delivery = order.type == OrderType::Delivery;
    if (delivery) {
        v->addWidget(label(QStringLiteral("Delivery Person"), 12, QFont::DemiBold, theme::kGrey700));
        // The button depends on the staff lookup, not on the order having an id: an id for which
        // the lookup returns nobody also shows "Assign Driver". Clicking opens the same dialog in
        // both cases, so an assigned driver can be changed.
        const std::optional<AppUser> person = deps_.staff.get(order.deliveryPersonId);
        auto* driver = new QPushButton(person ? QStringLiteral("\U0001F464  ") + person->name
                                              : QStringLiteral("\u2795  Assign Driver"));
        driver->setObjectName(QStringLiteral("driverButton"));
        driver->setMinimumHeight(38);
        const QColor shade = person ? kAssigned : kUnassigned;
        driver->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                             " font-weight: 600; }")
                                  .arg(shade.name()));
        connect(driver, &QPushButton::clicked, this, [this, order] { assignDriver(order); });
        v->addWidget(driver);
    } else {
        auto* caption = label(QStringLiteral("Takeaway Order"), 13, QFont::DemiBold, theme::kGrey700);
        caption->setObjectName(QStringLiteral("takeawayCaption"));
        v->addWidget(caption);
    }
    QPushButton* done = outlinedButton(
        QStringLiteral("\u2713  ") + (delivery ? QStringLiteral("Mark as Delivered") : QStringLiteral("Mark as Done")),
        theme::kBrand);
    done->setObjectName(QStringLiteral("markDelivered"));
    connect(done, &QPushButton::clicked, this, [this, order] { markAsDelivered(order); });
    v->addWidget(done);
    return c;
}

// Opens a read-only view of the order as it was when its card was built. The customer heading
// appears only if there is a name or a phone number to put under it, and the order discount row
// only for a discount above zero.
ModalCard* ActiveOrdersTab::showOrderDetails(const TableOrder& order) {
    auto* d = new ModalCard(this, 500, /*dismissible=*/true);
    d->setObjectName(QStringLiteral("orderDetailsDialog"));
    // Needed for the item discounts, which are written into a text label and so are formatted here
    // by displayAmount(). The Currency widgets get the unformatted amount and the configs instead.
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(label(QStringLiteral("Order #") + delivery_rules::orderNumber(order), 20, QFont::Bold, theme::kInk));
    titles->addWidget(label(longTimeText(order.startTime), 13, QFont::Normal, theme::kGrey700));
    head->addLayout(titles);
    head->addStretch();
    QPushButton* close = textButton(QStringLiteral("\u2715"));
    connect(close, &QPushButton::clicked, d, [d] { d->reject(); });
    head->addWidget(close, 0, Qt::AlignTop);
    d->content()->addLayout(head);

    const bool hasName = order.customerName && !order.customerName->isEmpty();
    const bool hasPhone = order.customerPhone && !order.customerPhone->isEmpty();
    if (hasName || hasPhone) {
        d->content()->addWidget(label(QStringLiteral("Customer Details"), 15, QFont::Bold, theme::kInk));
        if (hasName) d->content()->addWidget(label(QStringLiteral("\U0001F464 ") + *order.customerName, 14, QFont::Normal, theme::kInk));
        if (hasPhone) d->content()->addWidget(label(QStringLiteral("\U0001F4DE ") + *order.customerPhone, 14, QFont::Normal, theme::kInk));
    }
    d->content()->addWidget(label(QStringLiteral("Items Ordered"), 15, QFont::Bold, theme::kInk));
    auto* lines = new QWidget;
    auto* lv = new QVBoxLayout(lines);
    lv->setContentsMargins(0, 0, 0, 0);
    for (const OrderItemModel& item : order.items) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(formatNumberToFixed(item.quantity) + QStringLiteral("x"), 14, QFont::Bold, theme::kBrand), 0, Qt::AlignTop);
        auto* nameColumn = new QVBoxLayout;
        nameColumn->addWidget(label(item.name, 14, QFont::Normal, theme::kInk));
        if (item.discount > 0) {
            nameColumn->addWidget(label(QStringLiteral("Discount: ") + displayAmount(item.discount, multiplier), 12,
                                        QFont::Normal, kRed700));
        }
        row->addLayout(nameColumn, 1);
        auto* amount = new Currency(&deps_.configs);
        amount->setAmount(item.total());
        row->addWidget(amount, 0, Qt::AlignTop);
        lv->addLayout(row);
    }
    auto* linesArea = new QScrollArea;
    linesArea->setWidgetResizable(true);
    linesArea->setFrameShape(QFrame::NoFrame);
    linesArea->setWidget(lines);
    // Only the item list is limited in height and scrolls, so with a long order the total below it
    // stays in view.
    linesArea->setMaximumHeight(300);
    d->content()->addWidget(linesArea);
    if (order.discount > 0) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("Discount"), 14, QFont::Normal, kRed700));
        row->addStretch();
        auto* amount = new Currency(&deps_.configs);
        // The discount is held as a positive number and negated for display, so it reads as a
        // deduction.
        amount->setAmount(-order.discount);
        amount->setColor(kRed700);
        row->addWidget(amount);
        d->content()->addLayout(row);
    }
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(label(QStringLiteral("Total Amount"), 16, QFont::Bold, theme::kInk));
    totalRow->addStretch();
    auto* total = new Currency(&deps_.configs);
    total->setAmount(order.total);
    total->setFontSize(16);
    totalRow->addWidget(total);
    d->content()->addLayout(totalRow);
    // The wait is not awaited here, so the caller gets the card while it is still open. The card
    // is gone once it has closed, so the returned pointer must not be kept beyond that.
    openAndWait(d);
    return d;
}

// Opens the dialog with a spinner first and then starts loadDrivers(), which replaces the spinner
// with the result. The dialog can therefore be cancelled while the drivers are still being
// fetched.
ModalCard* ActiveOrdersTab::assignDriver(const TableOrder& order) {
    auto* d = new ModalCard(this, 400, /*dismissible=*/true);
    d->setObjectName(QStringLiteral("assignDriverDialog"));
    d->content()->addWidget(label(QStringLiteral("Assign Driver"), 20, QFont::Bold, theme::kInk));
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("driverArea"));
    // The fixed height keeps the dialog the same size when the spinner gives way to the list or to
    // the message.
    area->setFixedHeight(300);
    auto* av = new QVBoxLayout(area);
    av->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new Spinner(28, 3);
    spinner->setColor(theme::kBrand);
    av->addWidget(spinner, 0, Qt::AlignCenter);
    d->content()->addWidget(area);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* cancel = textButton(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, d, [d] { d->reject(); });
    buttons->addWidget(cancel);
    d->content()->addLayout(buttons);
    openAndWait(d);
    loadDrivers(d, order, area);
    return d;
}

// Fills the dialog's driver area once the fetch ends. The order is taken by value and the widgets
// as QPointer, because the coroutine outlives the call that started it: a reference could dangle,
// and the user may close the dialog or leave the tab during the wait.
QCoro::Task<void> ActiveOrdersTab::loadDrivers(QPointer<ModalCard> dialog, TableOrder order, QPointer<QWidget> area) {
    QPointer<ActiveOrdersTab> self(this);
    QList<AppUser> drivers;
    try {
        auto fetch = deps_.staff.fetchDeliveryPersons();
        drivers = co_await std::move(fetch);
    } catch (const std::exception&) {
        // A failed fetch is not reported separately: it ends as an empty list and shows the same
        // "No available drivers found." text.
        drivers.clear();
    }
    // The tab, the dialog or the area may have been destroyed during the wait. isFinished() covers
    // a dialog that has already been closed but still exists; in each case there is nothing left
    // to fill.
    if (!self || !dialog || !area || dialog->isFinished()) co_return;
    QLayout* layout = area->layout();
    // takeAt() hands the layout item to the caller, so it is deleted here, while its widget is
    // deleted separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (drivers.isEmpty()) {
        auto* none = label(QStringLiteral("No available drivers found."), 14, QFont::Normal, theme::kGrey700);
        none->setObjectName(QStringLiteral("noDrivers"));
        layout->addWidget(none);
        // The cast relies on assignDriver() having given the area a QVBoxLayout; another layout
        // type there would break it.
        static_cast<QVBoxLayout*>(layout)->setAlignment(none, Qt::AlignCenter);
        co_return;
    }
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("driverList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px; }"));
    for (const AppUser& u : drivers) {
        const bool current = order.deliveryPersonId && *order.deliveryPersonId == u.id;
        auto* item = new QListWidgetItem(QStringLiteral("\U0001F464  ") + u.name + (current ? QStringLiteral("   \u2713") : QString()));
        // The id travels with the row, so the click handler does not depend on the row's position
        // or its displayed name.
        item->setData(Qt::UserRole, u.id);
        if (current) item->setBackground(theme::withOpacity(theme::kBrand, 0.10));
        list->addItem(item);
    }
    // Saves a copy of the order that differs only in its driver, which also replaces an earlier
    // assignment. Picking the driver already ticked saves the order again in the same way. The
    // dialog is held as a QPointer, so it is accepted only if it still exists after the save.
    connect(list, &QListWidget::itemClicked, this, [this, order, dialog](QListWidgetItem* item) {
        TableOrder next = order;
        next.deliveryPersonId = item->data(Qt::UserRole).toString();
        deps_.orders.saveOrder(next);
        if (dialog) dialog->accept();
        successToast(this, QStringLiteral("Driver Assigned Successfully"));
    });
    layout->addWidget(list);
}

// Asks before the sale is created. The confirm handler does not close the dialog itself: confirm()
// dismisses it after a successful submission and leaves it open after a failed one, so the user
// can press again.
ActionDialog* ActiveOrdersTab::markAsDelivered(const TableOrder& order) {
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(label(QStringLiteral("Order #") + delivery_rules::orderNumber(order), 15, QFont::Bold, theme::kInk));
    auto* question = label(QStringLiteral("Are you sure you want to mark this order as delivered?"), 14, QFont::Normal,
                           theme::kGrey700);
    question->setWordWrap(true);
    v->addWidget(question);
    QPointer<ActiveOrdersTab> self(this);
    return showActionDialog(
        content,
        [self, order](ActionDialog* dialog) {
            // One sale per confirmation: further presses are ignored while it is submitted.
            if (!self || self->submitting_) return;
            self->confirm(order, dialog);
        },
        this);
}

// Submits the sale first and marks the order Completed only when that succeeds, so a rejected sale
// leaves the order as it was. submitting_ and the button's loading state are set before the first
// co_await, so a press made during the wait finds the flag already set.
QCoro::Task<void> ActiveOrdersTab::confirm(TableOrder order, QPointer<ActionDialog> dialog) {
    QPointer<ActiveOrdersTab> self(this);
    submitting_ = true;
    if (dialog) dialog->confirmButton()->setLoading(true);
    // The message is carried out of the handlers because co_await is not allowed inside a catch
    // block, and the failure path below has to wait for a refresh.
    std::optional<QString> error;
    try {
        auto submit = deps_.submission.submitOrder(delivery_rules::deliveredSale(order));
        co_await std::move(submit);
    } catch (const UserFacingError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // If the tab was destroyed during the wait, no member may be touched any more. Otherwise the
    // flag is cleared on success and failure alike; leaving it set would block every later
    // confirmation in this tab.
    if (!self) co_return;
    submitting_ = false;
    if (!error) {
        TableOrder done = order;
        done.status = TableOrderStatus::Completed;
        deps_.orders.saveOrder(done);
        if (dialog) dialog->dismiss();
        successToast(this, QStringLiteral("Order marked as Delivered & Sale Created"));
        emit submissionFinished(true);
        co_return;
    }
    // Makes the button usable again for another try. The error is certainly set here, since the
    // success path has already returned.
    if (dialog) dialog->confirmButton()->setLoading(false);
    failureToast(this, *error);
    // The server may have taken part of it (a lost reply): its copy of the orders is read again.
    co_await refreshQuietly(deps_.orders);
    // The refresh is a second wait, so the tab is checked again before it emits.
    if (self) emit submissionFinished(false);
}

}  // namespace kelvora::app
