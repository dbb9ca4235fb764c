#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <optional>

#include "core/records/order_model.h"
#include "screens/orders/order_change_request.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;

namespace kelvora::app {

struct OrdersDependencies;
class SubmitButton;

// The confirmation of a void: a reason, an optional note and one request; succeeded carries the
// updated order. The idempotency key is made when the dialog opens and kept while the request
// stays the same (a new one when the reason or note changes).
class VoidDialog : public QDialog {
    Q_OBJECT
public:
    QLineEdit* reasonField() const { return reason_; }
    QPlainTextEdit* noteField() const { return note_; }
    SubmitButton* submitButton() const { return submit_; }
    std::optional<QString> errorText() const { return error_; }
    bool isSubmitting() const { return submitting_; }
    QString idempotencyKey() const { return key_.key(); }

    QCoro::Task<void> submit();

signals:
    void succeeded(OrderModel order);

protected:
    VoidDialog(OrdersDependencies& deps, OrderModel order, std::optional<OrderPaymentInfo> payment, QWidget* parent);

private:
    void setError(std::optional<QString> error);

    OrdersDependencies& deps_;
    OrderModel order_;
    std::optional<OrderPaymentInfo> payment_;
    std::optional<QString> error_;
    bool submitting_ = false;
    RequestKey key_;
    QLineEdit* reason_;
    QPlainTextEdit* note_;
    QLabel* errorLabel_;
    SubmitButton* submit_;
    QAbstractButton* cancel_;
};

// Voids the whole order (POST orders/<id>/void).
class VoidOrderDialog : public VoidDialog {
    Q_OBJECT
public:
    VoidOrderDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent = nullptr);
};

// Voids one payment entered in error (POST orders/<id>/payments/<paymentId>/void).
class VoidPaymentDialog : public VoidDialog {
    Q_OBJECT
public:
    VoidPaymentDialog(OrdersDependencies& deps, OrderModel order, OrderPaymentInfo payment, QWidget* parent = nullptr);
};

}  // namespace kelvora::app
