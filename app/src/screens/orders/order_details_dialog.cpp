/*
 * Shows one order in a dialog and lets staff refund it, void it or void one of its payments. State
 * lives in members such as order_, loading_, refreshing_ and error_, and render() rebuilds the
 * whole body from them, so a change of state shows only after the next render(). refreshOrder()
 * re-reads the order, and the action handlers wait for it before they open a further dialog
 * through openAction(). That dialog's success signal leads to onMutated(), which stores the new
 * order, refreshes the shift and re-reads the order. done() reports the result once.
 */
#include "screens/orders/order_details_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "screens/orders/order_widgets.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/refund_order_dialog.h"
#include "screens/orders/void_dialogs.h"
#include "services/pos_orders.h"
#include "theme/theme.h"
#include "utils/business_terms.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

using namespace order_rules;

// A fixed locale keeps month names, day names and AM/PM the same whatever the system's language
// is.
QLocale appLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }
// For example, 5 March at 14:07 becomes "05 Mar, 02:07 PM".
QString shortMoment(const QDateTime& t) { return appLocale().toString(t, QStringLiteral("dd MMM, hh:mm AP")); }

QLabel* greyLine(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #757575;"));
    return l;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    return line;
}

const QString kPermissionRefund = QStringLiteral("orders.refund");
const QString kPermissionVoid = QStringLiteral("orders.void");

}  // namespace

// deps is kept by reference, so it must outlive the dialog. The order passed in supplies the
// window title and the id to re-read.
OrderDetailsDialog::OrderDetailsDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent)
    : QDialog(parent), deps_(deps), order_(std::move(order)) {
    setWindowTitle(QStringLiteral("Order #") + order_.orderLabel());
    setModal(true);
    setMaximumSize(980, 820);
    resize(980, 760);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(20, 18, 20, 18);
    // loading_ starts out true, so this first render shows only the spinner.
    render();
    // The dialog shows the server's current copy of the order, not the list's.
    QTimer::singleShot(0, this, [this] { refreshOrder(true); });
}

// Gathers what the order rules need besides the order itself. It is built afresh on each call, so
// a shift opened or closed in the meantime counts at the next render or check.
order_rules::ActionContext OrderDetailsDialog::actionContext() const {
    ActionContext c;
    // currentStaff may be unset, which counts as not signed in; the other dependencies used here
    // are called without such a test and must be set.
    c.signedIn = deps_.currentStaff && deps_.currentStaff().has_value();
    c.mayRefund = deps_.hasPermission(kPermissionRefund);
    c.mayVoid = deps_.hasPermission(kPermissionVoid);
    c.shiftOpen = deps_.hasOpenShift();
    c.refreshing = refreshing_;
    return c;
}

// Re-reads the order and renders twice, once to show that the re-read has begun and once with its
// result. Without showSpinner the old content stays visible meanwhile, with the refresh button
// disabled.
QCoro::Task<void> OrderDetailsDialog::refreshOrder(bool showSpinner) {
    // Only one re-read runs at a time. A second caller returns at once without waiting for the
    // first, so it goes on with whatever order_ holds then.
    if (refreshing_) co_return;
    // The coroutine can outlive the dialog. After each wait self is tested first, because touching
    // a member of a destroyed dialog would be undefined behaviour.
    QPointer<OrderDetailsDialog> self(this);
    refreshing_ = true;
    if (showSpinner) loading_ = true;
    // An error from an earlier re-read is cleared before the render, so its notice disappears as
    // soon as the new attempt starts.
    error_.reset();
    render();
    try {
        const std::optional<OrderModel> fresh = co_await deps_.orders.getOrder(order_.id);
        if (!self) co_return;
        // An empty answer is not treated as an error: the copy already held stays on display.
        if (fresh) order_ = *fresh;
        const bool named = order_.customerName && !order_.customerName->trimmed().isEmpty();
        // The name list is fetched only when the order has a customer id but no usable name, and
        // no name was found earlier. An id that is not in the list leaves listedCustomer_ empty,
        // so the next re-read looks again.
        if (!named && order_.customerId && listedCustomer_.isEmpty() && deps_.customerNames) {
            const QHash<QString, QString> names = co_await deps_.customerNames();
            if (!self) co_return;
            listedCustomer_ = names.value(*order_.customerId).trimmed();
        }
    } catch (const std::exception& e) {
        // A failure can also arrive after the dialog is gone, so the test is needed here before
        // error_ is set.
        if (!self) co_return;
        // order_ is left alone. If only the name lookup failed, the fresh order is already stored
        // and is shown together with the error.
        error_ = QString::fromUtf8(e.what());
    }
    // Both flags must drop before the render; otherwise it would draw the spinner or a disabled
    // refresh button again.
    refreshing_ = false;
    loading_ = false;
    render();
}

QCoro::Task<void> OrderDetailsDialog::handleRefund() {
    const bool allowed = canRefundAction(order_, actionContext());
    const QString refusal = deps_.hasOpenShift() ? QStringLiteral("This order does not have any refundable balance.")
                                                 : QStringLiteral("Open a shift before processing a refund.");
    QPointer<OrderDetailsDialog> self(this);
    co_await refreshOrder();
    if (!self) co_return;
    if (!allowed) {
        snack(refusal, kRed, std::nullopt, this);
        co_return;
    }
    openAction(new RefundOrderDialog(deps_, order_, this), QStringLiteral("Refund recorded."));
}

QCoro::Task<void> OrderDetailsDialog::handleVoidOrder() {
    const bool allowed = canVoidOrderAction(order_, actionContext());
    const QString refusal = deps_.hasOpenShift() ? QStringLiteral("This order can no longer be voided.")
                                                 : QStringLiteral("Open a shift before voiding an order.");
    QPointer<OrderDetailsDialog> self(this);
    co_await refreshOrder();
    if (!self) co_return;
    if (!allowed) {
        snack(refusal, kRed, std::nullopt, this);
        co_return;
    }
    openAction(new VoidOrderDialog(deps_, order_, this), QStringLiteral("Order voided."));
}

// The id is taken by value because this coroutine keeps using it after the re-read, whose renders
// replace the button that supplied it.
QCoro::Task<void> OrderDetailsDialog::handleVoidPayment(QString paymentId) {
    QPointer<OrderDetailsDialog> self(this);
    co_await refreshOrder();
    if (!self) co_return;
    // The payment is looked up after the wait because a re-read replaces order_ together with its
    // payments, and the payment may no longer be among them.
    const auto record = std::find_if(order_.payments.begin(), order_.payments.end(),
                                     [&](const OrderPaymentInfo& p) { return p.id == paymentId; });
    // The end test must come first, since the rule check dereferences the iterator.
    if (record == order_.payments.end() || !canVoidPayment(order_, *record, actionContext())) {
        snack(QStringLiteral("This payment can no longer be voided."), kRed, std::nullopt, this);
        co_return;
    }
    openAction(new VoidPaymentDialog(deps_, order_, *record, this), QStringLiteral("Payment voided."));
}

// Opens a refund or void dialog without blocking and routes its success to onMutated(). Cancelling
// it emits no success, so this dialog's order stays as it is.
void OrderDetailsDialog::openAction(QDialog* dialog, QString successMessage) {
    action_ = dialog;
    // The dialog deletes itself on closing, and action_, being a QPointer, then becomes null by
    // itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<OrderDetailsDialog> self(this);
    auto onSuccess = [self, successMessage](OrderModel order) {
        if (self) self->onMutated(std::move(order), successMessage);
    };
    // The two dialog kinds declare succeeded in different classes, so the cast picks the signal to
    // connect. A dialog of neither kind would open, but its success would go unheard.
    if (auto* refund = qobject_cast<RefundOrderDialog*>(dialog)) connect(refund, &RefundOrderDialog::succeeded, this, onSuccess);
    if (auto* voids = qobject_cast<VoidDialog*>(dialog)) connect(voids, &VoidDialog::succeeded, this, onSuccess);
    dialog->open();
}

// Takes over the order returned by a successful refund or void, then brings the shift and the
// order up to date. The success message comes last, after both waits.
QCoro::Task<void> OrderDetailsDialog::onMutated(OrderModel order, QString message) {
    QPointer<OrderDetailsDialog> self(this);
    order_ = std::move(order);
    // Set before the first wait, so closing with the close button during the refreshes still hands
    // back the changed order.
    changed_ = true;
    render();
    const QString shiftId = deps_.openShiftId();
    // Without an open shift, or without a refresh function, there is nothing to update and the
    // order is re-read straight away.
    if (!shiftId.isEmpty() && deps_.refreshShiftById) {
        try {
            co_await deps_.refreshShiftById(shiftId);
        } catch (...) {
            // A failed shift refresh leaves the shift as it was.
        }
    }
    if (!self) co_return;
    // A failure here does not throw: refreshOrder() turns a standard exception into a notice, and
    // the success message still follows, since the change itself went through.
    co_await refreshOrder();
    if (!self) co_return;
    snack(message, kGreen, std::nullopt, this);
}

void OrderDetailsDialog::closeWithResult() {
    // Must be set before accept(), which runs done() synchronously, and done() reads the flag.
    closing_ = true;
    accept();
}

// Accepting, pressing Escape and closing the window all end up here, which makes it the one place
// to report the result.
void OrderDetailsDialog::done(int result) {
    // The flag keeps a repeated call from emitting finishedWith a second time.
    if (!resultSent_) {
        resultSent_ = true;
        // Only the close button hands back the order; Escape or closing the window dismisses.
        std::optional<OrderModel> out;
        // Both flags are needed: the close button without a change gives none, and so does a
        // refund followed by Escape.
        if (closing_ && changed_) out = order_;
        emit finishedWith(out);
    }
    // The base class runs last because it hides the dialog and, with WA_DeleteOnClose, schedules
    // its deletion.
    QDialog::done(result);
}

// Throws away the whole body and builds a new one from the current members. Pointers to controls
// from before a call must not be used after it.
void OrderDetailsDialog::render() {
    if (body_) {
        root_->removeWidget(body_);
        // Deletion waits for the event loop, so the old body is hidden now to keep it from showing
        // along with the new one.
        body_->hide();
        // A direct delete would be unsafe here, because a render can be started by the click of a
        // button inside this very body.
        body_->deleteLater();
    }
    // These pointers refer to children of the old body. Clearing them avoids dangling pointers and
    // lets the accessors return null for a control that this render does not create.
    refund_ = nullptr;
    voidOrder_ = nullptr;
    close_ = nullptr;
    refresh_ = nullptr;
    voidPayment_.clear();
    notices_.clear();
    auto* body = new QWidget(this);
    body_ = body;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    // While loading there is no header and so no close button; the dialog can still be dismissed
    // with Escape.
    if (loading_) {
        auto* spinner = new Spinner(32, 3, body);
        spinner->setColor(theme::kBrand);
        v->addStretch();
        v->addWidget(spinner, 0, Qt::AlignCenter);
        v->addStretch();
        root_->addWidget(body);
        return;
    }
    v->addWidget(buildHeader());

    // Chips.
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    const QString shop = deps_.shopType();
    chips->addWidget(new OrderChip(deliveryTypeToString(order_.deliveryType, shop), theme::kBrand, orderTypeIcon(order_.deliveryType), body));
    chips->addWidget(new OrderChip(statusLabel(order_), statusChipColor(order_.status), {}, body));
    // Worked out from the amounts, and used here only to help choose the colour of the payment
    // chip; its text comes from detailsPaymentLabel().
    const QString derived = derivedPaymentLabel(order_.paidAmount, order_.netTotal());
    if (showsPaymentChip(order_))
        chips->addWidget(new OrderChip(detailsPaymentLabel(order_), paymentStatusColor(order_.paymentStatus, derived), {}, body));
    // Lower-casing makes "Partial" and "partial" alike; a status other than the two below adds no
    // chip.
    const QString refund = order_.refundStatus.toLower();
    if (refund == QStringLiteral("partial")) chips->addWidget(new OrderChip(QStringLiteral("Partially Refunded"), kOrange, {}, body));
    if (refund == QStringLiteral("full")) chips->addWidget(new OrderChip(QStringLiteral("Refunded"), kRed, {}, body));
    if (const auto table = order_.tableLabel(); table && !table->isEmpty()) chips->addWidget(new OrderChip(*table, kTeal, {}, body));
    chips->addStretch();
    v->addLayout(chips);

    // Notices.
    if (error_) notices_ << *error_;
    const ActionContext c = actionContext();
    if (!c.shiftOpen) notices_ << QStringLiteral("Open a shift before processing refunds or voids.");
    for (const QString& n : notices_) v->addWidget(inlineNotice(n, body));

    // Actions, shown only to those who hold the right.
    auto* actions = new QHBoxLayout;
    if (c.signedIn && c.mayRefund) {
        refund_ = new GlossyButton(QStringLiteral("Refund"), body);
        refund_->setVariant(GlossyButtonVariant::outline);
        refund_->setBackgroundColor(Qt::white);
        refund_->setForegroundColor(theme::kBrand);
        refund_->setButtonHeight(40);
        // When the rule refuses, the button is still shown but gets no action. The Void Order
        // button below works the same way.
        if (canRefundAction(order_, c)) refund_->setAction([this] { handleRefund(); });
        actions->addWidget(refund_);
    }
    if (c.signedIn && c.mayVoid) {
        voidOrder_ = new GlossyButton(QStringLiteral("Void Order"), body);
        voidOrder_->setBackgroundColor(kRed);
        voidOrder_->setButtonHeight(40);
        if (canVoidOrderAction(order_, c)) voidOrder_->setAction([this] { handleVoidOrder(); });
        actions->addWidget(voidOrder_);
    }
    actions->addStretch();
    v->addLayout(actions);

    auto* panels = new QHBoxLayout;
    panels->setSpacing(14);
    auto* overview = new QScrollArea(body);
    overview->setFixedWidth(330);
    overview->setWidgetResizable(true);
    overview->setFrameShape(QFrame::NoFrame);
    // The panel is created without a parent; setWidget() makes the scroll area its owner, so it is
    // deleted with the body.
    overview->setWidget(buildOverview());
    panels->addWidget(overview);
    auto* items = new QScrollArea(body);
    items->setWidgetResizable(true);
    items->setFrameShape(QFrame::NoFrame);
    items->setWidget(buildItems());
    // The stretch gives the items all the width that the fixed overview column leaves.
    panels->addWidget(items, 1);
    v->addLayout(panels, 1);
    root_->addWidget(body);
}

// Returns a widget without a parent; adding it to the body's layout gives it one.
QWidget* OrderDetailsDialog::buildHeader() {
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    auto* square = new QLabel(header);
    square->setFixedSize(56, 56);
    square->setAlignment(Qt::AlignCenter);
    square->setStyleSheet(QStringLiteral("background: #E3EEEA; border-radius: 12px;"));
    square->setPixmap(orderTypeIcon(order_.deliveryType).pixmap(28, 28));
    h->addWidget(square);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Order #") + order_.orderLabel(), header);
    title->setFont(theme::appFont(22, QFont::ExtraBold));
    texts->addWidget(title);
    texts->addWidget(greyLine(appLocale().toString(order_.createdAt, QStringLiteral("dddd, dd MMM yyyy \u2022 hh:mm AP")), header));
    h->addLayout(texts, 1);
    auto* refresh = new QToolButton(header);
    // refreshOrder() renders at its start and at its end, so the ellipsis and the disabled state
    // last just as long as the re-read.
    refresh->setText(refreshing_ ? QStringLiteral("\u2026") : QStringLiteral("\u21BB"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setEnabled(!refreshing_);
    refresh->setFixedSize(36, 36);
    // The lambda drops the checked flag of clicked(), which a direct connection would pass on as
    // showSpinner.
    connect(refresh, &QToolButton::clicked, this, [this] { refreshOrder(); });
    refresh_ = refresh;
    h->addWidget(refresh);
    auto* close = new QToolButton(header);
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(QStringLiteral("Close"));
    close->setFixedSize(36, 36);
    connect(close, &QToolButton::clicked, this, &OrderDetailsDialog::closeWithResult);
    close_ = close;
    h->addWidget(close);
    return header;
}

// Builds the left column. A row whose value is optional is left out or shows "-", depending on the
// row.
QWidget* OrderDetailsDialog::buildOverview() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 4, 0);
    v->setSpacing(12);
    const Box& configs = deps_.configs;

    // detailsSection() points rows at the section it has just made, so the rows that follow each
    // call land in that section.
    QVBoxLayout* rows = nullptr;
    v->addWidget(detailsSection(QStringLiteral("Order Overview"), &rows, panel));
    // An order that carries only its customer's id is named from the store's list.
    OrderModel named = order_;
    const bool carriesName = order_.customerName && !order_.customerName->trimmed().isEmpty();
    // The listed name goes into a copy, so order_ stays as received and is handed back that way on
    // closing.
    if (!carriesName && !listedCustomer_.isEmpty()) named.customerName = listedCustomer_;
    rows->addWidget(detailRow(QStringLiteral("Customer"), customerLabel(named)));
    rows->addWidget(detailRow(BusinessTerms::tableFor(deps_.shopType()), order_.tableLabel().value_or(QStringLiteral("-"))));
    rows->addWidget(detailRow(QStringLiteral("Cashier"), order_.cashierName().value_or(QStringLiteral("-"))));
    if (const auto driver = order_.deliveryPersonName()) rows->addWidget(detailRow(QStringLiteral("Driver"), *driver));
    rows->addWidget(detailRow(QStringLiteral("Type"), orderContextLabel(named)));
    if (!order_.notes.trimmed().isEmpty()) rows->addWidget(detailRow(QStringLiteral("Notes"), order_.notes));

    v->addWidget(detailsSection(QStringLiteral("Pricing Summary"), &rows, panel));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Subtotal"), order_.subtotal()));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Discount"), order_.totalDiscount(), false, kRed));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Tax"), order_.taxAmount));
    if (order_.deliveryFee > 0) rows->addWidget(currencyDetailRow(configs, QStringLiteral("Delivery fee"), order_.deliveryFee));
    // Rounding shows its sign by colour and prefix: 5 gives a green 5, -5 gives a red 5 with "-",
    // and 0 gives no row.
    if (order_.roundingAmount > 0)
        rows->addWidget(currencyDetailRow(configs, QStringLiteral("Rounding"), order_.roundingAmount, false, kGreen));
    if (order_.roundingAmount < 0)
        rows->addWidget(currencyDetailRow(configs, QStringLiteral("Rounding"), -order_.roundingAmount, false, kRed, QStringLiteral("-")));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Gross Total"), order_.grandTotal()));
    if (order_.refundedAmount > 0)
        rows->addWidget(currencyDetailRow(configs, QStringLiteral("Refunded"), order_.refundedAmount, false, kRed));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Net Total"), order_.netTotal(), true));
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Paid Amount"), order_.paidAmount, false, kGreen));
    const double due = order_.balanceDue();
    // Red only while something is owed; zero or a negative balance is green.
    rows->addWidget(currencyDetailRow(configs, QStringLiteral("Balance Due"), due, false, due > 0 ? kRed : kGreen));
    if (order_.changeAmount > 0) rows->addWidget(currencyDetailRow(configs, QStringLiteral("Change"), order_.changeAmount));

    if (!order_.refunds.isEmpty()) {
        v->addWidget(detailsSection(QStringLiteral("Refund History"), &rows, panel));
        for (const OrderRefundInfo& r : order_.refunds) {
            auto* tile = new QWidget(panel);
            auto* h = new QHBoxLayout(tile);
            h->setContentsMargins(0, 2, 0, 2);
            auto* texts = new QVBoxLayout;
            auto* mode = new QLabel(refundModeLabel(r.mode), tile);
            mode->setFont(theme::appFont(13, QFont::Bold));
            texts->addWidget(mode);
            if (!r.reason.isEmpty()) texts->addWidget(greyLine(r.reason, tile));
            texts->addWidget(greyLine(shortMoment(r.createdAt), tile));
            h->addLayout(texts, 1);
            auto* amount = new Currency(&configs, tile);
            amount->setColor(kRed);
            amount->setAmount(QVariant(r.totalAmount));
            h->addWidget(amount, 0, Qt::AlignTop);
            rows->addWidget(tile);
        }
    }
    // The stretch takes up spare height, so the sections stay together at the top.
    v->addStretch();
    return panel;
}

// Builds the right column: a tile for each item, then the payment history if the order has
// payments.
QWidget* OrderDetailsDialog::buildItems() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("itemsCard"));
    // The selector names this one frame. A plain QFrame rule would also draw the border around the
    // dividers and labels inside, since QLabel is a QFrame too.
    card->setStyleSheet(QStringLiteral("QFrame#itemsCard { background: white; border: 1px solid #EEEEEE; border-radius: 12px; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 12, 14, 12);
    const Box& configs = deps_.configs;
    const qint64 multiplier = deps_.priceMultiplier();
    auto* title = new QLabel(QStringLiteral("Order Items (") + QString::number(order_.items.size()) + QStringLiteral(")"), card);
    title->setFont(theme::appFont(15, QFont::Bold));
    v->addWidget(title);
    if (order_.items.isEmpty()) v->addWidget(greyLine(QStringLiteral("No items in this order"), card));
    bool first = true;
    for (const OrderItemModel& item : order_.items) {
        if (!first) v->addWidget(divider(card));
        first = false;
        auto* tile = new QWidget(card);
        auto* h = new QHBoxLayout(tile);
        h->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout;
        // An item with a blank name is shown by its product id, so its tile still has a heading.
        auto* name = new QLabel(item.name.trimmed().isEmpty() ? item.productId : item.name, tile);
        name->setFont(theme::appFont(13, QFont::Bold));
        texts->addWidget(name);
        if (item.variantName && !item.variantName->isEmpty()) {
            QString quantity = QString::number(item.quantity, 'g', 12);
            // Whole quantities get a decimal: 2 becomes "2.0", while 1.5 stays "1.5". Text in
            // exponent form, such as "1e+12", is left alone, because adding ".0" would spoil it.
            if (!quantity.contains(QLatin1Char('.')) && !quantity.contains(QLatin1Char('e'))) quantity += QStringLiteral(".0");
            texts->addWidget(greyLine(*item.variantName + QStringLiteral(" x ") + quantity, tile));
        }
        const int refunded = refundedQuantityForItem(order_, item.id);
        if (refunded > 0) {
            auto* l = new QLabel(QStringLiteral("Refunded qty: ") + QString::number(refunded), tile);
            l->setStyleSheet(QStringLiteral("color: #F57C00;"));
            texts->addWidget(l);
        }
        h->addLayout(texts, 1);
        auto* right = new QVBoxLayout;
        auto* total = new Currency(&configs, tile);
        total->setAmount(QVariant(item.total()));
        right->addWidget(total, 0, Qt::AlignRight);
        if (item.discount > 0) {
            auto* d = new QLabel(QStringLiteral("Discount ") + displayAmount(item.discount, multiplier), tile);
            d->setStyleSheet(QStringLiteral("color: #F57C00;"));
            right->addWidget(d, 0, Qt::AlignRight);
        }
        h->addLayout(right);
        v->addWidget(tile);
    }

    if (!order_.payments.isEmpty()) {
        QVBoxLayout* rows = nullptr;
        v->addSpacing(8);
        v->addWidget(detailsSection(QStringLiteral("Payment History"), &rows, card));
        // One context serves all the payments, so they are judged against the same permissions and
        // shift state.
        const ActionContext c = actionContext();
        bool firstPayment = true;
        for (const OrderPaymentInfo& p : order_.payments) {
            if (!firstPayment) rows->addWidget(divider(card));
            firstPayment = false;
            // Refunds and voids appear in the history as payments of their own kind. They are
            // headed by that kind instead of the payment method, and their amounts are red.
            const bool reversal = p.kind == QStringLiteral("refund") || p.kind == QStringLiteral("void");
            auto* tile = new QWidget(card);
            auto* h = new QHBoxLayout(tile);
            h->setContentsMargins(0, 4, 0, 4);
            auto* texts = new QVBoxLayout;
            auto* top = new QHBoxLayout;
            const QString heading = p.kind == QStringLiteral("refund") ? QStringLiteral("Refund")
                                    : p.kind == QStringLiteral("void") ? QStringLiteral("Void")
                                                                        : paymentMethodLabel(p.paymentMethod);
            auto* name = new QLabel(heading, tile);
            name->setFont(theme::appFont(13, QFont::Bold));
            top->addWidget(name);
            top->addWidget(tinyBadge(p.kind, reversal ? kRed : kBlueGrey, tile));
            if (!p.status.trimmed().isEmpty()) top->addWidget(tinyBadge(p.status, QColor(0x75, 0x75, 0x75), tile));
            top->addStretch();
            texts->addLayout(top);
            texts->addWidget(greyLine(shortMoment(p.paidAt), tile));
            if (!p.reason.trimmed().isEmpty()) texts->addWidget(greyLine(p.reason, tile));
            if (!p.note.trimmed().isEmpty()) texts->addWidget(greyLine(p.note, tile));
            h->addLayout(texts, 1);
            auto* right = new QVBoxLayout;
            auto* amount = new Currency(&configs, tile);
            if (reversal) amount->setColor(kRed);
            amount->setAmount(QVariant(p.amount));
            right->addWidget(amount, 0, Qt::AlignRight);
            if (p.tenderAmount > 0)
                right->addWidget(greyLine(QStringLiteral("Tendered ") + displayAmount(p.tenderAmount, multiplier), tile), 0, Qt::AlignRight);
            if (p.changeAmount > 0)
                right->addWidget(greyLine(QStringLiteral("Change ") + displayAmount(p.changeAmount, multiplier), tile), 0, Qt::AlignRight);
            // Unlike Refund and Void Order, this button is left out altogether when the rule
            // refuses.
            if (canVoidPayment(order_, p, c)) {
                auto* button = new QPushButton(QStringLiteral("Void Payment"), tile);
                button->setStyleSheet(QStringLiteral(
                    "QPushButton { border: 1px solid #D32F2F; color: #D32F2F; background: white; border-radius: 8px; padding: 4px 12px; }"));
                // The lambda needs its own copy of the id, because p refers into order_.payments,
                // which a later re-read replaces.
                const QString id = p.id;
                connect(button, &QPushButton::clicked, this, [this, id] { handleVoidPayment(id); });
                // Keyed by payment id, so voidablePaymentIds() lists just the payments that got a
                // button in this render.
                voidPayment_.insert(p.id, button);
                right->addWidget(button, 0, Qt::AlignRight);
            }
            h->addLayout(right);
            rows->addWidget(tile);
        }
    }
    v->addStretch();
    return card;
}

// Returns at once with the dialog open. The dialog deletes itself on closing, so the caller must
// not delete the returned pointer or use it after that. A null from gives a dialog without a
// parent.
OrderDetailsDialog* showOrderDetailsDialog(QWidget* from, OrdersDependencies& deps, const OrderModel& order,
                                           std::function<void(std::optional<OrderModel>)> done) {
    auto* dialog = new OrderDetailsDialog(deps, order, from ? from->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &OrderDetailsDialog::finishedWith, dialog, [done](std::optional<OrderModel> result) {
        // done may be empty when the caller does not need the result. It runs while the dialog is
        // still closing, before the base class has hidden it.
        if (done) done(std::move(result));
    });
    dialog->open();
    return dialog;
}

}  // namespace kelvora::app
