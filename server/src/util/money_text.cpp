#include "util/money_text.h"

#include <algorithm>
#include <limits>

#include "util/text.h"

namespace kelvora::server::money {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits with optional comma groups from text[pos...]; appends the digits to out.
bool ReadWhole(std::string_view text, size_t& pos, bool grouped, std::string& out) {
    size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) out += text[pos++];
    size_t lead = pos - start;
    if (lead == 0) return false;
    if (!grouped || pos >= text.size() || text[pos] != ',') return true;
    if (lead > 3) return false;
    while (pos < text.size() && text[pos] == ',') {
        ++pos;
        for (int i = 0; i < 3; ++i, ++pos) {
            if (pos >= text.size() || !IsDigit(text[pos])) return false;
            out += text[pos];
        }
    }
    return true;
}

// Reads "e" or "E", an optional sign and digits from text[pos...] into exponent; false when the
// form is broken or the magnitude passes kMaxDecimalExponent.
bool ReadExponent(std::string_view text, size_t& pos, int& exponent) {
    if (pos >= text.size() || (text[pos] != 'e' && text[pos] != 'E')) return false;
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    size_t start = pos;
    int magnitude = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        magnitude = magnitude * 10 + (text[pos++] - '0');
        if (magnitude > kMaxDecimalExponent) return false;
    }
    if (pos == start) return false;
    exponent = negative ? -magnitude : magnitude;
    return true;
}

// Moves the decimal point of d by exponent places (to the right when positive).
void ShiftPoint(Decimal& d, int exponent) {
    if (exponent > 0) {
        size_t n = static_cast<size_t>(exponent);
        size_t moved = std::min(n, d.fraction.size());
        d.whole += d.fraction.substr(0, moved);
        d.fraction.erase(0, moved);
        d.whole.append(n - moved, '0');
    } else if (exponent < 0) {
        size_t n = static_cast<size_t>(-exponent);
        if (d.whole.size() > n) {
            d.fraction.insert(0, d.whole.substr(d.whole.size() - n));
            d.whole.erase(d.whole.size() - n);
        } else {
            d.fraction.insert(0, std::string(n - d.whole.size(), '0') + d.whole);
            d.whole = "0";
        }
    }
}

}  // namespace

std::optional<Decimal> ParseDecimal(std::string_view text, DecimalSyntax syntax) {
    Decimal d;
    size_t pos = 0;
    if (syntax.allowSign && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        d.negative = text[pos] == '-';
        ++pos;
    }
    if (!ReadWhole(text, pos, syntax.groupedThousands, d.whole)) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) d.fraction += text[pos++];
        if (d.fraction.empty()) return std::nullopt;
    }
    if (syntax.allowExponent && pos < text.size()) {
        int exponent = 0;
        if (!ReadExponent(text, pos, exponent)) return std::nullopt;
        ShiftPoint(d, exponent);
    }
    if (pos != text.size()) return std::nullopt;
    return d;
}

bool IsZero(const Decimal& value) {
    auto zero = [](const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; }); };
    return zero(value.whole) && zero(value.fraction);
}

namespace {

// All digits of the value times the multiplier (above 0), as decimal digits, most significant
// first; the point sits `value.fraction.size()` digits from the right.
std::string ScaledDigits(const Decimal& value, int64_t multiplier) {
    std::string digits = value.whole + value.fraction;
    std::string product(digits.size(), '0');
    unsigned __int128 carry = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        unsigned __int128 v = static_cast<unsigned __int128>(digits[i] - '0') * static_cast<uint64_t>(multiplier) + carry;
        product[i] = static_cast<char>('0' + static_cast<int>(v % 10));
        carry = v / 10;
    }
    std::string head;
    while (carry > 0) {
        head.insert(head.begin(), static_cast<char>('0' + static_cast<int>(carry % 10)));
        carry /= 10;
    }
    return head + product;
}

}  // namespace

bool ScalesExactly(const Decimal& value, int64_t multiplier) {
    if (multiplier <= 0) return false;
    const std::string product = ScaledDigits(value, multiplier);
    const size_t scale = std::min(value.fraction.size(), product.size());
    return std::all_of(product.end() - static_cast<std::ptrdiff_t>(scale), product.end(), [](char c) { return c == '0'; });
}

std::optional<int64_t> ScaleToInteger(const Decimal& value, int64_t multiplier) {
    if (multiplier <= 0) return std::nullopt;
    std::string product = ScaledDigits(value, multiplier);

    // The point sits `fraction.size()` digits from the right; the first dropped digit rounds.
    const size_t scale = value.fraction.size();
    if (product.size() <= scale) product.insert(0, scale - product.size() + 1, '0');
    const size_t wholeLen = product.size() - scale;
    const bool roundUp = scale > 0 && product[wholeLen] >= '5';

    // 2^63 is reachable only for a negative result.
    const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) +
                                    (value.negative ? 1 : 0);
    unsigned __int128 magnitude = 0;
    for (size_t i = 0; i < wholeLen; ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(product[i] - '0');
        if (magnitude > limit) return std::nullopt;
    }
    if (roundUp) ++magnitude;
    if (magnitude > limit) return std::nullopt;
    if (!value.negative) return static_cast<int64_t>(magnitude);
    if (magnitude == limit) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

namespace {

// Takes one currency mark off the front or the back of s, with the spaces beside it.
void StripCurrencyMark(std::string& s, bool front) {
    for (std::string_view mark : {"AED", "aed", "$", "\u20AC", "\u00A3"}) {
        if (front && s.rfind(mark, 0) == 0) {
            s = text::Trim(std::string_view(s).substr(mark.size()));
            return;
        }
        if (!front && s.size() >= mark.size() && s.compare(s.size() - mark.size(), mark.size(), mark) == 0) {
            s = text::Trim(std::string_view(s).substr(0, s.size() - mark.size()));
            return;
        }
    }
}

}  // namespace

std::optional<Decimal> ParseNumberCell(std::string_view text) {
    std::string s = text::Trim(text);
    // A sign may stand before the currency mark ("-$5").
    std::string sign;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        sign = s.substr(0, 1);
        s = text::Trim(std::string_view(s).substr(1));
    }
    StripCurrencyMark(s, true);
    StripCurrencyMark(s, false);
    if (s.empty()) return std::nullopt;
    if (!sign.empty()) {
        if (s[0] == '-' || s[0] == '+') return std::nullopt;
        s = sign + s;
    }
    // A comma is read only as a thousands separator, and only where it cannot be a decimal
    // comma: "1,234.50" and "1,234,567" are certain; "12,50", "1.234,50" and "1,250" are not.
    const size_t commas = static_cast<size_t>(std::count(s.begin(), s.end(), ','));
    if (commas == 1 && s.find('.') == std::string::npos) return std::nullopt;
    return ParseDecimal(s, DecimalSyntax{.allowSign = true, .groupedThousands = commas > 0, .allowExponent = true});
}

std::optional<int64_t> ParseMoneyCell(std::string_view text, int64_t multiplier) {
    auto d = ParseNumberCell(text);
    if (!d) return std::nullopt;
    return ScaleToInteger(*d, multiplier);
}

}  // namespace kelvora::server::money
