#pragma once

#include <QString>

namespace kelvora::app {

class Box;

// The shop's word for an order kind given by its name ("dineIn", "takeaway", "delivery"):
// "Dine In" / "In-Shop", "Takeaway" / "Pickup", "Delivery".
QString orderKindLabel(const QString& kindName, const Box& configs);

}  // namespace kelvora::app

namespace kelvora::app {

// The shop's word for a table: "Table" in an eatery, else "Area".
QString shopTableWord(const Box& configs);
// Whether the shop type is an eatery ("cafe" or "restaurant", exactly).
bool isEateryShopType(const QString& shopType);

}  // namespace kelvora::app
