// The print settings panel: page sizes as stored and shown, the Bluetooth check before a scan,
// discovered printers saved and made default, saved printers made default or removed, network
// printers added by address (and printed to), and redraws on outside changes of bMain.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "core/storage/box.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "receipts/print_image_cache.h"
#include "receipts/receipt_controller.h"
#include "screens/settings/print_settings.h"
#include "services/bluetooth_service.h"
#include "services/print_configs.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"
#include "support/capturing_printer.h"
#include "support/fake_platform.h"
#include "theme/theme.h"

using namespace kelvora::app;
using kelvora::app::platform::BluetoothAdapterState;
using kelvora::app::test::awaitTask;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;
using namespace std::chrono_literals;

namespace {

// An adapter whose state the test sets; `later` is reported shortly after the first read.
class FakeBluetoothAdapter : public platform::BluetoothAdapter {
    Q_OBJECT
public:
    // The stored value is returned with no signal, so a service made on this adapter sees whatever
    // the test last placed in `current`.
    BluetoothAdapterState state() const override { return current; }
    // The value is stored before the signal goes out, so a slot that calls state() while handling
    // stateChanged already reads the new state.
    void set(BluetoothAdapterState next) {
        current = next;
        emit stateChanged(next);
    }
    // Public, so that init() and the table-driven test can place a starting state silently. Use
    // set() when listeners must hear of the change.
    BluetoothAdapterState current = BluetoothAdapterState::On;
};

// Every device made here carries the same vendor and product ids; only name and address differ,
// which are the two values the panel judges before saving.
PrinterDevice usbPrinter(const QString& name, const QString& address) {
    PrinterDevice d;
    d.name = name;
    d.address = address;
    d.link = PrinterConnectionType::Usb;
    d.vendorId = QStringLiteral("1208");
    d.productId = QStringLiteral("514");
    return d;
}

}  // namespace

// The test table keeps its cells as metatype values, so the enum has to be declared to Qt before
// addColumn and QFETCH use it. The macro must stand at global scope, outside the namespaces above.
Q_DECLARE_METATYPE(kelvora::app::platform::BluetoothAdapterState)

class PrintSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test function and also before each row of a data table, so
    // every row gets a fresh hub, service and window and an emptied box.
    void init();
    void cleanup();

    void pageSizes();
    void bluetoothCheckBeforeAScan_data();
    void bluetoothCheckBeforeAScan();
    void discoveredPrintersAreSavedAndMadeDefault();
    void savedPrintersWithoutAScan();
    void networkPrinterByAddressReceivesAReceipt();
    void redrawsWhenTheBoxChangesElsewhere();

private:
    // Opens a panel over the current contents of the box. The window takes ownership and disposes
    // of an earlier panel, and the spy is replaced too, so messages() then counts from this call.
    // Anything that must affect how the panel opens has to be stored before it.
    PrintSettings* makePanel() {
        panel_ = new PrintSettings({*main_, *hub_, bluetooth_.get()});
        window_->setCentralWidget(panel_);
        spy_ = std::make_unique<QSignalSpy>(panel_, &PrintSettings::messageShown);
        return panel_;
    }
    // Texts in the order they were shown. The signal's first argument is the text and its second
    // is the colour that lastColor() reads.
    QStringList messages() const {
        QStringList out;
        for (const QList<QVariant>& call : *spy_) out << call.at(0).toString();
        return out;
    }
    // With no message shown this gives an invalid colour, which equals none of the theme colours,
    // instead of calling last() on an empty list.
    QColor lastColor() const { return spy_->isEmpty() ? QColor() : spy_->last().at(1).value<QColor>(); }
    // QVERIFY leaves only this helper: a null button marks the test as failed, but the calling
    // test goes on with its next line.
    void click(QAbstractButton* button) {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // One directory serves the whole run, so box files outlive the single test; init() empties
    // bMain for that reason. Being declared first, it is also destroyed last, after the boxes in
    // it.
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<FakePlatform> fake_;
    std::unique_ptr<PrinterHub> hub_;
    // Held by value and kept between tests, unlike the service built on it, so its state has to be
    // set back in init().
    FakeBluetoothAdapter adapter_;
    std::unique_ptr<BluetoothService> bluetooth_;
    std::unique_ptr<QMainWindow> window_;
    // Not owned: the window deletes the panel, and cleanup() clears this pointer right after.
    PrintSettings* panel_ = nullptr;
    std::unique_ptr<QSignalSpy> spy_;
};

void PrintSettingsTest::init() {
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    main_->clear();
    fake_ = std::make_unique<FakePlatform>(dir_.path());
    // USB and BLE stay fakes, but network printing uses the real TCP transport, since the receipt
    // test sends its bytes over a socket to a CapturingPrinter.
    fake_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    hub_ = std::make_unique<PrinterHub>(fake_->registry, PrinterTimings{200ms, 200ms});
    // An earlier table row may have left the adapter off or unauthorized, so the state is put back
    // before the service is built on it.
    adapter_.current = BluetoothAdapterState::On;
    bluetooth_ = std::make_unique<BluetoothService>(adapter_, 60ms);
    window_ = std::make_unique<QMainWindow>();
    window_->resize(900, 1000);
    window_->show();
    // Clicks are sent as mouse events to a shown window. If it does not appear, init() fails and
    // Qt Test skips the test function.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void PrintSettingsTest::cleanup() {
    // Teardown runs against the order of construction: the spy watches the panel, the panel was
    // given the Bluetooth service and the hub, and the hub was built on the fake platform's
    // registry. Each user goes before what it uses.
    spy_.reset();
    window_.reset();  // the panel goes with it, before the box it listens to
    panel_ = nullptr;
    bluetooth_.reset();
    hub_.reset();
    fake_.reset();
    main_.reset();
}

void PrintSettingsTest::pageSizes() {
    // Nothing stored: the size that prints is the one highlighted; nothing is written.
    makePanel();
    // Opening the panel falls back to 72mm without storing it. The key appears only once a size is
    // clicked, as the 80mm click shows.
    QCOMPARE(panel_->paper(), QStringLiteral("72mm"));
    QVERIFY(panel_->choiceButton(QStringLiteral("72mm"))->isChecked());
    QVERIFY(!main_->contains(QStringLiteral("paperSize")));
    click(panel_->choiceButton(QStringLiteral("80mm")));
    QCOMPARE(main_->value(QStringLiteral("paperSize")).toString(), QStringLiteral("80mm"));

    // "A4" stored: the panel opens on Thermal with "58mm" highlighted and stores nothing.
    main_->put(QStringLiteral("paperSize"), QStringLiteral("A4"));
    // A second panel is needed because the choice of Thermal for a stored "A4" is made on opening.
    // It also starts a new message list, so the exact comparison further down covers this panel
    // alone.
    makePanel();
    QCOMPARE(panel_->printerType(), QStringLiteral("thermal"));
    QVERIFY(panel_->choiceButton(QStringLiteral("Thermal"))->isChecked());
    QVERIFY(panel_->choiceButton(QStringLiteral("58mm"))->isChecked());
    QCOMPARE(main_->value(QStringLiteral("paperSize")).toString(), QStringLiteral("A4"));
    // Highlight and print width differ here: with "A4" stored the panel marks 58mm, while the
    // reader used for printing falls back to 72mm.
    QCOMPARE(ReceiptConfigs::getPaperSize(*main_), PaperSize::Mm72);

    // Inkjet offers A4 and A5; A5 is stored; a scan is not offered for inkjet printers.
    click(panel_->choiceButton(QStringLiteral("Inkjet")));
    QVERIFY(panel_->choiceButton(QStringLiteral("A4"))->isChecked());
    // choiceButton() gives null for a size that the current printer type does not offer, so
    // absence is tested through the pointer.
    QVERIFY(!panel_->choiceButton(QStringLiteral("58mm")));
    click(panel_->choiceButton(QStringLiteral("A5")));
    QCOMPARE(main_->value(QStringLiteral("paperSize")).toString(), QStringLiteral("A5"));
    click(panel_->scanButton());
    // Comparing the whole list also proves that choosing Inkjet and A5 showed no message of its
    // own.
    QCOMPARE(messages(), QStringList{QStringLiteral("Inkjet print option coming soon")});
    QVERIFY(!panel_->isScanning());
    QCOMPARE(fake_->usb->discoveryStarts, 0);
}

// Each row gives the adapter state at the click, a state reported afterwards, the exact messages
// and whether a scan starts. A refusal has two messages: a shared headline, then advice that
// depends on the state.
void PrintSettingsTest::bluetoothCheckBeforeAScan_data() {
    QTest::addColumn<BluetoothAdapterState>("first");
    QTest::addColumn<BluetoothAdapterState>("later");  // Unknown: nothing more is reported
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("scans");

    const QString notAvailable = QStringLiteral("Bluetooth is not available");
    QTest::newRow("switched off") << BluetoothAdapterState::Off << BluetoothAdapterState::Unknown
                                  << QStringList{notAvailable, "Please enable Bluetooth in System Settings > Bluetooth."} << false;
    QTest::newRow("no adapter") << BluetoothAdapterState::Unavailable << BluetoothAdapterState::Unknown
        << QStringList{notAvailable, "Your device does not support Bluetooth. Please use a USB printer instead."} << false;
    QTest::newRow("unauthorized") << BluetoothAdapterState::Unauthorized << BluetoothAdapterState::Unknown
        << QStringList{notAvailable, "Please grant Bluetooth permission in System Settings > Privacy & Security > Bluetooth."}
        << false;
    // No later state is reported in this row, so only the end of the service's own wait can finish
    // the check. The advice is then the same as for a switched-off adapter.
    QTest::newRow("never settles: the wait runs out as disabled") << BluetoothAdapterState::Unknown << BluetoothAdapterState::Unknown
        << QStringList{notAvailable, "Please enable Bluetooth in System Settings > Bluetooth."} << false;
    QTest::newRow("turning on, then on") << BluetoothAdapterState::TurningOn << BluetoothAdapterState::On << QStringList{} << true;
    QTest::newRow("on") << BluetoothAdapterState::On << BluetoothAdapterState::Unknown << QStringList{} << true;
}

void PrintSettingsTest::bluetoothCheckBeforeAScan() {
    QFETCH(BluetoothAdapterState, first);
    QFETCH(BluetoothAdapterState, later);
    QFETCH(QStringList, expected);
    QFETCH(bool, scans);

    // The state is assigned directly, without a signal, so the panel and service first meet it
    // when the scan button is clicked.
    adapter_.current = first;
    makePanel();
    click(panel_->choiceButton(QStringLiteral("Bluetooth")));
    QCOMPARE(panel_->connectionKind(), PrinterConnectionType::Ble);
    fake_->ble->deviceList = {PrinterDevice{QStringLiteral("AA:BB"), QStringLiteral("Mobile printer"), PrinterConnectionType::Ble}};
    click(panel_->scanButton());
    // Reported after the click, so the change reaches a check already under way: TurningOn is read
    // first, then On lets the scan begin. Reporting it earlier would turn the row into a copy of
    // "on".
    if (later != BluetoothAdapterState::Unknown) adapter_.set(later);
    if (scans) {
        // The check may finish only after events are processed, so this polls. Stopping needs no
        // wait, and the same button does it: its label and the transport's own flag must both
        // change back.
        QTRY_VERIFY(panel_->isScanning());
        QCOMPARE(panel_->scanButton()->label(), QStringLiteral("Stop Scanning"));
        QCOMPARE(panel_->discoveredPrinters().size(), 1);
        QVERIFY(fake_->ble->discovering);
        click(panel_->scanButton());
        QVERIFY(!panel_->isScanning());
        QVERIFY(!fake_->ble->discovering);
        QCOMPARE(panel_->scanButton()->label(), QStringLiteral("Scan for Printers"));
    } else {
        QTRY_COMPARE(messages(), expected);
        // The order of colours matters: the headline comes first in the failure colour and the
        // advice last in the warning colour.
        QCOMPARE(lastColor(), theme::kWarning);
        QCOMPARE(spy_->first().at(1).value<QColor>(), theme::kFailure);
        QVERIFY(!panel_->isScanning());
        // Counting starts, not just looking at the scanning flag, rules out a discovery that was
        // begun and then cancelled.
        QCOMPARE(fake_->ble->discoveryStarts, 0);
    }
    // For rows that scan, the expected list is empty, so this checks that neither starting nor
    // stopping showed a message.
    QCOMPARE(messages(), expected);
}

// The four devices are, by row index, a complete one, one without a name, one with a blank address
// and one whose name looks like markup. All four are listed; incomplete ones are refused only when
// clicked.
void PrintSettingsTest::discoveredPrintersAreSavedAndMadeDefault() {
    fake_->usb->deviceList = {usbPrinter(QStringLiteral("TM-T20"), QStringLiteral("usb:1:2")),
                              usbPrinter(QString(), QStringLiteral("usb:1:3")),
                              usbPrinter(QStringLiteral("Blank address"), QStringLiteral("   ")),
                              usbPrinter(QStringLiteral("<b>Bold</b>"), QStringLiteral("usb:1:5"))};
    makePanel();
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("No printer selected"));
    click(panel_->scanButton());
    QVERIFY(panel_->isScanning());
    QCOMPARE(panel_->discoveredPrinters().size(), 4);
    QCOMPARE(panel_->discoveredRow(1)->accessibleName(), QStringLiteral("Unknown Printer"));
    // A device's name is shown as it is, never read as markup.
    bool plainName = false;
    // QLabel by default guesses from the text whether it is rich text, so the label must be set to
    // plain text explicitly. If no label holds the raw name, plainName stays false and the test
    // fails as well.
    for (QLabel* label : panel_->findChildren<QLabel*>()) {
        if (label->text() == QLatin1String("<b>Bold</b>")) plainName = label->textFormat() == Qt::PlainText;
    }
    QVERIFY(plainName);

    // One click does two things: the printer is filed in the saved list and it becomes the
    // default. The card text, the current printer text and the checked row all have to agree
    // afterwards.
    click(panel_->discoveredRow(0));
    QCOMPARE(messages().last(), QStringLiteral("Printer saved to list"));
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("Current Printer\nName: TM-T20\nAddress: usb:1:2"));
    QCOMPARE(panel_->savedPrinterTexts(), QStringList{QStringLiteral("TM-T20 | usb:1:2 | Default")});
    QVERIFY(panel_->discoveredRowChecked(0));
    const QJsonObject stored = main_->value(QStringLiteral("defaultPrinter")).toObject();
    // The default keeps "USB" in capitals, whereas entries in the printer list hold the type in
    // lower case, so comparisons between the two must not depend on case.
    QCOMPARE(stored.value(QStringLiteral("connectionType")).toString(), QStringLiteral("USB"));
    QCOMPARE(stored.value(QStringLiteral("vendorId")).toString(), QStringLiteral("1208"));

    // No name, or a blank address: nothing saved, the default stays.
    click(panel_->discoveredRow(1));
    QCOMPARE(messages().last(), QStringLiteral("Unknown printer"));
    QCOMPARE(lastColor(), theme::kFailure);
    click(panel_->discoveredRow(2));
    QCOMPARE(messages().last(), QStringLiteral("Printer details are incomplete"));
    QCOMPARE(lastColor(), theme::kFailure);
    // Still one entry and still TM-T20: both refused clicks left the list and the default as the
    // first click made them.
    QCOMPARE(PrintConfigs::printerList(*main_).size(), 1);
    QCOMPARE(PrintConfigs::defaultPrinter(*main_), QStringLiteral("TM-T20"));

    // Removing the default printer's card clears the current printer.
    click(panel_->removeButton(0));
    QCOMPARE(messages().last(), QStringLiteral("Printer removed"));
    QCOMPARE(lastColor(), theme::kWarning);
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("No printer selected"));
    QVERIFY(panel_->savedPrinterTexts().isEmpty());

    // A discovery failure ends the scan.
    click(panel_->scanButton());
    // The scan begun at the top was still running, so the click before this line stops it. The
    // next click is then a fresh start, which meets the error set below.
    QVERIFY(!panel_->isScanning());
    fake_->usb->discoveryError = QStringLiteral("USB bus unavailable");
    fake_->usb->discovering = false;
    click(panel_->scanButton());
    // The transport's error text is appended to the panel's own wording, and the panel must not be
    // left in its scanning state.
    QCOMPARE(messages().last(), QStringLiteral("Error scanning for printers: USB bus unavailable"));
    QVERIFY(!panel_->isScanning());
}

void PrintSettingsTest::savedPrintersWithoutAScan() {
    PrintConfigs::addNewPrinter(*main_, {QStringLiteral("Bar"), QStringLiteral("ble"), QStringLiteral("AA:01")});
    // "Old" has an empty address, so its card falls back to the fourth value, usb:2:1.
    PrintConfigs::addNewPrinter(*main_, {QStringLiteral("Old"), QStringLiteral("usb"), QString(), QStringLiteral("usb:2:1")});
    QList<QJsonObject> entries = PrintConfigs::printerList(*main_);
    // Entries keep the order they were added in, so index 1 is "Old". The flag is changed by
    // reading the list, editing it and writing it back whole.
    entries[1].insert(QStringLiteral("isEnabled"), false);
    PrintConfigs::setPrinterList(*main_, entries);

    makePanel();
    QCOMPARE(panel_->savedPrinterTexts(), (QStringList{"Bar | AA:01", "Old | usb:2:1"}));
    QVERIFY(panel_->setDefaultButton(0)->isEnabled());
    // A disabled printer keeps its card but cannot be made the default.
    QVERIFY(!panel_->setDefaultButton(1)->isEnabled());
    click(panel_->setDefaultButton(0));
    QCOMPARE(messages().last(), QStringLiteral("Default printer updated"));
    QCOMPARE(panel_->savedPrinterTexts().first(), QStringLiteral("Bar | AA:01 | Default"));
    QCOMPARE(ReceiptConfigs::getDefaultPrinterDevice(*main_)->link, PrinterConnectionType::Ble);
}

void PrintSettingsTest::networkPrinterByAddressReceivesAReceipt() {
    CapturingPrinter device;
    makePanel();
    // Both fields are overwritten on every call, so no case depends on what the previous one left
    // in them. Each call must end in a message, because last() needs a list that is not empty.
    const auto add = [this](const QString& name, const QString& address) {
        panel_->networkNameField()->setText(name);
        panel_->networkAddressField()->setText(address);
        click(panel_->addNetworkButton());
        return messages().last();
    };
    // Port 99999 is above 65535, the highest TCP port. The bare IPv6 form "::1" is refused too.
    QCOMPARE(add(QStringLiteral("Kitchen"), QStringLiteral("127.0.0.1:99999")), QStringLiteral("The network printer address is invalid"));
    QCOMPARE(add(QStringLiteral("Kitchen"), QStringLiteral("::1")), QStringLiteral("The network printer address is invalid"));
    QCOMPARE(add(QStringLiteral("  "), device.address()), QStringLiteral("Printer details are incomplete"));
    QVERIFY(PrintConfigs::printerList(*main_).isEmpty());
    QCOMPARE(add(QStringLiteral("Kitchen"), device.address()), QStringLiteral("Printer saved to list"));
    // Names identify saved printers, so a second "Kitchen" is refused even with a different
    // address, and the first address stays.
    QCOMPARE(add(QStringLiteral("Kitchen"), QStringLiteral("10.0.0.9")), QStringLiteral("A printer with this name is already saved"));
    QCOMPARE(panel_->savedPrinterTexts(), QStringList{QStringLiteral("Kitchen | ") + device.address()});
    // Unlike a click on a discovered row, adding by address does not choose the printer; that
    // takes the separate click below.
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("No printer selected"));

    click(panel_->setDefaultButton(0));
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("Current Printer\nName: Kitchen\nAddress: ") + device.address());

    // The next sale receipt goes to that printer.
    std::unique_ptr<Box> configs = Box::open(dir_.path(), QStringLiteral("bConfigs"));
    PrintImageCache cache;
    ReceiptController receipts(*configs, *main_, DownloadService(dir_.path()), {{}, QString(), &cache});
    ReceiptInput sale;
    sale.cashierName = QStringLiteral("Mona");
    sale.invoiceNumber = QStringLiteral("INV-7");
    const QByteArray bytes = receipts.generateReceiptBytes(sale);
    // The device is read back from the box, so the job depends on what the panel stored and not on
    // values held by this test.
    const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(*main_);
    QVERIFY(printer);
    PrinterService service(*hub_);
    // Despite its name, printUSB() delivers this job to a network printer; the device description
    // carries the connection type.
    awaitTask(service.printUSB(bytes, *printer));
    // The device may notice the end of the job after the print task has finished, hence the
    // polling. Only then are the received bytes compared in full.
    QTRY_COMPARE(device.closedJobs(), 1);
    QCOMPARE(device.received.first(), bytes);
}

void PrintSettingsTest::redrawsWhenTheBoxChangesElsewhere() {
    makePanel();
    QVERIFY(!panel_->drawerSwitch()->isChecked());
    main_->put(QStringLiteral("openDrawerAfterPrint"), true);
    // No events are processed between the write and this check, so the panel has to redraw while
    // put() is still running. Switching off then stores false and does not drop the key.
    QVERIFY(panel_->drawerSwitch()->isChecked());
    panel_->drawerSwitch()->click();
    QCOMPARE(main_->value(QStringLiteral("openDrawerAfterPrint")), QJsonValue(false));

    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Front"), QStringLiteral("network"), QStringLiteral("10.0.0.5"));
    // The current printer text comes from the stored default alone, as the list is still empty.
    // Once a matching entry is added, its card gains the Default mark.
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("Current Printer\nName: Front\nAddress: 10.0.0.5"));
    PrintConfigs::addNewPrinter(*main_, {QStringLiteral("Front"), QStringLiteral("network"), QStringLiteral("10.0.0.5")});
    QCOMPARE(panel_->savedPrinterTexts(), QStringList{QStringLiteral("Front | 10.0.0.5 | Default")});
    main_->put(QStringLiteral("defaultPrinter"), QJsonObject{});
    // An empty object still counts as a stored default, so each missing field reads Unknown
    // instead of the text for no printer.
    QCOMPARE(panel_->currentPrinterText(), QStringLiteral("Current Printer\nName: Unknown\nAddress: Unknown"));
}

// Supplies main() with an application object, which the widgets need. The moc include that follows
// is required because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(PrintSettingsTest)
#include "print_settings_test.moc"
