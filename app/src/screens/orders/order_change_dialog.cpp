/*
 * Runs one change of an order from a dialog: a derived dialog implements submit() and hands
 * sendChange a function that starts the request. makeErrorLabel and addActions must both have run
 * before sendChange, because it writes to the widgets they create. The request comes back as an
 * outcome value, so success and failure are both handled after a single wait.
 */
#include "screens/orders/order_change_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/widgets/submit_button.h"
#include "screens/orders/orders_dependencies.h"

namespace kelvora::app {

OrderChangeDialog::OrderChangeDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent)
    : QDialog(parent), deps_(deps), order_(std::move(order)), key_(deps_.newKey) {}

std::optional<QString> OrderChangeDialog::missingBasics(const QString& reason) const {
    if (deps_.openShiftId().isEmpty()) return QStringLiteral("No open shift found.");
    if (deps_.currentUserId().isEmpty()) return QStringLiteral("Current user not found.");
    // A reason made only of spaces counts as missing.
    if (reason.trimmed().isEmpty()) return QStringLiteral("Reason is required.");
    return std::nullopt;
}

void OrderChangeDialog::setError(std::optional<QString> error) {
    error_ = std::move(error);
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

QLabel* OrderChangeDialog::makeErrorLabel(QWidget* parent) {
    errorLabel_ = new QLabel(parent);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    errorLabel_->hide();
    return errorLabel_;
}

void OrderChangeDialog::addActions(QVBoxLayout* layout, const QString& submitText) {
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setMinimumHeight(42);
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #BDBDBD; border-radius: 10px; background: white; padding: 0 22px; }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    cancel_ = cancel;
    submit_ = new SubmitButton(submitText, [this] { submit(); }, this);
    actions->addWidget(cancel);
    actions->addWidget(submit_);
    layout->addLayout(actions);
}

QCoro::Task<void> OrderChangeDialog::sendChange(std::function<QCoro::Task<OrderModel>()> start) {
    // The dialog can be destroyed while the request runs, so self is tested after the wait before
    // a member is touched.
    QPointer<OrderChangeDialog> self(this);
    submitting_ = true;
    setError(std::nullopt);
    submit_->setSubmitting(true);
    cancel_->setEnabled(false);
    submittingChanged();
    auto settling = settleOrderChange(start());
    const OrderChangeOutcome outcome = co_await settling;
    if (!self) co_return;
    // Success leaves submitting_ true and both buttons off, because the dialog is closing; a
    // failure turns them back on for another try.
    if (outcome.updated) {
        emit succeeded(*outcome.updated);
        accept();
        co_return;
    }
    setError(outcome.failure);
    submitting_ = false;
    submit_->setSubmitting(false);
    cancel_->setEnabled(true);
    submittingChanged();
}

}  // namespace kelvora::app
