#include "components/common/line_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kelvora::app {

namespace {

// Every icon is drawn on a 24 x 24 grid and scaled to the asked size.
void draw(QPainter& p, LineIcon icon, const QColor& color) {
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case LineIcon::TableChart:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 9), QPointF(21, 9));
        p.drawLine(QPointF(9, 9), QPointF(9, 20));
        p.drawLine(QPointF(15, 9), QPointF(15, 20));
        break;
    case LineIcon::Restaurant:
        p.drawLine(QPointF(3, 9), QPointF(21, 9));
        p.drawLine(QPointF(6, 9), QPointF(6, 20));
        p.drawLine(QPointF(18, 9), QPointF(18, 20));
        p.drawLine(QPointF(4, 5), QPointF(20, 5));
        break;
    case LineIcon::Checklist:
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(5, 9), QPointF(9, 5)}));
        p.drawPolyline(QPolygonF({QPointF(3, 16), QPointF(5, 18), QPointF(9, 14)}));
        p.drawLine(QPointF(12, 7), QPointF(21, 7));
        p.drawLine(QPointF(12, 16), QPointF(21, 16));
        break;
    case LineIcon::Category: {
        QPainterPath tri;
        tri.moveTo(12, 3);
        tri.lineTo(17, 10.5);
        tri.lineTo(7, 10.5);
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawEllipse(QPointF(7.5, 17), 3.5, 3.5);
        p.drawRect(QRectF(13.5, 13.5, 7, 7));
        break;
    }
    case LineIcon::People:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        p.drawArc(QRectF(3, 13, 12, 12), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 8.5), 2.6, 2.6);
        p.drawArc(QRectF(13, 14, 9, 9), 0, 180 * 16);
        break;
    case LineIcon::Wallet:
        p.drawRoundedRect(QRectF(3, 6, 18, 14), 3, 3);
        p.drawLine(QPointF(5, 6), QPointF(16, 3));
        p.drawRoundedRect(QRectF(14, 11, 7, 5), 1.5, 1.5);
        break;
    case LineIcon::BarChart:
        p.drawLine(QPointF(6, 20), QPointF(6, 11));
        p.drawLine(QPointF(12, 20), QPointF(12, 5));
        p.drawLine(QPointF(18, 20), QPointF(18, 14));
        break;
    case LineIcon::Apps:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) p.drawRoundedRect(QRectF(3.5 + c * 6.5, 3.5 + r * 6.5, 4, 4), 1, 1);
        break;
    case LineIcon::Settings: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (int i = 0; i < 8; ++i) {
            const qreal a = qDegreesToRadians(45.0 * i);
            p.drawLine(QPointF(12 + 6 * qCos(a), 12 + 6 * qSin(a)), QPointF(12 + 9 * qCos(a), 12 + 9 * qSin(a)));
        }
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    }
    case LineIcon::Sync:
    case LineIcon::Refresh:
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({QPointF(15, 3.5), QPointF(19, 5.5), QPointF(17, 9.5)}));
        p.drawPolyline(QPolygonF({QPointF(9, 20.5), QPointF(5, 18.5), QPointF(7, 14.5)}));
        break;
    case LineIcon::CloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(7, 19);
        cloud.arcTo(QRectF(2, 11, 8, 8), 270, -180);
        cloud.arcTo(QRectF(6, 5, 11, 11), 160, -150);
        cloud.arcTo(QRectF(14, 11, 8, 8), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawLine(QPointF(12, 17), QPointF(12, 11));
        p.drawPolyline(QPolygonF({QPointF(9.5, 13.5), QPointF(12, 11), QPointF(14.5, 13.5)}));
        break;
    }
    case LineIcon::Logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case LineIcon::Lock:
    case LineIcon::LockOpen:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        if (icon == LineIcon::Lock)
            p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        else
            p.drawArc(QRectF(8, 4, 8, 12), 30 * 16, 150 * 16);
        if (icon == LineIcon::Lock) {
            p.drawLine(QPointF(8, 10), QPointF(8, 11));
            p.drawLine(QPointF(16, 10), QPointF(16, 11));
        } else {
            p.drawLine(QPointF(8, 10), QPointF(8, 11));
        }
        p.drawLine(QPointF(12, 15), QPointF(12, 17));
        break;
    case LineIcon::Badge: {
        QPainterPath shield;
        shield.moveTo(12, 3);
        shield.lineTo(19, 6);
        shield.lineTo(19, 11);
        shield.cubicTo(19, 16, 15.5, 19.5, 12, 21);
        shield.cubicTo(8.5, 19.5, 5, 16, 5, 11);
        shield.lineTo(5, 6);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(11, 14), QPointF(15, 10)}));
        break;
    }
    case LineIcon::ArrowDown:
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        break;
    case LineIcon::Plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcon::Minus:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcon::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case LineIcon::CheckCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9.5)}));
        break;
    case LineIcon::Print:
        p.drawRect(QRectF(7, 3, 10, 5));
        p.drawRoundedRect(QRectF(3, 8, 18, 9), 2, 2);
        p.drawRect(QRectF(7, 14, 10, 7));
        break;
    case LineIcon::Play: {
        QPainterPath tri;
        tri.moveTo(8, 5);
        tri.lineTo(19, 12);
        tri.lineTo(8, 19);
        tri.closeSubpath();
        p.setBrush(color);
        p.drawPath(tri);
        break;
    }
    case LineIcon::Bag:
        p.drawRoundedRect(QRectF(4.5, 8, 15, 12.5), 2, 2);
        p.drawArc(QRectF(8.5, 3.5, 7, 8), 0, 180 * 16);
        break;
    case LineIcon::Scooter:
        p.drawEllipse(QPointF(6, 17), 2.8, 2.8);
        p.drawEllipse(QPointF(18.5, 17), 2.8, 2.8);
        p.drawPolyline(QPolygonF({QPointF(9, 17), QPointF(15.5, 17), QPointF(14, 8), QPointF(11, 8)}));
        p.drawLine(QPointF(14.5, 11), QPointF(18.5, 14.5));
        p.drawRect(QRectF(3, 9, 6, 4.5));
        break;
    case LineIcon::Tune:
        for (int i = 0; i < 3; ++i) {
            const qreal y = 6 + i * 6;
            p.drawLine(QPointF(4, y), QPointF(20, y));
        }
        p.setBrush(color);
        p.drawEllipse(QPointF(15, 6), 2, 2);
        p.drawEllipse(QPointF(8, 12), 2, 2);
        p.drawEllipse(QPointF(13, 18), 2, 2);
        break;
    case LineIcon::EditNote:
        p.drawLine(QPointF(4, 6), QPointF(15, 6));
        p.drawLine(QPointF(4, 11), QPointF(12, 11));
        p.drawLine(QPointF(4, 16), QPointF(9, 16));
        p.drawLine(QPointF(12, 20), QPointF(20, 12));
        p.drawLine(QPointF(12, 20), QPointF(12, 17.5));
        break;
    case LineIcon::Split:
        p.drawLine(QPointF(12, 21), QPointF(12, 12));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(5, 4)}));
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(19, 4)}));
        p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(5, 4), QPointF(9.5, 4)}));
        p.drawPolyline(QPolygonF({QPointF(14.5, 4), QPointF(19, 4), QPointF(19, 8.5)}));
        break;
    case LineIcon::Sparkle: {
        QPainterPath star;
        star.moveTo(12, 2);
        star.quadTo(13, 11, 22, 12);
        star.quadTo(13, 13, 12, 22);
        star.quadTo(11, 13, 2, 12);
        star.quadTo(11, 11, 12, 2);
        p.setBrush(color);
        p.drawPath(star);
        break;
    }
    case LineIcon::PersonAdd:
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        p.drawArc(QRectF(2.5, 14, 13, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 7), QPointF(19, 13));
        p.drawLine(QPointF(16, 10), QPointF(22, 10));
        break;
    case LineIcon::Table:
        p.drawLine(QPointF(3, 8), QPointF(21, 8));
        p.drawLine(QPointF(6, 8), QPointF(6, 20));
        p.drawLine(QPointF(18, 8), QPointF(18, 20));
        p.drawLine(QPointF(6, 13), QPointF(18, 13));
        break;
    case LineIcon::DeleteSweep:
        p.drawRoundedRect(QRectF(4, 9, 9, 11), 1.5, 1.5);
        p.drawLine(QPointF(3, 6.5), QPointF(14, 6.5));
        p.drawLine(QPointF(16, 9), QPointF(21, 9));
        p.drawLine(QPointF(16, 13.5), QPointF(20, 13.5));
        p.drawLine(QPointF(16, 18), QPointF(19, 18));
        break;
    case LineIcon::Save:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.drawRect(QRectF(8, 4, 8, 5));
        p.drawEllipse(QPointF(12, 14.5), 2.5, 2.5);
        break;
    case LineIcon::ArrowForward:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(13, 5), QPointF(20, 12), QPointF(13, 19)}));
        break;
    case LineIcon::Cart:
        p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(5, 4), QPointF(8, 15), QPointF(19, 15), QPointF(21, 7), QPointF(6, 7)}));
        p.drawEllipse(QPointF(9, 19.5), 1.5, 1.5);
        p.drawEllipse(QPointF(18, 19.5), 1.5, 1.5);
        break;
    case LineIcon::Check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
        break;
    case LineIcon::Percent:
        p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
        p.drawEllipse(QPointF(7.5, 7.5), 2.5, 2.5);
        p.drawEllipse(QPointF(16.5, 16.5), 2.5, 2.5);
        break;
    case LineIcon::MenuBook: {
        // An open book: two pages meeting at the spine.
        QPainterPath left;
        left.moveTo(12, 7);
        left.cubicTo(9.5, 5, 6, 4.5, 3, 5);
        left.lineTo(3, 18);
        left.cubicTo(6, 17.5, 9.5, 18, 12, 20);
        QPainterPath right;
        right.moveTo(12, 7);
        right.cubicTo(14.5, 5, 18, 4.5, 21, 5);
        right.lineTo(21, 18);
        right.cubicTo(18, 17.5, 14.5, 18, 12, 20);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(12, 7), QPointF(12, 20));
        break;
    }
    case LineIcon::FileUpload: {
        QPainterPath sheet;
        sheet.moveTo(14, 3);
        sheet.lineTo(6, 3);
        sheet.quadTo(5, 3, 5, 4);
        sheet.lineTo(5, 20);
        sheet.quadTo(5, 21, 6, 21);
        sheet.lineTo(18, 21);
        sheet.quadTo(19, 21, 19, 20);
        sheet.lineTo(19, 8);
        sheet.closeSubpath();
        p.drawPath(sheet);
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        p.drawLine(QPointF(12, 18), QPointF(12, 11));
        p.drawPolyline(QPolygonF({QPointF(9, 14), QPointF(12, 11), QPointF(15, 14)}));
        break;
    }
    case LineIcon::BarcodeReader:
        // Corner marks of the scan window around the bars.
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(3, 4), QPointF(7, 4)}));
        p.drawPolyline(QPolygonF({QPointF(17, 4), QPointF(21, 4), QPointF(21, 8)}));
        p.drawPolyline(QPolygonF({QPointF(21, 16), QPointF(21, 20), QPointF(17, 20)}));
        p.drawPolyline(QPolygonF({QPointF(7, 20), QPointF(3, 20), QPointF(3, 16)}));
        for (qreal x : {7.0, 10.0, 13.5, 17.0}) p.drawLine(QPointF(x, 8), QPointF(x, 16));
        break;
    case LineIcon::Kitchen:
        // A cooker: the hob line, two knobs and the oven door.
        p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
        p.drawLine(QPointF(4, 8), QPointF(20, 8));
        p.drawEllipse(QPointF(8, 5.5), 0.8, 0.8);
        p.drawEllipse(QPointF(12, 5.5), 0.8, 0.8);
        p.drawRoundedRect(QRectF(7, 11, 10, 7), 1.5, 1.5);
        break;
    case LineIcon::Receipt:
        // A till slip with a torn lower edge and three lines of text.
        p.drawPolyline(QPolygonF({QPointF(5, 21), QPointF(5, 3), QPointF(19, 3), QPointF(19, 21), QPointF(16.5, 19),
                                  QPointF(14, 21), QPointF(12, 19), QPointF(10, 21), QPointF(7.5, 19), QPointF(5, 21)}));
        p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(12.5, 16));
        break;
    case LineIcon::Inventory:
        // A carton seen from the front: its lid, its body and a label slot.
        p.drawRoundedRect(QRectF(3, 4, 18, 5), 1.5, 1.5);
        p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(5, 20), QPointF(19, 20), QPointF(19, 9)}));
        p.drawLine(QPointF(10, 13), QPointF(14, 13));
        break;
    case LineIcon::Image:
    case LineIcon::ImageOff:
        // A frame holding a sun over two hills; struck through when the picture cannot be shown.
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
        p.drawEllipse(QPointF(9, 9.5), 1.8, 1.8);
        p.drawPolyline(QPolygonF({QPointF(4, 18), QPointF(9.5, 13), QPointF(13, 16), QPointF(16, 13), QPointF(20, 17)}));
        if (icon == LineIcon::ImageOff) p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    }
}

}  // namespace

QPixmap lineIconPixmap(LineIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p, icon, color);
    return pixmap;
}

QIcon lineIcon(LineIcon icon, const QColor& color, int size) { return QIcon(lineIconPixmap(icon, color, size)); }

}  // namespace kelvora::app
