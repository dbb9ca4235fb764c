#pragma once

#include <QValidator>
#include <QtGlobal>

namespace kelvora::app {

// The input filter of amount fields: digits with at most one point anywhere (a lone point and
// a leading point are fine) and at most `decimals` digits after it; no sign, no exponent, no
// limit before the point. The empty text is accepted. Anything else is refused, so the field
// keeps its previous value.
class DecimalInputValidator : public QValidator {
    Q_OBJECT
public:
    explicit DecimalInputValidator(int decimals, QObject* parent = nullptr);

    int decimals() const { return decimals_; }
    static bool accepts(const QString& text, int decimals);

    State validate(QString& input, int& pos) const override;

private:
    int decimals_;
};

// The amount fields' filter for a currency: as many decimals as the currency shows (2 at a
// multiplier of 100, 3 at 1000, none at 1), so every price the currency can hold can be typed.
DecimalInputValidator* priceFormatter(qint64 priceMultiplier, QObject* parent = nullptr);

}  // namespace kelvora::app
