#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;

class QKeyEvent;

namespace kelvora::app {

class ModalSheet;
class NumericKeypad;
class SubmitButton;

// "Update Quantity": minus and plus around a read-only field that starts with the line's
// quantity, the numeric keypad appending to that text, and "Update". Minus stops at 1; "Update"
// hands a quantity above 0 to onSubmit and closes, and ignores anything else.
class UpdateQuantityDialogWidget : public QWidget {
    Q_OBJECT
public:
    UpdateQuantityDialogWidget(std::optional<QString> unit, double quantity, std::function<void(double)> onSubmit,
                               QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    // "2.0" for a whole quantity, "2.5" otherwise: the shortest form that reads back the same.
    static QString quantityText(double quantity);
    // The text as a number; none when it is no finite number.
    static std::optional<double> readQuantity(const QString& text);

    void decrease();
    void increase();
    void submit();

    QLineEdit* field() const { return field_; }
    NumericKeypad* keypad() const { return keypad_; }
    QAbstractButton* minusButton() const { return minus_; }
    QAbstractButton* plusButton() const { return plus_; }
    SubmitButton* updateButton() const { return update_; }

protected:
    // Digits, "." and backspace typed on the keyboard work as on the keypad; Enter updates.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(double)> onSubmit_;
    ModalSheet* sheet_ = nullptr;
    QLineEdit* field_;
    NumericKeypad* keypad_;
    QAbstractButton* minus_;
    QAbstractButton* plus_;
    SubmitButton* update_;
};

// The coloured square with a white icon of the dialog's minus and plus.
QAbstractButton* countButton(const QColor& color, bool plus, std::function<void()> onPressed, QWidget* parent);

// Opens the dialog for a line over the window of `from`; returns at once (null without a window).
ModalSheet* showUpdateQuantityDialog(QWidget* from, std::function<void(double)> onSubmit, std::optional<QString> unit,
                                     double quantity);

}  // namespace kelvora::app
