/*
 * Formats numbers and tax rates through exact decimals taken from the double's shortest text, so
 * that rounding works on the digits as written.
 */
#include "utils/number_format.h"

#include <cmath>

#include "core/formats/exact_decimal.h"

namespace kelvora::app {

QString formatNumberToFixed(double value) {
    const std::optional<ExactDecimal> exact = ExactDecimal::fromShortestDouble(value);
    if (!exact) return QStringLiteral("0");
    QString text = exact->toFixed(2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    // The point stops the loop above, so "10.00" shrinks to "10." and then "10", never to "1".
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString formatRate(double rate) {
    const std::optional<ExactDecimal> exact = ExactDecimal::fromShortestDouble(rate);
    if (!exact) return QStringLiteral("0");
    if (std::isfinite(rate) && std::floor(rate) == rate) return exact->toFixed(0);
    return exact->toFixed(2);
}

QString taxRowLabel(const QString& name, double rate) {
    // A name may carry either spelling of the rate: 7.5 is looked for as "7.50%" and as "7.5%".
    for (const QString& shown : {formatRate(rate), formatNumberToFixed(rate)}) {
        const QString percent = shown + QLatin1Char('%');
        const qsizetype at = name.indexOf(percent);
        // "VAT 15%" names 15 %; "VAT 115%" does not.
        if (at >= 0 && (at == 0 || !name.at(at - 1).isDigit())) return name;
    }
    return name + QStringLiteral(" (") + formatRate(rate) + QStringLiteral("%)");
}

}  // namespace kelvora::app
