#include "components/widgets/decimal_input.h"

#include "utils/price.h"

namespace kelvora::app {

DecimalInputValidator::DecimalInputValidator(int decimals, QObject* parent) : QValidator(parent), decimals_(std::max(0, decimals)) {}

bool DecimalInputValidator::accepts(const QString& text, int decimals) {
    if (text.isEmpty()) return true;
    qsizetype point = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.')) {
            if (point >= 0) return false;
            point = i;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;  // ASCII digits only: no sign, exponent, blanks or other scripts' digits
        }
    }
    return point < 0 || text.size() - point - 1 <= decimals;
}

QValidator::State DecimalInputValidator::validate(QString& input, int&) const {
    return accepts(input, decimals_) ? Acceptable : Invalid;
}

DecimalInputValidator* priceFormatter(qint64 priceMultiplier, QObject* parent) {
    return new DecimalInputValidator(displayDecimals(priceMultiplier), parent);
}

}  // namespace kelvora::app
