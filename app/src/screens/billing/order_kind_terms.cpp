/*
 * Passes the billing screens' questions about order kinds, tables and shop types on to
 * BusinessTerms, after translating the kind's name into an OrderType.
 */
#include "screens/billing/order_kind_terms.h"

#include "utils/business_terms.h"

namespace kelvora::app {

QString orderKindLabel(const QString& kindName, const Box& configs) {
    // Matching is case-sensitive, and names other than the two below, "dineIn" included, keep this
    // default.
    OrderType kind = OrderType::DineIn;
    if (kindName == QLatin1String("takeaway")) kind = OrderType::Takeaway;
    if (kindName == QLatin1String("delivery")) kind = OrderType::Delivery;
    return BusinessTerms::orderTypeLabel(kind, configs);
}

}  // namespace kelvora::app

namespace kelvora::app {

QString shopTableWord(const Box& configs) { return BusinessTerms::tableFor(configs); }

bool isEateryShopType(const QString& shopType) { return BusinessTerms::isEateryType(shopType); }

}  // namespace kelvora::app
