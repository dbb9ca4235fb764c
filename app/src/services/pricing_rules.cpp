/*
 * Builds the pricing rules from the tax settings: inclusive is read once, while taxes are resolved
 * at each call.
 */
#include "services/pricing_rules.h"

#include "services/tax_configs.h"

namespace kelvora::app {

PricingRules pricingRulesOf(const TaxConfigs& taxes) {
    PricingRules rules;
    rules.inclusive = taxes.isInclusive();
    rules.resolveTaxes = [&taxes](const std::optional<QString>& groupId) { return taxes.resolveTaxesForProduct(groupId); };
    return rules;
}

}  // namespace kelvora::app
