#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/app_user.h"
#include "core/records/customer_model.h"
#include "core/records/order_model.h"
#include "screens/billing/layout/billing_layout.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

class Currency;
class ModalSheet;

// One tax row of the classic summary: the aggregated amount rounded to two decimals.
struct BillingTaxLine {
    QString taxName;
    double rate = 0;    // percent
    double amount = 0;  // minor units
};
QList<BillingTaxLine> billingTaxLines(const QList<OrderItemModel>& items, bool inclusiveTax);

// "VAT (5%)" for a whole rate, "VAT (12.50%)" otherwise.
QString fmtTaxLabel(const QString& taxName, double rate);

// The customer button: "Select Customer" in grey, or the customer's name in green; a tap opens
// the customer picker and a pick goes to onCustomerChanged.
class CurrentOrderActions : public QWidget {
    Q_OBJECT
public:
    CurrentOrderActions(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setInputs(std::function<void(std::optional<POSCustomer>)> onCustomerChanged, std::optional<POSCustomer> customer);
    ModalSheet* openPicker();
    QPushButton* button() const { return button_; }

private:
    BillingLayoutEnvironment env_;
    std::function<void(std::optional<POSCustomer>)> onCustomerChanged_;
    std::optional<POSCustomer> customer_;
    QPushButton* button_;
};

// The "Saved Orders" button, opening the active delivery and takeaway orders.
class DefaultOrderActionBar : public QWidget {
    Q_OBJECT
public:
    DefaultOrderActionBar(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    QPushButton* savedOrdersButton() const { return saved_; }

private:
    BillingLayoutEnvironment env_;
    QPushButton* saved_;
};

// What the totals block shows and does.
struct BillingSummaryInputs {
    double subtotal = 0;
    double tax = 0;
    OrderType orderType = OrderType::DineIn;
    std::optional<POSCustomer> customer;
    std::function<void(OrderType)> onOrderTypeChanged;
    std::function<void(std::optional<POSCustomer>)> onCustomerChanged;
    std::function<void()> onSave;  // none while the cart is empty or a save runs
    bool saveOffered = false;
    std::function<void()> onCheckout;  // none while the cart is empty or a save runs
    double discount = 0;  // as entered
    std::function<void(double)> onDiscountChanged;
    QList<BillingTaxLine> taxLines;
    bool busy = false;
};

// The totals block: "Subtotal", the tax rows, the red "Discount" (a tap opens the discount
// dialog), "Total Amount" (never below 0), the order-type chips, "Save Order" beside "Checkout"
// for pickup and delivery (else "Checkout" alone) and the customer button.
class BillingSummary : public QWidget {
    Q_OBJECT
public:
    BillingSummary(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setInputs(BillingSummaryInputs inputs);

    // The rows as shown: label → amount text ("Discount" shows "-" and the amount).
    QStringList rowLabels() const;
    QString rowAmount(const QString& label) const;
    QList<QPushButton*> orderTypeChips() const { return chips_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* checkoutButton() const { return checkout_; }
    QAbstractButton* discountButton() const { return discountLabel_; }
    CurrentOrderActions* customerActions() const { return customer_; }
    ModalSheet* openDiscount();

private:
    void rebuildRows();

    BillingLayoutEnvironment env_;
    BillingSummaryInputs in_;
    QVBoxLayout* rows_;
    QList<std::pair<QString, QString>> shownRows_;
    QAbstractButton* discountLabel_;
    QLabel* discountAmount_;
    Currency* total_;
    QList<QPushButton*> chips_;
    QPushButton* save_;
    QPushButton* checkout_;
    CurrentOrderActions* customer_;
};

// The summary panel of the classic layout: the action bar, a divider and the totals block. It
// keeps its own order type, customer and discount, opens the checkout and saves pickup and
// delivery orders without payment (one save at a time; the save buttons are disabled while one
// runs).
class BillingSummarySection : public QWidget {
    Q_OBJECT
public:
    using ShadowSync = std::function<QCoro::Task<void>(std::optional<QString> deliveryPersonId, OrderModel order, OrderType type,
                                                       std::optional<POSCustomer> customer, double total)>;

    BillingSummarySection(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setCart(const QList<OrderItemModel>& items, std::function<void()> onClearOrder);

    // The held-copy step after a save (the order submission's by default).
    void setShadowSync(ShadowSync sync) { shadowSync_ = std::move(sync); }

    void setOrderType(OrderType type);
    void setCustomer(std::optional<POSCustomer> customer);
    void setDiscount(double discount);
    OrderType orderType() const { return orderType_; }
    const std::optional<POSCustomer>& customer() const { return customer_; }
    double discount() const { return discount_; }
    bool isBusy() const { return busy_; }

    // Subtotal + tax of the cart, and the discount a save sends (at most that, never below 0).
    double subtotal() const;
    double tax() const;
    double cappedDiscount() const;

    // "Save Order": the driver picker first for a delivery. Gives the picker when one opened.
    ModalSheet* saveOrder();
    QCoro::Task<void> processSave(std::optional<AppUser> deliveryPerson, bool print);
    void openCheckout();

    BillingSummary* summary() const { return summary_; }
    DefaultOrderActionBar* actionBar() const { return bar_; }

signals:
    // After a save: its message and colour.
    void saveFinished(const QString& message, const QColor& color);

private:
    void refresh();

    BillingLayoutEnvironment env_;
    QList<OrderItemModel> items_;
    QList<BillingTaxLine> taxLines_;
    std::function<void()> onClearOrder_;
    ShadowSync shadowSync_;
    OrderType orderType_ = OrderType::DineIn;
    std::optional<POSCustomer> customer_;
    bool busy_ = false;
    double discount_ = 0;
    DefaultOrderActionBar* bar_;
    BillingSummary* summary_;
};

}  // namespace kelvora::app
