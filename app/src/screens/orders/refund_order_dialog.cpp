/*
 * Builds the refund form of one order, keeps its figures current and sends the request. Two tabs,
 * units per line or a plain amount, stand beside a panel with the reason, the note and the
 * preview. A step press, typing in the amount or a tab change clears the error and runs
 * refreshPreview, which redraws from order_, chosen_ and the tab in front. selectedRefundAmount
 * gives the figure for the preview, the allocations and the checks, so the current tab decides
 * what is refunded. On submit the checks come first, then the key is derived from the body without
 * one, and the base dialog does the sending.
 */
#include "screens/orders/refund_order_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/widgets/submit_button.h"
#include "screens/orders/order_widgets.h"
#include "screens/orders/orders_dependencies.h"
#include "services/pos_orders.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

// The radius is half the fixed side, which draws the button as a circle; change the two together.
QToolButton* stepButton(const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setFixedSize(32, 32);
    b->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #BDBDBD; border-radius: 16px; background: white; font-size: 16px; }"
        "QToolButton:disabled { color: #BDBDBD; border-color: #EEEEEE; }"));
    return b;
}

}  // namespace

RefundOrderDialog::RefundOrderDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent)
    : OrderChangeDialog(deps, std::move(order), parent) {
    setWindowTitle(QStringLiteral("Refund Order"));
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 18, 20, 18);
    auto* heading = new QLabel(QStringLiteral("Refund Order"), this);
    heading->setFont(theme::appFont(18, QFont::Bold));
    v->addWidget(heading);
    auto* body = new QWidget(this);
    body->setFixedSize(780, 480);
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    tabs_ = new QTabWidget(body);
    tabs_->addTab(buildItemsPage(), QStringLiteral("Returned items"));
    tabs_->addTab(buildAmountPage(), QStringLiteral("Amount only"));
    // Connected only after both tabs are in: adding the first one makes it current and emits
    // currentChanged, and refreshPreview would then run before buildFormPanel has set preview_.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        setError(std::nullopt);
        refreshPreview();
    });
    h->addWidget(tabs_, 1);
    h->addWidget(buildFormPanel());
    v->addWidget(body);
    addActions(v, QStringLiteral("Submit Refund"));
    // The first fill. Until here the remaining labels are empty and the step buttons are enabled
    // whatever the order allows.
    refreshPreview();
}

// One row per order line, in the order's sequence. The page is made without a parent; addTab in
// the constructor gives it to the tab widget.
QWidget* RefundOrderDialog::buildItemsPage() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    bool first = true;
    for (const OrderItemModel& item : order_.items) {
        if (!first) {
            auto* line = new QFrame(page);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            v->addWidget(line);
        }
        first = false;
        auto* row = new QWidget(page);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 6, 4, 6);
        auto* texts = new QVBoxLayout;
        // A line with a blank name shows its product id, so that the row can still be told apart.
        auto* name = new QLabel(item.name.trimmed().isEmpty() ? item.productId : item.name, row);
        name->setFont(theme::appFont(14, QFont::Bold));
        auto* remaining = new QLabel(row);
        texts->addWidget(name);
        texts->addWidget(remaining);
        h->addLayout(texts, 1);
        auto* minus = stepButton(QStringLiteral("\u2212"), row);
        auto* count = new QLabel(QStringLiteral("0"), row);
        count->setMinimumWidth(28);
        count->setAlignment(Qt::AlignCenter);
        count->setFont(theme::appFont(14, QFont::Bold));
        auto* plus = stepButton(QStringLiteral("+"), row);
        h->addWidget(minus);
        h->addWidget(count);
        h->addWidget(plus);
        // The presses come long after this loop, so they carry a copy of the id, and
        // changeQuantity looks the line up again.
        const QString id = item.id;
        connect(minus, &QToolButton::clicked, this, [this, id] { changeQuantity(id, -1); });
        connect(plus, &QToolButton::clicked, this, [this, id] { changeQuantity(id, +1); });
        // refreshPreview finds a row's widgets through these maps. insert replaces an earlier
        // entry, so they rely on ids being unique within the order.
        plus_.insert(id, plus);
        minus_.insert(id, minus);
        chosenLabels_.insert(id, count);
        remainingLabels_.insert(id, remaining);
        v->addWidget(row);
    }
    v->addStretch();
    scroll->setWidget(page);
    return scroll;
}

QWidget* RefundOrderDialog::buildAmountPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("Refund amount"), page));
    amount_ = new QLineEdit(page);
    amount_->setPlaceholderText(QStringLiteral("Up to ") + displayAmount(order_.refundableAmount(), deps_.priceMultiplier()));
    // Digits with at most one point and two decimals: "12", ".5" and "12.34" can be typed,
    // "12.345" and "-1" cannot. Empty text matches too, which is why validate still tests for
    // zero.
    amount_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(R"(^\d*\.?\d{0,2}$)")), amount_));
    connect(amount_, &QLineEdit::textChanged, this, [this] {
        setError(std::nullopt);
        refreshPreview();
    });
    v->addWidget(amount_);
    auto* caption = new QLabel(QStringLiteral("Use amount-only for goodwill, price correction, or non-item adjustments."), page);
    caption->setWordWrap(true);
    caption->setStyleSheet(QStringLiteral("color: #757575;"));
    v->addWidget(caption);
    v->addStretch();
    return page;
}

QWidget* RefundOrderDialog::buildFormPanel() {
    auto* panel = new QWidget;
    panel->setFixedWidth(300);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new QLabel(QStringLiteral("Reason"), panel));
    reason_ = new QLineEdit(panel);
    reason_->setPlaceholderText(QStringLiteral("Why is this refund being issued?"));
    v->addWidget(reason_);
    v->addWidget(new QLabel(QStringLiteral("Note"), panel));
    note_ = new QPlainTextEdit(panel);
    note_->setPlaceholderText(QStringLiteral("Optional note"));
    note_->setFixedHeight(60);
    v->addWidget(note_);
    // The holder keeps the preview's place between the note and the error label, so refreshPreview
    // can swap the card without touching the rest of the panel.
    auto* holder = new QWidget(panel);
    preview_ = new QVBoxLayout(holder);
    preview_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(holder);
    v->addWidget(makeErrorLabel(panel));
    v->addStretch();
    return panel;
}

int RefundOrderDialog::currentTab() const { return tabs_->currentIndex(); }
void RefundOrderDialog::setCurrentTab(int tab) { tabs_->setCurrentIndex(tab); }

// An unknown id finds a null label and gives an empty string.
QString RefundOrderDialog::remainingText(const QString& itemId) const {
    const QLabel* l = remainingLabels_.value(itemId);
    return l ? l->text() : QString();
}

// A step that would leave the range from 0 to the remaining quantity is dropped, not clamped: with
// 2 remaining and 2 chosen, +1 gives 3 and nothing changes. The buttons are disabled at both ends,
// but this method can also be called directly.
void RefundOrderDialog::changeQuantity(const QString& itemId, int delta) {
    const auto item = std::find_if(order_.items.begin(), order_.items.end(), [&](const OrderItemModel& i) { return i.id == itemId; });
    if (item == order_.items.end()) return;
    const int next = chosen_.value(itemId, 0) + delta;
    if (next < 0 || next > order_rules::remainingQuantity(order_, *item)) return;
    // A line stepped back to 0 keeps an entry of 0, which request and the labels treat like no
    // entry.
    chosen_[itemId] = next;
    setError(std::nullopt);
    refreshPreview();
}

// Reads the tab in front alone: units stay in chosen_ while the amount tab shows but do not count
// there, and typed text is ignored on the items tab.
double RefundOrderDialog::selectedRefundAmount() const {
    if (currentTab() == AmountOnly) return static_cast<double>(parseDisplayAmountToMinorUnits(amount_->text(), deps_.priceMultiplier()));
    return order_rules::selectedItemsAmount(order_, chosen_);
}

QList<order_rules::PaymentAllocationPreview> RefundOrderDialog::allocations() const {
    return order_rules::computeRefundAllocations(order_, selectedRefundAmount());
}

// The checks run in a fixed order: the basics, nothing selected, too much. The last one is a
// strict comparison, so with 5000 refundable an amount of 5000 passes and 5001 fails.
std::optional<QString> RefundOrderDialog::validate() const {
    if (auto problem = missingBasics(reason_->text())) return problem;
    const double amount = selectedRefundAmount();
    if (amount <= 0)
        return currentTab() == AmountOnly ? QStringLiteral("Enter a refund amount greater than zero.")
                                          : QStringLiteral("Select at least one item to refund.");
    if (amount > order_.refundableAmount()) return QStringLiteral("Refund amount exceeds the remaining refundable balance.");
    return std::nullopt;
}

// Fills either the items or the amount, with itemReturn telling which; the other one keeps its
// default.
order_rules::RefundRequest RefundOrderDialog::request() const {
    order_rules::RefundRequest r;
    r.itemReturn = currentTab() == ReturnedItems;
    r.shiftId = deps_.openShiftId();
    r.createdByUserId = deps_.currentUserId();
    r.reason = reason_->text();
    r.note = note_->toPlainText();
    if (r.itemReturn) {
        // Lines go out in the order's own sequence and zero counts are left out: 2, 0 and 1 units
        // on lines A, B and C give A with 2 and C with 1.
        for (const OrderItemModel& item : order_.items) {
            const int units = chosen_.value(item.id, 0);
            if (units > 0) r.items << std::pair{item.id, units};
        }
    } else {
        // The amount travels as a double; llround takes the nearest whole minor unit, where a
        // plain conversion would cut a value just under a whole one down.
        r.amount = std::llround(selectedRefundAmount());
    }
    return r;
}

// The empty argument stands in the key's place, so key_ judges the content of the request and not
// a key inside it.
QByteArray RefundOrderDialog::requestWithoutKey() const { return order_rules::refundBody(request(), {}); }

// Changes no choice, only the display, so it may run at any time once the widgets exist.
// submittingChanged calls it as well, which turns the step buttons off during a send and on again
// afterwards.
void RefundOrderDialog::refreshPreview() {
    for (const OrderItemModel& item : order_.items) {
        const int remaining = order_rules::remainingQuantity(order_, item);
        const int chosen = chosen_.value(item.id, 0);
        if (QLabel* l = remainingLabels_.value(item.id)) {
            l->setText(QStringLiteral("Remaining refundable qty: ") + QString::number(remaining));
            l->setStyleSheet(remaining < 1 ? QStringLiteral("color: #D32F2F;") : QStringLiteral("color: #757575;"));
        }
        if (QLabel* c = chosenLabels_.value(item.id)) c->setText(QString::number(chosen));
        if (auto* m = minus_.value(item.id)) m->setEnabled(!isSubmitting() && chosen > 0);
        if (auto* p = plus_.value(item.id)) p->setEnabled(!isSubmitting() && chosen < remaining);
    }
    // The card is rebuilt each time. deleteLater removes the old one only when control is back in
    // the event loop, so it is taken out of the layout and hidden now; otherwise it could still
    // show beside the new one.
    if (previewCard_) {
        preview_->removeWidget(previewCard_);
        previewCard_->hide();
        previewCard_->deleteLater();
    }
    QVBoxLayout* rows = nullptr;
    previewCard_ = detailsSection(QStringLiteral("Preview"), &rows);
    const double amount = selectedRefundAmount();
    rows->addWidget(currencyDetailRow(deps_.configs, QStringLiteral("Refundable now"), order_.refundableAmount()));
    rows->addWidget(currencyDetailRow(deps_.configs, QStringLiteral("Refund amount"), amount));
    // Both results stop at zero, because an amount still being typed may exceed the balance: a net
    // total of 3000 less 4500 shows 0, not -1500.
    rows->addWidget(currencyDetailRow(deps_.configs, QStringLiteral("Resulting net total"), std::max(0.0, order_.netTotal() - amount)));
    rows->addWidget(currencyDetailRow(deps_.configs, QStringLiteral("Resulting paid amount"), std::max(0.0, order_.paidAmount - amount)));
    const auto shares = order_rules::computeRefundAllocations(order_, amount);
    if (!shares.isEmpty()) {
        auto* line = new QFrame(previewCard_);
        line->setFrameShape(QFrame::HLine);
        rows->addWidget(line);
        auto* title = new QLabel(QStringLiteral("Affected methods"), previewCard_);
        title->setFont(theme::appFont(12, QFont::Bold));
        rows->addWidget(title);
        for (const auto& share : shares) rows->addWidget(currencyDetailRow(deps_.configs, share.methodLabel, share.amount));
    }
    preview_->addWidget(previewCard_);
}

// A press during a running send returns at once, and a failed check shows its message without
// sending anything.
QCoro::Task<void> RefundOrderDialog::submit() {
    if (isSubmitting()) co_return;
    if (const auto problem = validate()) {
        setError(problem);
        co_return;
    }
    // The shift and user ids are part of the bytes the key is chosen by, so a retry after either
    // has changed counts as a new request.
    const QByteArray body = order_rules::refundBody(request(), key_.forRequest(requestWithoutKey()));

    // The base dialog receives a callable, not a started request. The lambda holds its own copy of
    // the body, so the bytes outlast the suspension.
    auto task = sendChange([this, body] { return deps_.orders.refundOrderText(order_.id, body); });
    co_await std::move(task);
}

}  // namespace kelvora::app
