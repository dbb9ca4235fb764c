#pragma once

#include <QString>

namespace kelvora::app {

class Box;

// The shop's word for an order kind given by its name ("dineIn", "takeaway", "delivery"):
// "Dine In" / "In-Shop", "Takeaway" / "Pickup", "Delivery".
QString orderKindLabel(const QString& kindName, const Box& configs);

}  // namespace kelvora::app
