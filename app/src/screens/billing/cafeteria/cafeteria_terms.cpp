// Kept apart: the shop-terms header has an order-kind enum of its own.
#include "screens/billing/cafeteria/cafeteria_terms.h"

#include "utils/business_terms.h"

namespace kelvora::app {

QString cafeteriaCardLabel(int orderTypeIndex, const Box& configs) {
    switch (orderTypeIndex) {
        case 0: return BusinessTerms::inShopFor(configs).toUpper().replace(QLatin1Char(' '), QLatin1Char('-'));
        case 1: return BusinessTerms::pickupFor(configs).toUpper();
        default: return QStringLiteral("DELIVERY");
    }
}

bool manualPriceChangeAllowed(const Box& configs) { return PriceDiscountConfigs::allowManualPriceChange(configs); }

}  // namespace kelvora::app
