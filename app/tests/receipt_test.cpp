// The customer receipt: its text bytes against golden receipts, the settings switches, the
// totals entries, and the picture blocks as the printer gets them.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "await_task.h"
#include "core/storage/box.h"
#include "receipts/entry_initialization.h"
#include "receipts/print_image_cache.h"
#include "receipts/receipt_controller.h"
#include "services/download_service.h"
#include "services/print_db.h"
#include "support/image_host.h"
#include "support/escpos_decoder.h"
#include "utils/number_format.h"
#include "utils/price.h"

using namespace kelvora::app;
using receipt_blocks::TotalsEntry;

// Builds sample sales, turns them into receipt bytes through a ReceiptController, and compares
// those bytes with expected ones or reads them back as a printer would. Before each test function
// and each data row, init() refills two settings boxes and makes an empty picture cache;
// controller() then hands the boxes and the cache to a new controller, so a test changes a setting
// first and prints afterwards. Text is checked byte for byte or through test::decodeEscPos, while
// picture blocks are turned back into images by decodeRaster(). Money is held in hundredths
// throughout, so 2450 prints as 24.5. The temporary directory is shared by all the tests, so a
// logo file written by one stays there for the next.
Q_DECLARE_METATYPE(kelvora::app::BillCalculation)

namespace {

// The size is passed in because many commands contain a zero byte, where a constructor that
// measures the text itself would stop. It must equal the real byte count: ESC a 0 is 3.
QByteArray bytes(const char* text, int size) { return QByteArray(text, size); }
// ESC $: the absolute print position in dots.
QByteArray at(int dots) { return QByteArray("\x1b$", 2) + char(dots & 0xFF) + char(dots >> 8); }
// The literal is split after \x1b because "a" is a hex digit: written together, the compiler would
// read \x1ba as one escape. The same goes for "E" below, and for "3" and "2" in the line spacing
// commands further down.
const QByteArray kLeft = bytes("\x1b" "a" "\x00", 3);
const QByteArray kCentre = bytes("\x1b" "a" "\x01", 3);
const QByteArray kBoldOn = bytes("\x1b" "E" "\x01", 3);
const QByteArray kBoldOff = bytes("\x1b" "E" "\x00", 3);
const QByteArray kUnderOn = bytes("\x1b" "-" "\x01", 3);
const QByteArray kUnderOff = bytes("\x1b" "-" "\x00", 3);
// At 12 dots a character, 42 dashes take 504 of the 512 dots of this paper. The golden rows use
// this rule, so they hold for the paper size that init() saves and for no other width.
const QByteArray kRule = QByteArray(42, '-') + '\n';  // 72 mm
const QByteArray kEnd = bytes("\x1b" "d" "\x03", 3);
const QByteArray kDrawer = bytes("\x1b\x70\x30\x33\x30", 5);
// Five line feeds, the command byte and the two characters "V0" make the 8 bytes. The last one is
// the character "0", not a zero byte.
const QByteArray kCut = bytes("\n\n\n\n\n\x1d" "V0", 8);
// The last byte, 0x10, is code table number 16, which the decoder reports as "codepage 16" when
// the whole job is read back.
const QByteArray kInit = bytes("\x1b" "@" "\x1b" "t" "\x10", 5);  // power-on state, Windows-1252 table

// The name also serves as id and product id, so two lines of one name would count as the same
// product. Price and tax are in hundredths and for one unit; quantity is a plain number and may be
// a fraction.
OrderItemModel line(const QString& name, double price, double quantity, double unitTax = 0) {
    OrderItemModel item;
    item.id = name;
    item.name = name;
    item.productId = name;
    item.price = price;
    item.quantity = quantity;
    item.unitTax = unitTax;
    return item;
}

// The dot rows of a picture as the printer draws them from ESC * 33 bands.
struct Raster {
    // One width per band in the order found. It is kept beside the image because the image takes
    // its width from the first band alone.
    QList<int> bandWidths;
    QImage image;
};

// Finds each band by its three-byte head, reads the width and cuts out the dot data, then paints
// all bands one under the other. Each band must carry its full width times 3 bytes, since the
// painting loop reads them by index without a check.
Raster decodeRaster(const QByteArray& block) {
    Raster r;
    QList<QByteArray> bands;
    int from = 0;
    while ((from = block.indexOf(bytes("\x1b*\x21", 3), from)) >= 0) {
        // The width comes low byte first: 0x00 0x02 is 0 + 2 * 256 = 512 dots. Each dot column is
        // 24 dots high, which is 3 bytes, so such a band has 1536 bytes of data.
        const int width = quint8(block[from + 3]) | (quint8(block[from + 4]) << 8);
        r.bandWidths << width;
        bands << block.mid(from + 5, width * 3);
        // Skips the head and the whole band. Dot data may happen to contain the bytes of a head,
        // and searching on from inside it would find a band that is not there.
        from += 5 + width * 3;
    }
    // A block without bands gives a null image of width and height 0, which a later comparison of
    // size then reports.
    if (bands.isEmpty()) return r;
    r.image = QImage(r.bandWidths.first(), int(bands.size()) * 24, QImage::Format_Grayscale8);
    // A new QImage has undefined contents, and the loop below writes just the dark dots, so the
    // white paper has to be laid down first.
    r.image.fill(255);
    for (int b = 0; b < bands.size(); ++b) {
        for (int x = 0; x < r.bandWidths[b] && x < r.image.width(); ++x) {
            for (int slice = 0; slice < 3; ++slice) {
                const quint8 bits = quint8(bands[b][x * 3 + slice]);
                for (int bit = 0; bit < 8; ++bit) {
                    // The highest bit is the topmost dot of its byte. Bit 3 of the third byte in
                    // the second band lands in row 1 * 24 + 2 * 8 + 3 = 43.
                    if (bits & (0x80 >> bit)) r.image.scanLine(b * 24 + slice * 8 + bit)[x] = 0;
                }
            }
        }
    }
    return r;
}

// Counts the pixels that are exactly 0. It reads one byte per pixel, so it needs an 8-bit image
// such as the one decodeRaster() makes.
int darkDots(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += image.constScanLine(y)[x] == 0;
    }
    return n;
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function, and once more for each row of a
// _data function. Settings changed by one row are therefore gone in the next, while the files in
// dir_ remain.
class ReceiptTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void goldenReceipts_data();
    void goldenReceipts();
    void switches_data();
    void switches();
    void barcodeValues();
    void totalsEntries_data();
    void totalsEntries();
    void taxBreakdownFromLines();
    void lineAmountsCarryTheirAddonsTax_data();
    void lineAmountsCarryTheirAddonsTax();
    void bandsSpanThePrintableWidth_data();
    void bandsSpanThePrintableWidth();
    void headerDrawnOnceAndAgainAfterAChange();
    void logoIsReadOnlyByAPlainName();
    void entryInitializationFetchesTheLogoThenDraws();
    void logoIsFetchedOnceFromTheImageHost();
    void blocksAsPrinted();
    void printJobAsThePrinterReadsIt_data();
    void printJobAsThePrinterReadsIt();
    void headingInvoiceAndCashierByShop();
    void variantLinesAndAPartPaymentAsPrinted();

private:
    // Each call gives a new controller with its own count of drawn blocks, but controllers made
    // within one test share the boxes and the cache and so see each other's cached blocks.
    ReceiptController controller();
    ReceiptInput sale() const;

    // Declared before the boxes so that it is destroyed after them: their files live in this
    // directory.
    QTemporaryDir dir_;
    std::unique_ptr<Box> configs_;
    std::unique_ptr<Box> main_;
    // Controllers get the bare pointer and do not own the cache. One that was made before this
    // member is replaced must not be used afterwards.
    std::unique_ptr<PrintImageCache> cache_;
};

// Opens both boxes anew and empties them, because their files survive in dir_ from the test
// before. Leftover settings would change the golden bytes.
void ReceiptTest::init() {
    QVERIFY(dir_.isValid());
    configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    configs_->clear();
    main_->clear();
    QDir(dir_.path()).mkpath(QStringLiteral("downloads"));
    // Starts empty so that the counts of cached blocks do not depend on which tests ran earlier.
    cache_ = std::make_unique<PrintImageCache>();
    // The golden receipts rest on these values: licence 42 prints as "POS ID: P0042", the currency
    // follows each total, and the cafe gives the DINE-IN heading. The tax switch is left out, so a
    // test that needs tax sets it itself.
    configs_->putAll(QJsonObject{
        {"branch_name", "Kelvora Cafe"},
        {"branch_address1", "12 Palm Street"},
        {"branch_phone1", "+971 4 555 0101"},
        {"branch_currency", "AED"},
        {"license_id", 42},
        {"tax_number", "100200300400003"},
        {"tax_rate", "5"},
        {"show_barcode", "true"},
        {"shop_type", "cafe"},
    });
    PrintDB::savePaperSize(*main_, QStringLiteral("72mm"));
}

// Closes the boxes so that the next init() opens them afresh. Controllers refer to these boxes, so
// none may live beyond its test function.
void ReceiptTest::cleanup() {
    configs_.reset();
    main_.reset();
}

// The controller looks for logos through a download service on the same directory, which is why
// tests place logo files under "downloads" there.
ReceiptController ReceiptTest::controller() {
    ReceiptController::Options options;
    // A fixed time keeps the date row the same on every run: 18:43 prints as "06:43 PM".
    options.clock = [] { return QDateTime(QDate(2026, 12, 14), QTime(18, 43)); };
    options.receiptWebAddress = QString();
    options.cache = cache_.get();
    return ReceiptController(*configs_, *main_, DownloadService(dir_.path()), options);
}

// The totals are given and not worked out from lines: 2400 + 50 = 2450. There are no items, no
// customer and no cash yet, and the order type keeps its default, which prints as DINE-IN in the
// cafe.
ReceiptInput ReceiptTest::sale() const {
    ReceiptInput in;
    in.cashierName = QStringLiteral("Mona");
    in.invoiceNumber = QStringLiteral("INV-1001");
    in.subtotal = 2400;
    in.taxTotal = 50;
    in.netTotal = 2450;
    return in;
}

// The rows hold just the text between the picture blocks; goldenReceipts() puts the pictures in
// between. The first column picks the sale that is built there, so a new row needs a branch for
// its number.
void ReceiptTest::goldenReceipts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("beforeTitles");  // after the two headers
    QTest::addColumn<QByteArray>("lines");         // between the titles and the totals
    QTest::addColumn<QByteArray>("ending");        // after the totals

    // Bold and underline are switched off here because the heading before this row switched them
    // on. The time is set against the right edge: 14 characters of 12 dots are 168, and 339 + 168
    // = 507. The other right-hand texts end at 507 too, such as "18" at 483 and "30 AED" at 435.
    // Headings and footer share the middle 275: "DINE-IN" starts at 233 and is 84 wide.
    const QByteArray dateRow = kBoldOff + kUnderOff + at(0) + "Date: 14-12-2026" + at(339) + "Time: 06:43 PM\n";

    // Dine-in with fractional quantities and add-ons, a footer and the drawer.
    QTest::newRow("dine-in") << 0
        << QByteArray("\n" + kLeft + kBoldOn + kUnderOn + at(233) + "DINE-IN\n" + "\n" + dateRow + at(0) +
                      "INV#: INV-1001" + at(351) + "POS ID: P0042\n" + "Customer: Sara\n" + kRule)
        << QByteArray(kRule + kLeft + at(0) + "Latte" + at(256) + "10" + at(341) + "1.5" + at(483) + "18\n" +
                      "  (Cheese)\n" + "  (Sauce +2)\n" + at(0) + "Water" + at(256) + "1" + at(341) + "2" + at(495) +
                      "2\n" + at(0) + "Cookie" + at(256) + "3" + at(341) + "1.33" + at(495) + "4\n" + kRule)
        << QByteArray(kRule + "\n" + kLeft + "Cashier: Mona\n" + at(0) + "Cash Tendered" + at(435) + "30 AED\n" + at(0) +
                      "Change" + at(423) + "5.5 AED\n" + "\n\n" + kCentre + bytes("\x1dH\x02\x1dk\x04", 6) + "INV-1001" +
                      bytes("\0", 1) + kLeft + at(215) + "Thank you!\n" + kEnd + kDrawer + kCut);

    // Takeaway without lines: no customer line for an empty name, no delivery person.
    QTest::newRow("takeaway, no lines") << 1
        << QByteArray("\n" + kLeft + kBoldOn + kUnderOn + at(227) + "TAKE WAY\n" + "\n" + dateRow + at(0) +
                      "INV#: ord 7/b" + at(351) + "POS ID: P0042\n" + kRule)
        << QByteArray(kRule + kRule)
        << QByteArray(kRule + "\n" + kLeft + "Cashier: Mona\n" + "\n\n" + kCentre + bytes("\x1dH\x02\x1dk\x04", 6) +
                      "ORD 7/B" + bytes("\0", 1) + kEnd + kCut);

    // Delivery: the address from the online-order notes, the delivery person, no barcode for A#1.
    QTest::newRow("delivery") << 2
        << QByteArray("\n" + kLeft + kBoldOn + kUnderOn + at(227) + "DELIVERY\n" + "\n" + dateRow + at(0) +
                      "INV#: A#1" + at(351) + "POS ID: P0042\n" + "Customer: Layla\n" + "\n" + kBoldOn +
                      "Delivery address\n" + kBoldOff + "Deliver to 12 Palm St\n" + "Marina\n" + kRule)
        << QByteArray(kRule + kLeft + at(0) + "Water" + at(256) + "1" + at(341) + "2" + at(495) + "2\n" + kRule)
        << QByteArray(kRule + "\n" + kLeft + "Cashier: Mona\n" + "Delivery By: Omar\n" + "\n\n" + kEnd + kCut);
}

void ReceiptTest::goldenReceipts() {
    QFETCH(int, kind);
    QFETCH(QByteArray, beforeTitles);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, ending);

    ReceiptInput in = sale();
    if (kind == 0) {
        main_->put(QStringLiteral("invoiceFooterText"), QStringLiteral("Thank you!"));
        in.customerName = QStringLiteral("Sara");
        // The unit column shows the bare price, 10, while the amount includes the add-ons: (1000 +
        // 0 + 200) * 1.5 = 1800, printed as 18. An add-on without a price prints its name alone,
        // "(Cheese)", and one with a price adds it, "(Sauce +2)".
        OrderItemModel latte = line(QStringLiteral("Latte"), 1000, 1.5);
        latte.kotOptions = {{QStringLiteral("a1"), 0}, {QStringLiteral("a2"), 200}};
        latte.kotOptionNames = {{QStringLiteral("a1"), QStringLiteral("Cheese")}, {QStringLiteral("a2"), QStringLiteral("Sauce")}};
        // The cookie tests rounding in print: 300 * 1.333 = 399.9, which comes out as "4", and its
        // quantity is cut to "1.33".
        in.items = {latte, line(QStringLiteral("Water"), 100, 2), line(QStringLiteral("Cookie"), 300, 1.333)};
        in.openDrawer = true;
        in.paymentMethod = QStringLiteral("Cash");  // the switch is off
        // 30 handed over for a net total of 24.5 leaves 5.5, so both figures fit the sale.
        in.cashTendered = 3000;
        in.change = 550;
    } else if (kind == 1) {
        in.openDrawer = true;  // no cash taken: the drawer stays shut
        in.orderType = OrderType::Takeaway;
        in.customerName = QString();
        in.deliveryPersonName = QStringLiteral("Omar");
        // The invoice row prints this as typed, while the barcode carries it in capitals as "ORD
        // 7/B".
        in.invoiceNumber = QStringLiteral("ord 7/b");
    } else {
        in.orderType = OrderType::Delivery;
        in.customerName = QStringLiteral("Layla");
        in.deliveryPersonName = QStringLiteral("Omar");
        in.invoiceNumber = QStringLiteral("A#1");
        // The notes are parts joined by a middle dot. The address block prints the part that
        // begins with "Deliver to" and "Marina" after it; the order number, the name and "Ring
        // twice" stay out of it.
        in.notes = QStringLiteral("Online order #12 \u00B7 Layla \u00B7 Deliver to 12 Palm St \u00B7 Marina \u00B7 Ring twice");
        in.items = {line(QStringLiteral("Water"), 100, 2)};
    }

    ReceiptController receipts = controller();
    const QByteArray out = receipts.generateReceiptBytes(in);
    // The cached blocks come back as they were printed; the totals block draws the same again.
    BillCalculation totals;
    // These fields must match what the controller takes from the same sale, or the totals picture
    // differs by some dots and the whole comparison fails.
    totals.breakdown = ReceiptController::breakdownFromItems(in.items, false);
    totals.rateText = QStringLiteral("5.00");
    totals.subtotal = in.subtotal;
    totals.taxTotal = in.taxTotal;
    totals.netTotal = in.netTotal;
    // This is the order of the job: the printer's start state, both headers, the order details,
    // the column titles, the item lines, the totals and the closing part.
    const QByteArray expected = kInit + receipts.shopDetailImageBytes() + receipts.taxDetailsImageBytes() + beforeTitles +
                                receipts.rowTitleArabic() + lines + receipts.billCalculationImage(totals) + ending;
    if (out != expected) {
        // Just the last 600 bytes are logged because the pictures make the job long. For a shorter
        // job the start is negative, and mid() then returns all of it.
        qWarning().noquote() << "got:     " << out.mid(out.size() - 600).toHex(' ');
        qWarning().noquote() << "expected:" << expected.mid(expected.size() - 600).toHex(' ');
    }
    // The sizes are compared first since a failure then shows two numbers, which tell a missing
    // piece from a changed byte.
    QCOMPARE(out.size(), expected.size());
    QVERIFY(out == expected);
}

// Each row is laid over the settings from init(), where the barcode switch is "true". That is why
// rows that do not mention it still expect a barcode.
void ReceiptTest::switches_data() {
    QTest::addColumn<QJsonObject>("configs");
    QTest::addColumn<QJsonObject>("mainBox");
    QTest::addColumn<bool>("paymentLine");
    QTest::addColumn<bool>("barcode");
    QTest::addColumn<QString>("footer");  // "" for none

    // The payment switch is looked up in the configuration first, then in the main box. A "false"
    // found first settles it, even when the next place says "true".
    QTest::newRow("configuration false beats main true")
        << QJsonObject{{"show_pay_method", "false"}} << QJsonObject{{"showPaymentMethod", "true"}} << false << true << "";
    QTest::newRow("TRUE counts as on") << QJsonObject{{"show_pay_method", "TRUE"}} << QJsonObject{} << true << true << "";
    QTest::newRow("main box, then the licence key")
        << QJsonObject{} << QJsonObject{{"licenseShowPayMethod", true}} << true << true << "";
    // The barcode switch is stricter than the payment one: "TRUE" turns the payment line on in the
    // row above but leaves the barcode off here.
    QTest::newRow("barcode only for exactly true") << QJsonObject{{"show_barcode", "TRUE"}} << QJsonObject{} << false << false << "";
    QTest::newRow("barcode switch as a bool") << QJsonObject{{"show_barcode", true}} << QJsonObject{} << false << true << "";
    // A footer that is present but empty counts as the shop's choice and ends the search, so the
    // licence text must not appear.
    QTest::newRow("empty footer, licence footer unread")
        << QJsonObject{} << QJsonObject{{"invoiceFooterText", ""}, {"licenseFooterText", "Licence text"}} << false << true << "";
    QTest::newRow("licence footer when no invoice footer")
        << QJsonObject{} << QJsonObject{{"licenseFooterText", "Licence text"}} << false << true << "Licence text";
}

void ReceiptTest::switches() {
    QFETCH(QJsonObject, configs);
    QFETCH(QJsonObject, mainBox);
    QFETCH(bool, paymentLine);
    QFETCH(bool, barcode);
    QFETCH(QString, footer);
    configs_->putAll(configs);
    main_->putAll(mainBox);
    ReceiptInput in = sale();
    in.paymentMethod = QStringLiteral("Card");
    const QByteArray out = controller().generateReceiptBytes(in);
    QCOMPARE(out.contains("Payment Method: Card\n"), paymentLine);
    // The 12 bytes are 3 for the command, 8 for "INV-1001" and the zero byte that ends the
    // barcode's data. Including that zero makes sure nothing follows the number.
    QCOMPARE(out.contains(bytes("\x1dk\x04" "INV-1001\0", 12)), barcode);
    // The footer text itself is not compared: the one row with a footer uses this very text, and
    // the others check that it is absent.
    QCOMPARE(out.contains("Licence text"), !footer.isEmpty());
}

void ReceiptTest::barcodeValues() {
    // Small letters are raised and outer spaces dropped before the characters are checked. A space
    // or a slash inside the value is kept.
    QCOMPARE(ReceiptController::buildBarcodeValue(QStringLiteral("ord 7/b")), std::optional<QString>(QStringLiteral("ORD 7/B")));
    QCOMPARE(ReceiptController::buildBarcodeValue(QStringLiteral(" inv-12 ")), std::optional<QString>(QStringLiteral("INV-12")));
    // One character outside the barcode's set refuses the whole value instead of being left out. A
    // value of spaces is empty after trimming and is refused as well.
    for (const char* none : {"A#1", "   ", "", "a_b", "\u00e9"}) {
        QVERIFY2(!ReceiptController::buildBarcodeValue(QString::fromUtf8(none)), none);
    }
    // Longer than the barcode command carries: the receipt still prints, without a barcode.
    ReceiptInput in = sale();
    // Every digit here is allowed, so it is the length alone that keeps the barcode off the
    // receipt.
    in.invoiceNumber = QString(300, QLatin1Char('1'));
    QVERIFY(!controller().generateReceiptBytes(in).contains(bytes("\x1dk\x04", 3)));
}

void ReceiptTest::totalsEntries_data() {
    // A column of this type needs the metatype declared near the top of the file; without it the
    // test data could not store the totals.
    QTest::addColumn<BillCalculation>("totals");
    QTest::addColumn<QStringList>("expected");  // label=value

    // Label and currency are left at their defaults, which print as "VAT" and "AED". With no tax,
    // discount or rounding set, the entries are just the first and the last line.
    BillCalculation base;
    base.rateText = QStringLiteral("5.00");
    base.subtotal = 1000;
    base.netTotal = 1050;

    BillCalculation r = base;
    r.rounding = -25;
    QTest::newRow("rounding down") << r << QStringList{"Total (Ex. VAT)=10 AED", "Rounding=-0.25 AED", "Net Total=10.5 AED"};
    // The row above already holds its own copy, so the same variable can be changed for the next
    // row.
    r.rounding = 25;
    QTest::newRow("rounding up") << r << QStringList{"Total (Ex. VAT)=10 AED", "Rounding=+0.25 AED", "Net Total=10.5 AED"};

    BillCalculation d = base;
    // The entries print the figures they are given and do not add them up: the net total stays
    // 10.5 although 10 less 1.5 would be 8.5.
    d.discount = 150;
    QTest::newRow("discount") << d << QStringList{"Total (Ex. VAT)=10 AED", "Discount=-1.5 AED", "Net Total=10.5 AED"};
    QTest::newRow("no discount, no rounding, no tax") << base << QStringList{"Total (Ex. VAT)=10 AED", "Net Total=10.5 AED"};

    BillCalculation zero = base;
    zero.taxTotal = 50;
    // A breakdown whose amounts are all zero prints no tax line, and the tax total of 50 does not
    // bring one back. The single "VAT Amount" line is for a breakdown with no rows, as in the case
    // below.
    zero.breakdown = {{"VAT", 5, 0}, {"City", 2, 0}};
    QTest::newRow("breakdown of zeros") << zero << QStringList{"Total (Ex. VAT)=10 AED", "Net Total=10.5 AED"};

    BillCalculation fallback = base;
    fallback.taxTotal = 50;
    QTest::newRow("empty breakdown, tax 50 at 5 %")
        << fallback << QStringList{"Total (Ex. VAT)=10 AED", "VAT Amount (5.00%)=0.5 AED", "Net Total=10.5 AED"};

    BillCalculation rows = base;
    rows.taxLabel = QStringLiteral("GST");
    rows.currency = QStringLiteral("SAR");
    // A whole rate prints without decimals (5 as "5%") and another with two (7.5 as "7.50%"). The
    // row with amount 0 is dropped while its neighbours stay.
    rows.breakdown = {{"VAT", 5, 40}, {"City", 7.5, 12}, {"Zero", 1, 0}};
    QTest::newRow("rates whole and not")
        << rows << QStringList{"Total (Ex. GST)=10 SAR", "VAT (5%)=0.4 SAR", "City (7.50%)=0.12 SAR", "Net Total=10.5 SAR"};
}

void ReceiptTest::totalsEntries() {
    QFETCH(BillCalculation, totals);
    QFETCH(QStringList, expected);
    QStringList got;
    const QList<TotalsEntry> entries = ReceiptController::billCalculationEntries(totals);
    for (const TotalsEntry& e : entries) got << e.label + QLatin1Char('=') + e.value;
    QCOMPARE(got, expected);
    // first() and last() need a list that is not empty; the comparison above has already made sure
    // of that, since a failed QCOMPARE leaves the function.
    QVERIFY(entries.last().emphasized);
    QCOMPARE(entries.first().wordKey, QStringLiteral("subTotal"));
}

// Amounts in a tax line are for one unit, so they are multiplied by the quantity before lines of
// the same tax are added up: 50 * 2 + 10 * 1 = 110 in one row.
void ReceiptTest::taxBreakdownFromLines() {
    OrderItemModel a = line(QStringLiteral("A"), 1000, 2, 50);
    a.taxLines = {OrderItemTaxLine{"t1", "VAT", 5, 50, 0}};
    OrderItemModel b = line(QStringLiteral("B"), 200, 1, 10);
    b.taxLines = {OrderItemTaxLine{"t1", "VAT", 5, 10, 0}};
    const QList<TaxBreakdownLine> rows = ReceiptController::breakdownFromItems({a, b}, false);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().taxName, QStringLiteral("VAT"));
    QCOMPARE(rows.first().rate, 5.0);
    QCOMPARE(rows.first().amount, 110.0);
}

// A croissant of 2.00 with butter at 0.40 under 5 % VAT: the printed line is what the line is
// charged, the add-on's tax included, so that the lines add up to the totals.
void ReceiptTest::lineAmountsCarryTheirAddonsTax_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("unitTax");
    QTest::addColumn<double>("lineTotal");  // a stored line's own total (0: the till's line)
    QTest::addColumn<bool>("taxLines");
    QTest::addColumn<double>("discount");
    QTest::addColumn<QByteArray>("amount");
    // Exclusive: 2.40 + 0.12 tax (only 0.10 of it on the croissant).
    QTest::newRow("exclusive") << "exclusive" << 200.0 << 10.0 << 0.0 << true << 0.0 << QByteArray("2.52\n");
    // Without tax lines the same amount must come from the price and its unit tax: 10 on 200 is 5
    // %, which puts 2 on the add-on of 40, and 200 + 40 + 10 + 2 = 252.
    QTest::newRow("exclusive, split unknown") << "exclusive" << 200.0 << 10.0 << 0.0 << false << 0.0 << QByteArray("2.52\n");
    // The discount comes off the amount with tax: 252 - 12 = 240. Taking it off before the tax
    // would give (240 - 12) * 1.05 = 239.4 instead.
    QTest::newRow("exclusive, discounted") << "exclusive" << 200.0 << 10.0 << 0.0 << true << 12.0 << QByteArray("2.4\n");
    // A stored order's line: its tax already covers the add-on.
    QTest::newRow("exclusive, stored") << "exclusive" << 200.0 << 12.0 << 240.0 << false << 0.0 << QByteArray("2.52\n");
    // Inclusive: the tax is inside 2.10 + 0.40.
    QTest::newRow("inclusive") << "inclusive" << 200.0 << 10.0 << 0.0 << true << 0.0 << QByteArray("2.5\n");
}

void ReceiptTest::lineAmountsCarryTheirAddonsTax() {
    QFETCH(QString, method);
    QFETCH(double, price);
    QFETCH(double, unitTax);
    QFETCH(double, lineTotal);
    QFETCH(bool, taxLines);
    QFETCH(double, discount);
    QFETCH(QByteArray, amount);
    // init() leaves the tax switch unset, so this test turns it on and then picks the method of
    // the row.
    configs_->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
    configs_->put(QStringLiteral("tax_method"), method);
    OrderItemModel croissant = line(QStringLiteral("Croissant"), price, 1, unitTax);
    croissant.kotOptions = {{QStringLiteral("b1"), 40}};
    croissant.kotOptionNames = {{QStringLiteral("b1"), QStringLiteral("Butter")}};
    croissant.lineTotal = lineTotal;
    croissant.discount = discount;
    if (taxLines) croissant.taxLines = {OrderItemTaxLine{"t1", "VAT", 5, unitTax, 0}};
    ReceiptInput in = sale();
    in.items = {croissant};
    const QByteArray out = controller().generateReceiptBytes(in);
    const qsizetype at = out.indexOf("Croissant");
    QVERIFY(at >= 0);
    // Cuts out the printed line from the item's name up to and including its line feed. The add-on
    // prints on the next line and stays out, so the end of this piece is the amount column.
    const QByteArray row = out.mid(at, out.indexOf('\n', at) - at + 1);
    QVERIFY2(row.endsWith(amount), row.toHex(' ').constData());
}

void ReceiptTest::bandsSpanThePrintableWidth_data() {
    QTest::addColumn<QString>("paper");
    QTest::addColumn<int>("dots");
    QTest::newRow("58mm") << "58mm" << 384;
    QTest::newRow("72mm") << "72mm" << 512;
    QTest::newRow("80mm") << "80mm" << 576;
}

void ReceiptTest::bandsSpanThePrintableWidth() {
    QFETCH(QString, paper);
    QFETCH(int, dots);
    PrintDB::savePaperSize(*main_, paper);
    // Turns on the second language so that the width is checked with its words drawn into the
    // blocks too.
    configs_->put(QStringLiteral("show_sec_lang_in_receipt"), QStringLiteral("true"));
    const QByteArray out = controller().generateReceiptBytes(sale());
    // The head a band must have for this paper: 384 dots give 0x80 0x01, 512 give 0x00 0x02 and
    // 576 give 0x40 0x02.
    const QByteArray bandHead = bytes("\x1b*\x21", 3) + char(dots & 0xFF) + char(dots >> 8);
    int bands = 0, heads = 0;
    for (int at = 0; (at = out.indexOf(bytes("\x1b*\x21", 3), at)) >= 0; at += 3) {
        ++bands;
        heads += out.mid(at, 5) == bandHead;
    }
    // Without a lower limit, a receipt with no pictures at all would pass the next check as 0
    // equals 0.
    QVERIFY(bands > 8);
    QCOMPARE(heads, bands);  // every band of all four blocks is exactly the paper's width
}

void ReceiptTest::headerDrawnOnceAndAgainAfterAChange() {
    ReceiptController receipts = controller();
    receipts.cachePrintItems();
    // The three blocks are the shop header, the tax header and the column titles. Reading one back
    // afterwards comes from the cache and does not raise the count.
    QCOMPARE(receipts.drawnBlocks(), 3);
    const QByteArray header = receipts.shopDetailImageBytes();
    receipts.generateReceiptBytes(sale());
    receipts.generateReceiptBytes(sale());
    QCOMPARE(receipts.drawnBlocks(), 5);  // only the totals, once per receipt
    // The totals belong to a single sale, so they are drawn for each receipt and not kept.
    QCOMPARE(cache_->size(), 3);

    configs_->put(QStringLiteral("branch_phone1"), QStringLiteral("+971 4 555 0199"));
    const QByteArray out = receipts.generateReceiptBytes(sale());
    QCOMPARE(receipts.drawnBlocks(), 7);  // the header again, and the totals
    const QByteArray changed = receipts.shopDetailImageBytes();
    QVERIFY(changed != header);
    // Checks the printed job and not just the cache: the new header must be the first thing after
    // the printer's start bytes.
    QVERIFY(out.startsWith(kInit + changed));

    // The secondary-language switch is an input of the blocks that show its words.
    configs_->put(QStringLiteral("show_sec_lang_in_receipt"), QStringLiteral("true"));
    receipts.cachePrintItems();
    // 7 + 3 = 10: all three cached blocks are drawn again, and the totals add nothing because no
    // receipt is printed here.
    QCOMPARE(receipts.drawnBlocks(), 10);
}

void ReceiptTest::logoIsReadOnlyByAPlainName() {
    ReceiptController receipts = controller();
    // Taken before any logo is named, as the picture that each refused or missing logo has to
    // reproduce byte for byte.
    const QByteArray plain = receipts.shopDetailImageBytes();

    QImage logo(120, 60, QImage::Format_RGB32);
    logo.fill(Qt::black);
    QVERIFY(logo.save(QDir(dir_.path()).filePath(QStringLiteral("downloads/logo.png"))));
    // From inside "downloads", the name "../x.png" leads to this existing file. An unchanged
    // header therefore shows that the name was refused, not that the file was absent.
    QVERIFY(logo.save(QDir(dir_.path()).filePath(QStringLiteral("x.png"))));  // beside the cache

    configs_->put(QStringLiteral("branch_logo"), QStringLiteral("logo.png"));
    // The same controller is asked again, so this also shows that a changed logo name makes the
    // header be drawn anew.
    const QByteArray withLogo = receipts.shopDetailImageBytes();
    QVERIFY(decodeRaster(withLogo).image.height() > decodeRaster(plain).image.height());

    for (const char* name : {"../x.png", "..\\x.png", "/tmp/x.png", "a.png"}) {
        configs_->put(QStringLiteral("branch_logo"), QString::fromLatin1(name));
        QVERIFY2(receipts.shopDetailImageBytes() == plain, name);
    }
    // A logo name that is missing from the cache leaves the logo out.
    configs_->put(QStringLiteral("branch_logo"), QStringLiteral("missing.png"));
    QVERIFY(receipts.shopDetailImageBytes() == plain);
}

void ReceiptTest::logoIsFetchedOnceFromTheImageHost() {
    kelvora::app::test::ImageHost host;
    const DownloadService downloads(dir_.path());
    const QString base = host.url("/pictures/logos");
    const QString path = QDir(dir_.path()).filePath(QStringLiteral("downloads/fetched-logo.png"));
    // The directory outlives single tests, and a file already there would be taken as fetched,
    // which would leave the host unasked.
    QFile::remove(path);

    // A name of 5 characters or fewer, or no base address: nothing is fetched.
    for (const char* name : {"a.png", "logo", ""}) {
        configs_->put(QStringLiteral("branch_logo"), QString::fromLatin1(name));
        kelvora::app::test::awaitTask(downloadLogo(*configs_, downloads, base));
    }
    configs_->put(QStringLiteral("branch_logo"), QStringLiteral("fetched-logo.png"));
    kelvora::app::test::awaitTask(downloadLogo(*configs_, downloads, QString()));
    QCOMPARE(host.hits.load(), 0);

    // The entry routine with the real fetch: the file lands in the cache and the header carries it.
    ReceiptController receipts = controller();
    // The name is set but its file does not exist yet, so this is the height without a logo.
    const int plainHeight = receipts.shopDetailPicture().height();
    kelvora::app::test::awaitTask(
        onEntryInitialization(receipts, [&] { return downloadLogo(*configs_, downloads, base + u'/'); }));
    QVERIFY(QFile::exists(path));
    // The base address was passed with a slash at its end, and the path asked for must still have
    // a single one before the file name.
    QCOMPARE(host.paths(), QStringList{QStringLiteral("/pictures/logos/fetched-logo.png")});
    QVERIFY(receipts.shopDetailPicture().height() > plainHeight);
    // Fetched once: a file already in the cache is never asked for again.
    kelvora::app::test::awaitTask(downloadLogo(*configs_, downloads, base));
    QCOMPARE(host.hits.load(), 1);

    // A refused answer writes nothing; addresses that are not web addresses of a plain file name
    // are never asked for.
    const auto missing = kelvora::app::test::awaitTask(downloads.downloadFile(QUrl(host.url("/elsewhere/gone-logo.png"))));
    QVERIFY(!missing);
    QVERIFY(!QFile::exists(QDir(dir_.path()).filePath(QStringLiteral("downloads/gone-logo.png"))));
    // Taken after the refused request so that the addresses below are measured against a count
    // that includes it.
    const int asked = static_cast<int>(host.paths().size());
    // In turn: a scheme that is not the web's, an address with no file name, a name with a
    // backslash written as %5C, and a name of just three characters.
    for (const QString& address : {QStringLiteral("file:///etc/hostname"), host.url("/pictures/"),
                                   host.url("/pictures/..%5Cx.png"), host.url("/pictures/abc")}) {
        QVERIFY2(!kelvora::app::test::awaitTask(downloads.downloadFile(QUrl(address))), qPrintable(address));
    }
    QCOMPARE(host.paths().size(), asked);
}

void ReceiptTest::entryInitializationFetchesTheLogoThenDraws() {
    configs_->put(QStringLiteral("branch_logo"), QStringLiteral("logo.png"));
    ReceiptController receipts = controller();
    const QString path = QDir(dir_.path()).filePath(QStringLiteral("downloads/logo.png"));
    bool fetched = false;
    // The lambda refers to local variables, which is fine because awaitTask() finishes the task
    // before this statement ends.
    kelvora::app::test::awaitTask(onEntryInitialization(receipts, [&]() -> QCoro::Task<void> {
        QImage logo(120, 60, QImage::Format_RGB32);
        logo.fill(Qt::black);
        logo.save(path);
        fetched = true;
        co_return;
    }));
    QVERIFY(fetched);
    // A count of 3 shows the order of steps: drawing before the fetch and again after it would
    // have drawn the header twice.
    QCOMPARE(receipts.drawnBlocks(), 3);
    QCOMPARE(cache_->size(), 3);
    // The header in the cache is the one with the logo: the next receipt draws only its totals.
    const QByteArray header = receipts.shopDetailImageBytes();
    QCOMPARE(receipts.drawnBlocks(), 3);
    QFile::remove(path);
    // With the file gone and the settings unchanged, the header must still come out lower. The
    // presence of the logo file thus counts as an input of the cached block, like the settings do.
    QVERIFY(decodeRaster(header).image.height() > decodeRaster(receipts.shopDetailImageBytes()).image.height());

    // Without a fetch, and with a fetch that fails, the blocks are still drawn.
    auto* other = new PrintImageCache;
    // cache_ owns the new object and destroys the old one, so the first controller, which points
    // to the old cache, must not be used from here on. The next controller has to be made after
    // this line to get the new one.
    cache_.reset(other);
    ReceiptController again = controller();
    kelvora::app::test::awaitTask(onEntryInitialization(again, []() -> QCoro::Task<void> {
        throw std::runtime_error("offline");
        // Not reached, but its presence makes the lambda a coroutine. Without it the exception
        // would be thrown by the call itself and not by the awaited task.
        co_return;
    }));
    QCOMPARE(other->size(), 3);
}

void ReceiptTest::blocksAsPrinted() {
    configs_->putAll(QJsonObject{{"show_sec_lang_in_receipt", "true"},
                                 {"branch_address2", "Dubai Marina"},
                                 {"branch_email", "hello@kelvora.test"},
                                 {"branch_logo", "logo.png"}});
    QImage logo(200, 80, QImage::Format_ARGB32);
    // A see-through background has to print as bare paper. If it turned black, the header would be
    // far darker than the limit checked below.
    logo.fill(Qt::transparent);
    {
        // The painter lives in its own block because it has to be finished before the image is
        // saved.
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::black);
        p.drawEllipse(QRect(60, 0, 80, 80));
        p.setBrush(Qt::white);
        p.drawEllipse(QRect(80, 20, 40, 40));
    }
    QVERIFY(logo.save(QDir(dir_.path()).filePath(QStringLiteral("downloads/logo.png"))));

    ReceiptController receipts = controller();
    BillCalculation totals;
    totals.breakdown = {{"VAT", 5, 120}};
    totals.rateText = QStringLiteral("5.00");
    totals.discount = 200;
    totals.rounding = -25;
    totals.subtotal = 2400;
    totals.taxTotal = 120;
    // The figures agree with each other: 2400 - 200 + 120 - 25 = 2295. All optional lines are
    // filled so that the totals block is drawn at its fullest.
    totals.netTotal = 2295;
    const QList<std::pair<QString, QByteArray>> blocks = {
        {"store_header", receipts.shopDetailImageBytes()},
        {"tax_header", receipts.taxDetailsImageBytes()},
        {"column_titles", receipts.rowTitleArabic()},
        {"totals", receipts.billCalculationImage(totals)},
    };
    // KELVORA_RECEIPT_REVIEW_DIR: where to leave the blocks as PNG files for a look.
    const QString review = qEnvironmentVariable("KELVORA_RECEIPT_REVIEW_DIR");
    for (const auto& [name, block] : blocks) {
        // Line spacing is set to 0 first so that the bands join without white gaps between them.
        QVERIFY2(block.startsWith(kCentre + bytes("\x1b" "3" "\0", 3)), qPrintable(name));
        // The normal line spacing comes back at the end; otherwise the text lines after the
        // picture would print on top of each other.
        QVERIFY2(block.endsWith(bytes("\n\x1b" "2", 3)), qPrintable(name));
        const Raster raster = decodeRaster(block);
        QCOMPARE(raster.image.width(), 512);
        const int dark = darkDots(raster.image);
        // The lower limit catches an empty picture, the upper one a picture with black and white
        // swapped or a background gone dark.
        QVERIFY2(dark > 200 && dark < raster.image.width() * raster.image.height() / 2, qPrintable(name));
        if (!review.isEmpty()) QVERIFY(raster.image.save(QDir(review).filePath(name + QStringLiteral(".png"))));
    }
}

void ReceiptTest::printJobAsThePrinterReadsIt_data() {
    QTest::addColumn<QString>("paper");
    QTest::addColumn<int>("dots");
    QTest::newRow("58mm") << "58mm" << 384;
    QTest::newRow("72mm") << "72mm" << 512;
    QTest::newRow("80mm") << "80mm" << 576;
}

// The whole job read back by a printer's rules: it starts from the power-on state with the code
// table of its bytes, never places text while centred, keeps every line inside the paper, and
// prints every figure whole; text the table lacks comes out as a picture, never as "?".
void ReceiptTest::printJobAsThePrinterReadsIt() {
    QFETCH(QString, paper);
    QFETCH(int, dots);
    PrintDB::savePaperSize(*main_, paper);
    // A grocery drops the DINE-IN heading, and the prefix is joined to "1001" below to print
    // "INV-1001".
    configs_->putAll(QJsonObject{{"shop_type", "grocery"}, {"invoice_prefix", "INV-"}, {"invoice_footer", "Thanks for shopping"}});
    ReceiptInput in = sale();
    in.invoiceNumber = QStringLiteral("1001");
    in.customerName = QStringLiteral("ليلى حداد");
    // A long name presses on the column beside it, the accented letters exist in the printer's
    // code table, and the coin gives figures of the greatest width: 99,999.99 * 1.33 is about
    // 133,000.
    in.items = {line(QStringLiteral("Cappuccino grande with oat milk"), 2575, 1), line(QStringLiteral("Café crème"), 123450, 2),
                line(QStringLiteral("Gold coin"), 9999999, 1.33)};
    in.subtotal = 0;
    // The lines are added up before the change is worked out. By price times quantity they come to
    // about 135,494.74, below the 140,000 tendered, so the change is positive.
    for (const OrderItemModel& item : in.items) in.subtotal += item.total();
    in.netTotal = in.subtotal;
    in.taxTotal = 0;
    in.openDrawer = true;
    in.cashTendered = 14000000;
    in.change = in.cashTendered.value() - in.netTotal;

    const QByteArray out = controller().generateReceiptBytes(in);
    const test::EscPosJob job = test::decodeEscPos(out, dots);
    QVERIFY2(job.unknown.isEmpty(), qPrintable(job.unknown.join(QLatin1Char(','))));
    QCOMPARE(job.commands.first(), QStringLiteral("init"));
    QCOMPARE(job.commands.value(1), QStringLiteral("codepage 16"));
    QVERIFY(!job.textBeforeCodePage);
    QVERIFY(!job.positionedOffLeft);
    QVERIFY(!job.overflow);
    QVERIFY(job.commands.contains(QStringLiteral("drawer")));
    QCOMPARE(job.commands.last(), QStringLiteral("cut"));

    // The figures are made with the app's own formatters, so this test is about each one reaching
    // the paper unbroken; how a price is written is checked by the golden receipts.
    QStringList whole = {QStringLiteral("Date: 14-12-2026"), QStringLiteral("Time: 06:43 PM"), QStringLiteral("INV#: INV-1001"),
                         QStringLiteral("POS ID: P0042"), QStringLiteral("Cashier: Mona"),
                         toDisplayPrice(in.cashTendered.value(), 100) + QStringLiteral(" AED"),
                         toDisplayPrice(in.change, 100) + QStringLiteral(" AED")};
    for (const OrderItemModel& item : in.items) {
        whole << toDisplayPrice(item.price, 100) << formatNumberToFixed(item.quantity) << toDisplayPrice(item.total(), 100);
    }
    QString printed;
    for (const test::EscPosLine& l : job.lines) {
        printed += l.joined() + QLatin1Char('\n');
        for (const test::EscPosPiece& piece : l.pieces) QVERIFY2(!piece.text.contains('?'), piece.text.constData());
    }
    for (const QString& figure : whole) {
        bool found = false;
        for (const test::EscPosLine& l : job.lines) {
            // A figure has to lie within one piece of one line, so a number broken over two lines
            // counts as missing. Reading the bytes as Latin-1 is enough because the figures are
            // plain ASCII.
            for (const test::EscPosPiece& piece : l.pieces) found = found || QString::fromLatin1(piece.text).contains(figure);
        }
        QVERIFY2(found, qPrintable(figure + QStringLiteral(" is not printed whole in:\n") + printed));
    }
    QVERIFY(printed.contains(QStringLiteral("Caf\u00e9 cr\u00e8me")));
    QVERIFY(printed.contains(QStringLiteral("Thanks for shopping")));
    QVERIFY(!printed.contains(QStringLiteral("DINE-IN")));
    QVERIFY(!printed.contains(QStringLiteral("Customer")));  // the Arabic name's line is a picture
    QVERIFY(out.contains(bytes("\x1dk\x04" "INV-1001", 11)));

    // KELVORA_RECEIPT_REVIEW_DIR: where to leave the paper as the printer would print it.
    const QString review = qEnvironmentVariable("KELVORA_RECEIPT_REVIEW_DIR");
    if (!review.isEmpty()) QVERIFY(job.paper.save(QDir(review).filePath(QStringLiteral("receipt_") + paper + QStringLiteral(".png"))));

    // A card sale keeps the drawer shut and prints no cash lines.
    in.cashTendered.reset();
    // The request to open the drawer is still set in this sale. The missing tender alone must keep
    // the drawer shut.
    const test::EscPosJob card = test::decodeEscPos(controller().generateReceiptBytes(in), dots);
    QVERIFY(!card.commands.contains(QStringLiteral("drawer")));
    for (const test::EscPosLine& l : card.lines) QVERIFY(!l.joined().contains(QStringLiteral("Tendered")));
}

void ReceiptTest::headingInvoiceAndCashierByShop() {
    // The second argument tells the two kinds of shop apart: with true, eating in has a heading,
    // and with false it has none and a takeaway reads "PICKUP". Delivery reads the same in both
    // golden and plain shops.
    QCOMPARE(ReceiptController::orderTypeHeading(OrderType::DineIn, true), QStringLiteral("DINE-IN"));
    QCOMPARE(ReceiptController::orderTypeHeading(OrderType::Takeaway, true), QStringLiteral("TAKE WAY"));
    QCOMPARE(ReceiptController::orderTypeHeading(OrderType::DineIn, false), QString());
    QCOMPARE(ReceiptController::orderTypeHeading(OrderType::Takeaway, false), QStringLiteral("PICKUP"));
    QCOMPARE(ReceiptController::orderTypeHeading(OrderType::Delivery, false), QStringLiteral("DELIVERY"));

    QCOMPARE(ReceiptController::invoiceText(QStringLiteral("INV-"), QStringLiteral("17")), QStringLiteral("INV-17"));
    // A number that already begins with the prefix is left as it is, so it does not become
    // "INV-INV-17".
    QCOMPARE(ReceiptController::invoiceText(QStringLiteral("INV-"), QStringLiteral("INV-17")), QStringLiteral("INV-17"));
    QCOMPARE(ReceiptController::invoiceText(QString(), QStringLiteral("17")), QStringLiteral("17"));

    OrderModel order;
    // The name passed in comes first, then the user who opened the order, and "N/A" when there is
    // neither.
    QCOMPARE(ReceiptController::cashierName(std::nullopt, order), QStringLiteral("N/A"));
    order.openedByUser = OrderActor{QStringLiteral("u1"), QStringLiteral("Mona")};
    QCOMPARE(ReceiptController::cashierName(std::nullopt, order), QStringLiteral("Mona"));
    QCOMPARE(ReceiptController::cashierName(QStringLiteral("Sara"), order), QStringLiteral("Sara"));

    // Cash taken: the tender (or the amount where none was recorded) and the change; card only
    // takes none; a voided cash payment does not count.
    const auto pay = [](PaymentMethod method, double amount, double tender, double change, const char* status = "completed") {
        OrderPaymentInfo p;
        p.paymentMethod = method;
        p.amount = amount;
        p.tenderAmount = tender;
        p.changeAmount = change;
        p.status = QString::fromLatin1(status);
        return p;
    };
    ReceiptInput in;
    order.payments = {pay(PaymentMethod::Cash, 1000, 1500, 500)};
    ReceiptController::takeCashPayments(in, order);
    QCOMPARE(in.cashTendered, std::optional<double>(1500));
    QCOMPARE(in.change, 500.0);
    // No tender was recorded, so the cash amount of 1000 stands in for it. The 500 paid by card is
    // not part of it.
    order.payments = {pay(PaymentMethod::Cash, 1000, 0, 0), pay(PaymentMethod::Card, 500, 0, 0)};
    ReceiptController::takeCashPayments(in, order);
    QCOMPARE(in.cashTendered, std::optional<double>(1000));
    QCOMPARE(in.change, 0.0);
    order.payments = {pay(PaymentMethod::Card, 1000, 0, 0), pay(PaymentMethod::Cash, 1000, 1000, 0, "voided")};
    // The same input still holds 1000 from the case before, so the call has to clear the field and
    // not merely leave it alone.
    ReceiptController::takeCashPayments(in, order);
    QVERIFY(!in.cashTendered);
}

// A line names its variant ("Iced Tea Large"), never twice nor the default one; a part payment
// lists what each method paid, as the printer prints it.
void ReceiptTest::variantLinesAndAPartPaymentAsPrinted() {
    const auto variantLine = [](const char* name, const char* variant, double price) {
        OrderItemModel item = line(QString::fromUtf8(name), price, 1);
        // A null variant leaves the field unset, which is the case of a product without variants.
        if (variant) item.variantName = QString::fromUtf8(variant);
        return item;
    };
    QCOMPARE(ReceiptController::lineName(variantLine("Iced Tea", "Large", 0)), QStringLiteral("Iced Tea Large"));
    QCOMPARE(ReceiptController::lineName(variantLine("Latte", "Default", 0)), QStringLiteral("Latte"));
    // The variant is compared without regard to case: "large" is already in "Cola Large" and is
    // not added again.
    QCOMPARE(ReceiptController::lineName(variantLine("Cola Large", "large", 0)), QStringLiteral("Cola Large"));
    QCOMPARE(ReceiptController::lineName(variantLine("Water", nullptr, 0)), QStringLiteral("Water"));

    ReceiptInput in = sale();
    in.items = {variantLine("Iced Tea", "Large", 4000), variantLine("Latte", "Default", 6000)};
    in.subtotal = in.netTotal = 10000;
    in.taxTotal = 0;
    in.paymentMethod = QStringLiteral("Cash + Wallet");
    // 30 in cash (50 handed over), the other 70 from the wallet.
    OrderModel order;
    const auto pay = [](PaymentMethod method, double amount, double tender, double change) {
        OrderPaymentInfo p;
        p.paymentMethod = method;
        p.amount = amount;
        p.tenderAmount = tender;
        p.changeAmount = change;
        p.status = QStringLiteral("completed");
        return p;
    };
    order.payments = {pay(PaymentMethod::Cash, 3000, 5000, 2000), pay(PaymentMethod::Credit, 7000, 0, 0)};
    ReceiptController::takeCashPayments(in, order);
    // The list holds what each method paid towards the sale, so cash counts 3000 and not the 5000
    // handed over; credit is named "Wallet". The extra brackets keep the macro from splitting its
    // argument at the commas.
    QCOMPARE(in.paidByMethod, (QList<std::pair<QString, double>>{{QStringLiteral("Cash"), 3000}, {QStringLiteral("Wallet"), 7000}}));

    const test::EscPosJob job = test::decodeEscPos(controller().generateReceiptBytes(in), 512);
    QVERIFY2(job.unknown.isEmpty(), qPrintable(job.unknown.join(QLatin1Char(','))));
    QVERIFY(!job.overflow);
    QStringList printed;
    for (const test::EscPosLine& l : job.lines) printed << l.joined();
    const auto has = [&](const QString& wanted) {
        // Comparing the start is enough, as a wanted text already runs from the name through
        // price, quantity and amount.
        return std::any_of(printed.begin(), printed.end(), [&](const QString& l) { return l.startsWith(wanted); });
    };
    for (const QString& wanted : {QStringLiteral("Iced Tea Large 40 1 40"), QStringLiteral("Latte 60 1 60"),
                                  QStringLiteral("Paid by Cash 30 AED"),
                                  QStringLiteral("Paid by Wallet 70 AED"), QStringLiteral("Cash Tendered 50 AED"),
                                  QStringLiteral("Change 20 AED")})
        QVERIFY2(has(wanted), qPrintable(wanted + QStringLiteral(" is not printed in:\n") + printed.join(QLatin1Char('\n'))));
    QVERIFY(!printed.join(QLatin1Char('\n')).contains(QStringLiteral("Default")));

    // One method paid it all: no list.
    order.payments = {pay(PaymentMethod::Card, 10000, 0, 0)};
    // The input still holds the two methods from the sale above, so this also shows that the old
    // list is emptied.
    ReceiptController::takeCashPayments(in, order);
    const QByteArray card = controller().generateReceiptBytes(in);
    QVERIFY(!card.contains("Paid by"));
}

// Creates the application object before the tests run; drawing text into images needs it for the
// fonts.
QTEST_MAIN(ReceiptTest)
#include "receipt_test.moc"
