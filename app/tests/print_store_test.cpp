// The saved printers and print options in box bMain, on a real box file.
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "core/storage/box.h"
#include "services/print_configs.h"
#include "services/print_db.h"
#include "services/receipt_configs.h"

using namespace kelvora::app;

namespace {

// Sets only the fields a test cares about. Vendor and product ids stay unset, which is what the
// update test relies on to show that stored ids are kept.
PrinterEntryInput printerInput(const QString& name, const QString& kind, const QString& address,
                               std::optional<QString> ipAddress = std::nullopt) {
    PrinterEntryInput input;
    input.name = name;
    input.connectionType = kind;
    input.address = address;
    input.ipAddress = std::move(ipAddress);
    return input;
}

}  // namespace

// Services are called directly with the box as an argument, so these tests need no panel or
// transport and check the stored JSON itself.
class PrintStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void discoveredBlePrinterIsTrimmedAndFiled();
    void savingAgainUpdatesTheEntry();
    void addingIgnoresBlanksAndDuplicates();
    void removingTheDefaultsEntryDropsTheDefault();
    void defaultWithoutIdsBorrowsThemFromItsEntry();
    void descriptionFromEntries();
    void connectionTypeTexts_data();
    void connectionTypeTexts();
    void paperSizeGivesCharactersPerLine_data();
    void paperSizeGivesCharactersPerLine();
    void drawerSwitchAndEnabledPrinters();

private:
    // Shared by all tests in the run, which is why init() clears the box after opening it.
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
};

void PrintStoreTest::init() {
    // Without a usable temporary directory no box could be stored, so the test stops here before
    // opening one.
    QVERIFY(dir_.isValid());
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    main_->clear();
}

void PrintStoreTest::cleanup() { main_.reset(); }

void PrintStoreTest::discoveredBlePrinterIsTrimmedAndFiled() {
    // The arguments run address, type, name, product id, vendor id. Blanks around the address and
    // name are trimmed and the type is stored in lower case.
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral(" 66:55:44:33:22:11 "), QStringLiteral("BLE"),
                                        QStringLiteral(" P1 "), std::nullopt, std::nullopt);
    const QList<QJsonObject> list = PrintConfigs::printerList(*main_);
    QCOMPARE(list.size(), 1);
    const QJsonObject& entry = list.first();
    QCOMPARE(entry.value("name").toString(), QStringLiteral("P1"));
    QCOMPARE(entry.value("connectionType").toString(), QStringLiteral("ble"));
    QCOMPARE(entry.value("address").toString(), QStringLiteral("66:55:44:33:22:11"));
    // A BLE printer's address is filed twice, as address and as macAddress. The fields for other
    // connection types are present but empty.
    QCOMPARE(entry.value("macAddress").toString(), QStringLiteral("66:55:44:33:22:11"));
    QCOMPARE(entry.value("ipAddress").toString(), QString(""));
    QCOMPARE(entry.value("deviceId").toString(), QString(""));
    // toString() gives an empty text for a missing key as well, so the two comparisons above
    // cannot tell "" from absent; isString() can.
    QVERIFY(entry.value("ipAddress").isString() && entry.value("deviceId").isString());
    QCOMPARE(entry.value("isEnabled"), QJsonValue(true));
    // The time is in milliseconds: a present-day value is above 1.6e12, while the same moment in
    // seconds, around 1.7e9, would fail.
    QVERIFY(entry.value("addedDate").toDouble() > 1.6e12);
    // Only an update adds lastModified, and ids that were not given leave no key at all, not an
    // empty text.
    QVERIFY(!entry.contains("lastModified"));
    QVERIFY(!entry.contains("vendorId") && !entry.contains("productId"));

    // What survives a reopening of the box is the same.
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    // Comparing whole objects covers every key, including the time. In the assignment above, the
    // new box is opened before the old one is released, since the right-hand side is evaluated
    // first.
    QCOMPARE(PrintConfigs::printerList(*main_), list);
}

void PrintStoreTest::savingAgainUpdatesTheEntry() {
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral("usb:1:4"), QStringLiteral("usb"),
                                        QStringLiteral("Counter"), std::nullopt, std::nullopt);
    // Kept to show that saving again leaves the original time in place.
    const qint64 added = qint64(PrintConfigs::printerList(*main_).first().value("addedDate").toDouble());
    // "Counter " is trimmed to "Counter" and so matches the existing entry by name, even though
    // the address has changed. The entry is updated, not doubled, and gains the ids: 514 is the
    // product and 1208 the vendor.
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral("usb:1:7"), QStringLiteral("USB"),
                                        QStringLiteral("Counter "), QStringLiteral("514"), QStringLiteral("1208"));
    const QList<QJsonObject> list = PrintConfigs::printerList(*main_);
    QCOMPARE(list.size(), 1);
    const QJsonObject& entry = list.first();
    QCOMPARE(entry.value("address").toString(), QStringLiteral("usb:1:7"));
    QCOMPARE(entry.value("deviceId").toString(), QStringLiteral("usb:1:7"));
    QCOMPARE(entry.value("vendorId").toString(), QStringLiteral("1208"));
    QCOMPARE(entry.value("productId").toString(), QStringLiteral("514"));
    QCOMPARE(qint64(entry.value("addedDate").toDouble()), added);
    // At least, not greater, because both saves can fall within the same millisecond.
    QVERIFY(entry.value("lastModified").toDouble() >= double(added));

    // An update without ids keeps the stored ones.
    PrintConfigs::updatePrinter(*main_, printerInput(QStringLiteral("Counter"), QStringLiteral("usb"), QStringLiteral("usb:2:1")));
    const QJsonObject updated = PrintConfigs::printerList(*main_).first();
    QCOMPARE(updated.value("address").toString(), QStringLiteral("usb:2:1"));
    // The update carried no ids, so 1208 from the earlier save must still be there although the
    // address was replaced.
    QCOMPARE(updated.value("vendorId").toString(), QStringLiteral("1208"));
    // An unknown name changes nothing.
    PrintConfigs::updatePrinter(*main_, printerInput(QStringLiteral("Nobody"), QStringLiteral("usb"), QStringLiteral("x")));
    // An update is not an insert: a name that matches no entry leaves the list at its one printer.
    QCOMPARE(PrintConfigs::printerList(*main_).size(), 1);
}

void PrintStoreTest::addingIgnoresBlanksAndDuplicates() {
    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral("  "), QStringLiteral("usb"), QStringLiteral("a")));
    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral("K1"), QStringLiteral(" "), QStringLiteral("a")));
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral(" "), QStringLiteral("usb"), QStringLiteral("K1"),
                                        std::nullopt, std::nullopt);
    // A blank name, a blank type and a blank address are each refused before anything is written,
    // so the key itself does not exist, not even with an empty list.
    QVERIFY(!main_->contains(QStringLiteral("printerList")));
    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral("Kitchen"), QStringLiteral("Network"),
                                              QStringLiteral(" 10.0.0.9:9100 "), QStringLiteral("10.0.0.9:9100")));
    // After trimming this is the same name, and adding, unlike saving a discovered printer, leaves
    // the existing entry alone. The type read below is therefore still network, not usb.
    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral(" Kitchen"), QStringLiteral("usb"), QStringLiteral("b")));
    const QList<QJsonObject> list = PrintConfigs::printerList(*main_);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().value("connectionType").toString(), QStringLiteral("network"));
    QCOMPARE(list.first().value("address").toString(), QStringLiteral("10.0.0.9:9100"));

    // Elements that are not maps are skipped on reading.
    QJsonArray raw{QStringLiteral("junk"), 3, list.first()};
    // Written past the service to put a text and a number beside a real entry; of the three
    // elements only the object is read back.
    main_->put(QStringLiteral("printerList"), raw);
    QCOMPARE(PrintConfigs::printerList(*main_).size(), 1);
}

void PrintStoreTest::removingTheDefaultsEntryDropsTheDefault() {
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral("AA:BB"), QStringLiteral("ble"), QStringLiteral("P1"),
                                        std::nullopt, std::nullopt);
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral("10.0.0.2"), QStringLiteral("network"),
                                        QStringLiteral("Bar"), std::nullopt, std::nullopt);
    // The default is a record of its own, separate from the list, and "BLE" here differs in case
    // from the entry's "ble".
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("P1"), QStringLiteral("BLE"), QStringLiteral("AA:BB"));
    QCOMPARE(PrintConfigs::defaultPrinter(*main_), QStringLiteral("P1"));

    PrintConfigs::removePrinter(*main_, QStringLiteral("Bar"));
    // Removing a printer that is not the default must leave the default untouched; only the list
    // shrinks, from two to one.
    QCOMPARE(PrintConfigs::defaultPrinter(*main_), QStringLiteral("P1"));
    QCOMPARE(PrintConfigs::printerList(*main_).size(), 1);

    PrintConfigs::removePrinter(*main_, QStringLiteral("P1"));
    // The key is removed, not blanked, so both readers below report no default: an empty name and
    // no device.
    QVERIFY(!main_->contains(QStringLiteral("defaultPrinter")));
    QVERIFY(PrintConfigs::printerList(*main_).isEmpty());
    QCOMPARE(PrintConfigs::defaultPrinter(*main_), QString());
    QVERIFY(!ReceiptConfigs::getDefaultPrinterDevice(*main_));
}

void PrintStoreTest::defaultWithoutIdsBorrowsThemFromItsEntry() {
    PrintConfigs::saveDiscoveredPrinter(*main_, QStringLiteral("usb:1:4"), QStringLiteral("usb"),
                                        QStringLiteral("Counter"), QStringLiteral("514"), QStringLiteral("1208"));
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Counter"), QStringLiteral("USB"), QStringLiteral("usb:1:4"));
    const QJsonObject stored = PrintDB::getDefaultPrinter(*main_).toObject();
    // The saved default really has no ids, so those checked below can only come from the list
    // entry named Counter.
    QVERIFY(!stored.contains("vendorId") && !stored.contains("productId"));

    const std::optional<PrinterDevice> device = ReceiptConfigs::getDefaultPrinterDevice(*main_);
    QVERIFY(device);
    QCOMPARE(device->link, PrinterConnectionType::Usb);
    QCOMPARE(device->name, QStringLiteral("Counter"));
    QCOMPARE(device->address, QStringLiteral("usb:1:4"));
    QCOMPARE(device->vendorId, QStringLiteral("1208"));
    QCOMPARE(device->productId, QStringLiteral("514"));

    // Its own ids win; a default that is not a map is no printer, but its text is the name.
    PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Counter"), QStringLiteral("usb"), QStringLiteral("usb:1:4"),
                                QStringLiteral("1"), QStringLiteral("2"));
    // Product id comes before vendor id in this call too, so "2" is the vendor. It wins over the
    // entry's 1208.
    QCOMPARE(ReceiptConfigs::getDefaultPrinterDevice(*main_)->vendorId, QStringLiteral("2"));
    main_->put(QStringLiteral("defaultPrinter"), QStringLiteral("Counter"));
    // A bare text has no address or type to print with, so there is no device, yet the same text
    // still serves as the default's name.
    QVERIFY(!ReceiptConfigs::getDefaultPrinterDevice(*main_));
    QCOMPARE(PrintConfigs::defaultPrinter(*main_), QStringLiteral("Counter"));
}

void PrintStoreTest::descriptionFromEntries() {
    // The box goes along with the map because missing ids may be looked up in the saved list.
    const auto device = [this](const QJsonObject& map) { return PrintConfigs::printerDeviceFromMap(*main_, map); };
    // An empty address with a MAC address prints through the MAC address.
    auto ble = device({{"name", " P2 "}, {"connectionType", "Bluetooth"}, {"address", " "}, {"macAddress", "AA:01"}});
    QVERIFY(ble);
    QCOMPARE(ble->name, QStringLiteral("P2"));
    // The address is a single blank, which counts as missing after trimming, so the MAC address
    // takes its place.
    QCOMPARE(ble->address, QStringLiteral("AA:01"));
    QCOMPARE(ble->link, PrinterConnectionType::Ble);
    // The IP address is the last resort.
    auto net = device({{"name", "N"}, {"connectionType", "WiFi"}, {"ipAddress", " 10.1.1.1:9101 "}});
    QVERIFY(net);
    // With neither address nor MAC address given, the IP address is used, trimmed and with its
    // port kept.
    QCOMPARE(net->address, QStringLiteral("10.1.1.1:9101"));
    QCOMPARE(net->link, PrinterConnectionType::Network);
    // Numbers as ids read as their text.
    auto usb = device({{"name", "U"}, {"deviceId", "usb:1:1"}, {"vendorId", 1208}, {"productId", 514}});
    // This map has no address field, so the device id serves as one; without that there would be
    // no device. The missing connection type reads as USB.
    QVERIFY(usb);
    QCOMPARE(usb->link, PrinterConnectionType::Usb);
    QCOMPARE(usb->vendorId, QStringLiteral("1208"));
    // No name or no address: none.
    QVERIFY(!device({{"name", "  "}, {"address", "x"}}));
    // Blank texts count as missing at every step of the fallback, so an empty address and a blank
    // IP address leave nothing to print to.
    QVERIFY(!device({{"name", "X"}, {"address", ""}, {"ipAddress", " "}}));
    QVERIFY(!PrintConfigs::printerDeviceFromMap(*main_, std::nullopt));
}

void PrintStoreTest::connectionTypeTexts_data() {
    QTest::addColumn<QString>("text");
    // Kept as int, so the enum needs no metatype declaration in this test.
    QTest::addColumn<int>("link");
    QTest::newRow("WiFi") << "WiFi" << int(PrinterConnectionType::Network);
    QTest::newRow("WIFI blanks") << " WIFI " << int(PrinterConnectionType::Network);
    QTest::newRow("NETWORK") << "NETWORK" << int(PrinterConnectionType::Network);
    QTest::newRow("bluetooth") << "Bluetooth" << int(PrinterConnectionType::Ble);
    QTest::newRow("BLE") << "BLE" << int(PrinterConnectionType::Ble);
    // Unknown and empty texts fall back to USB. The other rows show that case and surrounding
    // blanks do not matter.
    QTest::newRow("serial") << "serial" << int(PrinterConnectionType::Usb);
    QTest::newRow("empty") << "" << int(PrinterConnectionType::Usb);
}

void PrintStoreTest::connectionTypeTexts() {
    QFETCH(QString, text);
    QFETCH(int, link);
    QCOMPARE(int(PrintConfigs::connectionTypeFromString(text)), link);
}

void PrintStoreTest::paperSizeGivesCharactersPerLine_data() {
    QTest::addColumn<QString>("stored");  // "-" for none
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("characters");
    // Nothing stored reads as 72mm, which gives 42 characters per line. A4 and A5 keep their own
    // text when read but print at that same width, while 58mm gives 32 and 80mm gives 48.
    QTest::newRow("none") << "-" << "72mm" << 42;
    QTest::newRow("A4") << "A4" << "A4" << 42;
    QTest::newRow("A5") << "A5" << "A5" << 42;
    QTest::newRow("58mm") << "58mm" << "58mm" << 32;
    QTest::newRow("72mm") << "72mm" << "72mm" << 42;
    QTest::newRow("80mm") << "80mm" << "80mm" << 48;
}

void PrintStoreTest::paperSizeGivesCharactersPerLine() {
    QFETCH(QString, stored);
    QFETCH(QString, read);
    QFETCH(int, characters);
    // The "-" row writes nothing, so the readers meet a box without the key.
    if (stored != QLatin1String("-")) PrintDB::savePaperSize(*main_, stored);
    // Both readers agree on what prints today.
    QCOMPARE(PrintDB::getPaperSize(*main_), read);
    QCOMPARE(PrintConfigs::paperSize(*main_), read);
    QCOMPARE(ReceiptConfigs::getGenerator(*main_).charactersPerLine(), characters);
    // Reading the fallback size must not store it; for the "-" row the key has to be absent still
    // after all three reads.
    QVERIFY(stored != QLatin1String("-") || !main_->contains(QStringLiteral("paperSize")));
}

void PrintStoreTest::drawerSwitchAndEnabledPrinters() {
    // A missing setting reads as off, so the drawer stays shut until someone switches it on.
    QVERIFY(!PrintDB::getOpenDrawerAfterPrint(*main_));
    PrintDB::saveOpenDrawerAfterPrint(*main_, true);
    QVERIFY(PrintDB::getOpenDrawerAfterPrint(*main_));

    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral("A"), QStringLiteral("usb"), QStringLiteral("1")));
    PrintConfigs::addNewPrinter(*main_, printerInput(QStringLiteral("B"), QStringLiteral("usb"), QStringLiteral("2")));
    QList<QJsonObject> list = PrintConfigs::printerList(*main_);
    // New entries start enabled, so switching off "A" by hand leaves only "B" among the enabled
    // names, though both stay in the list.
    list[0].insert(QStringLiteral("isEnabled"), false);
    PrintConfigs::setPrinterList(*main_, list);
    QCOMPARE(PrintConfigs::enabledPrinterNames(*main_), QStringList{QStringLiteral("B")});
}

// Supplies main() for the test class; the moc include after it is needed because that class is
// defined in this source file.
QTEST_MAIN(PrintStoreTest)
#include "print_store_test.moc"
