#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/customer_model.h"
#include "core/records/order_model.h"
#include "core/records/wallet_checkout.h"
#include "screens/billing/checkout/checkout_rules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class Currency;
class GlossyButton;

// The controls of the checkout dialog. Each one shows what the dialog hands it (setInputs) and
// reports taps through the handlers it was made with; the state and the rules live in the dialog.

// The left panel: sums, tax rows, change, discount, rounding, chips, order details, total.
class CheckoutSummary : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        double subtotal = 0;
        double tax = 0;
        QList<CheckoutTaxLine> taxLines;
        QString taxDisplayLabel = QStringLiteral("Tax");  // the one tax row without tax lines
        double discount = 0;
        double roundingAmount = 0;
        double total = 0;
        std::optional<double> change;  // none in wallet mode
        // A saved order that still owes part of its total: what was paid and what is owed.
        std::optional<double> paid;
        std::optional<double> owed;
        bool rounding = false;
        QString orderTypeLabel;
        QString customerLabel;
        bool canChooseCustomer = false;
        QString notes;
        QString onlineTitle;
        QString deliveryAddress;
        QString tableName;
    };
    struct Handlers {
        std::function<void()> openDiscount;
        std::function<void(bool)> setRounding;
        std::function<void()> chooseCustomer;
    };

    CheckoutSummary(const Box& configs, Handlers handlers, QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);

    // The labels of the amount rows in order, and the display text of one ("" when absent).
    QStringList rowLabels() const;
    QString rowAmount(const QString& label) const;
    QString totalText() const;
    QAbstractButton* discountChip() const { return discountChip_; }
    QAbstractButton* roundingChip() const { return roundingChip_; }
    // The customer line: a button while the customer can be chosen, else none.
    QAbstractButton* customerButton() const { return customerButton_; }
    QStringList infoTexts() const;

private:
    const Box& configs_;
    Handlers handlers_;
    QVBoxLayout* rows_;
    QVBoxLayout* info_;
    QAbstractButton* discountChip_ = nullptr;
    QAbstractButton* roundingChip_ = nullptr;
    QAbstractButton* customerButton_ = nullptr;
    Currency* total_;
    QList<std::pair<QString, QString>> rowTexts_;
    QStringList infoTexts_;
};

// "Amount received": the field, the keypad toggle and the quick amounts.
class AmountReceivedInput : public QWidget {
    Q_OBJECT
public:
    AmountReceivedInput(const Box& configs, std::function<void(QString)> onText, std::function<void()> toggleKeypad,
                        QWidget* parent = nullptr);
    void setInputs(const QString& text, bool keypadShown);
    QLineEdit* field() const { return field_; }
    QAbstractButton* quickAmount(const QString& amount) const;
    QAbstractButton* keypadToggle() const { return toggle_; }

private:
    QLineEdit* field_;
    QPushButton* toggle_;
    QList<QAbstractButton*> quick_;
};

// The 3 × 4 keypad of the amount received text.
class CheckoutKeypad : public QWidget {
    Q_OBJECT
public:
    explicit CheckoutKeypad(std::function<void(QString)> onText, QWidget* parent = nullptr);
    // The text it edits and the filled-in amount's text (a digit replaces that one).
    void setInputs(const QString& text, const QString& filledText);
    void press(const QString& key);
    QAbstractButton* key(const QString& key) const;

private:
    std::function<void(QString)> onText_;
    QString text_;
    QString filled_;
    QList<QAbstractButton*> keys_;
};

// "Payment method": Cash, Card, Online, Wallet.
class PaymentMethodSelector : public QWidget {
    Q_OBJECT
public:
    explicit PaymentMethodSelector(std::function<void(PaymentMethod)> onSelect, QWidget* parent = nullptr);
    void setSelected(PaymentMethod method);
    QAbstractButton* tile(PaymentMethod method) const;

private:
    QList<std::pair<PaymentMethod, QAbstractButton*>> tiles_;
};

// "Payment status": Paid, Unpaid, Partial.
class PaymentStatusSelector : public QWidget {
    Q_OBJECT
public:
    explicit PaymentStatusSelector(std::function<void(QString)> onSelect, QWidget* parent = nullptr);
    void setSelected(const QString& status);
    QAbstractButton* segment(const QString& status) const;

private:
    QList<QAbstractButton*> segments_;
};

// The customer's wallet figures.
class WalletPaymentSummary : public QWidget {
    Q_OBJECT
public:
    explicit WalletPaymentSummary(const Box& configs, QWidget* parent = nullptr);
    void setInputs(const std::optional<POSCustomer>& customer, const WalletCheckout& wallet, bool showBreakdown);

    // Every text shown, top to bottom; figures as "label: amount".
    QStringList lines() const { return lines_; }
    QString figure(const QString& label) const;

private:
    const Box& configs_;
    QVBoxLayout* column_;
    QStringList lines_;
};

// "Mark Complete & Print", "Save", "Cancel".
class CheckoutActionButtons : public QWidget {
    Q_OBJECT
public:
    CheckoutActionButtons(std::function<void()> onPrint, std::function<void()> onSave, std::function<void()> onCancel,
                          QWidget* parent = nullptr);
    void setInputs(bool canComplete, bool walletMode, bool busy);
    GlossyButton* printButton() const { return print_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    std::function<void()> onPrint_;
    GlossyButton* print_;
    QPushButton* save_;
    QPushButton* cancel_;
};

}  // namespace kelvora::app
