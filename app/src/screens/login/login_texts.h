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
// A refused sign-in in the cashier's words: a wrong PIN (the server's "invalid credentials") gives
// "Wrong PIN. Check it and try again.", the server's lock-out after repeated wrong PINs gives
// lockoutText of its seconds; any other text stays as it is.
QString signInFailureText(const QString& serverMessage);
// "Too many wrong PINs. Try again in 29 seconds." ("1 second" for one).
QString lockoutText(int seconds);
// The seconds of a lock-out text ("… try again in 29 seconds", either case); none for any other.
std::optional<int> lockoutSeconds(const QString& message);

}  // namespace kelvora::app::login
