#pragma once
// The text a spreadsheet shows for a number cell under its number format: the built-in formats by
// id and custom format codes ("#,##0.00", "0%", "0.00E+00", "[$AED] #,##0.00;(#,##0.00)",
// "000-000-0000", "yyyy-mm-dd hh:mm", ...). Numbers are rounded the way spreadsheets show them:
// to 15 significant digits first, then to the format's decimals, halves away from zero.
// Fractions ("# ?/?") and section conditions ("[>100]") are shown in the General form.
#include <string>
#include <string_view>

namespace kelvora::server::xlsx {

// The format code of a built-in number format id; "General" for 0 and for ids without a code of
// their own.
std::string_view BuiltinNumberFormat(int id);

// The displayed text of the value. `date1904`: the workbook counts dates from 1904.
std::string FormatNumber(double value, std::string_view formatCode, bool date1904 = false);

// The General form: up to 15 significant digits, no trailing zeros, "1.5E+20" for large and small
// magnitudes.
std::string FormatGeneral(double value);

}  // namespace kelvora::server::xlsx
