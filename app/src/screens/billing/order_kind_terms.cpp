// Kept apart: the shop-terms header has an order-kind enum of its own.
#include "screens/billing/order_kind_terms.h"

#include "utils/business_terms.h"

namespace kelvora::app {

QString orderKindLabel(const QString& kindName, const Box& configs) {
    OrderType kind = OrderType::dineIn;
    if (kindName == QLatin1String("takeaway")) kind = OrderType::takeaway;
    if (kindName == QLatin1String("delivery")) kind = OrderType::delivery;
    return BusinessTerms::orderTypeLabel(kind, configs);
}

}  // namespace kelvora::app

namespace kelvora::app {

QString shopTableWord(const Box& configs) { return BusinessTerms::tableFor(configs); }

bool isEateryShopType(const QString& shopType) { return BusinessTerms::isEateryType(shopType); }

}  // namespace kelvora::app
