/*
 * Holds one HTTP request open and turns its bytes into order events through a line splitter and an
 * event parser. Headers must be accepted before any bytes are read, and one timer guards each of
 * these two phases. Failures, time-outs and close() on an open stream all meet in end(), which
 * clears `reply_`; a null `reply_` is how the other methods know that the stream is over.
 */
#include "services/online_order_stream.h"

#include <QNetworkRequest>
#include <QUrl>

#include "core/errors/user_facing_error.h"

namespace kelvora::app {

OnlineOrderStream::OnlineOrderStream(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {
    headerTimer_.setSingleShot(true);
    idleTimer_.setSingleShot(true);
    connect(&headerTimer_, &QTimer::timeout, this, [this] { end(QStringLiteral("Order updates timed out")); });
    connect(&idleTimer_, &QTimer::timeout, this, [this] { end(QStringLiteral("Order updates timed out")); });
}

OnlineOrderStream::~OnlineOrderStream() {
    if (reply_) {
        // Without this, abort() would emit the reply's finished signal into an object being
        // destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void OnlineOrderStream::open(const QString& accessToken) {
    if (reply_) return;
    if (accessToken.isEmpty()) {
        emit finished(QStringLiteral("POS session unavailable"));
        return;
    }
    QNetworkRequest request(QUrl(settings_.origin + QStringLiteral("/v1/online-orders/stream")));
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    headersSeen_ = false;
    // Fresh splitter and parser, so half a line left by an earlier connection cannot run into this
    // one.
    splitter_ = Utf8LineSplitter();
    parser_ = OnlineOrderEventParser();
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &OnlineOrderStream::onHeaders);
    connect(reply_, &QNetworkReply::readyRead, this, &OnlineOrderStream::onBytes);
    connect(reply_, &QNetworkReply::finished, this, [this] {
        // Each step may itself end the stream, hence the repeated checks. Bytes that arrived with
        // the close are delivered before the end is reported.
        if (!reply_) return;
        onBytes();
        if (!reply_) return;
        if (!headersSeen_) onHeaders();
        if (!reply_) return;
        end(reply_->error() == QNetworkReply::NoError ? QString() : QStringLiteral("Order updates ended: ") + reply_->errorString());
    });
    headerTimer_.start(settings_.headerTimeout);
}

void OnlineOrderStream::onHeaders() {
    if (!reply_ || headersSeen_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Metadata without an HTTP status is not an answer yet; the header timer keeps running.
    if (!status.isValid()) return;
    headersSeen_ = true;
    headerTimer_.stop();
    const QString type = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
    // A prefix match, so "text/event-stream; charset=utf-8" is accepted.
    if (status.toInt() != 200 || !type.startsWith(QStringLiteral("text/event-stream"))) {
        end(QStringLiteral("Order updates are unavailable"));
        return;
    }
    idleTimer_.start(settings_.idleTimeout);
}

void OnlineOrderStream::onBytes() {
    if (!reply_) return;
    if (!headersSeen_) onHeaders();
    if (!reply_ || !headersSeen_) return;
    const QByteArray bytes = reply_->readAll();
    if (bytes.isEmpty()) return;
    // Any bytes restart the timer, even when they complete no line or event.
    idleTimer_.start(settings_.idleTimeout);
    try {
        for (const QString& line : splitter_.push(bytes)) {
            if (auto e = parser_.feed(line)) {
                emit event(*e);
                if (!reply_) return;  // closed by a listener
            }
        }
    } catch (const UserFacingError& e) {
        end(e.message());
    }
}

void OnlineOrderStream::close() { end(QString()); }

void OnlineOrderStream::end(const QString& error) {
    if (!reply_) return;
    headerTimer_.stop();
    idleTimer_.stop();
    QNetworkReply* reply = reply_;
    // Cleared before anything is emitted, so a nested or second call returns at the top and
    // finished is not repeated.
    reply_ = nullptr;
    reply->disconnect(this);
    // Aborted from the event loop, not from inside one of the reply's own signals (a refused
    // reply is still reporting its error then).
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            // The reply is also the context object, so this queued call is dropped if the reply is
            // destroyed first.
            reply->abort();
            reply->deleteLater();
        },
        Qt::QueuedConnection);
    emit finished(error);
}

}  // namespace kelvora::app
