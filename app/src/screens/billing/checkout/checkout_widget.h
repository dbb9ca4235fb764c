#pragma once

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/customer_model.h"
#include "core/records/online_order_checkout_details.h"
#include "core/records/order_calculation.h"
#include "core/records/order_model.h"
#include "core/records/table_records.h"
#include "core/records/wallet_checkout.h"
#include "screens/billing/checkout/checkout_rules.h"

class QLineEdit;
class QWidget;

namespace kelvora::app {

class AmountReceivedInput;
class AppCacheService;
class AppUserDB;
class Box;
class CheckoutActionButtons;
class CheckoutKeypad;
class CheckoutSummary;
class KitchenPrintService;
class ModalSheet;
class OrderSubmissionService;
class PaymentMethodSelector;
class PaymentStatusSelector;
class PosCustomers;
class PosTaxes;
class PrinterHub;
class ReceiptController;
class TaxConfigs;
class WalletPaymentSummary;

// What the checkout works with; all of it outlives the dialog.
struct CheckoutServices {
    OrderSubmissionService& submission;  // saves, refreshes the shift, releases the table
    KitchenPrintService& kitchen;
    ReceiptController& receipts;
    PrinterHub& printers;
    AppUserDB& staff;        // the cashier's name on the receipt
    AppCacheService& cache;  // the customers of the picker
    PosCustomers* customers; // "Add" in the picker; none hides nothing but adds nothing
    const TaxConfigs& taxes;
    const Box& configs;
    const Box& main;
    // The till's tax catalogue: read again before a sale when its last read failed, and after a
    // sale the server priced otherwise, so that the till prices as the server does. None: never.
    PosTaxes* taxCatalogue = nullptr;
};

// The sale handed to the checkout, kept unchanged while the dialog is open.
struct CheckoutRequest {
    std::function<void()> onComplete;  // once, when the order is saved (its cart is done with)
    QList<OrderItemModel> items;
    std::optional<POSCustomer> customer;
    OrderType orderType = OrderType::DineIn;
    double discount = 0;  // minor units
    std::optional<QString> apiOrderId;  // the server order being edited
    std::optional<QString> deliveryPersonId;
    std::optional<QString> notes;
    QString orderChannel = QStringLiteral("pos");
    std::optional<QString> orderId;  // the held table order being resumed
    std::optional<RestaurantTable> selectedTable;
};

// The checkout dialog's body: the summary on the left, amount received, keypad, method, status,
// wallet figures and the completion buttons on the right. Completing saves the order through
// the submission service (which refreshes the shift), releases its table and held copy, sends
// the kitchen tickets and, when asked, prints the receipt (with the drawer pulse when the print
// settings ask for it); then the close and the outcome message follow. A sale meant to be paid
// in full that the server booked with a balance still owing (it priced the lines otherwise) is
// not completed: the dialog stays open on that order, shows what was paid and what is still
// owed, and the next completion takes the rest as a payment on it. While a completion runs, the
// dialog ignores input and cannot be closed.
class CheckoutWidget : public QWidget {
    Q_OBJECT
public:
    CheckoutWidget(CheckoutServices services, CheckoutRequest request, QWidget* parent = nullptr);
    ~CheckoutWidget() override;

    void setSheet(ModalSheet* sheet);
    ModalSheet* sheet() const { return sheet_; }
    // Puts the keyboard on "Amount received" with its amount selected, so that typing replaces
    // it (the dialog does so when it opens).
    void focusAmountReceived();

    // The one entry of both completion buttons.
    QCoro::Task<void> completeCheckout(bool print = false);
    void chooseCustomer();
    void showDiscountDialog();

    // State the cashier changes.
    void setPaymentMethod(PaymentMethod method);
    void setPaymentStatus(const QString& status);
    void setRounding(bool on);
    void setAmountReceivedText(const QString& text);
    void setPaidAmountText(const QString& text);
    void setDiscountText(const QString& text);  // as the discount dialog's "Apply" writes it
    void setCustomer(std::optional<POSCustomer> customer);
    void toggleKeypad();

    // What the dialog shows and would do now.
    bool isBusy() const { return busy_; }
    bool canComplete() const;
    double total() const;
    double roundingAmount() const;
    double discount() const { return discount_; }
    double change() const { return change_; }
    QString amountReceivedText() const { return amountText_; }
    QString paidAmountText() const { return paidText_; }
    const std::optional<POSCustomer>& customer() const { return customer_; }
    WalletCheckout walletCheckout() const;
    bool isOnlineOrder() const;
    // What the saved order still owes while the dialog waits to take it; none before.
    std::optional<double> owedAmount() const;

    CheckoutSummary* summary() const { return summary_; }
    AmountReceivedInput* amountInput() const { return amountInput_; }
    CheckoutKeypad* keypad() const { return keypad_; }
    PaymentMethodSelector* methodSelector() const { return methods_; }
    PaymentStatusSelector* statusSelector() const { return statuses_; }
    WalletPaymentSummary* walletSummary() const { return wallet_; }
    QLineEdit* paidAmountField() const { return paidField_; }
    CheckoutActionButtons* actionButtons() const { return actions_; }

signals:
    // Every message the checkout shows, in order (warnings, failures, the outcome).
    void message(const QString& text, const QColor& color);
    // The dialog closed after a completion.
    void completed();

private:
    struct Derived {
        bool walletMode = false;
        bool hasCustomer = false;
        bool partial = false;
        OrderTotals totals;
        double paid = 0;
        bool paidValid = false;
        WalletCheckout wallet;
        bool canComplete = false;
        double amountDueNow = 0;
        std::optional<double> owed;  // the booked order's balance, while it is being taken
    };
    Derived derive() const;
    void refresh();
    void followAmountDue(double amountDueNow);
    qint64 multiplier() const;
    void notify(const QString& text, const QColor& color);

    QCoro::Task<QList<OrderItemModel>> pricedLines();
    QCoro::Task<OrderModel> saveOrder(QList<OrderItemModel> lines, OrderTotals totals);
    QCoro::Task<std::optional<QString>> printReceipt(OrderModel order, QList<OrderItemModel> lines, OrderTotals totals,
                                                     double discount);
    QCoro::Task<void> dispatchKitchenPrint(OrderModel order, QList<OrderItemModel> effectiveItems, bool isUpdate);

    CheckoutServices services_;
    CheckoutRequest request_;
    ModalSheet* sheet_ = nullptr;

    // Worked out once for the cart.
    CheckoutSums sums_;
    QList<CheckoutTaxLine> taxLines_;
    std::optional<OnlineOrderCheckoutDetails> online_;
    // The saved order that still owes part of its total, as the server last answered it.
    std::optional<OrderModel> booked_;

    std::optional<POSCustomer> customer_;
    PaymentMethod method_ = PaymentMethod::Cash;
    QString status_ = kStatusPaid;
    bool busy_ = false;
    bool keypadShown_ = false;
    bool rounding_ = false;
    double discount_ = 0;
    QString discountText_;
    QString amountText_;
    QString paidText_;
    std::optional<double> lastAutoFilled_;
    std::optional<double> followedDue_;
    double change_ = 0;

    CheckoutSummary* summary_;
    QWidget* right_;
    AmountReceivedInput* amountInput_;
    CheckoutKeypad* keypad_;
    PaymentMethodSelector* methods_;
    PaymentStatusSelector* statuses_;
    WalletPaymentSummary* wallet_;
    QWidget* paidBox_;
    QLineEdit* paidField_;
    CheckoutActionButtons* actions_;
    QPointer<ModalSheet> customerPicker_;
};

// Opens the checkout as a modal sheet on the window of `from` (1000 × 700, 40 from the window's
// edges at most, over a 50 % black barrier) and returns at once; null without a window.
CheckoutWidget* checkout(QWidget* from, CheckoutServices services, CheckoutRequest request);

}  // namespace kelvora::app
