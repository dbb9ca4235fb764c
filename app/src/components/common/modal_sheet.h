#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace kelvora::app {

// A modal card over a dimming barrier that covers a window: the card sits centred (or fills the
// window less an inset), a click on the barrier or Escape closes it unless the owner holds it
// open, and it closes with a result text that its `closed` signal carries ("" for a plain close).
// It lives as a child of the window, so it is part of every grab of the window; the newest sheet
// lies on top.
class ModalSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double barrierOpacity = 0.5;
        int cornerRadius = 12;
        // Set: the card is the window less this inset on every side, at most its maximum size.
        int inset = -1;
    };

    ModalSheet(QWidget* window, QWidget* content, Options options);

    QWidget* card() const { return card_; }
    // False while the owner wants the sheet kept open (the barrier and Escape then do nothing).
    void setDismissible(std::function<bool()> dismissible) { dismissible_ = std::move(dismissible); }
    bool isClosing() const { return closing_; }

    // Closes with the result (once); the sheet deletes itself afterwards.
    void close(const QString& result = {});
    // A barrier tap or Escape: closes with "" when the owner allows it.
    void dismissByUser();

signals:
    void closed(const QString& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QPointer<QWidget> window_;
    QWidget* card_;
    Options options_;
    std::function<bool()> dismissible_;
    bool closing_ = false;
};

// Shows the content as a modal sheet on the window of `from` (the app's window when null) and
// returns at once; null when there is no window.
ModalSheet* showModalSheet(QWidget* content, QWidget* from, ModalSheet::Options options = {});

}  // namespace kelvora::app
