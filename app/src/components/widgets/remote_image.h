#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

class QNetworkAccessManager;

namespace kelvora::app {

class Spinner;

// Pictures of remote addresses, kept in memory and on disk. Only http and https addresses are
// loaded (also after redirects); the disk copy is named by the SHA-256 of the address, so an
// address never becomes a path. Downloads are capped in size and time.
class RemoteImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    static constexpr int kTimeoutMs = 15000;

    // The disk copies go to `directory` (made when missing).
    explicit RemoteImageCache(QString directory, QObject* parent = nullptr);

    // The address as a loadable URL: trimmed, http or https with a host; none otherwise.
    static std::optional<QUrl> loadableUrl(const QString& address);
    // The disk file of an address.
    QString cacheFile(const QUrl& url) const;

    // The picture, or none when the address is not loadable or loading or decoding fails.
    QCoro::Task<std::optional<QImage>> load(QString address);

    int networkRequests() const { return requests_; }

private:
    std::optional<QImage> readDisk(const QString& path) const;

    QString directory_;
    QNetworkAccessManager* network_;
    QHash<QString, QImage> memory_;
    int requests_ = 0;
};

// A remote picture filling its box as `fit` says, clipped to a corner radius when given; a small
// spinner while loading; the fallback view for a blank or unloadable address or a failed load.
class CachedRemoteImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { contain, cover, fill };

    CachedRemoteImage(RemoteImageCache* cache, const QString& address, Fit fit, QWidget* fallback,
                      std::optional<qreal> cornerRadius = std::nullopt, std::optional<QSize> size = std::nullopt,
                      QWidget* parent = nullptr);

    bool isLoading() const { return loading_; }
    bool showsFallback() const;
    bool hasImage() const { return !image_.isNull(); }

signals:
    void finished();  // loaded or fell back

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> start(QString address);
    void showFallback();

    QPointer<RemoteImageCache> cache_;
    Fit fit_;
    QWidget* fallback_;
    std::optional<qreal> radius_;
    Spinner* spinner_;
    QImage image_;
    bool loading_ = false;
};

}  // namespace kelvora::app
