#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;

namespace kelvora::app {

// An on-screen keypad for the field it is bound to: 1 2 3 / 4 5 6 / 7 8 9 / "." 0 backspace in
// a white rounded box at most 370 wide. Digits append at the end, "." only when the text has
// none, backspace removes the last character; every key replaces the field's whole text (no
// selection; the cursor goes to the end). No length or decimals limit: the field's owner
// validates. A field that shows a value nobody typed (a quantity to change) can ask for its next
// key to start afresh: that digit or "." replaces the shown text, and backspace clears it.
class NumericKeypad : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 370;
    static constexpr int kSpacing = 8;

    explicit NumericKeypad(QLineEdit* field, QWidget* parent = nullptr);

    void setField(QLineEdit* field);
    QLineEdit* field() const { return field_; }

    // Presses a key by its label: "0".."9", "." or "backspace".
    void press(const QString& key);
    // The next key pressed replaces the field's text (see above); any key pressed ends it.
    void replaceOnNextKey() { replaceNext_ = true; }
    // A keyboard key as a keypad key: the digits, "." and backspace; false for any other key. The
    // bound field's own key presses go through here, so typing works as pressing.
    bool typeKey(const QKeyEvent& event);
    QAbstractButton* key(const QString& key) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutKeys();
    QPointer<QLineEdit> field_;
    QList<QAbstractButton*> keys_;
    bool replaceNext_ = false;
};

}  // namespace kelvora::app
