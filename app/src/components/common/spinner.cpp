/*
 * Draws a three-quarter arc and turns it with a timer that show and hide events start and stop, so
 * a hidden spinner asks for no timed repaints.
 */
#include "components/common/spinner.h"

#include <QPainter>
#include <QTimer>

#include "theme/theme.h"

namespace kelvora::app {

Spinner::Spinner(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)), color_(theme::kBrand), stroke_(stroke) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 6 degrees every 16 ms makes 60 steps, a full turn in about 0.96 s.
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void Spinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void Spinner::paintArc(QPainter& painter, const QRectF& square, const QColor& color, qreal stroke, int angle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the stroke so the line stays inside the square: 18 with stroke 2 gives a box
    // 16 wide.
    const QRectF arc = square.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt counts sixteenths of a degree counter-clockwise, so the minus sign turns the arc
    // clockwise.
    painter.drawArc(arc, -angle * 16, 270 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintArc(painter, rect(), color_, stroke_, angle_);
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }

void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

}  // namespace kelvora::app
