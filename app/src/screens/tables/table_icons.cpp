/*
 * Draws the floor's icons as vector shapes, so one set of coordinates serves any size and colour.
 * paintFloorIcon does the drawing on whatever painter it gets; floorPixmap runs it on a
 * transparent pixmap, and floorIcon wraps that pixmap for buttons.
 */
#include "screens/tables/table_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace kelvora::app::tables {

void paintFloorIcon(QPainter& p, FloorIcon icon, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // From here on (0, 0) is the box's corner and 24 units span its shorter side, so a box of 12
    // halves all lengths, including the pen's width of 2. In a box that isn't square the icon
    // stays at the top left. The restore at the end gives the caller back its own transform, pen
    // and brush.
    p.translate(box.topLeft());
    const qreal s = std::min(box.width(), box.height());
    p.scale(s / 24.0, s / 24.0);  // drawn on a 24-unit grid
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
        case FloorIcon::Pencil: {
            QPainterPath body;
            body.moveTo(4, 20);
            body.lineTo(5, 15.5);
            body.lineTo(16, 4.5);
            body.lineTo(19.5, 8);
            body.lineTo(8.5, 19);
            body.closeSubpath();
            p.drawPath(body);
            p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
            break;
        }
        case FloorIcon::Tick:
            p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
            break;
        case FloorIcon::Plus:
            p.drawLine(QPointF(12, 5), QPointF(12, 19));
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case FloorIcon::Chair:
            // The chair is filled, not outlined. Its parts touch at most and don't overlap, so a
            // translucent colour, as TableCard passes, comes out even.
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(6, 3, 12, 8), 2.5, 2.5);   // back
            p.drawRoundedRect(QRectF(5, 12, 14, 4), 1.5, 1.5);  // seat
            p.drawRect(QRectF(6.5, 16, 2, 6));
            p.drawRect(QRectF(15.5, 16, 2, 6));
            break;
        case FloorIcon::Restaurant:
            // A fork and a knife.
            p.drawLine(QPointF(7, 3), QPointF(7, 21));
            p.drawLine(QPointF(4.5, 3), QPointF(4.5, 8));
            p.drawLine(QPointF(9.5, 3), QPointF(9.5, 8));
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock.
            // Starting at 180 and sweeping 180 draws the lower half of the circle, whose ends at y
            // = 8 meet the two outer tines.
            p.drawArc(QRectF(4.5, 5.5, 5, 5), 180 * 16, 180 * 16);
            {
                QPainterPath knife;
                knife.moveTo(17, 21);
                knife.lineTo(17, 3);
                knife.cubicTo(20, 5, 20, 11, 17, 13);
                p.drawPath(knife);
            }
            break;
        case FloorIcon::Receipt: {
            QPainterPath paper;
            paper.moveTo(5, 3);
            paper.lineTo(19, 3);
            paper.lineTo(19, 21);
            paper.lineTo(16.5, 19.5);
            paper.lineTo(14, 21);
            paper.lineTo(12, 19.5);
            paper.lineTo(10, 21);
            paper.lineTo(7.5, 19.5);
            paper.lineTo(5, 21);
            paper.closeSubpath();
            p.drawPath(paper);
            p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
            p.drawLine(QPointF(8.5, 16), QPointF(12.5, 16));
            break;
        }
        case FloorIcon::Person:
            p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
            // Starting at 0 gives the upper half instead: shoulders from (19.5, 20) over (12, 14)
            // to (4.5, 20).
            p.drawArc(QRectF(4.5, 14, 15, 12), 0, 180 * 16);
            break;
        case FloorIcon::Close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case FloorIcon::Open:
            p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
            p.drawLine(QPointF(20, 4), QPointF(11, 13));
            p.drawPolyline(QPolygonF({QPointF(17, 14), QPointF(17, 20), QPointF(4, 20), QPointF(4, 7), QPointF(10, 7)}));
            break;
    }
    p.restore();
}

QPixmap floorPixmap(FloorIcon icon, const QColor& color, int size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a ratio of 2, size 20 makes a pixmap of 40 by 40 device pixels. Setting the ratio before
    // the painter opens lets the drawing below keep to logical units, 0 to 20.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it has to be cleared before the lines go on.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintFloorIcon(p, icon, QRectF(0, 0, size, size), color);
    return pixmap;
}

QIcon floorIcon(FloorIcon icon, const QColor& color, int size) { return QIcon(floorPixmap(icon, color, size)); }

}  // namespace kelvora::app::tables
