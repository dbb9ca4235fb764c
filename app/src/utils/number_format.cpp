#include "utils/number_format.h"

#include <cmath>

#include "core/exact_decimal.h"

namespace kelvora::app {

QString formatNumberToFixed(double value) {
    const std::optional<ExactDecimal> exact = ExactDecimal::fromShortestDouble(value);
    if (!exact) return QStringLiteral("0");
    QString text = exact->toFixed(2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString formatRate(double rate) {
    const std::optional<ExactDecimal> exact = ExactDecimal::fromShortestDouble(rate);
    if (!exact) return QStringLiteral("0");
    if (std::isfinite(rate) && std::floor(rate) == rate) return exact->toFixed(0);
    return exact->toFixed(2);
}

}  // namespace kelvora::app
