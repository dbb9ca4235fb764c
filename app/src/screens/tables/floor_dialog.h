#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace kelvora::app {

class GlossyButton;

// The floor's failure and success colours.
inline const QColor kFloorFailure{0xD3, 0x2F, 0x2F};
inline const QColor kFloorSuccess{0x38, 0x8E, 0x3C};

// The text of a failure for a snack: the message of the app's own errors, else the error's text.
QString floorErrorText(std::exception_ptr error);
// Snacks on the window of the screen a dialog belongs to.
void floorSnack(QWidget* screen, const QString& message, bool failure);

// A card-like dialog of the floor: a title, its content and a row of buttons at the bottom,
// opened window-modal without waiting (open()).
class FloorDialog : public QDialog {
    Q_OBJECT
  public:
    FloorDialog(const QString& title, bool brandTitle, int width, QWidget* screen);

    QLabel* titleLabel() const { return title_; }
    QVBoxLayout* body() const { return body_; }
    // Appends a button to the bottom row; a button whose label is already there is not added.
    GlossyButton* addButton(const QString& label, const QColor& background, std::function<void()> action,
                            bool outline = false);
    GlossyButton* button(const QString& label) const;
    // The screen whose window the snacks of the dialog go to.
    QWidget* screen() const { return screen_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    QLineEdit* addField(const QString& label, const QString& text, bool numeric = false);

  private:
    QWidget* screen_;
    QLabel* title_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
};

}  // namespace kelvora::app
