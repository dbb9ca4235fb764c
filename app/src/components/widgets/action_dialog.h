#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;

namespace kelvora::app {

class GlossyButton;

// The delivery confirmation: a card 400 wide over a dimming barrier on a window, titled
// "Confirm Delivery", with the given content, "Cancel" (closes) and "Confirm" (runs the
// action, which closes the dialog when it is done). A click outside the card or Escape closes it.
class ActionDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;

    ActionDialog(QWidget* window, QWidget* content, std::function<void(ActionDialog*)> confirm);

    QWidget* card() const { return card_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    GlossyButton* confirmButton() const { return confirm_; }
    void dismiss();

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QPointer<QWidget> window_;
    QWidget* card_;
    QAbstractButton* cancel_;
    GlossyButton* confirm_;
    bool closing_ = false;
};

// Shows the dialog on the window of `from` (the app's window when null) without waiting.
ActionDialog* showActionDialog(QWidget* content, std::function<void(ActionDialog*)> confirm, QWidget* from = nullptr);

}  // namespace kelvora::app
