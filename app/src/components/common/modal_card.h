#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

// A modal dialog inside the app's window: a dimming barrier over the whole window and a white
// card (at most the given width, at most the window's height less 48, its content scrolling
// when taller) centred on it. The barrier takes every click meant for what lies below; with
// `dismissible` a click on it, or Escape, closes the dialog without a result (Rejected).
// Dialogs shown on a dialog stack above it. Finishing hides the dialog; the caller (or
// openAndWait) deletes it.
class ModalCard : public QWidget {
    Q_OBJECT
  public:
    enum Result { Rejected = 0, Accepted = 1 };
    static constexpr int kWindowMargin = 24;

    ModalCard(QWidget* anyWidgetOfWindow, int maxWidth, bool dismissible);

    // Where subclasses put their content (24 around it).
    QVBoxLayout* content() const { return content_; }
    QWidget* card() const { return card_; }
    bool isDismissible() const { return dismissible_; }
    bool isFinished() const { return finished_; }
    int result() const { return result_; }

    void present();  // shows it over the window, above everything there
    // The field that has the keyboard when the dialog shows (its text selected); none: the card.
    void setInitialFocus(QWidget* field) { initialFocus_ = field; }
    void done(int result);
    void accept() { done(Accepted); }
    void reject() { done(Rejected); }

  signals:
    void finished(int result);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void place();

    QPointer<QWidget> window_;
    QPointer<QWidget> initialFocus_;
    QWidget* card_;
    QWidget* scrollBody_;
    QVBoxLayout* content_;
    int maxWidth_;
    bool dismissible_;
    bool finished_ = false;
    int result_ = Rejected;
};

// Presents the dialog and waits until it has finished: its result, or Rejected when it is
// destroyed first (its window went away). Deletes the dialog afterwards.
QCoro::Task<int> openAndWait(ModalCard* dialog);

// The text button of the dialogs ("Cancel", "Later", "Done").
QPushButton* textButton(const QString& label, QWidget* parent = nullptr);

}  // namespace kelvora::app
