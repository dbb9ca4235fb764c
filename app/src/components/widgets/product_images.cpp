#include "components/widgets/product_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "components/common/spinner.h"
#include "components/widgets/remote_image.h"
#include "theme/theme.h"

namespace kelvora::app {

ProductImages::ProductImages(RemoteImageCache* cache, QObject* parent)
    : QObject(parent), cache_(cache), tick_(new QTimer(this)) {
    tick_->setInterval(50);
    connect(tick_, &QTimer::timeout, this, &ProductImages::spinnerTick);
    clock_.start();
}

std::optional<QImage> ProductImages::image(const QString& address) {
    if (const auto it = loaded_.constFind(address); it != loaded_.constEnd()) return *it;
    if (!cache_ || !RemoteImageCache::loadableUrl(address)) return std::nullopt;
    if (asked_.contains(address)) return std::nullopt;
    asked_.insert(address);
    ++pending_;
    if (!tick_->isActive()) tick_->start();
    QPointer<ProductImages> self(this);
    [](QPointer<ProductImages> self, QPointer<RemoteImageCache> cache, QString address) -> QCoro::Task<void> {
        std::optional<QImage> img;
        try {
            if (cache) img = co_await cache->load(address);
        } catch (const std::exception&) {
            img.reset();
        }
        if (!self) co_return;
        if (img && !img->isNull()) self->loaded_.insert(address, *img);
        else self->failed_.insert(address);
        self->settled();
    }(self, cache_, address);
    return std::nullopt;
}

void ProductImages::settled() {
    if (--pending_ <= 0) {
        pending_ = 0;
        tick_->stop();
    }
    // A failure is announced too: its cell swaps the spinner for the fallback.
    emit imageReady();
}

ProductImages::State ProductImages::state(const QString& address) const {
    if (loaded_.contains(address)) return State::ready;
    if (failed_.contains(address)) return State::failed;
    if (asked_.contains(address)) return State::loading;
    return State::none;
}

void ProductImages::drawCropped(QPainter* p, const QRectF& box, const QImage& image, qreal cornerRadius) {
    if (image.isNull() || box.isEmpty()) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, cornerRadius, cornerRadius);
        p->setClipPath(clip, Qt::IntersectClip);
    } else {
        p->setClipRect(box, Qt::IntersectClip);
    }
    // The part of the picture with the box's proportions, centred.
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    const QRectF source((image.width() - part.width()) / 2, (image.height() - part.height()) / 2, part.width(), part.height());
    p->drawImage(box, image, source);
    p->restore();
}

void ProductImages::drawSpinner(QPainter* p, const QRectF& box, const QColor& color) const {
    const qreal side = std::min<qreal>(18, std::min(box.width(), box.height()) * 0.5);
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    Spinner::paintArc(*p, square, color, 2, static_cast<int>((clock_.elapsed() * 360 / 1000) % 360));
}

ProductImages::State ProductImages::paintPicture(ProductImages* images, QPainter* p, const QRectF& box, const QString& address,
                                                qreal cornerRadius, const QColor& ground) {
    const bool asked = images && !address.trimmed().isEmpty();
    if (asked) {
        if (const std::optional<QImage> picture = images->image(address)) {
            drawCropped(p, box, *picture, cornerRadius);
            return State::ready;
        }
    }
    QPainterPath clip;
    clip.addRoundedRect(box, cornerRadius, cornerRadius);
    p->fillPath(clip, ground);
    State state = asked ? images->state(address) : State::none;
    if (asked && state == State::none) state = State::failed;  // an address that cannot be loaded
    if (state == State::loading) images->drawSpinner(p, box, theme::kBrand);
    return state;
}

}  // namespace kelvora::app
