// Draws the app's top logo (a rounded brand-green tile with a white K and the word mark's bar)
// as a PNG at build time: top_logo_image <output.png>.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QImage image(600, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor brand(0x0D, 0x66, 0x46);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(0, 0, 200, 200), 40, 40);
        p.fillPath(tile, brand);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(55, 40, 26, 120));
        QPolygonF upper{{81, 100}, {130, 40}, {160, 40}, {100, 112}};
        QPolygonF lower{{92, 104}, {160, 160}, {128, 160}, {81, 120}};
        p.drawPolygon(upper);
        p.drawPolygon(lower);
        p.setBrush(brand);
        p.drawRoundedRect(QRectF(230, 60, 340, 34), 17, 17);
        p.drawRoundedRect(QRectF(230, 112, 230, 28), 14, 14);
    }
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
