#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "screens/orders/order_rules.h"

class QAbstractButton;
class QVBoxLayout;

namespace kelvora::app {

struct OrdersDependencies;
class GlossyButton;

// One order as the server has it now: header, chips, notices, the Refund and Void Order
// actions, the overview (customer and staff, pricing, refund history) and the items with the
// payment history and Void Payment per payment.
class OrderDetailsDialog : public QDialog {
    Q_OBJECT
public:
    OrderDetailsDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent = nullptr);

    const OrderModel& order() const { return order_; }
    bool isLoading() const { return loading_; }
    bool isRefreshing() const { return refreshing_; }
    bool hasChanged() const { return changed_; }
    std::optional<QString> errorText() const { return error_; }
    order_rules::ActionContext actionContext() const;

    // The controls as they stand (null when not shown), for the screen's tests.
    GlossyButton* refundButton() const { return refund_; }
    GlossyButton* voidOrderButton() const { return voidOrder_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QStringList voidablePaymentIds() const { return voidPayment_.keys(); }
    QAbstractButton* voidPaymentButton(const QString& paymentId) const { return voidPayment_.value(paymentId); }
    QStringList notices() const { return notices_; }
    // The refund or void dialog opened from here, while it is open.
    QDialog* openAction() const { return action_; }

    // Re-reads the order; does nothing while a re-read runs.
    QCoro::Task<void> refreshOrder(bool showSpinner = false);
    QCoro::Task<void> handleRefund();
    QCoro::Task<void> handleVoidOrder();
    QCoro::Task<void> handleVoidPayment(QString paymentId);

    // The close button: ends the dialog with the order when a refund or void succeeded.
    void closeWithResult();

signals:
    // Once, when the dialog ends: the order after a change closed by the close button, else none.
    void finishedWith(std::optional<OrderModel> result);

protected:
    void done(int result) override;

private:
    QCoro::Task<void> onMutated(OrderModel order, QString message);
    void openAction(QDialog* dialog, QString successMessage);
    void render();
    QWidget* buildHeader();
    QWidget* buildOverview();
    QWidget* buildItems();

    OrdersDependencies& deps_;
    OrderModel order_;
    // The customer's name from the store's list when the order carries only the id.
    QString listedCustomer_;
    bool loading_ = true;
    bool refreshing_ = false;
    bool changed_ = false;
    bool closing_ = false;
    bool resultSent_ = false;
    std::optional<QString> error_;

    QVBoxLayout* root_;
    QPointer<QWidget> body_;
    GlossyButton* refund_ = nullptr;
    GlossyButton* voidOrder_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QMap<QString, QAbstractButton*> voidPayment_;
    QStringList notices_;
    QPointer<QDialog> action_;
};

// Opens the details of an order over `from` and calls `done` once it ends (with the changed order
// when it was closed by its close button after a refund or void).
OrderDetailsDialog* showOrderDetailsDialog(QWidget* from, OrdersDependencies& deps, const OrderModel& order,
                                           std::function<void(std::optional<OrderModel>)> done);

}  // namespace kelvora::app
