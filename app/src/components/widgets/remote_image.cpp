#include "components/widgets/remote_image.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QPointer>
#include <QVBoxLayout>

#include "components/common/spinner.h"
#include "core/net/reply_wait.h"

namespace kelvora::app {

namespace {

constexpr int kMemoryEntries = 128;
constexpr int kMaxDimension = 8192;

bool loadableScheme(const QUrl& url) {
    return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

std::optional<QImage> decode(QIODevice* device) {
    QImageReader reader(device);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxDimension || size.height() > kMaxDimension)) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace

RemoteImageCache::RemoteImageCache(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), network_(new QNetworkAccessManager(this)) {
    QDir().mkpath(directory_);
    // Redirects are followed only to http and https addresses (checked per hop below).
    network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

std::optional<QUrl> RemoteImageCache::loadableUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !loadableScheme(url)) return std::nullopt;
    return url;
}

QString RemoteImageCache::cacheFile(const QUrl& url) const {
    const QByteArray key = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return directory_ + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".img");
}

std::optional<QImage> RemoteImageCache::readDisk(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return std::nullopt;
    return decode(&file);
}

QCoro::Task<std::optional<QImage>> RemoteImageCache::load(QString address) {
    const auto url = loadableUrl(address);
    if (!url) co_return std::nullopt;
    const QString path = cacheFile(*url);
    if (auto it = memory_.constFind(path); it != memory_.constEnd()) co_return *it;
    if (auto disk = readDisk(path)) {
        if (memory_.size() >= kMemoryEntries) memory_.clear();
        memory_.insert(path, *disk);
        co_return disk;
    }

    QNetworkRequest request(*url);
    request.setTransferTimeout(kTimeoutMs);
    ++requests_;
    // Deleted later: the coroutine resumes inside the reply's own finished signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network_->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    connect(raw, &QNetworkReply::redirected, raw, [raw](const QUrl& target) {
        if (loadableScheme(target)) emit raw->redirectAllowed();
        else raw->abort();
    });
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > kMaxBytes || total > kMaxBytes) raw->abort();
    });
    // A hard limit (the transfer timeout only notices silence). A reply that goes with the
    // cache still ends the wait; nothing of the cache is touched then.
    QPointer<QNetworkReply> guard(raw);
    auto waiting = waitForReply(guard, std::chrono::milliseconds(kTimeoutMs * 2));
    co_await std::move(waiting);
    if (!guard) {
        reply.release();
        co_return std::nullopt;
    }
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        qDebug().noquote() << "Image download failed:" << url->toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << raw->errorString();
        co_return std::nullopt;
    }
    QByteArray bytes = raw->readAll();
    if (bytes.size() > kMaxBytes) co_return std::nullopt;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    auto image = decode(&buffer);
    if (!image) co_return std::nullopt;
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) out.commit();
    if (memory_.size() >= kMemoryEntries) memory_.clear();
    memory_.insert(path, *image);
    co_return image;
}

CachedRemoteImage::CachedRemoteImage(RemoteImageCache* cache, const QString& address, Fit fit, QWidget* fallback,
                                     std::optional<qreal> cornerRadius, std::optional<QSize> size, QWidget* parent)
    : QWidget(parent), cache_(cache), fit_(fit), fallback_(fallback), radius_(cornerRadius), spinner_(new Spinner(20, 2, this)) {
    if (size) setFixedSize(*size);
    if (fallback_) {
        fallback_->setParent(this);
        fallback_->hide();
    }
    spinner_->hide();
    if (!cache_ || !RemoteImageCache::loadableUrl(address)) {
        // Blank or not an http(s) address: no request at all.
        showFallback();
        return;
    }
    loading_ = true;
    spinner_->show();
    start(address);
}

bool CachedRemoteImage::showsFallback() const { return fallback_ && !fallback_->isHidden(); }

QCoro::Task<void> CachedRemoteImage::start(QString address) {
    QPointer<CachedRemoteImage> self(this);
    QPointer<RemoteImageCache> cache = cache_;
    auto image = co_await cache->load(address);
    if (!self) co_return;
    loading_ = false;
    spinner_->hide();
    if (image) {
        image_ = *image;
        update();
        emit finished();
    } else {
        showFallback();
    }
}

void CachedRemoteImage::showFallback() {
    loading_ = false;
    spinner_->hide();
    if (fallback_) {
        fallback_->setGeometry(rect());
        fallback_->show();
    }
    update();
    emit finished();
}

void CachedRemoteImage::resizeEvent(QResizeEvent*) {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    if (fallback_) fallback_->setGeometry(rect());
}

void CachedRemoteImage::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ && *radius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), *radius_, *radius_);
        p.setClipPath(clip);
    }
    QSizeF target = image_.size();
    switch (fit_) {
        case Fit::fill: target = size(); break;
        case Fit::contain: target.scale(size(), Qt::KeepAspectRatio); break;
        case Fit::cover: target.scale(size(), Qt::KeepAspectRatioByExpanding); break;
    }
    const QRectF place((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height());
    p.drawImage(place, image_);
}

}  // namespace kelvora::app
