/*
 * Does decimal arithmetic on strings of digits, so that sums, products and rounding do not pass
 * through binary fractions. The helpers work on bare magnitudes, most significant digit first,
 * with an empty string for zero; the ExactDecimal methods around them look after sign and scale.
 * Values come in through parse or one of the from functions, and normalize brings results to a
 * single form per number. They leave as fixed-point text, a double or a 64-bit integer. round2 and
 * exactProduct chain these steps for plain doubles.
 */
#include "core/formats/exact_decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace kelvora::app {
namespace {

// Covers the exponents a finite double can print (about -324 to 308) and caps the zeros parse
// appends for a large exponent.
constexpr int kMaxExponent = 400;
constexpr qsizetype kMaxLength = 512;

// A string of zeros alone becomes empty, the form zero has throughout; find_first_not_of returns
// npos there, so the whole length is erased.
void stripLeadingZeros(std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Both sides must be free of leading zeros: a longer string then means a larger number, and equal
// lengths compare as text.
int compareMagnitude(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addMagnitude(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    // Runs on while a carry is left: 95 + 7 yields 2, 0, 1 in turn, and reversing gives 102.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int v = carry;
        if (i < a.size()) v += a[a.size() - 1 - i] - '0';
        if (i < b.size()) v += b[b.size() - 1 - i] - '0';
        out.push_back(static_cast<char>('0' + v % 10));
        carry = v / 10;
    }
    std::reverse(out.begin(), out.end());
    stripLeadingZeros(out);
    return out;
}

// a - b for a ≥ b.
std::string subtractMagnitude(const std::string& a, const std::string& b) {
    std::string out;
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // v lies between -10 (0 - 1 - 9) and 9, so adding 10 before the modulo gives the right
        // digit in each case. A borrow left after the top digit would be lost, which is why a must
        // not be the smaller one.
        int v = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = v < 0 ? 1 : 0;
        out.push_back(static_cast<char>('0' + (v + 10) % 10));
    }
    std::reverse(out.begin(), out.end());
    stripLeadingZeros(out);
    return out;
}

std::string multiplyMagnitude(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return {};
    // The product has at most a.size() + b.size() digits, so acc[0] ends as a single digit. Cells
    // first hold raw sums: 12 × 34 fills 0, 3, 10, 8, and the carry pass from the right makes this
    // 0, 4, 0, 8, that is 408.
    std::vector<int> acc(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    }
    for (std::size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string out;
    for (int d : acc) out.push_back(static_cast<char>('0' + d));
    stripLeadingZeros(out);
    return out;
}

std::string multiplySmall(const std::string& digits, unsigned factor) {
    std::string out;
    unsigned long long carry = 0;
    for (std::size_t k = digits.size(); k-- > 0;) {
        const unsigned long long v = static_cast<unsigned long long>(digits[k] - '0') * factor + carry;
        out.push_back(static_cast<char>('0' + v % 10));
        carry = v / 10;
    }
    while (carry > 0) {
        out.push_back(static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    std::reverse(out.begin(), out.end());
    stripLeadingZeros(out);
    return out;
}

// digits ÷ divisor (divisor > 0): the quotient's digits and whether a remainder is left, with
// the remainder itself.
std::string divideSmall(const std::string& digits, qint64 divisor, unsigned __int128& remainder) {
    std::string quotient;
    // The remainder stays below d, so each step yields one digit from 0 to 9. 128 bits are needed
    // because rem * 10 can outgrow 64 bits when the divisor is near 2^63.
    unsigned __int128 rem = 0;
    const auto d = static_cast<unsigned __int128>(divisor);
    for (char c : digits) {
        rem = rem * 10 + static_cast<unsigned>(c - '0');
        quotient += static_cast<char>('0' + static_cast<int>(rem / d));
        rem %= d;
    }
    stripLeadingZeros(quotient);
    remainder = rem;
    return quotient;
}

// Each trailing 9 turns to 0 and carries left: 199 → 200, 999 → 1000. An empty string becomes 1,
// which dividedBy needs when a quotient of 0 is rounded up.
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

// Drops the last `drop` digits of a magnitude. `tail` says whether anything non-zero lies beyond
// the dropped digits. Half away from zero rounds the magnitude up on a first dropped digit of 5
// or more; Floor rounds it up only for a negative value with anything dropped.
std::string dropDigits(std::string digits, int drop, bool negative, bool tail, ExactDecimal::Rounding mode) {
    if (drop <= 0) {
        if (mode == ExactDecimal::Rounding::Floor && negative && tail) increment(digits);
        stripLeadingZeros(digits);
        return digits;
    }
    const auto n = static_cast<std::size_t>(drop);
    // Padding leaves at least one digit before the cut, so digits[cut] exists even when more
    // digits are dropped than there are: 4 with a drop of 3 becomes 0004, cut at 1.
    if (digits.size() < n + 1) digits.insert(0, n + 1 - digits.size(), '0');
    const std::size_t cut = digits.size() - n;
    bool up = false;
    if (mode == ExactDecimal::Rounding::HalfAwayFromZero) {
        // tail plays no part here: what lies beyond the dropped digits cannot lift a first digit
        // below 5 up to a half.
        up = digits[cut] >= '5';
    } else {
        // Going down means a larger magnitude below zero: -1.21 to one decimal drops a 1, so 12
        // becomes 13 and the result is -1.3, while 1.21 gives 1.2.
        up = negative && (tail || digits.find_first_not_of('0', cut) != std::string::npos);
    }
    digits.resize(cut);
    if (up) increment(digits);
    stripLeadingZeros(digits);
    return digits;
}

}  // namespace

// Only zeros after the point go: 1.50 turns from 150 with scale 2 into 15 with scale 1, while 100
// with scale 0 stays as it is.
void ExactDecimal::normalize() {
    stripLeadingZeros(digits_);
    // Trailing fraction zeros carry no value.
    while (scale_ > 0 && !digits_.empty() && digits_.back() == '0') {
        digits_.pop_back();
        --scale_;
    }
    // Clearing the sign keeps "-0", or a small negative value rounded away, from counting as
    // negative.
    if (digits_.empty()) {
        negative_ = false;
        scale_ = 0;
    }
}

std::optional<ExactDecimal> ExactDecimal::parse(QString text) {
    text = text.trimmed();
    text.remove(QLatin1Char(','));
    if (text.isEmpty() || text.size() > kMaxLength) return std::nullopt;
    const std::string s = text.toStdString();
    std::size_t i = 0;
    ExactDecimal d;
    if (s[i] == '+' || s[i] == '-') d.negative_ = s[i++] == '-';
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
        // At most four digits keep std::stol within range. Leading zeros count too, so 1e00005 is
        // refused.
        if (expDigits.empty() || expDigits.size() > 4) return std::nullopt;
        exponent = std::stol(expDigits) * (expNegative ? -1 : 1);
        if (exponent > kMaxExponent || exponent < -kMaxExponent) return std::nullopt;
    }
    // Anything left over refuses the whole text, such as a second point, a letter or a non-ASCII
    // digit.
    if (i != s.size()) return std::nullopt;
    d.digits_ = intPart + fracPart;
    // The exponent moves the point: 12.5e-3 gives 125 with scale 4. A scale below 0 is written out
    // as zeros instead: 12.5e3 has scale 1 - 3 = -2 and becomes 12500.
    long scale = static_cast<long>(fracPart.size()) - exponent;
    if (scale < 0) {
        d.digits_.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    d.scale_ = static_cast<int>(scale);
    d.normalize();
    return d;
}

ExactDecimal ExactDecimal::fromInteger(qint64 value) {
    ExactDecimal d;
    d.negative_ = value < 0;
    // The lowest qint64 has no positive counterpart, so value + 1 is negated and the missing 1 is
    // added after the step to unsigned.
    const unsigned long long magnitude =
        value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1 : static_cast<unsigned long long>(value);
    d.digits_ = std::to_string(magnitude);
    d.normalize();
    return d;
}

std::optional<ExactDecimal> ExactDecimal::fromShortestDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    // The text may carry an exponent, as in 1e+300, which parse accepts. The longest shortest form
    // has 24 characters, so the buffer is large enough.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc()) return std::nullopt;
    return parse(QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer)));
}

std::optional<ExactDecimal> ExactDecimal::fromExactDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    ExactDecimal d;
    if (value == 0) return d;
    int exponent = 0;
    // The fraction lies in [0.5, 1), for subnormals too, so scaling it by 2^53 gives a whole
    // number without loss.
    const double fraction = std::frexp(std::fabs(value), &exponent);  // value = fraction × 2^exponent
    // A whole 53-bit mantissa: value = mantissa × 2^(exponent - 53).
    const auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
    int power = exponent - 53;
    std::string digits = std::to_string(mantissa);
    if (power >= 0) {
        for (; power > 0; --power) digits = multiplySmall(digits, 2);
    } else {
        // mantissa × 2^-k = mantissa × 5^k × 10^-k
        const int k = -power;
        // For 0.125 the mantissa is 2^52 and k is 55: the product is 125 followed by 52 zeros,
        // which normalize trims to 125 with scale 3. The smallest double takes 1126 rounds.
        for (int i = 0; i < k; ++i) digits = multiplySmall(digits, 5);
        d.scale_ = k;
    }
    d.digits_ = std::move(digits);
    d.negative_ = value < 0;
    d.normalize();
    return d;
}

ExactDecimal ExactDecimal::operator-() const {
    ExactDecimal d = *this;
    if (!d.isZero()) d.negative_ = !d.negative_;
    return d;
}

ExactDecimal ExactDecimal::operator+(const ExactDecimal& other) const {
    // Both operands get zeros up to the larger scale so that their digits line up: 1.5 + 0.25 adds
    // 150 and 25 to 175 with scale 2.
    const int scale = std::max(scale_, other.scale_);
    const std::string a = digits_ + std::string(static_cast<std::size_t>(scale - scale_), '0');
    const std::string b = other.digits_ + std::string(static_cast<std::size_t>(scale - other.scale_), '0');
    ExactDecimal d;
    d.scale_ = scale;
    if (negative_ == other.negative_) {
        d.digits_ = addMagnitude(a, b);
        d.negative_ = negative_;
    } else {
        std::string x = a, y = b;
        // A zero operand has become a row of zeros by now: for 0 - 0.005 that is 000 against 5,
        // and by length the zero would count as larger.
        stripLeadingZeros(x);
        stripLeadingZeros(y);
        const int c = compareMagnitude(x, y);
        if (c == 0) return {};
        d.digits_ = c > 0 ? subtractMagnitude(x, y) : subtractMagnitude(y, x);
        d.negative_ = c > 0 ? negative_ : other.negative_;
    }
    d.normalize();
    return d;
}

ExactDecimal ExactDecimal::operator-(const ExactDecimal& other) const { return *this + (-other); }

ExactDecimal ExactDecimal::operator*(const ExactDecimal& other) const {
    ExactDecimal d;
    d.digits_ = multiplyMagnitude(digits_, other.digits_);
    d.scale_ = scale_ + other.scale_;
    d.negative_ = negative_ != other.negative_;
    d.normalize();
    return d;
}

int ExactDecimal::compare(const ExactDecimal& other) const {
    const ExactDecimal diff = *this - other;
    if (diff.isZero()) return 0;
    return diff.isNegative() ? -1 : 1;
}

ExactDecimal ExactDecimal::rounded(int decimals, Rounding mode) const {
    decimals = std::max(decimals, 0);
    // A value with fewer decimals comes back unpadded; fixedDigits adds the zeros where text needs
    // them.
    if (scale_ <= decimals) return *this;
    ExactDecimal d;
    d.digits_ = dropDigits(digits_, scale_ - decimals, negative_, false, mode);
    d.scale_ = decimals;
    d.negative_ = negative_;
    d.normalize();
    return d;
}

// Divides whole digits first and moves the point afterwards: 1.25 ÷ 2 to one decimal turns 125
// into 1250, divides to 625 and drops scale_ = 2 digits, leaving 6, that is 0.6.
ExactDecimal ExactDecimal::dividedBy(qint64 divisor, int decimals, Rounding mode) const {
    if (divisor <= 0) divisor = 1;
    decimals = std::max(decimals, 0);
    // round(digits × 10^decimals ÷ divisor ÷ 10^scale)
    std::string scaled = digits_ + std::string(static_cast<std::size_t>(decimals), '0');
    stripLeadingZeros(scaled);
    unsigned __int128 remainder = 0;
    const std::string quotient = divideSmall(scaled, divisor, remainder);
    ExactDecimal d;
    d.negative_ = negative_;
    d.scale_ = decimals;
    if (scale_ == 0) {
        std::string q = quotient;
        bool up = false;
        if (mode == Rounding::HalfAwayFromZero) {
            // With no digits to drop, the remainder decides: 20 ÷ 3 to two decimals is 2000 ÷ 3 =
            // 666 with 2 left, and 4 ≥ 3 rounds up to 6.67.
            up = remainder * 2 >= static_cast<unsigned __int128>(divisor);
        } else {
            up = negative_ && remainder != 0;
        }
        if (up) increment(q);
        d.digits_ = q;
    } else {
        // With digits left to drop, the first dropped digit decides a half (the remainder only
        // adds less than one unit of the last of them).
        d.digits_ = dropDigits(quotient, scale_, negative_, remainder != 0, mode);
    }
    d.normalize();
    return d;
}

// Needs decimals of 0 or more, which toFixed ensures: the rounded scale is then not above it and
// the count of zeros cannot go negative.
std::string ExactDecimal::fixedDigits(int decimals) const {
    const ExactDecimal r = rounded(decimals);
    std::string digits = r.digits_ + std::string(static_cast<std::size_t>(decimals - r.scale_), '0');
    return digits;
}

QString ExactDecimal::toFixed(int decimals) const {
    decimals = std::max(decimals, 0);
    std::string digits = fixedDigits(decimals);
    // Stripping shows whether the rounded value is zero, which decides the sign. The padding below
    // then puts a digit before the point: 0.05 goes from 5 to 005 to 0.05.
    stripLeadingZeros(digits);
    const bool zero = digits.empty();
    const auto n = static_cast<std::size_t>(decimals);
    if (digits.size() < n + 1) digits.insert(0, n + 1 - digits.size(), '0');
    if (decimals > 0) digits.insert(digits.size() - n, 1, '.');
    return QString::fromStdString((negative_ && !zero ? "-" : "") + digits);
}

double ExactDecimal::toDouble() const {
    if (isZero()) return 0;
    std::string text = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(-scale_);
    double out = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // The digit count less the scale tells where the point falls: above 0 the value was too large,
    // otherwise too small.
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: an infinity, or a zero below the smallest value.
        const bool large = static_cast<long>(digits_.size()) - scale_ > 0;
        if (large) return negative_ ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return negative_ ? -0.0 : 0.0;
    }
    return out;
}

qint64 ExactDecimal::toInt64() const {
    std::string digits = rounded(0).digits_;
    const std::string maxText = std::to_string(std::numeric_limits<qint64>::max());
    // Compared as text because the digits may not fit an integer; at equal length, text order is
    // numeric order. The lowest qint64 also lands here, and the saturated result is its exact
    // value.
    const bool tooBig = digits.size() > maxText.size() || (digits.size() == maxText.size() && digits > maxText);
    if (tooBig) return negative_ ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    const qint64 magnitude = digits.empty() ? 0 : std::stoll(digits);
    return negative_ ? -magnitude : magnitude;
}

double round2(double value) {
    // Starting from the shortest form instead would make 2.675 a true tie and round it up to 2.68.
    const auto exact = ExactDecimal::fromExactDouble(value);
    if (!exact) return value;
    return exact->rounded(2).toDouble();
}

double exactProduct(double a, double b) {
    const auto x = ExactDecimal::fromShortestDouble(a);
    const auto y = ExactDecimal::fromShortestDouble(b);
    // NaN and infinities have no decimal form, so plain multiplication supplies the usual
    // floating-point result.
    if (!x || !y) return a * b;
    return (*x * *y).toDouble();
}

}  // namespace kelvora::app
