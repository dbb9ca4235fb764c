#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace kelvora::app {

// A small turning arc that shows work in progress; it turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 18, qreal stroke = 2, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }

    // Paints the arc into a square (for owners that draw it themselves).
    static void paintArc(QPainter& painter, const QRectF& square, const QColor& color, qreal stroke, int angle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    QColor color_;
    qreal stroke_;
    int angle_ = 0;
};

}  // namespace kelvora::app
