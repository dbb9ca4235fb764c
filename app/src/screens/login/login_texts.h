#pragma once

#include <QString>
#include <optional>

namespace kelvora::app::login {

// "Ann Marie Lee" -> "AL", "ann" -> "A", "" or none -> "?". Whole graphemes, upper-cased.
QString initialsFor(const std::optional<QString>& name);
// "delivery_person" -> "Delivery Person", "shift_lead" -> "Shift Lead".
QString roleLabel(const QString& role);
// The staff panel's store line: "branch_name" (or "Your store"), then " · " and "license_name"
// when there is one.
QString storeLabel(const QString& branchName, const QString& licenseName);
// Columns of the staff grid for a width and a text scale (below 1 counts as 1): 1 to 3.
int staffGridColumns(double width, double textScale);
// True for 4 to 6 decimal digits and nothing else.
bool isValidPin(const QString& pin);

}  // namespace kelvora::app::login
