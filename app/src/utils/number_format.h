#pragma once

#include <QString>

namespace kelvora::app {

// A whole value as a whole number; any other value rounded to two decimals (half away from
// zero) without trailing zeros: 2 → "2", 2.50 → "2.5", 1.333 → "1.33". Non-finite values give "0".
QString formatNumberToFixed(double value);

// A rate in percent as receipts show it: no decimals when whole, else exactly two (5 → "5",
// 7.5 → "7.50").
QString formatRate(double rate);

// A tax row's label: the name with its rate, "VAT (5%)", "Service (2.50%)"; the name alone when it
// already shows that rate ("VAT 15%" at 15 %), so that no rate is shown twice.
QString taxRowLabel(const QString& name, double rate);

}  // namespace kelvora::app
