#pragma once
// Reading money and quantities typed by people (spreadsheet cells, imported files) into whole
// minor units, exactly: no floating point, no infinity, not-a-number or hexadecimal forms, a
// decimal exponent only where asked for and bounded, and a result that must fit int64_t after the
// multiplier.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::server::money {

// A plain decimal number as written: sign, digits before and after the point.
struct Decimal {
    bool negative = false;
    std::string whole;     // at least one digit
    std::string fraction;  // possibly empty
};

struct DecimalSyntax {
    bool allowSign = false;  // a leading "+" or "-"
    // Commas between digit groups: "1,234,567.5" (one to three leading digits, then groups of
    // exactly three). Without it a comma is refused.
    bool groupedThousands = false;
    // A decimal exponent after the number: "e" or "E", an optional sign, digits ("1.5E+03",
    // "2e-4"), at most kMaxDecimalExponent either way. The value is returned with the point
    // already moved.
    bool allowExponent = false;
};

inline constexpr int kMaxDecimalExponent = 400;

// The text (not trimmed: surrounding spaces refuse it) as a plain decimal: digits, optionally a
// point followed by one or more digits. Nothing when it is anything else.
std::optional<Decimal> ParseDecimal(std::string_view text, DecimalSyntax syntax = {});

// value × multiplier rounded to a whole number, halves away from zero. Nothing when the result
// does not fit int64_t or the multiplier is not above 0.
std::optional<int64_t> ScaleToInteger(const Decimal& value, int64_t multiplier);

// True when value × multiplier is a whole number: the value has no more decimals than the
// currency's minor unit holds (12.345 at 100 does not; 12.34 and 12.340 do).
bool ScalesExactly(const Decimal& value, int64_t multiplier);

// True when the value is zero (whatever its sign).
bool IsZero(const Decimal& value);

// A number cell of an imported sheet: trimmed; one currency mark ("AED", "aed", "$", "€", "£")
// taken off the front or the back (after a leading sign: "-$5"); then a plain decimal with an
// optional sign and an optional exponent (as a sheet shows large and small numbers: "1.5E+20").
// Commas are thousands separators in groups of three, read only where they cannot be a decimal
// comma: "1,234.50" and "1,234,567" read, "12,50", "1.234,50" and "1,250" do not. Nothing for
// blank text and for anything else.
std::optional<Decimal> ParseNumberCell(std::string_view text);

// A money cell of an imported sheet: ParseNumberCell scaled by the multiplier as ScaleToInteger
// does. "AED 1,250.50" with multiplier 100 gives 125050; with multiplier 1 it reads a whole
// quantity ("12.6" gives 13).
std::optional<int64_t> ParseMoneyCell(std::string_view text, int64_t multiplier);

}  // namespace kelvora::server::money
