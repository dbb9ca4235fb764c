/*
 * Draws the cafeteria marks as line art on transparent pixmaps. The shapes are given in the
 * coordinates of a 24 × 24 square, and one painter scale brings them to the asked size, so the pen
 * width grows and shrinks with them. A round-ended pen in the caller's colour and an empty brush
 * are set before the switch; a case that wants a filled shape sets the brush itself. Nothing is
 * cached here, so each call draws anew.
 */
#include "screens/billing/cafeteria/cafeteria_marks.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kelvora::app {

QPixmap cafeteriaMark(CafeteriaMark mark, const QColor& color, int size) {
    // Twice the pixels with a device pixel ratio of 2 keep the mark sharp on dense screens while
    // it still measures size × size in a layout. For size 20 the pixmap has 40 × 40 pixels, the
    // scale is 20 / 24, and the pen of 2 comes out about 1.7 wide.
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);  // drawn on a 24 × 24 square
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mark) {
        case CafeteriaMark::Bag:
            p.drawRoundedRect(QRectF(4.5, 8, 15, 12.5), 2, 2);
            // Angles count in sixteenths of a degree, so this is the upper half of the ellipse. It
            // ends at y 7.5, just above the body's top at 8, where the pen's width closes the gap.
            p.drawArc(QRectF(8.5, 3.5, 7, 8), 0, 180 * 16);
            break;
        case CafeteriaMark::Scooter:
            p.drawEllipse(QPointF(6, 17), 2.8, 2.8);
            p.drawEllipse(QPointF(18.5, 17), 2.8, 2.8);
            p.drawPolyline(QPolygonF({QPointF(9, 17), QPointF(15.5, 17), QPointF(14, 8), QPointF(11, 8)}));
            p.drawLine(QPointF(14.5, 11), QPointF(18.5, 14.5));
            p.drawRect(QRectF(3, 9, 6, 4.5));
            break;
        case CafeteriaMark::Tune:
            for (int i = 0; i < 3; ++i) {
                const qreal y = 6 + i * 6;
                p.drawLine(QPointF(4, y), QPointF(20, y));
            }
            // Set after the lines, for the knobs that sit on them at the heights 6, 12 and 18.
            p.setBrush(color);
            p.drawEllipse(QPointF(15, 6), 2, 2);
            p.drawEllipse(QPointF(8, 12), 2, 2);
            p.drawEllipse(QPointF(13, 18), 2, 2);
            break;
        case CafeteriaMark::EditNote:
            p.drawLine(QPointF(4, 6), QPointF(15, 6));
            p.drawLine(QPointF(4, 11), QPointF(12, 11));
            p.drawLine(QPointF(4, 16), QPointF(9, 16));
            p.drawLine(QPointF(12, 20), QPointF(20, 12));
            p.drawLine(QPointF(12, 20), QPointF(12, 17.5));
            break;
        case CafeteriaMark::Split:
            p.drawLine(QPointF(12, 21), QPointF(12, 12));
            p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(5, 4)}));
            p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(19, 4)}));
            p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(5, 4), QPointF(9.5, 4)}));
            p.drawPolyline(QPolygonF({QPointF(14.5, 4), QPointF(19, 4), QPointF(19, 8.5)}));
            break;
        case CafeteriaMark::Sparkle: {
            QPainterPath star;
            star.moveTo(12, 2);
            // The control points lie close to the centre at 12, 12, which pulls the four sides
            // inwards and leaves sharp tips.
            star.quadTo(13, 11, 22, 12);
            star.quadTo(13, 13, 12, 22);
            star.quadTo(11, 13, 2, 12);
            star.quadTo(11, 11, 12, 2);
            p.setBrush(color);
            p.drawPath(star);
            break;
        }
        case CafeteriaMark::PersonAdd:
            p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
            // Only the upper half, from y 14 down to 20, as the shoulders.
            p.drawArc(QRectF(2.5, 14, 13, 12), 0, 180 * 16);
            p.drawLine(QPointF(19, 7), QPointF(19, 13));
            p.drawLine(QPointF(16, 10), QPointF(22, 10));
            break;
        case CafeteriaMark::Table:
            p.drawLine(QPointF(3, 8), QPointF(21, 8));
            p.drawLine(QPointF(6, 8), QPointF(6, 20));
            p.drawLine(QPointF(18, 8), QPointF(18, 20));
            p.drawLine(QPointF(6, 13), QPointF(18, 13));
            break;
        case CafeteriaMark::DeleteSweep:
            p.drawRoundedRect(QRectF(4, 9, 9, 11), 1.5, 1.5);
            p.drawLine(QPointF(3, 6.5), QPointF(14, 6.5));
            p.drawLine(QPointF(16, 9), QPointF(21, 9));
            p.drawLine(QPointF(16, 13.5), QPointF(20, 13.5));
            p.drawLine(QPointF(16, 18), QPointF(19, 18));
            break;
        case CafeteriaMark::Save:
            p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
            p.drawRect(QRectF(8, 4, 8, 5));
            p.drawEllipse(QPointF(12, 14.5), 2.5, 2.5);
            break;
        case CafeteriaMark::ArrowForward:
            p.drawLine(QPointF(4, 12), QPointF(20, 12));
            p.drawPolyline(QPolygonF({QPointF(13, 5), QPointF(20, 12), QPointF(13, 19)}));
            break;
        case CafeteriaMark::Cart:
            p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(5, 4), QPointF(8, 15), QPointF(19, 15), QPointF(21, 7), QPointF(6, 7)}));
            p.drawEllipse(QPointF(9, 19.5), 1.5, 1.5);
            p.drawEllipse(QPointF(18, 19.5), 1.5, 1.5);
            break;
        case CafeteriaMark::Check:
            p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
            break;
    }
    return pm;
}

// The icon holds this one pixmap, so ask for the size it is shown at: QIcon scales a pixmap down
// but not up.
QIcon cafeteriaIcon(CafeteriaMark mark, const QColor& color, int size) { return QIcon(cafeteriaMark(mark, color, size)); }

}  // namespace kelvora::app
