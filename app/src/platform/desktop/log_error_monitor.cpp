/*
 * Writes error events to the local log and, once start() has accepted an address, posts them as
 * JSON too. start() keeps the device description and decides whether endpoint_ is valid; capture()
 * logs first and then uses that validity to choose whether to call post(). The post is
 * asynchronous, so capture() returns before its outcome is known, and a failed event is not sent
 * again.
 */
#include "platform/desktop/log_error_monitor.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kelvora::app::platform::desktop {

namespace {
constexpr int kPostTimeoutMs = 10'000;
}

// Both are defaulted here because unique_ptr needs the complete QNetworkAccessManager type, which
// the header only forward-declares.
LogErrorMonitor::LogErrorMonitor() = default;
LogErrorMonitor::~LogErrorMonitor() = default;

void LogErrorMonitor::start(const QString& address, const DeviceDescription& device) {
    started_ = true;
    device_ = device;
    // Cleared before the new address is checked, so a second start() with an empty or rejected
    // address also ends sending to the earlier one.
    endpoint_ = QUrl();
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        qInfo().noquote() << "Error reporting: local log only (no address configured).";
        return;
    }
    // Strict parsing refuses malformed text instead of repairing it. The scheme test also catches
    // a bare "localhost:8080", where "localhost" is read as the scheme.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty()) {
        qWarning().noquote() << "Error reporting: the configured address is not an http(s) URL; reporting stays local.";
        return;
    }
    endpoint_ = url;
    // Created before start() returns with a valid endpoint_, which is why post() can use network_
    // without a null check. A later start() reuses it.
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    qInfo().noquote() << "Error reporting: sending events to the configured service.";
}

void LogErrorMonitor::capture(const ErrorEvent& event) {
    QString line = QStringLiteral("[error-monitor] ") + levelName(event.level) + QStringLiteral(": ") + event.message;
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it) {
        line += QStringLiteral(" ") + it.key() + QStringLiteral("=") + it.value();
    }
    qWarning().noquote() << line;
    if (started_ && endpoint_.isValid()) post(event);
}

void LogErrorMonitor::post(const ErrorEvent& event) {
    QJsonObject tags;
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it) tags.insert(it.key(), it.value());
    QJsonObject contexts{{QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), device_.osName},
                                                            {QStringLiteral("version"), device_.osVersion},
                                                            {QStringLiteral("kernel"), device_.kernel}}},
                         {QStringLiteral("device"), QJsonObject{{QStringLiteral("arch"), device_.cpuArch}}}};
    // Inserted after the device's own entries, so an event context named "os" or "device" replaces
    // the built-in one.
    for (auto it = event.contexts.cbegin(); it != event.contexts.cend(); ++it) contexts.insert(it.key(), it.value());
    QJsonObject body{
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), levelName(event.level)},
        {QStringLiteral("message"), event.message},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("release"), device_.appVersion},
        {QStringLiteral("contexts"), contexts},
    };
    if (!event.stackTrace.isEmpty()) body.insert(QStringLiteral("stacktrace"), event.stackTrace);
    QNetworkRequest request(endpoint_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted, which still raises finished, so the handler below runs and
    // frees the reply.
    request.setTransferTimeout(kPostTimeoutMs);
    QNetworkReply* reply = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (reply->error() != QNetworkReply::NoError) {
            // errorString() can quote the address (and its key), so only the codes are logged.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            qWarning().noquote() << "Error reporting: sending an event failed (network error"
                                 << int(reply->error()) << ", HTTP status" << status << ").";
        }
        // The reply belongs to the manager and would otherwise stay in memory until that is
        // destroyed. Deletion is deferred because this handler runs inside the reply's own signal.
        reply->deleteLater();
    });
}

}  // namespace kelvora::app::platform::desktop
