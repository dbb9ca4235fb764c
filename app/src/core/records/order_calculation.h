#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "core/records/product_model.h"
#include "core/records/tax_records.h"

namespace kelvora::app {

// The arithmetic of a sale. Amounts are minor units held as doubles (unit prices and taxes carry
// two decimals of a minor unit); only the order request carries whole minor units. Every function
// here is pure: the settings it needs come in as arguments.

// What pricing needs of the tax settings: the method and the taxes that apply to a tax group
// (in group order; empty while tax is off).
struct PricingRules {
    bool inclusive = true;
    std::function<QList<Tax>(const std::optional<QString>& taxGroupId)> resolveTaxes;

    QList<Tax> taxesFor(const std::optional<QString>& taxGroupId) const {
        return resolveTaxes ? resolveTaxes(taxGroupId) : QList<Tax>{};
    }
    // 0 when the summed rate R is not above 0; else price × R / (R + 100) (inclusive) or
    // price × R / 100 (exclusive). Not rounded.
    double taxFor(const std::optional<QString>& taxGroupId, double price) const;
};

// The till's rounding switch and the price multiplier it rounds to (not above 0 means 100).
struct OrderRounding {
    bool enabled = false;
    qint64 multiplier = 100;
};

struct ResolvedOrderItemPricing {
    double unitPrice = 0;
    double unitTax = 0;
    POSProductVariant variant;
    QList<OrderItemTaxLine> taxLines;
};

// One tax row of an order, summed over its lines.
struct AggregatedTaxRow {
    QString key;  // taxName + "|" + the rate with at least one decimal ("VAT|5.0")
    double amount = 0;
    double rate = 0;
    int sortOrder = 0;
    QString taxName;
};

struct OrderTotals {
    double subtotal = 0;
    double tax = 0;
    double total = 0;
    double rounding = 0;
};

struct RoundedAmount {
    double rounding = 0;  // 0 or negative
    double total = 0;
};

// The given variant; else the first with the given non-empty id; else the first default one;
// else the first; a product without variants gives a "Default" variant priced 0.
POSProductVariant resolveProductVariant(const POSProduct& product, const std::optional<POSProductVariant>& variant = std::nullopt,
                                        const std::optional<QString>& variantId = std::nullopt);

ResolvedOrderItemPricing resolveOrderItemPricing(const POSProduct& product, const PricingRules& rules, double addonPrice = 0,
                                                 const std::optional<POSProductVariant>& variant = std::nullopt,
                                                 const std::optional<QString>& variantId = std::nullopt);

// The unit tax t of price p split over the taxes; the last tax takes what the others leave, so
// the lines add up to t.
QList<OrderItemTaxLine> buildUnitTaxLines(bool inclusive, const QList<Tax>& taxes, double price, double unitTax);
QList<OrderItemTaxLine> buildOrderItemTaxLines(const PricingRules& rules, const std::optional<QString>& taxGroupId, double price);

// The tax lines of a stored order's line, which carries its unit tax (add-ons included) but not
// its split (the server's order reads leave it out): that unit tax split over the taxes its
// product has now, so that a reopened order shows its tax rows as a fresh cart does. The line's
// own tax lines when it has some, none when its product has no taxes.
QList<OrderItemTaxLine> storedLineTaxLines(const OrderItemModel& line, const POSProduct& product, const PricingRules& rules);

// One more unit of the product: merged into the first line of the same product and variant
// without add-ons (re-priced unless it has a manual price), else a new line. The given list is
// not changed.
QList<OrderItemModel> calculateOrder(const QList<OrderItemModel>& lines, const POSProduct& product,
                                     const std::optional<POSProductVariant>& variant, const PricingRules& rules);

// The unit price a line goes to the server with: a manual price as it is, else the line's price
// with its unit tax inside under the inclusive method.
double serverUnitPrice(const OrderItemModel& line, bool inclusive);

// A line as the server books it, in minor units: its total (the unit price × quantity plus each
// add-on once per unit), the tax on that whole total (add-ons included) at the summed rate of the
// line's tax lines (without any, the rate its unit tax implies), the tax split over them (the last takes what the others leave) and the net
// (the total without its tax under the inclusive method, the total itself otherwise), rounded the
// way the server rounds them, so that the till's figures are the server's.
struct ServerLineAmounts {
    double total = 0;
    double tax = 0;
    double net = 0;
    QList<OrderItemTaxLine> taxLines;  // amounts for the whole line
};
ServerLineAmounts serverLineAmounts(const OrderItemModel& line, bool inclusive);
// What a line is charged: its total with the tax of the whole line, add-ons included (see
// serverLineAmounts), less its discount. The lines of a sale add up to its gross.
double chargedLineAmount(const OrderItemModel& line, bool inclusive);

// The tax rows of the lines as the server books them (see serverLineAmounts): whole minor units
// that add up to the lines' tax. Empty when any line has tax but no tax lines (callers then show
// one tax row of their own).
QList<AggregatedTaxRow> aggregateOrderTaxLines(const QList<OrderItemModel>& lines, bool inclusive);

// Subtotal, tax, then the discount (a negative one counts as 0; one above the gross counts as
// the gross) and the rounding.
OrderTotals calculateTotals(const QList<OrderItemModel>& lines, double discount, const OrderRounding& rounding);
RoundedAmount applyOrderRounding(double amount, const OrderRounding& rounding);
// multiplier × floor(amount ÷ multiplier)
double roundDownToWholeMinorUnits(double amount, qint64 multiplier);

}  // namespace kelvora::app
