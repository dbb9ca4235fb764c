// The print path over the fake transports and, for network printers, the real TCP transport
// against a capturing printer on 127.0.0.1.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "await_task.h"
#include "platform/desktop/ble_printer_transport.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "platform/desktop/usb_printer_transport.h"
#include "platform/platform_error.h"
#include "services/printer_service.h"
#include "support/capturing_printer.h"
#include "support/fake_platform.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;
using kelvora::app::testing::FakePrinterTransport;

namespace {

using namespace std::chrono_literals;

// The ids are optional because a USB printer without them is a case of its own: the service then
// has to look the device up before it can print.
PrinterDevice printer(PrinterConnectionType link, const QString& name, const QString& address,
                      const QString& vendorId = {}, const QString& productId = {}) {
    PrinterDevice p;
    p.link = link;
    p.name = name;
    p.address = address;
    p.vendorId = vendorId;
    p.productId = productId;
    return p;
}

// Runs the task to its end and turns the outcome into text, so one QCOMPARE covers success, which
// is "", and the exact message of a failure.
QString failureOf(QCoro::Task<void>&& task) {
    try {
        awaitTask(std::move(task));
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        // The prefix keeps an exception of another type from passing as an expected user message,
        // even if its text were the same.
        return QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

// Runs a task from the event loop, recording its failure text ("" when it succeeded).
struct Started {
    // Set on success and on a reported failure alike, so a test waits for this and then looks at
    // the text.
    bool done = false;
    QString failure;
};
// The task is taken by value so that it lives in the coroutine's own frame while it is awaited.
// The state is only pointed to and must outlive the run. Another exception type is not caught
// here, so done stays false and the waiting test times out.
QCoro::Task<void> track(QCoro::Task<void> task, Started* state) {
    try {
        co_await std::move(task);
    } catch (const UserFacingError& e) {
        state->failure = e.message();
    }
    state->done = true;
}

}  // namespace

// Every test gets its own platform and hub. The fakes record jobs and can be told to fail, hang or
// delay; tests that need real sockets register the TCP transport over the fake network one.
class PrinterServiceTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void networkAddressForms_data();
    void networkAddressForms();
    void tcpPrinterGetsTheExactBytes();
    void networkPortDefaultsAndInvalidAddresses();
    void closedPortFailsWithTheAddress();
    void twoJobsToOnePrinterArriveWholeAndInTurn();
    void jobsToOnePrinterWaitOtherPrintersDoNot();
    void usbWithIdsPrintsWithoutDiscovery();
    void usbWithoutIdsIsFoundByNameOrAddress();
    void usbWithoutIdsAbsentFailsAfterTheLimit();
    void usbAndBleWriteErrorsFailThePrint();
    void bleConnectionChecks();
    void scansShareDiscovery();
    void discoveryWithoutBusOrAdapterListsNothing();

private:
    // The hub refers to the registry inside the platform, so it is declared second and destroyed
    // first; cleanup() keeps the same order.
    std::unique_ptr<FakePlatform> fake_;
    std::unique_ptr<PrinterHub> hub_;
};

void PrinterServiceTest::init() {
    fake_ = std::make_unique<FakePlatform>(QStringLiteral("/tmp/unused"));
    // Both limits are short to keep the time-out tests quick. Those tests check for at least 140
    // ms, which leaves 10 ms of room for timers that fire a little early.
    hub_ = std::make_unique<PrinterHub>(fake_->registry, PrinterTimings{150ms, 150ms});
}

void PrinterServiceTest::cleanup() {
    hub_.reset();
    fake_.reset();
}

// An empty host marks an address that must be refused, and its port of 0 is then not compared.
void PrinterServiceTest::networkAddressForms_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");  // "" when invalid
    QTest::addColumn<int>("port");
    // Without a port the parser fills in 9100.
    QTest::newRow("host only") << "h" << "h" << 9100;
    QTest::newRow("host and port") << "h:9101" << "h" << 9101;
    // Blanks are dropped around the host and around the port, not just at the ends of the whole
    // text.
    QTest::newRow("blanks") << " 10.0.0.7 : 9102 " << "10.0.0.7" << 9102;
    // Brackets separate an IPv6 host from its port and are not part of the resulting host.
    QTest::newRow("v6 with port") << "[::1]:9200" << "::1" << 9200;
    QTest::newRow("v6 alone") << "[fe80::1]" << "fe80::1" << 9100;
    // The highest port a 16-bit number can hold; 65536 below is the first one past it and must be
    // refused, not wrapped to 0.
    QTest::newRow("top port") << "h:65535" << "h" << 65535;
    QTest::newRow("port not a number") << "h:x" << "" << 0;
    QTest::newRow("empty port") << "h:" << "" << 0;
    QTest::newRow("port 0") << "h:0" << "" << 0;
    QTest::newRow("port too big") << "h:65536" << "" << 0;
    QTest::newRow("negative port") << "h:-1" << "" << 0;
    // Refused because the colons are ambiguous without brackets: the final "1" could be the last
    // group or a port.
    QTest::newRow("v6 without brackets") << "fe80::1" << "" << 0;
    QTest::newRow("v6 unclosed") << "[::1:9100" << "" << 0;
    QTest::newRow("empty host") << ":9100" << "" << 0;
    QTest::newRow("empty") << "" << "" << 0;
}

void PrinterServiceTest::networkAddressForms() {
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto parsed = platform::parseNetworkAddress(address);
    // Returns early for refused addresses, as there is no parsed value to read a host or port
    // from.
    if (host.isEmpty()) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->host, host);
    QCOMPARE(int(parsed->port), port);
}

// Checks that the real transport passes the job on unchanged, with no byte altered, dropped or
// taken for the end of the text.
void PrinterServiceTest::tcpPrinterGetsTheExactBytes() {
    fake_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    CapturingPrinter device;
    QByteArray bytes;
    // The 70000 bytes run through all 256 values 273 times, plus 112 more. The job is also larger
    // than 65536 bytes, so a length cut to 16 bits would show.
    for (int i = 0; i < 70000; ++i) bytes.append(char(i % 256));  // every byte value, NUL and ESC included
    PrinterService service(*hub_);
    // Despite its name, printUSB serves every kind of printer here; the link of the description
    // decides which transport gets the job.
    QCOMPARE(failureOf(service.printUSB(bytes, printer(PrinterConnectionType::Network, "Bar", device.address()))),
             QString());
    // The print can finish before the device has read everything, so the test waits until the
    // connection is closed and then compares.
    QTRY_COMPARE(device.closedJobs(), 1);
    QCOMPARE(device.received.size(), 1);
    QVERIFY(device.received.first() == bytes);
}

// Uses the fake network transport, which records the address it is handed, to show that the
// service completes the address first.
void PrinterServiceTest::networkPortDefaultsAndInvalidAddresses() {
    PrinterService service(*hub_);
    QCOMPARE(failureOf(service.printUSB("a", printer(PrinterConnectionType::Network, "N", " h "))), QString());
    QCOMPARE(failureOf(service.printUSB("b", printer(PrinterConnectionType::Network, "N", "h:9101"))), QString());
    QCOMPARE(failureOf(service.printUSB("c", printer(PrinterConnectionType::Network, "N", "[::1]:9102"))), QString());
    QCOMPARE(fake_->network->jobs.size(), 3);
    // " h " arrives trimmed and with the default port added; the IPv6 address further down keeps
    // its brackets, so its port stays separable.
    QCOMPARE(fake_->network->jobs[0].printer.address, QStringLiteral("h:9100"));
    QCOMPARE(fake_->network->jobs[1].printer.address, QStringLiteral("h:9101"));
    QCOMPARE(fake_->network->jobs[2].printer.address, QStringLiteral("[::1]:9102"));

    // Each of these must fail in the service itself, before a transport is asked.
    for (const char* bad : {"h:x", "h:", "h:0", "h:70000", ":9100"}) {
        QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Network, "N", bad))),
                 QStringLiteral("Bad state: The network printer address is invalid"));
    }
    // Here the port is a number of its own and not part of a text, yet 0 is refused with the same
    // message.
    QCOMPARE(failureOf(service.printNetwork("x", QStringLiteral("h"), 0)),
             QStringLiteral("Bad state: The network printer address is invalid"));
    // Still the three jobs from above, so none of the refused addresses led to a send.
    QCOMPARE(fake_->network->jobs.size(), 3);
}

void PrinterServiceTest::closedPortFailsWithTheAddress() {
    fake_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    quint16 closedPort = 0;
    {
        // The inner scope closes the probe server at its end. The port it was given is then free
        // again, so connecting to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    PrinterService service(*hub_);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Network, "N", address))),
             QStringLiteral("Bad state: Could not reach printer ") + address);
    // Host and port given separately must produce the same message, with the two joined into one
    // address.
    QCOMPARE(failureOf(service.printNetwork("x", QStringLiteral("127.0.0.1"), closedPort)),
             QStringLiteral("Bad state: Could not reach printer ") + address);
}

// Two receipts sent at the same moment must not mix on the paper.
void PrinterServiceTest::twoJobsToOnePrinterArriveWholeAndInTurn() {
    fake_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    CapturingPrinter device;
    const QByteArray receipt(400000, 'R');
    const QByteArray ticket(400000, 'K');
    // Two services over one hub, so the waiting has to be arranged in the hub; a queue inside each
    // service would let both connect at once.
    PrinterService first(*hub_);
    PrinterService second(*hub_);
    // Both jobs write their result here, so these stay in scope until the wait below has seen them
    // finish.
    Started a, b;
    const PrinterDevice bar = printer(PrinterConnectionType::Network, "Bar", device.address());
    auto ta = track(first.printUSB(receipt, bar), &a);
    auto tb = track(second.printUSB(ticket, bar), &b);
    QTRY_VERIFY_WITH_TIMEOUT(a.done && b.done, 10000);
    QCOMPARE(a.failure, QString());
    QCOMPARE(b.failure, QString());
    QTRY_COMPARE(device.closedJobs(), 2);
    // One connection for each job, each holding a single letter throughout, and in the order of
    // the calls.
    QCOMPARE(device.received.size(), 2);
    QVERIFY(device.received[0] == receipt);
    QVERIFY(device.received[1] == ticket);
}

void PrinterServiceTest::jobsToOnePrinterWaitOtherPrintersDoNot() {
    // Keeps each send under way for 60 ms, long enough for an overlap to show in maxInFlight.
    fake_->ble->sendDelay = 60ms;
    // Listed as connected, so the prints skip opening a connection and only the sending is
    // measured.
    fake_->ble->connectedAddresses = {QStringLiteral("AA"), QStringLiteral("BB")};
    PrinterService service(*hub_);
    const PrinterDevice one = printer(PrinterConnectionType::Ble, "One", "AA");
    const PrinterDevice two = printer(PrinterConnectionType::Ble, "Two", "BB");

    // One printer: the jobs run one after the other, in the order they were asked for.
    Started a, b, c;
    auto ta = track(service.printUSB("1", one), &a);
    auto tb = track(service.printUSB("2", one), &b);
    auto tc = track(service.printUSB("3", one), &c);
    // The lane's key is the link and the address. Read before the event loop runs again, so no job
    // can have finished and all three still count.
    QCOMPARE(hub_->lanes().queued(QStringLiteral("ble|AA")), 3);
    QTRY_VERIFY(a.done && b.done && c.done);
    // The highest number of sends seen at one time; 1 means that no job started before the
    // previous one had ended.
    QCOMPARE(fake_->ble->maxInFlight, 1);
    QCOMPARE(fake_->ble->jobs.size(), 3);
    QCOMPARE(fake_->ble->jobs[0].bytes, QByteArray("1"));
    QCOMPARE(fake_->ble->jobs[1].bytes, QByteArray("2"));
    QCOMPARE(fake_->ble->jobs[2].bytes, QByteArray("3"));
    // A finished job leaves its lane, so the count is back at zero.
    QCOMPARE(hub_->lanes().queued(QStringLiteral("ble|AA")), 0);

    // Two printers: both jobs are under way at once.
    Started d, e;
    auto td = track(service.printUSB("4", one), &d);
    auto te = track(service.printUSB("5", two), &e);
    QTRY_VERIFY(d.done && e.done);
    // The peak was 1 up to this point, so the 2 can only come from this pair, one job on each
    // printer.
    QCOMPARE(fake_->ble->maxInFlight, 2);

    // A failed job lets the next one through.
    fake_->ble->sendSucceeds = false;
    Started f, g;
    auto tf = track(service.printUSB("6", one), &f);
    auto tg = track(service.printUSB("7", one), &g);
    QTRY_VERIFY(f.done && g.done);
    // Both jobs failed and both ended. If the first failure blocked the lane, the second would
    // never be done and the wait above would time out.
    QVERIFY(!f.failure.isEmpty() && !g.failure.isEmpty());
}

// With both ids known the device is already identified, so a print must not start a search.
void PrinterServiceTest::usbWithIdsPrintsWithoutDiscovery() {
    PrinterService service(*hub_);
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Usb, "Counter", "usb:1:4", "1208", "514"))),
             QString());
    QCOMPARE(fake_->usb->discoveryStarts, 0);
    QCOMPARE(fake_->usb->jobs.size(), 1);
}

void PrinterServiceTest::usbWithoutIdsIsFoundByNameOrAddress() {
    // Two devices share the name "Counter" and differ in address and product id, so the result
    // shows which rule picked the device.
    fake_->usb->deviceList = {printer(PrinterConnectionType::Usb, "Other", "usb:1:2", "1", "2"),
                              printer(PrinterConnectionType::Usb, "Counter", "usb:1:4", "1208", "514"),
                              printer(PrinterConnectionType::Usb, "Counter", "usb:1:9", "1208", "515")};
    PrinterService service(*hub_);
    // By name when the saved address is not listed; the first match wins.
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Usb, "Counter", "usb:3:3"))), QString());
    QCOMPARE(fake_->usb->jobs.size(), 1);
    // The job must carry the address of the device found, not the saved "usb:3:3", which is no
    // longer listed.
    QCOMPARE(fake_->usb->jobs[0].printer.address, QStringLiteral("usb:1:4"));
    QCOMPARE(fake_->usb->jobs[0].printer.vendorId, QStringLiteral("1208"));
    QVERIFY(!fake_->usb->discovering);  // stopped again
    // The lookup gives back its hold on discovery; a hold left over would keep the search running
    // after the print.
    QCOMPARE(hub_->discoveryHolds(PrinterConnectionType::Usb), 0);

    // By address when the name is not listed.
    const auto found = awaitTask(service.resolveUsbPrinter(printer(PrinterConnectionType::Usb, "Renamed", "usb:1:9")));
    QVERIFY(found);
    // Product id 515 belongs to the device at "usb:1:9", so this match was made by address
    // although the name is unknown.
    QCOMPARE(found->productId, QStringLiteral("515"));

    // A printer found only after a while, within the limit.
    fake_->usb->deviceList.clear();
    // The printer appears after 40 ms, inside the 150 ms limit. The timer can fire because
    // awaitTask lets events run while it waits.
    QTimer::singleShot(40, this, [this] {
        fake_->usb->setDevices({printer(PrinterConnectionType::Usb, "Late", "usb:2:1", "7", "8")});
    });
    const auto late = awaitTask(service.resolveUsbPrinter(printer(PrinterConnectionType::Usb, "Late", "")));
    QVERIFY(late);
    QCOMPARE(late->address, QStringLiteral("usb:2:1"));

    // Descriptions that need no lookup come back as they are.
    const PrinterDevice ble = printer(PrinterConnectionType::Ble, "B", "AA");
    // A Bluetooth description has no USB ids to fill in, so it is returned unchanged.
    QCOMPARE(awaitTask(service.resolveUsbPrinter(ble)), std::optional<PrinterDevice>(ble));
}

// Covers the three ways a lookup ends without a device: the limit passes, discovery reports an
// error, or the only match has no usable ids.
void PrinterServiceTest::usbWithoutIdsAbsentFailsAfterTheLimit() {
    PrinterService service(*hub_);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Usb, "Counter", "usb:1:4"))),
             QStringLiteral("Bad state: USB printer \"Counter\" is missing valid vendorId/productId. Re-scan and "
                            "re-select the printer in Settings, or pick a Bluetooth/Network printer instead."));
    // Shows that the lookup used its whole time before it gave up, since a printer may still turn
    // up late.
    QVERIFY(clock.elapsed() >= 140);
    QVERIFY(fake_->usb->jobs.isEmpty());
    QVERIFY(!fake_->usb->discovering);

    // A discovery failure gives up at once; a listed device without ids is no match.
    fake_->usb->discoveryError = QStringLiteral("USB busy");
    // Restarted so that the next check measures only the lookup that meets the error.
    clock.restart();
    QVERIFY(!awaitTask(service.resolveUsbPrinter(printer(PrinterConnectionType::Usb, "Counter", ""))));
    // With a limit of 150 ms, less than 140 ms means the error ended the wait early.
    QVERIFY(clock.elapsed() < 140);
    fake_->usb->discoveryError.reset();
    // Name and product id fit but the vendor id is empty. Such a device could not be printed to,
    // so it must not count as found.
    fake_->usb->deviceList = {printer(PrinterConnectionType::Usb, "Counter", "usb:1:4", "", "514")};
    QVERIFY(!awaitTask(service.resolveUsbPrinter(printer(PrinterConnectionType::Usb, "Counter", ""))));
}

void PrinterServiceTest::usbAndBleWriteErrorsFailThePrint() {
    fake_->usb->sendSucceeds = false;
    fake_->ble->sendSucceeds = false;
    // The address is already connected, so the failure comes from the send and not from the
    // connection step.
    fake_->ble->connectedAddresses = {QStringLiteral("AA")};
    PrinterService service(*hub_);
    // Both links report a failed send with the same sentence, in which only the printer's name
    // differs.
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Usb, "Counter", "usb:1:4", "1", "2"))),
             QStringLiteral("Bad state: Printing to \"Counter\" failed. Check that the printer is on and connected."));
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "P1", "AA"))),
             QStringLiteral("Bad state: Printing to \"P1\" failed. Check that the printer is on and connected."));
}

void PrinterServiceTest::bleConnectionChecks() {
    PrinterService service(*hub_);
    // No address: at once, without trying to connect.
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "P1", ""))),
             QStringLiteral("Bad state: Bluetooth printer \"P1\" has no address. Re-scan and re-select it in Settings."));
    // With neither a name nor an address to show, the message falls back to "?".
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "", ""))),
             QStringLiteral("Bad state: Bluetooth printer \"?\" has no address. Re-scan and re-select it in Settings."));
    // The missing address was noticed before any attempt to open a connection.
    QCOMPARE(fake_->ble->opens, 0);

    // No answer: the limit passes, then the time-out text naming the printer.
    fake_->ble->openHangs = true;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "P1", "AA"))),
             QStringLiteral("Bad state: Connection to \"P1\" timed out. Make sure the printer is on and in range."));
    QVERIFY(clock.elapsed() >= 140);
    // Without a name the message uses the address, so the user can still tell which printer is
    // meant.
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "", "AA"))),
             QStringLiteral("Bad state: Connection to \"AA\" timed out. Make sure the printer is on and in range."));

    fake_->ble->openHangs = false;
    fake_->ble->openError = QStringLiteral("Remote device refused");
    // A refused connection keeps the reason given by the transport, placed after the printer's
    // name.
    QCOMPARE(failureOf(service.printUSB("x", printer(PrinterConnectionType::Ble, "P1", "AA"))),
             QStringLiteral("Bad state: Failed to connect to \"P1\": Remote device refused"));
    // None of the failed connections may have let a job through.
    QVERIFY(fake_->ble->jobs.isEmpty());

    // Connected once, later prints find the connection open.
    fake_->ble->openError.reset();
    // The failed attempts above were counted too, so the check compares with this number and not
    // with zero.
    const int before = fake_->ble->opens;
    QCOMPARE(failureOf(service.printUSB("1", printer(PrinterConnectionType::Ble, "P1", "AA"))), QString());
    QCOMPARE(failureOf(service.printUSB("2", printer(PrinterConnectionType::Ble, "P1", "AA"))), QString());
    // One further open for two prints: the second finds the connection of the first still there.
    QCOMPARE(fake_->ble->opens, before + 1);
    QCOMPARE(fake_->ble->jobs.size(), 2);
}

// Covers how a scan on a screen and a lookup by a print use the same discovery, and what a scan
// reports to its callbacks.
void PrinterServiceTest::scansShareDiscovery() {
    fake_->usb->deviceList = {printer(PrinterConnectionType::Usb, "U", "usb:1:1", "1", "2")};
    fake_->ble->deviceList = {printer(PrinterConnectionType::Ble, "B", "AA")};
    PrinterService settings(*hub_);
    // Collects every list the scan reports, so both the latest content and the number of reports
    // can be checked.
    QList<QList<PrinterDevice>> updates;
    QStringList errors;
    settings.startScan([&errors](const QString& e) { errors << e; },
                       [&updates](const QList<PrinterDevice>& list) { updates << list; },
                       {PrinterConnectionType::Usb, PrinterConnectionType::Ble});
    QVERIFY(settings.isScanning());
    QVERIFY(fake_->usb->discovering && fake_->ble->discovering);
    // Devices known already are reported during startScan itself; the event loop has not run in
    // between.
    QVERIFY(!updates.isEmpty());
    QCOMPARE(updates.last().size(), 2);  // the whole current list of both kinds

    // A print's USB lookup meanwhile leaves the screen's discovery running.
    PrinterService job(*hub_);
    QVERIFY(awaitTask(job.resolveUsbPrinter(printer(PrinterConnectionType::Usb, "U", ""))));
    // The lookup released only its own hold. The scan still has one, so the search for USB
    // printers goes on.
    QVERIFY(fake_->usb->discovering);

    emit fake_->ble->discoveryFailed(QStringLiteral("adapter busy"));
    QCOMPARE(errors, QStringList{QStringLiteral("adapter busy")});

    settings.stopScan();
    QVERIFY(!settings.isScanning());
    QVERIFY(!fake_->usb->discovering && !fake_->ble->discovering);
    // The count is taken after the stop, and the device list is then changed to show that no
    // further report arrives.
    const qsizetype seen = updates.size();
    fake_->usb->setDevices({});
    QCOMPARE(updates.size(), seen);  // no longer subscribed

    PrinterService idle(*hub_);
    idle.stopScan();  // quietly

    // A kind with no transport reports the failure to the error callback.
    platform::PlatformRegistry empty;
    PrinterHub bare(empty);
    PrinterService lonely(bare);
    QStringList bareErrors;
    // The list callback may be null; a caller that only wants errors passes just the first one.
    lonely.startScan([&bareErrors](const QString& e) { bareErrors << e; }, nullptr, {PrinterConnectionType::Usb});
    QCOMPARE(bareErrors, QStringList{QStringLiteral("No printer transport is registered for usb")});
    // Stopping must also work after a start that failed and left nothing running.
    lonely.stopScan();
}

// Runs the real desktop transports, unlike the tests above. It needs a machine without USB
// printers and without a Bluetooth adapter, and then expects an empty list and no error.
void PrinterServiceTest::discoveryWithoutBusOrAdapterListsNothing() {
    // This machine has no USB bus with printers and no Bluetooth adapter.
    platform::desktop::UsbPrinterTransport usb;
    platform::desktop::BlePrinterTransport ble;
    // The casts give both entries the same pointer type, which the list in the loop needs.
    for (platform::PrinterTransport* t : {static_cast<platform::PrinterTransport*>(&usb),
                                          static_cast<platform::PrinterTransport*>(&ble)}) {
        QStringList errors;
        int updates = 0;
        connect(t, &platform::PrinterTransport::discoveryFailed, this, [&errors](const QString& e) { errors << e; });
        connect(t, &platform::PrinterTransport::devicesChanged, this, [&updates] { ++updates; });
        t->startDiscovery();
        // Lets the event loop run for a moment, so that errors or updates delivered later are
        // counted as well.
        QTest::qWait(50);
        t->stopDiscovery();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(", ")));
        QVERIFY(t->devices().isEmpty());
        // An empty result must still be announced at least once, so that a waiting screen learns
        // there is nothing to show.
        QVERIFY(updates >= 1);
        // The callbacks hold references to this pass's local variables, while the transports live
        // on after it; without this, a later signal would write to variables that no longer exist.
        t->disconnect(this);
    }
}

QTEST_MAIN(PrinterServiceTest)
#include "printer_service_test.moc"
