// The barcode generator: suggested file names, print widths and bytes, network printer
// addresses, the preview's refusals, its PNG (decoded with zbarimg) and a print to a loopback
// printer; the module page over the real local server.
#include <QBuffer>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "await_task.h"
#include "barcode_generator_fixtures.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "core/errors/user_facing_error.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "screens/more/barcode_generator/barcode_generator_page.h"
#include "screens/more/barcode_generator/barcode_print.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "support/capturing_printer.h"
#include "support/catalogue_rig.h"
#include "support/fake_platform.h"

using namespace kelvora::app;
using namespace std::chrono_literals;
using kelvora::app::test::awaitTask;
using kelvora::app::test::CatalogueRig;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;

namespace {

// The host is looked up on the top-level window, so a page inside a window can be passed as well
// as the window itself.
QString toastOf(QWidget* w) { return ToastHost::of(w->window())->currentMessage(); }

QByteArray hex(const QByteArray& bytes) { return bytes.toHex(' '); }

}  // namespace

// One rig, platform and printer hub serve all the tests, and QtTest runs the slots in the order
// they are declared. Settings saved by one test stay for the later ones, so a test that needs a
// certain starting state has to set it itself.
class BarcodeGeneratorTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before the tests; if a check fails here, QtTest skips the tests. The rig must be
    // started before the seed rows can be written, and the transport is registered before the hub
    // is built on that registry.
    void initTestCase() {
        std::string why;
        QVERIFY2(rig_.start({}, &why), why.c_str());
        QVERIFY(rig_.real.exec(test::kBarcodeSeed));
        platform_ = std::make_unique<FakePlatform>(dir_.path());
        platform_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
        hub_ = std::make_unique<PrinterHub>(platform_->registry);
    }
    void cleanupTestCase() {
        // The hub was built on the platform's registry, so it goes first and cannot outlive it.
        hub_.reset();
        platform_.reset();
    }

    // A run of unsupported characters becomes one underscore, and underscores at the ends are
    // dropped: in "Café Latte 250ml!" the "é" and the blank give a single "_", and the "!" leaves
    // nothing. The name is cut at 80 characters before ".png" is added, and a name with nothing
    // left becomes "barcode".
    void suggestedFileNames() {
        const QList<std::pair<QString, QString>> cases{
            {QStringLiteral("Café Latte 250ml!"), QStringLiteral("Caf_Latte_250ml.png")},
            {QStringLiteral("!!! ***"), QStringLiteral("barcode.png")},
            {QString(), QStringLiteral("barcode.png")},
            {QString(100, QLatin1Char('a')), QString(80, QLatin1Char('a')) + QStringLiteral(".png")},
            {QStringLiteral("__Milk-2L__"), QStringLiteral("Milk-2L.png")},
        };
        for (const auto& [name, expected] : cases) QCOMPARE(suggestedBarcodePngName(name), expected);
    }

    void printWidthsAndBytes() {
        // The same size as the PNG the preview saves, so the scaling is tested on real
        // proportions. The few black pixels keep the picture from being blank.
        QImage wide(1920, 720, QImage::Format_RGB32);
        wide.fill(Qt::white);
        for (int x = 100; x < 1800; x += 40) wide.setPixel(x, 100, qRgb(0, 0, 0));
        QByteArray png;
        {
            // The inner block closes the buffer before the bytes in png are used.
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            wide.save(&b, "PNG");
        }
        const QList<std::pair<PaperSize, int>> cases{{PaperSize::Mm58, 352}, {PaperSize::Mm72, 480}, {PaperSize::Mm80, 544}};
        for (const auto& [paper, dots] : cases) {
            QCOMPARE(barcodePrintWidthDots(paper), dots);
            EncoderSetup setup;
            setup.paper = paper;
            EscPosEncoder e(setup);
            const QByteArray bytes = buildBarcodePrintBytes(png, e, paper);
            // ESC * with mode 33 opens one band of 24-dot columns, followed by the width as low
            // byte, then high byte. For 352 dots, which is 0x160, that is 60 01.
            const QByteArray band = QByteArray("\x1b\x2a\x21", 3) + char(dots & 0xff) + char(dots >> 8);
            QVERIFY2(bytes.contains(band), hex(bytes.left(16)).constData());
            QVERIFY(bytes.startsWith(QByteArray("\x1b\x40", 2)));  // a known state, whatever came before
            // 720 × dots/1920 rows, in 24-dot bands.
            const int rows = qRound(720.0 * dots / 1920);
            // A last band that is only partly filled still counts. On 58 mm paper 720 × 352 / 1920
            // gives 132 rows, which is 5.5 bands, so 6 are sent.
            QCOMPARE(bytes.count(band), (rows + 23) / 24);
            // Line spacing of zero makes the bands join without white gaps. The length is given
            // because the command ends in a zero byte, which would otherwise end the string early.
            QVERIFY(bytes.contains(QByteArray("\x1b\x33\x00", 3)));
            // The default line spacing comes back first, since the feeds after it would otherwise
            // advance by the zero spacing. Then the paper is fed and cut.
            QVERIFY(bytes.endsWith(QByteArray("\x1b\x32", 2) + QByteArray("\x1b\x64\x02", 3) + QByteArray(5, '\n') +
                                   QByteArray("\x1d\x56\x00", 3)));
        }
        EscPosEncoder e;
        try {
            buildBarcodePrintBytes("not a png", e, PaperSize::Mm72);
            QFAIL("undecodable bytes must fail");
        } catch (const UserFacingError& err) {
            QCOMPARE(err.message(), QStringLiteral("Barcode image could not be decoded"));
        }
    }

    // An entry without a value means the address must be refused. A host alone gets port 9100,
    // outer blanks are trimmed, and ports 0 and 65536 fall outside the range. An IPv6 address
    // needs brackets, because in "fe80::1:9100" the port cannot be told from the address.
    void networkAddressesAsTheTransportReadsThem() {
        const QList<std::pair<QString, std::optional<std::pair<QString, int>>>> cases{
            {QStringLiteral("192.168.1.50"), std::pair{QStringLiteral("192.168.1.50"), 9100}},
            {QStringLiteral(" printer.local:9101 "), std::pair{QStringLiteral("printer.local"), 9101}},
            {QStringLiteral("[fe80::1]:9102"), std::pair{QStringLiteral("fe80::1"), 9102}},
            {QStringLiteral("[fe80::1]"), std::pair{QStringLiteral("fe80::1"), 9100}},
            {QStringLiteral(":9100"), std::nullopt},
            {QStringLiteral("10.0.0.2:abc"), std::nullopt},
            {QStringLiteral("10.0.0.2:0"), std::nullopt},
            {QStringLiteral("10.0.0.2:65536"), std::nullopt},
            {QStringLiteral("fe80::1:9100"), std::nullopt},
        };
        for (const auto& [address, expected] : cases) {
            try {
                const platform::NetworkAddress a = networkPrinterTarget(address);
                // Checked before expected is read, so an address accepted by mistake fails with
                // its text and does not read an empty optional.
                QVERIFY2(expected.has_value(), qPrintable(address));
                QCOMPARE(a.host, expected->first);
                QCOMPARE(int(a.port), expected->second);
            } catch (const UserFacingError& e) {
                QVERIFY2(!expected.has_value(), qPrintable(address));
                QCOMPARE(e.message(), QStringLiteral("The network printer address is invalid"));
            }
        }
    }

    void previewRefusesWhatCode128CannotCarry() {
        QWidget window;
        window.resize(900, 700);
        window.show();
        const QList<std::pair<QString, QString>> cases{
            {QStringLiteral("   "), QStringLiteral("Enter a product barcode first")},
            {QStringLiteral("CAFÉ-1"), QStringLiteral("This barcode cannot be encoded as Code 128")},
        };
        for (const auto& [barcode, message] : cases) {
            // A refusal opens no dialog, so the task ends by itself and can be awaited at once.
            // The tests that do open the dialog have to close it before they await.
            awaitTask(showProductBarcodeDialog(&window, deps(), barcode, QStringLiteral("Cafe")));
            QCOMPARE(toastOf(&window), message);
            QVERIFY(!window.findChild<BarcodePreviewDialog*>());
        }
        // Valid by the ASCII test but beyond the encoder's length limit: its own message.
        awaitTask(showProductBarcodeDialog(&window, deps(), QString(300, QLatin1Char('A')), {}));
        QVERIFY2(toastOf(&window).contains(QStringLiteral("maximum")), qPrintable(toastOf(&window)));
        QVERIFY(!window.findChild<BarcodePreviewDialog*>());
    }

    void pngIsCapturedAtFourTimesAndDecodes() {
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The task is kept while the dialog is open and awaited only after the close button is
        // clicked. The blanks around the barcode must not reach the symbol: the decoded text below
        // has none.
        auto open = showProductBarcodeDialog(&window, deps(), QStringLiteral("  KLV-4006381  "), QStringLiteral("Café Latte 250ml!"));
        BarcodePreviewDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<BarcodePreviewDialog*>()));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The answer is queued before the click, as the fake dialog has nobody to ask. It has no
        // extension, yet the file is expected as label.png.
        platform_->fileDialogs->answers.push_back(dir_.filePath("label"));
        QSignalSpy done(dialog, &BarcodePreviewDialog::finishedAction);
        dialog->downloadButton()->click();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(platform_->fileDialogs->requests.last().title, QStringLiteral("Save barcode PNG"));
        QCOMPARE(platform_->fileDialogs->requests.last().suggestedName, QStringLiteral("Caf_Latte_250ml.png"));
        QCOMPARE(toastOf(dialog), QStringLiteral("Barcode PNG saved"));
        const QImage image(dir_.filePath("label.png"));
        QCOMPARE(image.size(), QSize(1920, 720));
        // The decoding check runs only where zbarimg is installed; elsewhere the size check above
        // is the last word on the picture.
        if (!QStandardPaths::findExecutable("zbarimg").isEmpty()) {
            QProcess zbar;
            zbar.start("zbarimg", {"-q", dir_.filePath("label.png")});
            QVERIFY(zbar.waitForFinished(30000));
            QCOMPARE(zbar.readAllStandardOutput().trimmed(), QByteArray("CODE-128:KLV-4006381"));
        }
        dialog->closeButton()->click();
        awaitTask(std::move(open));
    }

    void printsBandsToALoopbackPrinter() {
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The settings box is shared by the tests, and the first click below needs it to hold no
        // default printer.
        rig_.main->remove(QStringLiteral("defaultPrinter"));
        auto open = showProductBarcodeDialog(&window, deps(), QStringLiteral("TEA-001"), QStringLiteral("Tea"));
        BarcodePreviewDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<BarcodePreviewDialog*>()));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The spy is never reset, so its count rises to 1, 2 and 3 over the three clicks on the
        // same dialog.
        QSignalSpy done(dialog, &BarcodePreviewDialog::finishedAction);

        dialog->printButton()->click();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(toastOf(dialog), QStringLiteral("Set a default printer in Print Settings first"));

        // The dialog stays open while the settings change, so the printer has to be read at each
        // click and not once at opening. Port "abc" cannot be parsed, and the reason is appended
        // to the dialog's own message.
        PrintDB::saveDefaultPrinter(*rig_.main, QStringLiteral("Counter"), QStringLiteral("NETWORK"), QStringLiteral("127.0.0.1:abc"));
        dialog->printButton()->click();
        QTRY_COMPARE(done.count(), 2);
        QCOMPARE(toastOf(dialog), QStringLiteral("Unable to print barcode: The network printer address is invalid"));

        CapturingPrinter printer;
        PrintDB::saveDefaultPrinter(*rig_.main, QStringLiteral("Counter"), QStringLiteral("NETWORK"), printer.address());
        PrintDB::savePaperSize(*rig_.main, QStringLiteral("58mm"));
        dialog->printButton()->click();
        // Checked before the event loop runs again: the click only starts the job, and its result
        // arrives later through finishedAction.
        QVERIFY(dialog->isPrinting());
        QTRY_COMPARE(done.count(), 3);
        QCOMPARE(toastOf(dialog), QStringLiteral("Barcode sent to printer"));
        // The sender can be done before the printer has read everything, so the bytes are looked
        // at only after the connection is closed.
        QTRY_COMPARE(printer.closedJobs(), 1);
        const QByteArray bytes = printer.received.first();
        // The bytes 60 01 are 0x160, or 352, so the 58 mm paper saved above reached the encoder
        // and not some other width.
        QVERIFY(bytes.contains(QByteArray("\x1b\x2a\x21\x60\x01", 5)));  // 352 dots wide
        QVERIFY2(bytes.endsWith(QByteArray::fromHex("0a0a0a0a0a1d5600")), hex(bytes.right(12)).constData());
        dialog->closeButton()->click();
        awaitTask(std::move(open));
    }

    void pageListsProductsWithABarcode() {
        QWidget window;
        window.resize(1000, 700);
        auto* page = new BarcodeGeneratorPage(deps(), &window);
        page->resize(1000, 700);
        window.show();
        // The spy is attached after the page is built, so this relies on loaded being emitted
        // later, from the event loop.
        QSignalSpy loaded(page, &BarcodeGeneratorPage::loaded);
        QTRY_COMPARE(loaded.count(), 1);
        QStringList names;
        // The text before the first line break of an item is the product name. The names are
        // sorted next, so the test does not depend on the order of the list.
        for (int i = 0; i < page->list()->count(); ++i) names << page->list()->item(i)->text().section('\n', 0, 0);
        names.sort();
        // Chips and Candle are absent because their seeded metadata is empty.
        QCOMPARE(names, (QStringList{"Coffee", "Soap", "Tea"}));
        // The search ignores outer blanks and letter case: "cof" leaves Coffee alone.
        page->searchField()->setText(QStringLiteral("  cof "));
        QCOMPARE(page->list()->count(), 1);
        page->searchField()->setText(QStringLiteral("nothing"));
        QCOMPARE(page->messageLabel()->text(), QStringLiteral("No matching products found."));
        // The invalid barcode is listed; opening it is refused.
        page->searchField()->setText(QStringLiteral("soap"));
        // The index counts the filtered rows, so 0 is Soap here, whose barcode contains "Ä".
        page->openRow(0);
        QTRY_COMPARE(toastOf(page), QStringLiteral("This barcode cannot be encoded as Code 128"));
    }

  private:
    // Usable only after initTestCase(), which creates the platform and the hub. The hub is passed
    // as a plain pointer and stays owned by the test, so it must outlive whatever receives it.
    BarcodeGeneratorDeps deps() {
        BarcodeGeneratorDeps d{rig_.caches->cache(), *rig_.configs, *rig_.main};
        d.printers = hub_.get();
        d.fileDialogs = platform_->fileDialogs;
        return d;
    }

    CatalogueRig rig_;
    // Declared before platform_, which is given its path, so the folder is still there whenever
    // the platform is destroyed.
    QTemporaryDir dir_;
    std::unique_ptr<FakePlatform> platform_;
    std::unique_ptr<PrinterHub> hub_;
};

QTEST_MAIN(BarcodeGeneratorTest)
#include "barcode_generator_test.moc"
