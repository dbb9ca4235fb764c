// The drawer button's path: default printer, pulse bytes, toasts.
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "await_task.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "services/cash_drawer.h"
#include "services/print_configs.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "support/fake_platform.h"
#include "theme/theme.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::testing::FakePlatform;
using namespace std::chrono_literals;

// Runs openDrawer against fake USB, BLE and network transports and checks two outcomes: the bytes
// a transport received and the toast the window shows. Each test saves, or leaves out, a default
// printer in the box, awaits openDrawer with a hub, the box and the window, then reads the jobs
// and the toast's text or colour. init builds the box, the fakes, the hub and the window afresh
// for each test, and cleanup drops them in the reverse order.
class CashDrawerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noDefaultPrinterWarnsAndSendsNothing();
    void pulseIsExactlyFiveBytesAtAnyPaperSize_data();
    void pulseIsExactlyFiveBytesAtAnyPaperSize();
    void absentUsbDefaultWithoutIdsFails();
    void setUpFailuresShowTheRedToast();

private:
    // Adds up the jobs of the three fakes, so 0 rules out a pulse sent over the wrong link as well
    // as over the right one.
    int sentJobs() const { return int(fake_->usb->jobs.size() + fake_->ble->jobs.size() + fake_->network->jobs.size()); }
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }
    QColor toastColor() const { return ToastHost::of(window_.get())->currentColor(); }

    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<FakePlatform> fake_;
    std::unique_ptr<PrinterHub> hub_;
    std::unique_ptr<QMainWindow> window_;
};

void CashDrawerTest::init() {
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    // dir_ outlives the single test, so the box can reopen with the default printer an earlier
    // test saved; noDefaultPrinterWarnsAndSendsNothing needs it empty.
    main_->clear();
    fake_ = std::make_unique<FakePlatform>(dir_.path());
    hub_ = std::make_unique<PrinterHub>(fake_->registry, PrinterTimings{120ms, 120ms});
    window_ = std::make_unique<QMainWindow>();
    window_->resize(800, 500);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void CashDrawerTest::cleanup() {
    window_.reset();
    // The hub was built on the registry of fake_, so it goes before the fake does.
    hub_.reset();
    fake_.reset();
    main_.reset();
}

void CashDrawerTest::noDefaultPrinterWarnsAndSendsNothing() {
    awaitTask(openDrawer(*hub_, *main_, window_.get()));
    QCOMPARE(toast(), QStringLiteral("No printer configured"));
    QCOMPARE(toastColor(), theme::kWarning);
    QCOMPARE(sentJobs(), 0);

    // A default stored as bare text is no printer either.
    main_->put(QStringLiteral("defaultPrinter"), QStringLiteral("Counter"));
    awaitTask(openDrawer(*hub_, *main_, window_.get()));
    QCOMPARE(toast(), QStringLiteral("No printer configured"));
    QCOMPARE(sentJobs(), 0);
}

void CashDrawerTest::pulseIsExactlyFiveBytesAtAnyPaperSize_data() {
    QTest::addColumn<QString>("paper");
    QTest::addColumn<QString>("kind");
    // The kinds come in different cases because the saved text must match in either: "NETWORK" and
    // "network" both have to reach the network fake.
    QTest::newRow("none, network") << "" << "NETWORK";
    QTest::newRow("58mm, network") << "58mm" << "network";
    QTest::newRow("80mm, usb") << "80mm" << "USB";
    QTest::newRow("A4, ble") << "A4" << "BLE";
}

void CashDrawerTest::pulseIsExactlyFiveBytesAtAnyPaperSize() {
    QFETCH(QString, paper);
    QFETCH(QString, kind);
    // An empty paper leaves the size unsaved, which covers a till where none was chosen.
    if (!paper.isEmpty()) PrintDB::savePaperSize(*main_, paper);
    fake_->ble->connectedAddresses = {QStringLiteral("10.0.0.5")};
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Counter"), kind, QStringLiteral("10.0.0.5"),
                                QStringLiteral("514"), QStringLiteral("1208"));
    awaitTask(openDrawer(*hub_, *main_, window_.get()));
    QCOMPARE(sentJobs(), 1);
    const auto link = PrintConfigs::connectionTypeFromString(kind);
    auto* transport = link == PrinterConnectionType::Usb   ? fake_->usb
                      : link == PrinterConnectionType::Ble ? fake_->ble
                                                           : fake_->network;
    // sentJobs() has shown there is one job in all; this shows it went over the link the kind
    // names.
    QCOMPARE(transport->jobs.size(), 1);
    QCOMPARE(transport->jobs.first().bytes, QByteArray::fromHex("1b70303330"));
    QCOMPARE(toast(), QString());  // success shows nothing
}

void CashDrawerTest::absentUsbDefaultWithoutIdsFails() {
    // Saved without the two trailing id arguments the pulse test passes, so the USB link is
    // refused before a job is made.
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Drawer"), QStringLiteral("usb"), QStringLiteral("usb:1:4"));
    awaitTask(openDrawer(*hub_, *main_, window_.get()));
    QCOMPARE(toast(), QStringLiteral("Failed to open drawer: Bad state: USB printer \"Drawer\" is missing valid "
                                     "vendorId/productId. Re-scan and re-select the printer in Settings, or pick a "
                                     "Bluetooth/Network printer instead."));
    QCOMPARE(toastColor(), theme::kFailure);
    QCOMPARE(sentJobs(), 0);
}

void CashDrawerTest::setUpFailuresShowTheRedToast() {
    platform::PlatformRegistry noPrinters;
    // A hub over an empty registry: the failure comes from finding no transport, not from a
    // printer. The fixture's own hub_ plays no part here.
    PrinterHub bare(noPrinters);
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Bar"), QStringLiteral("network"), QStringLiteral("10.0.0.9"));
    awaitTask(openDrawer(bare, *main_, window_.get()));
    QCOMPARE(toast(), QStringLiteral("Failed to open drawer: No printer transport is registered for network"));
    QCOMPARE(toastColor(), theme::kFailure);
}

QTEST_MAIN(CashDrawerTest)
#include "cash_drawer_test.moc"
