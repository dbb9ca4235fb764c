/*
 * Keeps the PIN to decimal digits on two routes: the validator and the length limit cover typing,
 * while appendDigit() makes its own checks because setText() bypasses the validator.
 */
#include "screens/login/pin_field.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace kelvora::app {

PinField::PinField(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setMaxLength(kMaxDigits);
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), this));
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    setPlaceholderText(QStringLiteral("\u25CB \u25CB \u25CB \u25CB"));
    setContextMenuPolicy(Qt::NoContextMenu);
    setStaffName({});
}

void PinField::setStaffName(const QString& name) {
    setAccessibleName(name.isEmpty() ? QStringLiteral("Staff PIN") : QStringLiteral("PIN for ") + name);
}

bool PinField::appendDigit(QChar digit) {
    // isDigit() also accepts digits of other scripts, such as Arabic-Indic ones; the comparison
    // with '9' narrows it to 0 to 9.
    if (!digit.isDigit() || digit.unicode() > u'9' || text().size() >= kMaxDigits) return false;
    setText(text() + digit);
    return true;
}

void PinField::removeLastDigit() {
    if (!text().isEmpty()) setText(text().chopped(1));
}

}  // namespace kelvora::app
