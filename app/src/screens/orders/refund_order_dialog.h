#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <optional>

#include "core/records/order_model.h"
#include "screens/orders/order_change_dialog.h"
#include "screens/orders/order_rules.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

struct OrdersDependencies;

// The refund of one order: returned items (units per line) or a plain amount, a reason and an
// optional note, the preview of the figures and of the payments it falls on. Emits succeeded
// with the server's updated order and closes.
//
// The idempotency key is made when the dialog opens and kept while the request stays the same,
// so a second press after a lost reply cannot refund twice; any change of the request makes a
// new one.
class RefundOrderDialog : public OrderChangeDialog {
    Q_OBJECT
public:
    RefundOrderDialog(OrdersDependencies& deps, OrderModel order, QWidget* parent = nullptr);

    enum Tab { ReturnedItems = 0, AmountOnly = 1 };
    int currentTab() const;
    void setCurrentTab(int tab);

    // Returned items: units chosen for a line, and the +/- presses.
    int chosenQuantity(const QString& itemId) const { return chosen_.value(itemId, 0); }
    void changeQuantity(const QString& itemId, int delta);
    QToolButton* plusButton(const QString& itemId) const { return plus_.value(itemId); }
    QToolButton* minusButton(const QString& itemId) const { return minus_.value(itemId); }
    QString remainingText(const QString& itemId) const;

    QLineEdit* amountField() const { return amount_; }
    QLineEdit* reasonField() const { return reason_; }
    QPlainTextEdit* noteField() const { return note_; }

    // The amount the current tab selects, in minor units (not rounded for items).
    double selectedRefundAmount() const;
    QList<order_rules::PaymentAllocationPreview> allocations() const;
    // The first failing check's message, or none.
    std::optional<QString> validate() const;
    // The body the next submit sends, without its key (for the key rule).
    QByteArray requestWithoutKey() const;

    QCoro::Task<void> submit() override;

private:
    order_rules::RefundRequest request() const;
    void refreshPreview();
    void submittingChanged() override { refreshPreview(); }
    QWidget* buildItemsPage();
    QWidget* buildAmountPage();
    QWidget* buildFormPanel();

    QMap<QString, int> chosen_;

    QTabWidget* tabs_;
    QMap<QString, QToolButton*> plus_;
    QMap<QString, QToolButton*> minus_;
    QMap<QString, QLabel*> chosenLabels_;
    QMap<QString, QLabel*> remainingLabels_;
    QLineEdit* amount_;
    QLineEdit* reason_;
    QPlainTextEdit* note_;
    QVBoxLayout* preview_;
    QWidget* previewCard_ = nullptr;
};

}  // namespace kelvora::app
