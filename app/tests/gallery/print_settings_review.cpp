// A review run of the print settings panel (not a test and not a feature): two saved printers,
// a loopback network printer as the default and a USB scan listing two printers, in a plain
// window; saves a picture of it. scripts/screenshot.sh runs it under Xvfb.
//   print_settings_review <output.png>
#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "components/common/glossy_button.h"
#include "core/storage/box.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "screens/settings/print_settings.h"
#include "services/print_configs.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "support/capturing_printer.h"
#include "support/fake_platform.h"
#include "theme/theme.h"

using namespace kelvora::app;

// Sets up storage, printers and the scan result first, then shows the panel and lets two timers do
// the rest: one starts the scan, the other takes the picture and ends the event loop.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: print_settings_review <output.png>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    theme::apply(app);

    QTemporaryDir dir;
    std::unique_ptr<Box> main = Box::open(dir.path(), QStringLiteral("bMain"));
    testing::FakePlatform fake(dir.path());
    // A real TCP transport on the fake platform lets the network printer be reached at its
    // loopback address, while USB stays simulated. It is registered before the hub is built from
    // the registry.
    fake.registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>());
    PrinterHub hub(fake.registry);
    testing::CapturingPrinter counter;

    PrintConfigs::addNewPrinter(*main, {QStringLiteral("Counter printer"), QStringLiteral("network"), counter.address(),
                                        std::nullopt, counter.address()});
    PrintConfigs::addNewPrinter(*main, {QStringLiteral("Kitchen (Bluetooth)"), QStringLiteral("ble"),
                                        QStringLiteral("5C:F2:86:11:40:2B"), std::nullopt, std::nullopt,
                                        QStringLiteral("5C:F2:86:11:40:2B")});
    // Name, type and address repeat those of the first saved printer, so the default refers to an
    // entry in the list.
    PrintDB::saveDefaultPrinter(*main, QStringLiteral("Counter printer"), QStringLiteral("network"), counter.address());
    PrintDB::saveOpenDrawerAfterPrint(*main, true);

    PrinterDevice usb1{QStringLiteral("usb:1:4"), QStringLiteral("TM-T20III Receipt"), PrinterConnectionType::Usb};
    usb1.vendorId = QStringLiteral("1208");
    usb1.productId = QStringLiteral("3605");
    // The angle brackets are part of the name and would vanish in a label that read it as markup.
    // Unlike the first device, this one has no vendor or product id.
    PrinterDevice usb2{QStringLiteral("usb:1:6"), QStringLiteral("XP-80C <thermal>"), PrinterConnectionType::Usb};
    fake.usb->deviceList = {usb1, usb2};

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Printer Setup"));
    // setCentralWidget() below hands the panel to the window, which deletes it.
    auto* panel = new PrintSettings({*main, hub, nullptr});
    window.setCentralWidget(panel);
    window.resize(820, 1180);
    window.show();
    // Counts as failed until the picture is saved, so leaving the loop early gives exit code 1.
    int status = 1;
    // The click is looked up by name at run time, so renaming that method would not break the
    // build. The scan then has 900 ms until the picture is taken.
    QTimer::singleShot(300, [&] { QMetaObject::invokeMethod(panel->scanButton(), "click"); });
    QTimer::singleShot(1200, [&] {
        status = window.grab().save(output) ? 0 : 1;
        std::printf("print_settings_review: %d saved, %d discovered, scanning %s; saved to %s\n",
                    int(PrintConfigs::printerList(*main).size()), int(panel->discoveredPrinters().size()),
                    panel->isScanning() ? "yes" : "no", argv[1]);
        app.quit();
    });
    app.exec();
    return status;
}
