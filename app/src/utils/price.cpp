/*
 * Converts between stored counts of minor units and the text shown or typed. The toDisplayPrice
 * and displayAmount overloads all end in the text overload, which divides by the multiplier. In
 * the other direction parseTypedAmount checks the form of the text first and leaves the
 * multiplication to parseDisplayAmountToMinorUnits. Each path replaces a multiplier that is not
 * positive before using it, so none divides by zero.
 */
#include "utils/price.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

#include "core/formats/exact_decimal.h"

namespace kelvora::app {

namespace {

constexpr qint64 kDefaultMultiplier = 100;

qint64 effectiveMultiplier(qint64 multiplier) { return multiplier > 0 ? multiplier : kDefaultMultiplier; }

}  // namespace

int displayDecimals(qint64 multiplier) {
    qint64 m = effectiveMultiplier(multiplier);
    if (m <= 1) return 0;
    int count = 0;
    // Counts the tens: 1000 goes to 100, 10 and 1 for 3 decimals, while 50 stops at 5 and falls
    // back to 2.
    while (m > 1 && m % 10 == 0) {
        m /= 10;
        ++count;
    }
    return m == 1 ? count : 2;
}

QString toDisplayPrice(const QString& amount, qint64 multiplier, bool trimTrailingZeros) {
    const qint64 m = effectiveMultiplier(multiplier);
    const int decimals = displayDecimals(m);
    const ExactDecimal value = ExactDecimal::parse(amount).value_or(ExactDecimal{});
    QString text = value.dividedBy(m, decimals).toFixed(decimals);
    if (trimTrailingZeros && decimals > 0 && text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        // A small negative amount can round to zero: "-0.00" trimmed leaves "-0", which is shown
        // without its sign.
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

QString displayAmount(qint64 amount, qint64 multiplier) { return toDisplayPrice(amount, multiplier, false); }
QString displayAmount(double amount, qint64 multiplier) { return toDisplayPrice(amount, multiplier, false); }
QString displayAmount(const QString& amount, qint64 multiplier) { return toDisplayPrice(amount, multiplier, false); }

qint64 parseDisplayAmountToMinorUnits(const QString& text, qint64 multiplier) {
    const auto value = ExactDecimal::parse(text);
    if (!value) return 0;
    // "12.5" at 100 gives 1250.
    return (*value * ExactDecimal::fromInteger(effectiveMultiplier(multiplier))).toInt64();
}

std::optional<qint64> parseTypedAmount(const QString& text, qint64 multiplier) {
    // Plain digits, or digits grouped by thousands with commas before a decimal point ("1,250.50").
    // "1,000" alone could be a decimal comma: it is refused rather than read one way or the other.
    static const QRegularExpression plain(QStringLiteral(
        "^[0-9]+(?:\\.([0-9]*))?$|^[0-9]{1,3}(?:,[0-9]{3})+\\.([0-9]*)$|^\\.([0-9]+)$"));
    QString typed = text.trimmed();
    const QRegularExpressionMatch match = plain.match(typed);
    if (!match.hasMatch()) return std::nullopt;
    // The pattern has already admitted commas only as thousands separators, so dropping them
    // cannot change the value: "1,250.50" becomes "1250.50".
    typed.remove(QLatin1Char(','));
    const qsizetype decimals =
        std::max({match.capturedLength(1), match.capturedLength(2), match.capturedLength(3)});
    // Only one alternative of the pattern matches and the other groups have length 0, so the
    // maximum is the typed decimals. "12.345" at 100 has three and is refused rather than rounded.
    if (decimals > displayDecimals(multiplier)) return std::nullopt;
    return parseDisplayAmountToMinorUnits(typed, multiplier);
}

}  // namespace kelvora::app
