#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QPropertyAnimation;
class QLabel;

namespace kelvora::app {

// A form or detail view in a white panel that slides in from the right edge of a window, over a
// dimming barrier; a click on the barrier, Escape or the close button closes it.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 220;

    // Opens on the top-level window of `window`; the panel takes the content.
    static SidePanel* open(QWidget* window, QWidget* content, const QString& title, int width);
    // The panel holding a widget, or null.
    static SidePanel* of(QWidget* inside);

    QString title() const;
    QWidget* content() const { return content_; }
    QWidget* panel() const { return panel_; }
    bool isClosing() const { return closing_; }

    // Closes with a result (none for the close button, the barrier and Escape).
    void closeWith(const QVariant& result = {});

signals:
    void closed(const QVariant& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SidePanel(QWidget* window, QWidget* content, const QString& title, int width);
    void place();

    QPointer<QWidget> window_;
    QWidget* panel_;
    QWidget* content_;
    QLabel* title_;
    int width_;
    QPropertyAnimation* slide_;
    bool closing_ = false;
};

// Opens the panel and completes when it closes, with the value it was closed with.
QCoro::Task<QVariant> showSidebar(QWidget* window, QWidget* content, const QString& title, int width);

}  // namespace kelvora::app
