#pragma once

#include <QLineEdit>
#include <QString>

namespace kelvora::app {

// The staff PIN entry of the login screen: masked (password echo, so the digits are never
// shown, copied or offered to input-method prediction), digits only, at most six.
class PinField : public QLineEdit {
    Q_OBJECT

  public:
    static constexpr int kMaxDigits = 6;

    explicit PinField(QWidget* parent = nullptr);

    // "PIN for <name>", or "Staff PIN" while nobody is chosen.
    void setStaffName(const QString& name);
    // Appends a keypad digit while fewer than six are entered; true when it was taken.
    bool appendDigit(QChar digit);
    void removeLastDigit();
};

}  // namespace kelvora::app
