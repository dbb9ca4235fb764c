#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace kelvora::app {

// Amounts are counts of minor units of the store currency; the price multiplier (the branch's
// "currency_multiplier") is the number of minor units per major unit. A multiplier not above 0
// counts as 100. Display text and typed text are converted with exact decimal arithmetic.

// Decimals shown for a multiplier: as many as it has zeros when it is a power of ten (100 → 2,
// 1000 → 3, 10 → 1, 1 or less → 0); 2 for any other multiplier (50 → 2).
int displayDecimals(qint64 multiplier);

// The amount in major units with the multiplier's decimals, rounded half away from zero; with
// trimTrailingZeros the trailing zeros of the fraction go, and the point when nothing is left
// behind it (1250 at 100 → "12.5", 1200 → "12"). Text amounts may carry "," separators, which are
// ignored; text that is no number counts as 0.
QString toDisplayPrice(const QString& amount, qint64 multiplier, bool trimTrailingZeros = true);
QString toDisplayPrice(qint64 amount, qint64 multiplier, bool trimTrailingZeros = true);
QString toDisplayPrice(double amount, qint64 multiplier, bool trimTrailingZeros = true);

// How every screen shows an amount: in major units with all the decimals the multiplier gives
// (1250 at 100 → "12.50", 1200 → "12.00", 1250 at 1000 → "1.250"), so that amounts side by side
// read alike. Editable fields and chart axes keep toDisplayPrice where their own rules say so.
QString displayAmount(qint64 amount, qint64 multiplier);
QString displayAmount(double amount, qint64 multiplier);
QString displayAmount(const QString& amount, qint64 multiplier);

// Typed display text back to whole minor units: "," removed, exact decimal times the multiplier,
// rounded half away from zero; 0 for text that is no number; saturates at the 64-bit limits.
qint64 parseDisplayAmountToMinorUnits(const QString& text, qint64 multiplier);

// A money amount a person typed, in whole minor units: digits with at most one decimal point and
// no more decimals than the multiplier shows, white space around it ignored ("12", "12.5",
// ".50"). None for anything else: empty text, letters, signs, separators, exponents, more
// decimals than the currency has; such text is refused, never read as 0.
std::optional<qint64> parseTypedAmount(const QString& text, qint64 multiplier);

}  // namespace kelvora::app
