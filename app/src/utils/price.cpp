#include "utils/price.h"

#include <QLocale>
#include <limits>
#include <optional>
#include <string>

namespace kelvora::app {

namespace {

constexpr qint64 kDefaultMultiplier = 100;
constexpr int kMaxExponent = 400;     // beyond this a text is no amount we show
constexpr qsizetype kMaxLength = 512;

qint64 effectiveMultiplier(qint64 multiplier) { return multiplier > 0 ? multiplier : kDefaultMultiplier; }

// value = (negative ? -1 : 1) × digits × 10^-scale, digits without leading zeros ("" is zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    int scale = 0;
};

void stripLeadingZeros(std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Decimal text: optional sign, digits with at most one point (digits on at least one side), an
// optional exponent. Blanks around it and "," anywhere are ignored.
std::optional<Decimal> parseDecimal(QString text) {
    text = text.trimmed();
    text.remove(QLatin1Char(','));
    if (text.isEmpty() || text.size() > kMaxLength) return std::nullopt;
    const std::string s = text.toStdString();
    std::size_t i = 0;
    Decimal d;
    if (s[i] == '+' || s[i] == '-') d.negative = s[i++] == '-';
    std::string intPart, fracPart;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') intPart += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') fracPart += s[i++];
    }
    if (intPart.empty() && fracPart.empty()) return std::nullopt;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
        std::string expDigits;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') expDigits += s[i++];
        if (expDigits.empty() || expDigits.size() > 4) return std::nullopt;
        exponent = std::stol(expDigits) * (expNegative ? -1 : 1);
        if (exponent > kMaxExponent || exponent < -kMaxExponent) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    d.digits = intPart + fracPart;
    long scale = static_cast<long>(fracPart.size()) - exponent;
    if (scale < 0) {
        d.digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    d.scale = static_cast<int>(scale);
    stripLeadingZeros(d.digits);
    if (d.digits.empty()) d.negative = false;
    return d;
}

// digits ÷ divisor (divisor > 0): the quotient's digits and the remainder.
std::string divide(const std::string& digits, qint64 divisor, qint64& remainder) {
    std::string quotient;
    unsigned __int128 rem = 0;
    for (char c : digits) {
        rem = rem * 10 + static_cast<unsigned>(c - '0');
        quotient += static_cast<char>('0' + static_cast<int>(rem / static_cast<unsigned __int128>(divisor)));
        rem %= static_cast<unsigned __int128>(divisor);
    }
    stripLeadingZeros(quotient);
    remainder = static_cast<qint64>(rem);
    return quotient;
}

std::string multiply(const std::string& digits, qint64 factor) {
    std::string out(digits.size(), '0');
    unsigned __int128 carry = 0;
    for (std::size_t k = digits.size(); k-- > 0;) {
        const unsigned __int128 v = static_cast<unsigned __int128>(digits[k] - '0') * static_cast<unsigned __int128>(factor) + carry;
        out[k] = static_cast<char>('0' + static_cast<int>(v % 10));
        carry = v / 10;
    }
    std::string head;
    while (carry > 0) {
        head.insert(head.begin(), static_cast<char>('0' + static_cast<int>(carry % 10)));
        carry /= 10;
    }
    out = head + out;
    stripLeadingZeros(out);
    return out;
}

void increment(std::string& digits) {
    for (std::size_t k = digits.size(); k-- > 0;) {
        if (digits[k] != '9') {
            ++digits[k];
            return;
        }
        digits[k] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// Drops the last `drop` digits of a whole number, rounding half away from zero (the sign is
// handled by the caller, so this rounds the magnitude up on a dropped first digit of 5 or more).
std::string roundOff(std::string digits, int drop) {
    if (drop <= 0) return digits;
    if (digits.size() < static_cast<std::size_t>(drop) + 1) digits.insert(0, static_cast<std::size_t>(drop) + 1 - digits.size(), '0');
    const bool up = digits[digits.size() - static_cast<std::size_t>(drop)] >= '5';
    digits.resize(digits.size() - static_cast<std::size_t>(drop));
    if (up) increment(digits);
    stripLeadingZeros(digits);
    return digits;
}

QString fixedText(bool negative, std::string digits, int decimals) {
    if (digits.size() < static_cast<std::size_t>(decimals) + 1) digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return QString::fromStdString((negative && !zero ? "-" : "") + digits);
}

}  // namespace

int displayDecimals(qint64 multiplier) {
    qint64 m = effectiveMultiplier(multiplier);
    if (m <= 1) return 0;
    int count = 0;
    while (m > 1 && m % 10 == 0) {
        m /= 10;
        ++count;
    }
    return m == 1 ? count : 2;
}

QString toDisplayPrice(const QString& amount, qint64 multiplier, bool trimTrailingZeros) {
    const qint64 m = effectiveMultiplier(multiplier);
    const int decimals = displayDecimals(m);
    const Decimal value = parseDecimal(amount).value_or(Decimal{});
    // round(value × 10^d ÷ m): divide the digits (value × 10^scale) shifted by d, then drop the
    // scale's digits with rounding.
    std::string scaled = value.digits + std::string(static_cast<std::size_t>(decimals), '0');
    stripLeadingZeros(scaled);
    qint64 remainder = 0;
    std::string quotient = divide(scaled, m, remainder);
    std::string rounded;
    if (value.scale == 0) {
        rounded = quotient;
        if (static_cast<unsigned __int128>(remainder) * 2 >= static_cast<unsigned __int128>(m)) increment(rounded);
        stripLeadingZeros(rounded);
    } else {
        // With digits left to drop, the first dropped digit decides (the remainder only adds
        // less than one unit of the last of them).
        rounded = roundOff(quotient, value.scale);
    }
    QString text = fixedText(value.negative, rounded, decimals);
    if (trimTrailingZeros && decimals > 0 && text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        if (text == QLatin1String("-0")) text = QStringLiteral("0");
    }
    return text;
}

QString toDisplayPrice(qint64 amount, qint64 multiplier, bool trimTrailingZeros) {
    return toDisplayPrice(QString::number(amount), multiplier, trimTrailingZeros);
}

QString toDisplayPrice(double amount, qint64 multiplier, bool trimTrailingZeros) {
    // The shortest text that reads back as the same double, as the amount was written.
    return toDisplayPrice(QString::number(amount, 'g', QLocale::FloatingPointShortest), multiplier, trimTrailingZeros);
}

qint64 parseDisplayAmountToMinorUnits(const QString& text, qint64 multiplier) {
    const auto value = parseDecimal(text);
    if (!value) return 0;
    const std::string product = roundOff(multiply(value->digits, effectiveMultiplier(multiplier)), value->scale);
    const std::string maxText = std::to_string(std::numeric_limits<qint64>::max());
    const bool tooBig = product.size() > maxText.size() || (product.size() == maxText.size() && product > maxText);
    if (tooBig) return value->negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    const qint64 magnitude = product.empty() ? 0 : std::stoll(product);
    return value->negative ? -magnitude : magnitude;
}

}  // namespace kelvora::app
