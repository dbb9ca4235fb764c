#include "screens/billing/checkout/checkout_rules.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/formats/exact_decimal.h"
#include "utils/number_format.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

ExactDecimal exact(double value) { return ExactDecimal::fromShortestDouble(value).value_or(ExactDecimal()); }


}  // namespace

CheckoutSums checkoutSums(const QList<OrderItemModel>& lines, bool inclusiveTax) {
    CheckoutSums sums;
    for (const OrderItemModel& line : lines) {
        const ServerLineAmounts amounts = serverLineAmounts(line, inclusiveTax);
        sums.subtotal += amounts.net;
        sums.tax += amounts.tax;
    }
    return sums;
}

double cappedDiscount(double discount, double gross) {
    if (std::isnan(discount) || discount < 0) return 0;
    const double ceiling = gross > 0 ? gross : 0;
    return std::min(discount, ceiling);
}

OrderTotals checkoutTotals(const CheckoutSums& sums, double discount, const OrderRounding& rounding) {
    OrderTotals out;
    out.subtotal = sums.subtotal;
    out.tax = sums.tax;
    const double base = sums.gross() - cappedDiscount(discount, sums.gross());
    const RoundedAmount r = applyOrderRounding(base, rounding);
    out.rounding = r.rounding;
    out.total = r.total;
    return out;
}

QList<CheckoutTaxLine> checkoutTaxLines(const QList<OrderItemModel>& lines, bool inclusiveTax) {
    QList<CheckoutTaxLine> out;
    for (const AggregatedTaxRow& row : aggregateOrderTaxLines(lines, inclusiveTax)) {
        out << CheckoutTaxLine{row.taxName, row.rate, exact(row.amount).rounded(2).toDouble()};
    }
    return out;
}

QString checkoutTaxLineLabel(const CheckoutTaxLine& line) { return taxRowLabel(line.name, line.rate); }

std::optional<ExactDecimal> plainDecimal(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^\\s*(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
    if (!plain.match(text).hasMatch()) return std::nullopt;
    return ExactDecimal::parse(text);
}

QString checkoutDiscountText(bool percentage, const QString& text, double gross, qint64 multiplier) {
    const ExactDecimal value = plainDecimal(text).value_or(ExactDecimal());
    if (percentage) {
        const ExactDecimal amount = (exact(gross) * value).dividedBy(100, 6);
        return toDisplayPrice(amount.toDouble(), multiplier);
    }
    return value.toFixed(displayDecimals(multiplier));
}

double billingDiscount(bool percentage, const QString& text, double maximum, qint64 multiplier) {
    double amount = 0;
    if (percentage) {
        const ExactDecimal value = plainDecimal(text).value_or(ExactDecimal());
        amount = (exact(maximum) * value).dividedBy(100, 0).toDouble();
    } else {
        amount = double(parseDisplayAmountToMinorUnits(text, multiplier));
    }
    return cappedDiscount(amount, maximum);
}

QString checkoutKeypadPress(const QString& text, const QString& key, const QString& filledText) {
    if (key == QLatin1String("backspace")) return text.isEmpty() ? text : text.left(text.size() - 1);
    if (key == QLatin1String(".")) return text.contains(QLatin1Char('.')) ? text : text + key;
    if (key.size() == 1 && key.at(0).isDigit()) return text == filledText ? key : text + key;
    return text;
}

QString receiptPaymentLabel(PaymentMethod method, const QString& status, const WalletCheckout& remainder) {
    if (status == kStatusUnpaid && method != PaymentMethod::Credit) return kStatusUnpaid;
    QString walletPart = QStringLiteral("Wallet");
    if (remainder.newCredit() > 0) {
        const double fromWallet =
            std::min(std::max(remainder.walletBalance, 0.0), std::max(remainder.amountDue, 0.0));
        walletPart = fromWallet > 0 ? QStringLiteral("Wallet + Credit") : QStringLiteral("Credit");
    }
    if (method == PaymentMethod::Credit) return walletPart;
    if (status == kStatusPartial) return paymentMethodLabel(method) + QStringLiteral(" + ") + walletPart;
    return paymentMethodLabel(method);
}

}  // namespace kelvora::app
