#pragma once

#include <QString>

namespace kelvora::app {

class Box;

// The cart header's card labels, in the order dine-in, takeaway, delivery: the shop's in-shop
// word in capitals with blanks as "-" (DINE-IN, IN-SHOP), its pickup word in capitals (TAKEAWAY,
// PICKUP) and "DELIVERY".
QString cafeteriaCardLabel(int orderTypeIndex, const Box& configs);
// "allow_manual_price_change" is exactly "true".
bool manualPriceChangeAllowed(const Box& configs);

}  // namespace kelvora::app
