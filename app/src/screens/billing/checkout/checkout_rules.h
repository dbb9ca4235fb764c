#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/formats/exact_decimal.h"
#include "core/records/order_calculation.h"
#include "core/records/order_model.h"
#include "core/records/wallet_checkout.h"

namespace kelvora::app {

// The arithmetic and texts of the checkout dialog, apart from its widgets. Amounts are minor
// units held as doubles.

// Subtotal and tax of the cart as the server will price it (serverLineAmounts), so that the
// payable total is a whole number of minor units equal to the server's grand total: the subtotal
// is the lines' net, the tax the lines' tax, add-ons included.
struct CheckoutSums {
    double subtotal = 0;
    double tax = 0;
    double gross() const { return subtotal + tax; }
};
CheckoutSums checkoutSums(const QList<OrderItemModel>& lines, bool inclusiveTax);

// The discount as the totals use it: none below 0, at most the gross.
double cappedDiscount(double discount, double gross);

// Subtotal, tax, the capped discount and the rounding over the sums.
OrderTotals checkoutTotals(const CheckoutSums& sums, double discount, const OrderRounding& rounding);

// One tax row of the summary.
struct CheckoutTaxLine {
    QString name;
    double rate = 0;    // percent
    double amount = 0;  // minor units, two decimals
};
QList<CheckoutTaxLine> checkoutTaxLines(const QList<OrderItemModel>& lines, bool inclusiveTax);
// "VAT (5%)", "Service (2.50%)".
QString checkoutTaxLineLabel(const CheckoutTaxLine& line);

// A discount field's text read as a plain decimal number; none for anything else or a negative.
std::optional<ExactDecimal> plainDecimal(const QString& text);

// The checkout discount dialog's "Apply": the discount text it writes. Percentage: the gross ×
// value ÷ 100 as display text; amount: the value with the multiplier's decimals. Text that is no
// number counts as 0.
QString checkoutDiscountText(bool percentage, const QString& text, double gross, qint64 multiplier);

// The billing discount dialog's result in whole minor units: a percentage of the maximum rounded
// half away from zero, or the typed amount; capped at the maximum, 0 for no number.
double billingDiscount(bool percentage, const QString& text, double maximum, qint64 multiplier);

// The checkout keypad on the amount received text: a digit replaces the text while it still
// shows the filled-in amount, else appends; "." once; "backspace" drops the last character.
QString checkoutKeypadPress(const QString& text, const QString& key, const QString& filledText);

// The payment statuses of the checkout.
inline const QString kStatusPaid = QStringLiteral("Paid");
inline const QString kStatusUnpaid = QStringLiteral("Unpaid");
inline const QString kStatusPartial = QStringLiteral("Partial");

// The receipt's payment method: the method; the wallet part ("Wallet", "Credit" or
// "Wallet + Credit") alone in wallet mode, joined to the method by " + " when partial;
// "Unpaid" for an unpaid order.
QString receiptPaymentLabel(PaymentMethod method, const QString& status, const WalletCheckout& remainder);

}  // namespace kelvora::app
