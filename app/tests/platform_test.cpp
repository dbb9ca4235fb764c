// The desktop platform facilities that work on any machine: window control, the TCP printer
// transport, the error monitor's events as sent and the registry's lookups.
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "platform/desktop/desktop_facilities.h"
#include "platform/desktop/log_error_monitor.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "platform/platform_error.h"
#include "platform/platform_registry.h"
#include "support/fake_platform.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app::platform;
using namespace kelvora::app::platform::desktop;

namespace {

// Exercises the desktop facilities against local counterparts: a QMainWindow, TCP listeners on the
// loopback address and a scripted HTTP server that records the requests it gets. Results that come
// later need a running Qt event loop, so the tests wait through runTask or the QTRY macros instead
// of blocking the thread. Each test builds its own objects, so no state passes from one to the
// next. The limit here is the longest wait, in milliseconds, for a task or for the printer
// connection to close.
constexpr int kWaitMs = 10000;

// Runs a coroutine task from ordinary test code: the callback stores the value while qWaitFor
// keeps processing events, without which the sockets would make no progress. T must be default
// constructible, because a task that runs out of time yields T{}, which is false for a bool.
template <typename T>
T runTask(QCoro::Task<T> task) {
    // Being optional, it keeps a task that has not finished apart from one that finished with
    // false.
    std::optional<T> result;
    task.then([&result](T value) { result = std::move(value); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, kWaitMs)) qWarning("task did not finish");
    return result.value_or(T{});
}

PrinterEndpoint networkPrinter(const QString& address) {
    PrinterEndpoint p;
    p.address = address;
    p.link = PrinterLink::Network;
    return p;
}

}  // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void windowCloseGoesToTheHandlerUntilCloseNow();
    void minimumSizeHoldsAndGrowsTheWindow();
    void tcpAddressForms_data();
    void tcpAddressForms();
    void tcpTransportDeliversEveryByte();
    void tcpTransportReportsAnUnreachablePrinter();
    void registryNamesMissingFacilities();
    void errorEventsGoOutWithTheirContextsAndStack();
};

// Shows that an ordinary close only asks the handler, while closeNow closes the window without
// asking, so the count stays at 1.
void PlatformTest::windowCloseGoesToTheHandlerUntilCloseNow() {
    QMainWindow window;
    QtWindowControl control;
    control.attach(&window);
    int asked = 0;
    control.setCloseHandler([&asked] { ++asked; });
    control.show();
    QVERIFY(window.isVisible());

    QVERIFY(!window.close());  // held back
    // Waits with QTRY so that the handler may run either during close() or later from the event
    // loop.
    QTRY_COMPARE(asked, 1);
    QVERIFY(window.isVisible());

    control.closeNow();
    QVERIFY(!window.isVisible());
    QCOMPARE(asked, 1);
}

void PlatformTest::minimumSizeHoldsAndGrowsTheWindow() {
    QMainWindow window;
    window.resize(640, 480);
    QtWindowControl control;
    control.attach(&window);
    // The window starts at 640x480, below the new minimum, so it has to grow at once; the later
    // resize to 300x200 is held at the same limit.
    control.setMinimumSize(QSize(1200, 700));
    QCOMPARE(control.minimumSize(), QSize(1200, 700));
    QCOMPARE(window.size(), QSize(1200, 700));
    window.resize(300, 200);
    QCOMPARE(window.size(), QSize(1200, 700));
}

// Qt Test pairs this with tcpAddressForms by the _data suffix and runs that test once for each
// row.
void PlatformTest::tcpAddressForms_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a colon the whole text is the host and the port falls back to 9100.
    QTest::newRow("host only") << "192.168.1.50" << true << "192.168.1.50" << 9100;
    QTest::newRow("host and port") << "printer.local:9101" << true << "printer.local" << 9101;
    QTest::newRow("blanks trimmed") << " 10.0.0.7 : 9102 " << true << "10.0.0.7" << 9102;
    // The host is still expected when the port is bad, so splitAddress has to fill it in before it
    // returns false.
    QTest::newRow("port not a number") << "10.0.0.7:abc" << false << "10.0.0.7" << 9100;
    // 70000 is above 65535, the largest value a quint16 port can hold.
    QTest::newRow("port out of range") << "10.0.0.7:70000" << false << "10.0.0.7" << 9100;
    QTest::newRow("empty host") << ":9100" << false << "" << 9100;
    QTest::newRow("empty") << "" << false << "" << 9100;
}

void PlatformTest::tcpAddressForms() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString gotHost;
    quint16 gotPort = 0;
    QCOMPARE(TcpPrinterTransport::splitAddress(address, gotHost, gotPort), valid);
    QCOMPARE(gotHost, host);
    // Rejected rows leave the port unchecked, so the 9100 they list is only a filler.
    if (valid) QCOMPARE(int(gotPort), port);
}

void PlatformTest::tcpTransportDeliversEveryByte() {
    QTcpServer listener;
    // Port 0 lets the system pick a free port, which serverPort() reports afterwards.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    bool peerClosed = false;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* peer = listener.nextPendingConnection();
        // TCP may deliver the data in pieces of any size, so each readyRead appends to what has
        // already arrived.
        connect(peer, &QTcpSocket::readyRead, peer, [&received, peer] { received += peer->readAll(); });
        connect(peer, &QTcpSocket::disconnected, peer, [&peerClosed, peer] {
            peerClosed = true;
            peer->deleteLater();
        });
    });

    QByteArray bytes(300000, '\0');
    // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers: byte
    // 256 is 5, not 0, so a lost or repeated block shows up in the comparison.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    bytes.prepend("\x1b@", 2);  // ESC @ then everything else, binary included

    TcpPrinterTransport transport;
    const PrinterEndpoint printer = networkPrinter(QStringLiteral("127.0.0.1:%1").arg(listener.serverPort()));
    QVERIFY(runTask(transport.send(printer, bytes)));
    // The send can finish before the listener has read everything, so the bytes are compared only
    // once the peer has seen the connection close.
    QTRY_VERIFY_WITH_TIMEOUT(peerClosed, kWaitMs);
    QCOMPARE(received.size(), bytes.size());
    QVERIFY(received == bytes);
}

void PlatformTest::tcpTransportReportsAnUnreachablePrinter() {
    quint16 closedPort = 0;
    {
        // Borrows a free port and gives it up at the end of the block, leaving a port number where
        // nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TcpPrinterTransport transport(std::chrono::milliseconds(2000));
    const PrinterEndpoint printer = networkPrinter(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    QVERIFY(!runTask(transport.send(printer, QByteArray("x"))));
    // An address that cannot be parsed ends in the same false result as a refused connection.
    QVERIFY(!runTask(transport.send(networkPrinter(QStringLiteral("127.0.0.1:notaport")), QByteArray("x"))));
}

void PlatformTest::registryNamesMissingFacilities() {
    PlatformRegistry registry;
    QCOMPARE(registry.missing().size(), 9);
    QVERIFY_THROWS_EXCEPTION(PlatformError, registry.windowControl());
    try {
        registry.printerTransport(PrinterLink::Ble);
        // Reached only if the lookup does not throw.
        QFAIL("no transport registered");
    } catch (const PlatformError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No printer transport is registered for ble"));
    }

    kelvora::app::testing::FakePlatform fake(QStringLiteral("/tmp/unused"));
    QVERIFY(fake.registry.missing().isEmpty());
    QCOMPARE(&fake.registry.printerTransport(PrinterLink::Usb), static_cast<PrinterTransport*>(fake.usb));
    // Registering a second transport for a link replaces the first.
    fake.registry.registerPrinterTransport(std::make_unique<TcpPrinterTransport>());
    // The new transport is built before the registry lets go of the old one, so the two cannot
    // share an address and comparing pointers is enough.
    QVERIFY(&fake.registry.printerTransport(PrinterLink::Network) != static_cast<PrinterTransport*>(fake.network));
}

void PlatformTest::errorEventsGoOutWithTheirContextsAndStack() {
    kelvora::app::test::ScriptedHttpServer service;
    // Gives the same default answer to every request; the test looks only at what was sent.
    service.script([](const kelvora::app::test::ScriptedRequest&) { return kelvora::app::test::ScriptedAnswer{}; });
    LogErrorMonitor monitor;
    monitor.start(service.origin() + QStringLiteral("/events"), {QStringLiteral("Debian"), QStringLiteral("12"),
                                                               QStringLiteral("linux 6.1"), QStringLiteral("x86_64"),
                                                               {}, {}, QStringLiteral("1.0.0")});
    QVERIFY(monitor.isSending());
    const QJsonObject response{{QStringLiteral("status"), 500}, {QStringLiteral("path"), QStringLiteral("orders")}};
    // This event carries a context but no stack, and the next one a stack but no context, so each
    // part is checked on its own.
    monitor.capture({ErrorLevel::Warning, QStringLiteral("POS Server 500 on orders"),
                     {{QStringLiteral("source"), QStringLiteral("pos_server_service")}},
                     {{QStringLiteral("pos_server_response"), response}},
                     {}});
    monitor.capture({ErrorLevel::Error, QStringLiteral("Connection refused"), {}, {}, QStringLiteral("frame 1\nframe 2")});
    QTRY_COMPARE(service.seen().size(), size_t(2));
    // The two posts may arrive in either order.
    QJsonObject message, exception;
    // Sorts the bodies by level: "error" goes to exception, anything else to message.
    for (const auto& request : service.seen()) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        (body.value(QStringLiteral("level")).toString() == QLatin1String("error") ? exception : message) = body;
    }
    const QJsonObject contexts = message.value(QStringLiteral("contexts")).toObject();
    QCOMPARE(contexts.value(QStringLiteral("pos_server_response")).toObject(), response);
    // The system name given to start() must turn up in the event without the capture call
    // mentioning it.
    QCOMPARE(contexts.value(QStringLiteral("os")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Debian"));
    // An empty stack leaves the key out instead of sending an empty string.
    QVERIFY(!message.contains(QStringLiteral("stacktrace")));
    QCOMPARE(exception.value(QStringLiteral("message")).toString(), QStringLiteral("Connection refused"));
    QCOMPARE(exception.value(QStringLiteral("stacktrace")).toString(), QStringLiteral("frame 1\nframe 2"));
}

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
