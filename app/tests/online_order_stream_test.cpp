// The live online-order stream against a scripted loopback server that answers with raw
// server-sent-event bytes in pieces: events across chunk boundaries, the clean end and the
// reconnect that follows it, refused and silent streams, and closing from the app.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <functional>
#include <memory>

#include "services/online_order_stream.h"

using namespace kelvora::app;

namespace {

const QByteArray kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// Accepts connections, keeps each request head, and hands the socket to the script once the
// head is complete. The script writes (now or later) and may close.
class SseServer : public QObject {
  public:
    using Script = std::function<void(QTcpSocket*, int connection)>;

    explicit SseServer(Script script) : script_(std::move(script)) {
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++disconnects;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
                    if (head->endsWith("\r\n\r\n")) return;
                    head->append(socket->readAll());
                    if (!head->endsWith("\r\n\r\n")) return;
                    heads << *head;
                    script_(socket, static_cast<int>(heads.size()));
                });
            }
        });
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    QList<QByteArray> heads;
    int disconnects = 0;

  private:
    QTcpServer server_;
    Script script_;
};

struct Seen {
    QList<OnlineOrderStreamEvent> events;
    QStringList ends;
};

void watch(OnlineOrderStream& stream, Seen& seen) {
    QObject::connect(&stream, &OnlineOrderStream::event, [&seen](const OnlineOrderStreamEvent& e) { seen.events << e; });
    QObject::connect(&stream, &OnlineOrderStream::finished, [&seen](const QString& error) { seen.ends << error; });
}

// Short time-outs, so that the silent streams end soon. A stream that must not time out is given
// a longer wait for its head: a first connection of the process may take longer than 400 ms to be
// answered on a loaded machine or in a sanitizer build.
OnlineOrderStream::Settings quick(const SseServer& server,
                                  std::chrono::milliseconds headerTimeout = std::chrono::milliseconds(400)) {
    OnlineOrderStream::Settings s;
    s.origin = server.origin();
    s.headerTimeout = headerTimeout;
    s.idleTimeout = std::chrono::milliseconds(400);
    return s;
}

}  // namespace

class OnlineOrderStreamTest : public QObject {
    Q_OBJECT

  private slots:
    void eventsInPiecesThenCleanEndAndReconnect() {
        SseServer server([](QTcpSocket* socket, int connection) {
            if (connection == 1) {
                socket->write(kEventStreamHead);
                socket->write(": keep-alive\r\nevent: order\r\ndata: {\"orderId\":\"o1\",");
                socket->flush();
                QTimer::singleShot(50, socket, [socket] {
                    // The rest of the event, a named event without data, one with two data
                    // lines, and data that is never closed by an empty line.
                    socket->write("\"status\":\"pending\"}\r\n\r\nevent: sync\r\n\r\nid: 7\ndata: {\"orderId\":\ndata: \"o2\"}\n\n");
                    socket->write("data: {\"orderId\":\"lost\"}\n");
                    socket->flush();
                    QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
                });
            } else {
                socket->write(kEventStreamHead);
                socket->write("event: sync\ndata: {}\n\n");
                socket->flush();
            }
        });
        OnlineOrderStream stream(quick(server, std::chrono::seconds(10)));
        Seen seen;
        watch(stream, seen);
        stream.open(QStringLiteral("at_token"));
        QTRY_COMPARE(seen.ends.size(), 1);
        QCOMPARE(seen.ends.first(), QString());  // the server ending the stream is a clean end
        QCOMPARE(seen.events.size(), 2);
        QCOMPARE(seen.events[0].eventType, QStringLiteral("order"));
        QCOMPARE(seen.events[0].orderId.value_or(QString()), QStringLiteral("o1"));
        QCOMPARE(seen.events[0].status.value_or(QString()), QStringLiteral("pending"));
        QCOMPARE(seen.events[1].eventType, QStringLiteral("message"));  // the name goes back after each event
        QCOMPARE(seen.events[1].orderId.value_or(QString()), QStringLiteral("o2"));
        QVERIFY(!stream.isOpen());

        const QByteArray head = server.heads.first().toLower();
        QVERIFY(head.startsWith("get /v1/online-orders/stream "));
        QVERIFY(head.contains("authorization: bearer at_token\r\n"));
        QVERIFY(head.contains("accept: text/event-stream\r\n"));

        // The caller reconnects with the same object.
        stream.open(QStringLiteral("at_token"));
        QTRY_COMPARE(seen.events.size(), 3);
        QCOMPARE(seen.events[2].eventType, QStringLiteral("sync"));
        QCOMPARE(server.heads.size(), 2);
        QVERIFY(stream.isOpen());
        stream.close();
        QCOMPARE(seen.ends, (QStringList{QString(), QString()}));
        stream.close();  // a second close emits nothing
        QCOMPARE(seen.ends.size(), 2);
        QTRY_COMPARE(server.disconnects, 2);
    }

    void endsWithItsReason_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
                                               "Connection: close\r\n\r\n{\"success\":false}")
                                 << QStringLiteral("Order updates are unavailable");
        QTest::newRow("not an event stream")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
            << QStringLiteral("Order updates are unavailable");
        QTest::newRow("silent after the head") << kEventStreamHead + ": hello\n" << QStringLiteral("Order updates timed out");
        QTest::newRow("no head at all") << QByteArray() << QStringLiteral("Order updates timed out");
        QTest::newRow("data that is not JSON") << kEventStreamHead + "data: {nope\n\n" << QString();
    }

    void endsWithItsReason() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, reason);
        SseServer server([answer](QTcpSocket* socket, int) {
            socket->write(answer);
            socket->flush();
        });
        // Only the streams that are to time out wait 400 ms for their head.
        const bool timesOut = reason == QStringLiteral("Order updates timed out");
        OnlineOrderStream stream(quick(server, timesOut ? std::chrono::milliseconds(400) : std::chrono::seconds(10)));
        Seen seen;
        watch(stream, seen);
        stream.open(QStringLiteral("at_token"));
        QTRY_COMPARE(seen.ends.size(), 1);
        QVERIFY(seen.events.isEmpty());
        if (reason.isEmpty()) {
            QVERIFY2(!seen.ends.first().isEmpty(), "a decoding error ends the stream with an error");
        } else {
            QCOMPARE(seen.ends.first(), reason);
        }
        QVERIFY(!stream.isOpen());
        QTest::qWait(500);  // no second end from a timer left running
        QCOMPARE(seen.ends.size(), 1);
    }

    void noTokenNoRequest() {
        SseServer server([](QTcpSocket*, int) {});
        OnlineOrderStream stream(quick(server));
        Seen seen;
        watch(stream, seen);
        stream.open(QString());
        QCOMPARE(seen.ends, QStringList{QStringLiteral("POS session unavailable")});
        QTest::qWait(100);
        QVERIFY(server.heads.isEmpty());
    }
};

QTEST_MAIN(OnlineOrderStreamTest)
#include "online_order_stream_test.moc"
