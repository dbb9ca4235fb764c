#include "screens/orders/void_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/widgets/currency.h"
#include "components/widgets/submit_button.h"
#include "screens/orders/order_rules.h"
#include "screens/orders/orders_dependencies.h"
#include "services/pos_orders.h"
#include "theme/theme.h"

namespace kelvora::app {

VoidDialog::VoidDialog(OrdersDependencies& deps, OrderModel order, std::optional<OrderPaymentInfo> payment, QWidget* parent)
    : QDialog(parent), deps_(deps), order_(std::move(order)), payment_(std::move(payment)), key_(deps_.newKey) {
    const bool forPayment = payment_.has_value();
    setWindowTitle(forPayment ? QStringLiteral("Void Payment") : QStringLiteral("Void Order"));
    setFixedWidth(460);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 18, 20, 18);
    v->setSpacing(10);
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
    errorLabel_ = new QLabel(this);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    errorLabel_->hide();
    v->addWidget(errorLabel_);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setMinimumHeight(42);
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #BDBDBD; border-radius: 10px; background: white; padding: 0 22px; }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    cancel_ = cancel;
    submit_ = new SubmitButton(forPayment ? QStringLiteral("Void Payment") : QStringLiteral("Void Order"), [this] { submit(); }, this);
    if (!forPayment) submit_->setBackgroundColor(order_rules::kRed);
    actions->addWidget(cancel);
    actions->addWidget(submit_);
    v->addLayout(actions);
}

void VoidDialog::setError(std::optional<QString> error) {
    error_ = std::move(error);
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

QCoro::Task<void> VoidDialog::submit() {
    if (submitting_) co_return;
    const QString shiftId = deps_.openShiftId();
    const QString userId = deps_.currentUserId();
    const QString reason = reason_->text().trimmed();
    const QString note = note_->toPlainText().trimmed();
    if (shiftId.isEmpty()) {
        setError(QStringLiteral("No open shift found."));
        co_return;
    }
    if (userId.isEmpty()) {
        setError(QStringLiteral("Current user not found."));
        co_return;
    }
    if (reason.isEmpty()) {
        setError(QStringLiteral("Reason is required."));
        co_return;
    }
    const QByteArray unkeyed = order_rules::voidBody(shiftId, userId, reason, note, {});
    const QByteArray body = order_rules::voidBody(shiftId, userId, reason, note, key_.forRequest(unkeyed));

    QPointer<VoidDialog> self(this);
    submitting_ = true;
    setError(std::nullopt);
    submit_->setSubmitting(true);
    cancel_->setEnabled(false);
    auto change = payment_ ? deps_.orders.voidPaymentText(order_.id, payment_->id, body)
                           : deps_.orders.voidOrderText(order_.id, body);
    auto settling = settleOrderChange(std::move(change));
    const OrderChangeOutcome outcome = co_await settling;
    if (!self) co_return;
    if (outcome.updated) {
        emit succeeded(*outcome.updated);
        accept();
        co_return;
    }
    setError(outcome.failure);
    submitting_ = false;
    submit_->setSubmitting(false);
    cancel_->setEnabled(true);
}

VoidOrderDialog::VoidOrderDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent)
    : VoidDialog(deps, std::move(order), std::nullopt, parent) {}

VoidPaymentDialog::VoidPaymentDialog(OrdersDependencies& deps, OrderModel order, OrderPaymentInfo payment, QWidget* parent)
    : VoidDialog(deps, std::move(order), std::move(payment), parent) {}

}  // namespace kelvora::app
