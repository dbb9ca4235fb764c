#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <optional>

class QPainter;
class QTimer;

namespace kelvora::app {

class RemoteImageCache;

// Pictures of the cards, rails and chips that item delegates paint: each address is asked of the
// app's picture cache once, only when its cell is first painted; the views repaint on
// imageReady (and on spinnerTick while a picture is on its way). Addresses that are not http(s)
// are never read.
class ProductImages : public QObject {
    Q_OBJECT
public:
    enum class State { none, loading, ready, failed };

    explicit ProductImages(RemoteImageCache* cache, QObject* parent = nullptr);
    // The picture when loaded; none while loading, after a failure or for an unloadable address.
    // The first call for an address starts its load.
    std::optional<QImage> image(const QString& address);
    // Where an address stands; `none` for one never asked for or not loadable.
    State state(const QString& address) const;
    int requested() const { return static_cast<int>(asked_.size()); }
    bool failed(const QString& address) const { return failed_.contains(address); }

    // Paints the picture over the box, cropped to fill it and clipped to the corner radius.
    static void drawCropped(QPainter* painter, const QRectF& box, const QImage& image, qreal cornerRadius = 0);
    // Paints a small turning arc in the middle of the box.
    void drawSpinner(QPainter* painter, const QRectF& box, const QColor& color) const;
    // A card's picture box: the address's picture cropped into it (`ready`), else the box's
    // ground with a spinner while the picture comes (`loading`), else only the ground, for the
    // caller's own mark: `none` without an address or without `images`, `failed` when the
    // address cannot be loaded or its load failed.
    static State paintPicture(ProductImages* images, QPainter* painter, const QRectF& box, const QString& address,
                              qreal cornerRadius, const QColor& ground);

signals:
    void imageReady();
    void spinnerTick();

private:
    void settled();

    QPointer<RemoteImageCache> cache_;
    QHash<QString, QImage> loaded_;
    QSet<QString> asked_;
    QSet<QString> failed_;
    int pending_ = 0;
    QTimer* tick_;
    QElapsedTimer clock_;
};

}  // namespace kelvora::app
