#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <optional>

#include "core/records/order_model.h"
#include "screens/orders/order_change_dialog.h"

class QLineEdit;
class QPlainTextEdit;

namespace kelvora::app {

// The confirmation of a void: a reason, an optional note and one request; succeeded carries the
// updated order. The idempotency key is made when the dialog opens and kept while the request
// stays the same (a new one when the reason or note changes).
class VoidDialog : public OrderChangeDialog {
    Q_OBJECT
public:
    QLineEdit* reasonField() const { return reason_; }
    QPlainTextEdit* noteField() const { return note_; }

    QCoro::Task<void> submit() override;

protected:
    VoidDialog(OrdersDependencies& deps, OrderModel order, std::optional<OrderPaymentInfo> payment, QWidget* parent);

private:
    std::optional<OrderPaymentInfo> payment_;
    QLineEdit* reason_;
    QPlainTextEdit* note_;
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
