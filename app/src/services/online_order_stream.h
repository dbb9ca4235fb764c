#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

#include "core/records/online_order_model.h"

namespace kelvora::app {

// The live online-order stream: its own request (and network manager) for
// GET /v1/online-orders/stream with the staff token and "Accept: text/event-stream". The
// status line and headers must come within the header time-out, and then some bytes within
// every idle time-out; events are parsed as the bytes arrive. Every end (failure, the server
// closing, close()) emits finished once; the caller reconnects.
class OnlineOrderStream : public QObject {
    Q_OBJECT
  public:
    struct Settings {
        QString origin = QStringLiteral("http://127.0.0.1:3171");
        std::chrono::milliseconds headerTimeout{20000};
        std::chrono::milliseconds idleTimeout{60000};
    };

    explicit OnlineOrderStream(Settings settings, QObject* parent = nullptr);
    ~OnlineOrderStream() override;

    // Fails at once with "POS session unavailable" when the token is empty.
    void open(const QString& accessToken);
    // Ends the stream without an error (the window closed); safe to call twice.
    void close();
    bool isOpen() const { return reply_ != nullptr; }

  signals:
    void event(const kelvora::app::OnlineOrderStreamEvent& event);
    // Empty message for a clean end.
    void finished(const QString& errorMessage);

  private:
    void onHeaders();
    void onBytes();
    void end(const QString& error);

    Settings settings_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QTimer headerTimer_;
    QTimer idleTimer_;
    bool headersSeen_ = false;
    Utf8LineSplitter splitter_;
    OnlineOrderEventParser parser_;
};

}  // namespace kelvora::app
