#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/records/app_user.h"
#include "screens/billing/layout/billing_layout.h"

class QLabel;
class QVBoxLayout;

namespace kelvora::app {

class Currency;
class GlossyButton;

// A tile of the checkout area: an icon and a bold label, in the active (brand green), the
// destructive (red) or the neutral (beige) look. Without an action a tap does nothing.
class CheckoutActionTile : public QAbstractButton {
    Q_OBJECT
public:
    CheckoutActionTile(const QPixmap& icon, const QString& label, QWidget* parent = nullptr);
    void setLook(bool active, bool destructive);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool isActive() const { return active_; }
    bool isDestructive() const { return destructive_; }
    bool hasAction() const { return static_cast<bool>(action_); }
    void setIconPixmap(const QPixmap& icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap iconPixmap_;
    bool active_ = false;
    bool destructive_ = false;
    std::function<void()> action_;
};

// The cart's sums (minor units): subtotal = Σ (price + add-ons) × quantity, tax = Σ unit tax ×
// quantity, net payable = subtotal + tax − discount.
struct CafeteriaTotals {
    double subtotal = 0;
    double tax = 0;
    double netPayable = 0;
    QList<std::pair<QString, double>> taxRows;  // label, amount
    // As the checkout and the server price the cart.
    static CafeteriaTotals of(const QList<OrderItemModel>& items, double discount, bool inclusiveTax);
};

// The lower block of the cart panel: the totals, the customer, notes, table and clear tiles, the
// save button ("Save Order", "Update Order" for a server order) and "Checkout". Saving writes the
// order unpaid, keeps its held copy on the table and clears the cart; a delivery asks for the
// driver first. While a save runs the save button shows a ring and takes no presses.
class CafeteriaCheckoutArea : public QWidget {
    Q_OBJECT
public:
    // The held-copy step after a save: deliveryPersonId, the saved order, its kind, customer,
    // total, notes, the cart's local order id and its table.
    using ShadowSync = std::function<QCoro::Task<void>(std::optional<QString>, OrderModel, OrderType, std::optional<POSCustomer>,
                                                       double, std::optional<QString>, std::optional<QString>,
                                                       std::optional<RestaurantTable>)>;

    CafeteriaCheckoutArea(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope);
    // The held-copy step (the order submission's by default).
    void setShadowSync(ShadowSync sync) { shadowSync_ = std::move(sync); }

    // The save button's handler.
    void saveOrder();
    QCoro::Task<void> processSave(std::optional<AppUser> person, bool print = false);

    bool isSaving() const { return saving_; }
    const CafeteriaTotals& totals() const { return totals_; }
    // The totals rows by label to their amount texts ("Subtotal", "Discount", the tax label,
    // "Net Payable").
    QStringList rowLabels() const;
    QString rowAmount(const QString& label) const;
    CheckoutActionTile* customerTile() const { return customer_; }
    CheckoutActionTile* notesTile() const { return notes_; }
    CheckoutActionTile* tableTile() const { return table_; }
    CheckoutActionTile* clearTile() const { return clear_; }
    GlossyButton* saveButton() const { return save_; }
    GlossyButton* checkoutButton() const { return checkout_; }

signals:
    // After every save, whatever its outcome.
    void saveFinished();

private:
    void rebuildTotals();
    void refreshButtons();

    BillingLayoutEnvironment env_;
    BillingLayoutScope scope_;
    ShadowSync shadowSync_;
    bool saving_ = false;
    bool shown_ = false;
    std::optional<QString> seenLocalOrderId_;
    CafeteriaTotals totals_;
    QVBoxLayout* rows_;
    QList<std::pair<QString, Currency*>> rowAmounts_;
    CheckoutActionTile* customer_;
    CheckoutActionTile* notes_;
    CheckoutActionTile* table_;
    CheckoutActionTile* clear_;
    GlossyButton* save_;
    GlossyButton* checkout_;
};

}  // namespace kelvora::app
