/*
 * Keeps a folder of downloaded files and fetches a file over the network only when none of that
 * name is there yet. Lookup and download share the same name check and the same folder, so a path
 * given by one is found by the other. A download is refused or answered from the folder before any
 * request is made; otherwise it passes the status, error and size tests before a file appears. The
 * logo helper builds an address from a setting and hands it to the same download path. Refusals
 * and failures are logged and end as an empty result.
 */
#include "services/download_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <memory>

#include "core/storage/box.h"
#include "core/net/reply_wait.h"
#include "services/main_db.h"

namespace kelvora::app {

QString DownloadService::directory() const { return QDir(supportDirectory_).filePath(QStringLiteral("downloads")); }

// The length test lets through names from five characters up, such as "a.png". The ".." test looks
// anywhere in the name, so "logo..png" is refused as well.
bool DownloadService::isPlainFileName(const QString& name) {
    if (name.size() < 5) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    if (name.contains(QLatin1String(".."))) return false;
    return !name.contains(QChar(0));
}

std::optional<QString> DownloadService::getDownloadedFile(const std::optional<QString>& name) const {
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    try {
        const QString path = QDir(directory()).filePath(*name);
        const QFileInfo info(path);
        if (!info.isFile()) {
            qDebug().noquote() << "File not found: " + path;
            return std::nullopt;
        }
        return path;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Error getting downloaded image: " + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// The address is taken by value because the coroutine still runs after its caller's statement has
// ended. After the wait only locals and constants are used, not the service's members.
QCoro::Task<std::optional<QString>> DownloadService::downloadFile(QUrl url) const {
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    const QString name = url.fileName();
    if (!web || !isPlainFileName(name)) {
        // Also keeps a name such as ".." or one with a backslash from reaching outside the folder.
        qDebug().noquote() << "Error downloading image: not a web address of a plain file name";
        co_return std::nullopt;
    }
    const QString target = QDir(directory()).filePath(name);
    // The name alone is the key: "/a/logo.png" and "/b/logo.png" share one cached file.
    if (QFileInfo(target).isFile()) co_return target;
    if (!QDir().mkpath(directory())) {
        qDebug().noquote() << "Error downloading image: cannot create " + directory();
        co_return std::nullopt;
    }
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    // Declared after the manager so that it is destroyed first; the manager is the reply's parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    QNetworkReply* raw = reply.get();
    // Stops a too large body early. The total is -1 when the server gives no length, and then only
    // the received count can trip the limit.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > kMaxBytes || total > kMaxBytes) raw->abort();
    });
    auto waiting = waitForReply(QPointer<QNetworkReply>(raw), std::chrono::milliseconds(kTimeoutMs));
    co_await std::move(waiting);
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came, so it goes on to the error test, which logs the
    // network's reason.
    if (status != 200 && status != 0) {
        qDebug().noquote() << "Failed to download image: " + QString::number(status);
        co_return std::nullopt;
    }
    if (raw->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Error downloading image: " + raw->errorString();
        co_return std::nullopt;
    }
    const QByteArray bytes = raw->readAll();
    if (bytes.size() > kMaxBytes) {
        qDebug().noquote() << "Error downloading image: the file is larger than the limit";
        co_return std::nullopt;
    }
    // Written to a temporary file and renamed: a cut-short write never passes for the file.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        qDebug().noquote() << "Error downloading image: " + out.errorString();
        co_return std::nullopt;
    }
    co_return target;
}

QCoro::Task<void> downloadLogo(const Box& configs, DownloadService downloads, QString logoImageBaseUrl) {
    const std::optional<QString> logo = MainDB(configs).storeLogo();
    if (!logo || logo->size() <= 5) co_return;
    // Blanks and trailing slashes go, so a base ending in "img//" still gives "img/logo.png".
    QString base = logoImageBaseUrl.trimmed();
    if (base.isEmpty()) co_return;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Strict parsing makes a malformed address invalid instead of repairing it, and downloadFile
    // then refuses it.
    co_await downloads.downloadFile(QUrl(base + QLatin1Char('/') + *logo, QUrl::StrictMode));
}

}  // namespace kelvora::app
