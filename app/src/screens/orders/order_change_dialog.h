#pragma once

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "screens/orders/order_change_request.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kelvora::app {

struct OrdersDependencies;
class SubmitButton;

// What the refund and the void dialogs share: the checks every order change needs, the error line,
// the Cancel and submit row, and one keyed request that emits succeeded with the server's updated
// order and closes, or shows why it failed and lets the cashier try again.
class OrderChangeDialog : public QDialog {
    Q_OBJECT
public:
    SubmitButton* submitButton() const { return submit_; }
    std::optional<QString> errorText() const { return error_; }
    bool isSubmitting() const { return submitting_; }
    QString idempotencyKey() const { return key_.key(); }

    virtual QCoro::Task<void> submit() = 0;

signals:
    void succeeded(OrderModel order);

protected:
    OrderChangeDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent);

    // The first of: no open shift, no signed-in user, no reason.
    std::optional<QString> missingBasics(const QString& reason) const;
    void setError(std::optional<QString> error);
    // The hidden error line, for the caller to place.
    QLabel* makeErrorLabel(QWidget* parent);
    // Cancel and the submit button, right-aligned at the end of `layout`.
    void addActions(QVBoxLayout* layout, const QString& submitText);
    // Sends the change `start` makes; Cancel and submit are off while it runs.
    QCoro::Task<void> sendChange(std::function<QCoro::Task<OrderModel>()> start);
    // Told when the dialog starts or stops submitting.
    virtual void submittingChanged() {}

    OrdersDependencies& deps_;
    OrderModel order_;
    RequestKey key_;

private:
    std::optional<QString> error_;
    bool submitting_ = false;
    QLabel* errorLabel_ = nullptr;
    SubmitButton* submit_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

}  // namespace kelvora::app
