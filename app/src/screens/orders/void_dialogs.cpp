/*
 * Builds and sends the confirmation of a void, for a whole order or for one of its payments. Both
 * are the same form: payment_ is empty for an order and set for a payment, and this picks the
 * title, the texts, the button colour and the service call. submit reads the fields once, checks
 * them, derives the key from the body without one and leaves the sending to the base dialog.
 */
#include "screens/orders/void_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "components/widgets/currency.h"
#include "components/widgets/submit_button.h"
#include "screens/orders/order_rules.h"
#include "screens/orders/orders_dependencies.h"
#include "services/pos_orders.h"
#include "theme/theme.h"

namespace kelvora::app {

VoidDialog::VoidDialog(OrdersDependencies& deps, OrderModel order, std::optional<OrderPaymentInfo> payment, QWidget* parent)
    : OrderChangeDialog(deps, std::move(order), parent), payment_(std::move(payment)) {
    // Read from the member, as the parameter has been moved from by now.
    const bool forPayment = payment_.has_value();
    setWindowTitle(forPayment ? QStringLiteral("Void Payment") : QStringLiteral("Void Order"));
    setFixedWidth(460);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 18, 20, 18);
    v->setSpacing(10);
    // Reuses the window title, so it must come after setWindowTitle.
    auto* heading = new QLabel(windowTitle(), this);
    heading->setFont(theme::appFont(18, QFont::Bold));
    v->addWidget(heading);
    auto* explanation = new QLabel(
        forPayment ? QStringLiteral("Use this only for a mistaken entry where no money actually moved.")
                   : QStringLiteral("This will mark the order as voided and create immutable reversal records for any captured payments."),
        this);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QStringLiteral("color: #616161;"));
    v->addWidget(explanation);
    if (forPayment) {
        auto* line = new QWidget(this);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto* method = new QLabel(paymentMethodLabel(payment_->paymentMethod), line);
        method->setFont(theme::appFont(14, QFont::Bold));
        auto* amount = new Currency(&deps_.configs, line);
        amount->setAmount(QVariant(payment_->amount));
        h->addWidget(method);
        h->addStretch();
        h->addWidget(amount);
        v->addWidget(line);
    }
    v->addWidget(new QLabel(QStringLiteral("Reason"), this));
    reason_ = new QLineEdit(this);
    // A payment void starts with real text that can be sent as it is. An order void gets only a
    // placeholder, which text() does not return, so its reason is empty until someone types.
    if (forPayment)
        reason_->setText(QStringLiteral("mistaken entry, no money actually moved"));
    else
        reason_->setPlaceholderText(QStringLiteral("Why is this order being voided?"));
    v->addWidget(reason_);
    v->addWidget(new QLabel(QStringLiteral("Note"), this));
    note_ = new QPlainTextEdit(this);
    note_->setPlaceholderText(QStringLiteral("Optional note"));
    note_->setFixedHeight(72);
    v->addWidget(note_);
    v->addWidget(makeErrorLabel(this));
    addActions(v, forPayment ? QStringLiteral("Void Payment") : QStringLiteral("Void Order"));
    if (!forPayment) submitButton()->setBackgroundColor(order_rules::kRed);
}

QCoro::Task<void> VoidDialog::submit() {
    if (isSubmitting()) co_return;
    const QString shiftId = deps_.openShiftId();
    const QString userId = deps_.currentUserId();
    // Trimmed before the check, so a reason of blanks counts as empty, and blanks added at the end
    // of a text change neither the request nor its key.
    const QString reason = reason_->text().trimmed();
    const QString note = note_->toPlainText().trimmed();
    if (const auto problem = missingBasics(reason)) {
        setError(problem);
        co_return;
    }
    // Both bodies are made from the same local values and differ in the key alone.
    const QByteArray unkeyed = order_rules::voidBody(shiftId, userId, reason, note, {});
    const QByteArray body = order_rules::voidBody(shiftId, userId, reason, note, key_.forRequest(unkeyed));
    auto task = sendChange([this, body] {
        return payment_ ? deps_.orders.voidPaymentText(order_.id, payment_->id, body) : deps_.orders.voidOrderText(order_.id, body);
    });
    co_await std::move(task);
}

// No payment means that the whole order is voided.
VoidOrderDialog::VoidOrderDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent)
    : VoidDialog(deps, std::move(order), std::nullopt, parent) {}

// The payment is always present here, so submit takes the payment call.
VoidPaymentDialog::VoidPaymentDialog(OrdersDependencies& deps, OrderModel order, OrderPaymentInfo payment, QWidget* parent)
    : VoidDialog(deps, std::move(order), std::move(payment), parent) {}

}  // namespace kelvora::app
