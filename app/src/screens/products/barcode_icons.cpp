/*
 * Paints the icons in code, so they need no image files. The bar, magnifier, error, info and tick
 * shapes each pass a painting function to one shared helper, which supplies a blank canvas and
 * wraps the result as an icon. The printer comes from the shared line icons instead.
 */
#include "screens/products/barcode_icons.h"

#include <QPainter>
#include <QPixmap>
#include <functional>

#include "components/common/line_icons.h"

namespace kelvora::app {

namespace {

// Coordinates in the callers are pixels of this 48 x 48 canvas. The painter is ended before the
// pixmap is handed to QIcon, since a pixmap must not be copied while it is still being painted on.
QIcon drawn(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return QIcon(pixmap);
}

}  // namespace

QIcon barcodeIcon(const QColor& color) {
    return drawn([color](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Even positions are bars and odd ones gaps, in units of 2 pixels. From x = 6 the last bar
        // ends at 42, which leaves 6 pixels on both sides.
        const int widths[] = {3, 1, 2, 1, 4, 1, 2, 3, 1, 2};
        int x = 6;
        for (int i = 0; i < 10; ++i) {
            if (i % 2 == 0) p.drawRect(x, 10, widths[i] * 2, 28);
            x += widths[i] * 2;
        }
    });
}

QIcon searchIcon(const QColor& color) {
    return drawn([color](QPainter& p) {
        p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(10, 10, 20, 20);
        p.drawLine(28, 28, 38, 38);
    });
}

QIcon toastErrorIcon() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(Qt::white, 4));
        p.drawEllipse(6, 6, 36, 36);
        p.drawLine(24, 14, 24, 27);
        p.drawPoint(24, 34);
    });
}

QIcon toastInfoIcon() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(Qt::white, 4));
        p.drawEllipse(6, 6, 36, 36);
        p.drawPoint(24, 15);
        p.drawLine(24, 21, 24, 34);
    });
}

QIcon toastDownloadDoneIcon() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygon{{12, 22}, {21, 31}, {37, 13}});
        p.drawLine(10, 40, 38, 40);
    });
}

QIcon toastPrinterIcon() { return lineIcon(LineIcon::Print, Qt::white, 24); }

}  // namespace kelvora::app
