/*
 * Prices products into order lines and turns those lines into the figures of a sale. A product
 * passes through variant choice, tax and tax split into unit figures, which calculateOrder adds to
 * a matching line or puts on a new one. Two sets of figures follow from the lines: calculateTotals
 * adds up unit prices and unit taxes, while serverLineAmounts reworks a line in whole minor units
 * and feeds the charged amount and the tax rows. Line prices are held without their tax under both
 * tax methods, and the functions keep no state between calls.
 */
#include "core/records/order_calculation.h"

#include <QUuid>
#include <charconv>
#include <cmath>

#include "core/formats/exact_decimal.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

// Keeps 0 and negative multipliers away from the division in roundDownToWholeMinorUnits.
qint64 effectiveMultiplier(qint64 m) { return m > 0 ? m : 100; }

double rateSum(const QList<Tax>& taxes) {
    double r = 0;
    for (const Tax& t : taxes) r += t.rate;
    return r;
}

// The rate in its shortest decimal form with at least one decimal: 5 → "5.0", 7.25 → "7.25".
QString rateKeyText(double rate) {
    char buffer[64];
    // to_chars writes no terminating zero, so the length of the text comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    // Exponent forms, NaN and infinity keep their text; a plain whole number is what gets the
    // suffix.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')) &&
        !text.contains(QLatin1Char('i'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

}  // namespace

double PricingRules::taxFor(const std::optional<QString>& taxGroupId, double price) const {
    const double r = rateSum(taxesFor(taxGroupId));
    // Written as a negation so that a NaN rate also ends here. At 5 percent, an inclusive price of
    // 1050 holds 1050 × 5 / 105 = 50 of tax, and an exclusive price of 1000 bears 1000 × 5 / 100 =
    // 50.
    if (!(r > 0)) return 0;
    return inclusive ? price * r / (r + 100) : price * r / 100;
}

POSProductVariant resolveProductVariant(const POSProduct& product, const std::optional<POSProductVariant>& variant,
                                        const std::optional<QString>& variantId) {
    if (variant) return *variant;
    if (variantId && !variantId->isEmpty()) {
        for (const POSProductVariant& v : product.productVariants) {
            // An id that matches no variant is not an error: the search goes on to the default
            // variant, then to the first one.
            if (v.id == variantId) return v;
        }
    }
    for (const POSProductVariant& v : product.productVariants) {
        if (v.isDefault) return v;
    }
    if (!product.productVariants.isEmpty()) return product.productVariants.first();
    POSProductVariant synthetic;
    synthetic.name = QStringLiteral("Default");
    synthetic.sellingPrice = 0;
    return synthetic;
}

ResolvedOrderItemPricing resolveOrderItemPricing(const POSProduct& product, const PricingRules& rules, double addonPrice,
                                                 const std::optional<POSProductVariant>& variant,
                                                 const std::optional<QString>& variantId) {
    ResolvedOrderItemPricing out;
    out.variant = resolveProductVariant(product, variant, variantId);
    const double base = out.variant.sellingPrice.value_or(0);
    const double p = base + addonPrice;
    const QList<Tax> taxes = rules.taxesFor(product.taxGroupId);
    const double t = rules.taxFor(product.taxGroupId, p);
    // The split works from the unrounded price and tax; rounding comes after it. For 1000 at 5
    // percent inclusive, t is 47.619…, so the unit tax becomes 47.62 and the unit price 952.38,
    // which together give 1000 again.
    out.taxLines = buildUnitTaxLines(rules.inclusive, taxes, p, t);
    out.unitPrice = round2(rules.inclusive ? p - t : p);
    out.unitTax = round2(t);
    return out;
}

QList<OrderItemTaxLine> buildUnitTaxLines(bool inclusive, const QList<Tax>& taxes, double price, double unitTax) {
    QList<OrderItemTaxLine> out;
    if (taxes.isEmpty() || !(unitTax > 0)) return out;
    const double r = rateSum(taxes);
    if (!(r > 0)) return out;
    double sum = 0;
    for (qsizetype i = 0; i < taxes.size(); ++i) {
        const Tax& tax = taxes[i];
        double a = 0;
        if (i + 1 < taxes.size()) {
            a = round2(inclusive ? tax.rate * price / (r + 100) : tax.rate * price / 100);
            sum += a;
        } else {
            // The rounding differences of the earlier taxes land here. For an inclusive 1000 with
            // rates 5 and 3 the unit tax is 74.074: the first tax gets 46.30 and the last 27.774,
            // rounded below to 27.77.
            a = unitTax - sum;
        }
        OrderItemTaxLine line;
        line.taxId = tax.id;
        line.taxName = tax.name.isEmpty() ? QStringLiteral("Tax") : tax.name;
        line.rate = tax.rate;
        line.amount = round2(a);
        line.sortOrder = 0;
        out << line;
    }
    return out;
}

QList<OrderItemTaxLine> buildOrderItemTaxLines(const PricingRules& rules, const std::optional<QString>& taxGroupId, double price) {
    return buildUnitTaxLines(rules.inclusive, rules.taxesFor(taxGroupId), price, rules.taxFor(taxGroupId, price));
}

QList<OrderItemTaxLine> storedLineTaxLines(const OrderItemModel& line, const POSProduct& product, const PricingRules& rules) {
    if (!line.taxLines.isEmpty() || !(line.unitTax > 0)) return line.taxLines;
    const double unit = line.price + line.kotOptionsTotal();
    // The line's price is held without tax, so the inclusive method needs the tax put back to get
    // the price the split is based on: 952.38 + 47.62 = 1000. The unit tax passed on is the line's
    // own, not one worked out anew from today's rates.
    return buildUnitTaxLines(rules.inclusive, rules.taxesFor(product.taxGroupId), rules.inclusive ? unit + line.unitTax : unit,
                             line.unitTax);
}

QList<OrderItemModel> calculateOrder(const QList<OrderItemModel>& lines, const POSProduct& product,
                                     const std::optional<POSProductVariant>& variant, const PricingRules& rules) {
    // Priced with no add-ons, which is why the loop below passes over lines that have some.
    const ResolvedOrderItemPricing pricing = resolveOrderItemPricing(product, rules, 0, variant);
    const POSProductVariant& v = pricing.variant;
    const QString productId = product.id.value_or(QString());
    QList<OrderItemModel> out = lines;
    for (OrderItemModel& line : out) {
        if (line.productId != productId || line.variantId != v.id || !line.kotOptions.isEmpty()) continue;
        line.quantity += 1;
        // A line with a manual price gains the unit but keeps its price, unit tax and tax lines.
        if (!line.manualPriceOverride) {
            line.price = pricing.unitPrice;
            line.unitTax = pricing.unitTax;
            line.taxLines = pricing.taxLines;
        }
        return out;
    }
    const QJsonValue barcode = product.metadata.value(QStringLiteral("barcode"));
    const QString barcodeText = barcode.isUndefined() || barcode.isNull() ? QString() : json::textOf(barcode);
    OrderItemModel line = OrderItemModel::fromProduct(barcodeText, product.name, productId, pricing.taxLines,
                                                      v.unit.value_or(QStringLiteral("unit")), pricing.unitPrice,
                                                      pricing.unitTax, v.id, v.name);
    out << line;
    return out;
}

double serverUnitPrice(const OrderItemModel& line, bool inclusive) {
    if (line.manualPriceOverride) return *line.manualPriceOverride;
    return inclusive ? line.price + line.unitTax : line.price;
}

ServerLineAmounts serverLineAmounts(const OrderItemModel& line, bool inclusive) {
    ServerLineAmounts out;
    // The server holds whole minor units: the prices go to it rounded, as the order request sends them.
    double total = std::round(serverUnitPrice(line, inclusive)) * line.quantity;
    // Add-ons are rounded one by one before the multiplication, like the unit price: 10.4 × 3
    // counts as 30, not 31.
    for (double addon : line.kotOptions) total += std::round(addon) * line.quantity;
    out.total = total;
    out.net = total;
    double r = 0;
    for (const OrderItemTaxLine& t : line.taxLines) r += t.rate;
    // A line with a unit tax but no tax lines bears the rate its tax implies. A stored order's line
    // (it carries the server's line total; the server's order reads leave the tax lines out) has
    // the tax of the whole line, add-ons included: the rate is its tax over the line total
    // (exclusive) or over the total without the tax (inclusive). A line of the till's own has the
    // tax of its unit price (held without its tax under both methods).
    if (line.taxLines.isEmpty() && line.unitTax > 0) {
        const double lineTax = exactProduct(line.unitTax, line.quantity);
        // With a unit tax of 50 and a quantity of 2 the line tax is 100. A stored exclusive total
        // of 2000, or an inclusive one of 2100 less that 100, gives a rate of 5 either way.
        const double base = line.lineTotal > 0 ? (inclusive ? total - lineTax : total) : exactProduct(line.price, line.quantity);
        if (base > 0) r = 100 * lineTax / base;
    }
    if (!(total > 0) || !(r > 0)) return out;
    // The inclusive method rounds the net half up and leaves the rest as tax; the exclusive one
    // rounds the tax itself. A total of 1000 at 5 percent gives 1000 − 952 = 48 inclusive and 50
    // exclusive. inclusiveByTotals in order_model.cpp repeats both formulas, so the two places
    // must change together.
    const double tax = inclusive ? total - std::trunc(0.5 + (100 * total) / (r + 100)) : std::trunc((r * total) / 100 + 0.5);
    if (!(tax > 0)) return out;
    out.tax = tax;
    if (inclusive) out.net = total - tax;
    double left = tax;
    for (qsizetype i = 0; i < line.taxLines.size(); ++i) {
        OrderItemTaxLine share = line.taxLines[i];
        double amount = left;
        if (i + 1 < line.taxLines.size()) {
            // Rounds the share half up and holds it between 0 and what is left, so the split
            // cannot exceed the tax. A tax of 5 over two equal rates gives 3, then the remaining
            // 2.
            const double v = (share.rate * tax) / r + 0.5;
            amount = !(v > 0) ? 0 : v < left ? std::trunc(v) : left;
        }
        left -= amount;
        share.amount = amount;
        out.taxLines << share;
    }
    return out;
}

double chargedLineAmount(const OrderItemModel& line, bool inclusive) {
    const ServerLineAmounts a = serverLineAmounts(line, inclusive);
    return (inclusive ? a.total : a.total + a.tax) - line.discount;
}

QList<AggregatedTaxRow> aggregateOrderTaxLines(const QList<OrderItemModel>& lines, bool inclusive) {
    QList<AggregatedTaxRow> rows;
    for (const OrderItemModel& line : lines) {
        if (line.taxLines.isEmpty()) {
            // One taxed line without a split empties the whole result, because rows for the other
            // lines alone would not add up to the order's tax.
            if (exactProduct(line.unitTax, line.quantity) != 0) return {};
            continue;
        }
        for (const OrderItemTaxLine& t : serverLineAmounts(line, inclusive).taxLines) {
            // The rate is part of the key, so taxes of the same name with different rates get
            // separate rows.
            const QString key = t.taxName + QLatin1Char('|') + rateKeyText(t.rate);
            AggregatedTaxRow* row = nullptr;
            for (AggregatedTaxRow& r : rows) {
                if (r.key == key) {
                    row = &r;
                    break;
                }
            }
            if (!row) {
                rows << AggregatedTaxRow{key, 0, t.rate, t.sortOrder, t.taxName};
                // Taken after the append, which may move the elements; the pointer is not used
                // past this tax line.
                row = &rows.last();
            }
            row->amount += t.amount;
            row->rate = t.rate;
            row->taxName = t.taxName;
        }
    }
    // Rows with equal sort orders stay in the order they were first met, as do those from
    // buildUnitTaxLines, which sets 0 throughout.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AggregatedTaxRow& a, const AggregatedTaxRow& b) { return a.sortOrder < b.sortOrder; });
    return rows;
}

OrderTotals calculateTotals(const QList<OrderItemModel>& lines, double discount, const OrderRounding& rounding) {
    OrderTotals out;
    // Uses the unit figures with their decimals, not the whole-unit amounts of serverLineAmounts.
    // The discounts held on the lines are not read here; what comes off is the discount passed in.
    for (const OrderItemModel& line : lines) out.subtotal += (line.price + line.kotOptionsTotal()) * line.quantity;
    for (const OrderItemModel& line : lines) out.tax += exactProduct(line.unitTax, line.quantity);
    const double gross = out.subtotal + out.tax;
    // A negative (or non-numeric) discount never raises the total; one above the gross empties it.
    double d = std::isnan(discount) || discount < 0 ? 0 : discount;
    if (d > gross) d = gross > 0 ? gross : 0;
    // Rounding comes last, on what is left after the discount: 1050 less 20 is 1030, which a
    // multiplier of 100 takes to a total of 1000 and a rounding of −30.
    const RoundedAmount r = applyOrderRounding(gross - d, rounding);
    out.rounding = r.rounding;
    out.total = r.total;
    return out;
}

RoundedAmount applyOrderRounding(double amount, const OrderRounding& rounding) {
    if (!rounding.enabled) return {0, amount};
    const double total = roundDownToWholeMinorUnits(amount, rounding.multiplier);
    return {total - amount, total};
}

double roundDownToWholeMinorUnits(double amount, qint64 multiplier) {
    const qint64 m = effectiveMultiplier(multiplier);
    const auto exact = ExactDecimal::fromExactDouble(amount);
    if (!exact) return amount;
    // The floor is taken on the exact decimal, so a binary division error cannot push a whole
    // multiple down to the one below it.
    const ExactDecimal whole = exact->dividedBy(m, 0, ExactDecimal::Rounding::Floor);
    return (whole * ExactDecimal::fromInteger(m)).toDouble();
}

}  // namespace kelvora::app
