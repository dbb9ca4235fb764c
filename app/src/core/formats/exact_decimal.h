#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

namespace kelvora::app {

// An exact signed decimal number: (negative ? -1 : 1) × digits × 10^-scale. The one place where
// the app does decimal arithmetic on money: parsing typed amounts, showing amounts, rounding
// reals to two decimals and multiplying quantities by unit amounts without binary drift.
class ExactDecimal {
  public:
    enum class Rounding {
        HalfAwayFromZero,  // 0.125 → 0.13, -0.125 → -0.13
        Floor,             // towards minus infinity
    };

    ExactDecimal() = default;  // zero

    // Decimal text: optional sign, digits with at most one point (digits on at least one side),
    // an optional exponent. Blanks around it and "," anywhere are ignored. None for anything else
    // (and for texts beyond 512 characters or exponents beyond ±400).
    static std::optional<ExactDecimal> parse(QString text);
    static ExactDecimal fromInteger(qint64 value);
    // The shortest decimal that reads back as the same double (0.1 → 0.1). None for NaN and
    // infinities.
    static std::optional<ExactDecimal> fromShortestDouble(double value);
    // The exact value the double holds (2.675 → 2.67499999999999982236431605997495353221893310546875).
    // None for NaN and infinities.
    static std::optional<ExactDecimal> fromExactDouble(double value);

    bool isZero() const { return digits_.empty(); }
    bool isNegative() const { return negative_; }
    int scale() const { return scale_; }

    ExactDecimal operator-() const;
    ExactDecimal operator+(const ExactDecimal& other) const;
    ExactDecimal operator-(const ExactDecimal& other) const;
    ExactDecimal operator*(const ExactDecimal& other) const;
    int compare(const ExactDecimal& other) const;  // -1, 0, 1
    bool operator==(const ExactDecimal& other) const { return compare(other) == 0; }

    // Rounded to `decimals` decimals (0 or more).
    ExactDecimal rounded(int decimals, Rounding mode = Rounding::HalfAwayFromZero) const;
    // value ÷ divisor rounded to `decimals` decimals; a divisor not above 0 counts as 1.
    ExactDecimal dividedBy(qint64 divisor, int decimals, Rounding mode = Rounding::HalfAwayFromZero) const;

    // Fixed-point text with exactly `decimals` decimals, rounded half away from zero; no "-" on
    // a zero.
    QString toFixed(int decimals) const;
    // The nearest double.
    double toDouble() const;
    // Rounded to a whole number half away from zero; saturates at the 64-bit limits.
    qint64 toInt64() const;

  private:
    void normalize();
    std::string fixedDigits(int decimals) const;  // magnitude scaled to `decimals`, rounded

    bool negative_ = false;
    std::string digits_;  // no leading zeros; empty for zero
    int scale_ = 0;       // 0 or more
};

// The double rounded to two decimals the way the till rounds: the exact stored value, ties away
// from zero, read back as the nearest double (0.125 → 0.13, -0.125 → -0.13, 2.675 → 2.67 because
// 2.675 is stored just below the tie). Non-finite values come back as they are.
double round2(double value);

// The product of two doubles computed exactly from their shortest decimal forms, as the nearest
// double (0.1 × 3 → 0.3, not 0.30000000000000004).
double exactProduct(double a, double b);

}  // namespace kelvora::app
