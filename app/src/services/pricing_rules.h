#pragma once

#include "core/records/order_calculation.h"

namespace kelvora::app {

class TaxConfigs;

// The branch's tax settings as the money rules read them. The rules refer to `taxes`, which must
// outlive them.
PricingRules pricingRulesOf(const TaxConfigs& taxes);

}  // namespace kelvora::app
