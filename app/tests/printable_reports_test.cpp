// Printed reports: the receipt-printer layout against golden byte streams, the four report
// builders in one table of cases, and the shift summary's "Print Report" to a loopback printer.
#include <QMainWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "core/formats/escpos_encoder.h"
#include "core/report_forms/report_builders.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "receipts/report_receipt_controller.h"
#include "screens/shift/shift_summary_dialog.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/report_printing.h"
#include "support/capturing_printer.h"
#include "support/escpos_decoder.h"
#include "support/fake_platform.h"

using namespace kelvora::app;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;
using namespace std::chrono_literals;

// QtTest keeps column values in QVariant, so the report type must be declared as a metatype before
// addColumn and QFETCH can carry it. The macro has to stand at global scope, which is why the type
// is written with its full namespace.
Q_DECLARE_METATYPE(kelvora::app::PrintableReportData)

namespace {

// Handed to the builders and the receipt controller in place of the clock, so the expected texts
// stay constant: 18:43 on this day prints as "14 Dec 2026, 06:43 PM".
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 43));
// Amounts are whole minor units, 100 to one AED, so 1250 reads "12.5". The pair matches the
// currency that init() stores in the config box; a change to one needs the same change to the
// other.
const ReportCurrency kAed{100, QStringLiteral("AED")};

// Leaves stock, amount and count at their defaults, so the layout treats the result as a plain
// label and value line.
PrintableReportRow row(const QString& label, const QString& value, bool bold = false) {
    PrintableReportRow r;
    r.label = label;
    r.value = value;
    r.bold = bold;
    return r;
}

// An unset stock and a stock of 0 are different inputs: the golden prints "Unavailable" for
// std::nullopt and "0" for zero.
PrintableReportRow stockRow(const QString& label, const QString& value, std::optional<qint64> opening,
                            std::optional<qint64> closing, bool low) {
    PrintableReportRow r = row(label, value);
    r.openingStock = opening;
    r.closingStock = closing;
    r.lowStock = low;
    return r;
}

// Takes the encoder by reference because the golden must be written through one encoder from start
// to end; a fresh one here would lose the style state left by the pieces before it.
QByteArray plainRow(EscPosEncoder& e, const QString& label, const QString& value, bool bold = false) {
    return e.row({RowColumn{label, 7, TextAlign::Left, bold}, RowColumn{value, 5, TextAlign::Right, bold, false, 1, 1, true}});
}

QString joined(const QStringList& list) { return list.join(QStringLiteral(" | ")); }

// Gives the titles in report order as one string, so a single comparison checks which sections
// exist and how they follow each other.
QString sectionTitles(const PrintableReportData& r) {
    QStringList titles;
    for (const PrintableReportSection& s : r.sections) titles << s.title;
    return joined(titles);
}

// "label=value" per row, with "*" after bold rows.
QString rowsOf(const PrintableReportSection& s) {
    QStringList out;
    for (const PrintableReportRow& r : s.rows) out << r.label + QLatin1Char('=') + r.value + (r.bold ? QStringLiteral("*") : QString());
    return joined(out);
}

// The fixed figures keep the expected texts short: one unit is always returned, so totals(5, ...)
// has 4 net units, with 3 orders and net sales of 1250, shown as "12.5 AED".
ProductStatsTotals totals(qint64 sold, std::optional<qint64> cost, std::optional<qint64> profit, qint64 estimated,
                          qint64 missing) {
    ProductStatsTotals t;
    t.unitsSold = sold;
    t.returnedUnits = 1;
    t.netUnits = sold - 1;
    t.orderCount = 3;
    t.netSales = 1250;
    t.costOfGoods = cost;
    t.grossProfit = profit;
    // The margin is set only along with a profit, so a case without profit has no margin either.
    // It is not worked out from the other figures: 850 of 1250 would be 68%, yet the row must read
    // "32.1%", which proves the builder prints the margin it is given.
    if (profit) t.profitMargin = 32.14;
    t.estimatedCostUnits = estimated;
    t.missingCostUnits = missing;
    return t;
}

// Both stocks stay unset; a case that needs one assigns it afterwards.
ProductReportItemSnapshot item(const QString& id, const QString& name, const QString& variant, qint64 quantity) {
    ProductReportItemSnapshot i;
    i.productId = id;
    i.productName = name;
    i.variantName = variant;
    i.totalQuantity = quantity;
    // Each unit sells for 500 minor units, so nine of them make 4500, printed as "45 AED".
    i.salesTotal = quantity * 500;
    return i;
}

}  // namespace

// QtTest runs a _data slot before init(), so the data slots must not touch the boxes, which are
// null at that point. After that, init() and cleanup() surround every row of a table, not just
// every test.
class PrintableReportsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reportLayoutGoldens_data();
    void reportLayoutGoldens();
    void builders_data();
    void builders();
    void shiftSummaryPrints_data();
    void shiftSummaryPrints();

private:
    // Builds a new controller for each call, over the current boxes and with the fixed time. The
    // loopback test uses it too, as the reference for what the dialog should have sent.
    QByteArray print(const PrintableReportData& report, const QString& web = {}) {
        return ReportReceiptController(*configs_, *main_, {[] { return kNow; }, web}).generateReport(report);
    }

    // Declared before the boxes, so it is destroyed after them and the directory is not removed
    // while a box in it is still open. One directory serves the whole run.
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<Box> configs_;
};

// Opens both boxes again for each row, then brings them back to one known content.
void PrintableReportsTest::init() {
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
    // The directory outlives a row, so what an earlier row stored would still be there. The "no
    // default printer" row runs after one that saves "Counter" and would find that printer without
    // this clear.
    main_->clear();
    configs_->clear();
    // The empty second address line must leave no line in the store block: the golden goes from
    // "12 Palm St" straight to the empty line.
    configs_->putAll(QJsonObject{{"branch_name", "Kelvora Mart"},
                                 {"branch_address1", "12 Palm St"},
                                 {"branch_address2", ""},
                                 {"branch_currency", "AED"},
                                 {"currency_multiplier", "100"}});
}

// Closes the boxes so that the next init() can open them again. Anything in a test that holds
// pointers to them must be gone before this runs.
void PrintableReportsTest::cleanup() {
    main_.reset();
    configs_.reset();
}

// Each row names a report, a web address and a kind, and the kind selects the section part of the
// golden. Head and tail are the same for all rows, except for the web line.
void PrintableReportsTest::reportLayoutGoldens_data() {
    QTest::addColumn<PrintableReportData>("report");
    QTest::addColumn<QString>("web");
    QTest::addColumn<int>("kind");  // which body the golden expects

    PrintableReportData base;
    base.title = QStringLiteral("Shift report");
    base.subtitle = QStringLiteral("Shift Summary");
    // Two header lines, of which one prints: the line of spaces is dropped, while "  Staff: Mona"
    // keeps its leading blanks, since blanks decide only whether a line is shown.
    base.headerLines = {QStringLiteral("   "), QStringLiteral("  Staff: Mona")};

    // The one row with a web address; the others pass an empty one, which covers the tail without
    // that line.
    QTest::newRow("no sections: store block, titles, printed line, one rule, currency, web, feed, cut")
        << base << "kelvora.example" << 0;

    PrintableReportData r = base;
    // Without rows, only a missing note is left out. The note of three spaces still gets its line
    // here, unlike the blank note of a section that has rows.
    r.sections << PrintableReportSection{QStringLiteral("Empty"), {}, std::nullopt}
               << PrintableReportSection{QStringLiteral("Blank note"), {}, QStringLiteral("   ")}
               << PrintableReportSection{QStringLiteral("Notes only"), {}, QStringLiteral("Count twice")};
    QTest::newRow("sections without rows: title and rule; a note alone, even of spaces") << r << "" << 1;

    r = base;
    // Covers three label cases in one section: a bullet the printer gets as ".", a bold row, and
    // Arabic letters outside the code page. The note of two spaces must vanish because the section
    // has rows.
    r.sections << PrintableReportSection{QStringLiteral("Sales"),
                                         {row(QStringLiteral("Tea \u2022 Large"), QStringLiteral("3")),
                                          row(QStringLiteral("Total Sales"), QStringLiteral("12.5"), true),
                                          row(QStringLiteral("\u0634\u0627\u064A"), QStringLiteral("1"))},
                                         QStringLiteral("  ")};
    QTest::newRow("plain and bold rows, a blank note, \" \u2022 \" and an Arabic name") << r << "" << 2;

    r = base;
    // Milk lacks its closing stock, Eggs lacks its opening stock and closes at 0 with the low flag
    // set, and the last row has no stock at all, so it must fall back to the plain layout in the
    // middle of an inventory section.
    r.sections << PrintableReportSection{QStringLiteral("Product Inventory"),
                                         {stockRow(QStringLiteral("Milk"), QStringLiteral("4 sold"), 7, std::nullopt, false),
                                          stockRow(QStringLiteral("Eggs"), QStringLiteral("2 sold"), std::nullopt, 0, true),
                                          row(QStringLiteral("Plain"), QStringLiteral("1"))},
                                         QStringLiteral(" Stock balances ")};
    QTest::newRow("inventory rows: Unavailable, alert only when low, an empty line after each") << r << "" << 3;
}

void PrintableReportsTest::reportLayoutGoldens() {
    QFETCH(PrintableReportData, report);
    QFETCH(QString, web);
    QFETCH(int, kind);

    // One encoder writes the whole golden, so the style it sends follows the printer's state.
    EncoderSetup setup;
    // Must be the page the receipt controller selects, because the page command and the bytes of
    // each text depend on it.
    setup.codePage = kCodePageWpc1252;
    EscPosEncoder e(setup);
    // Each piece in a statement of its own: the encoder's state follows the call order.
    QByteArray expected = e.init();
    expected += e.centerText(QStringLiteral("Kelvora Mart"), true, false, 2, 2);
    expected += e.centerText(QStringLiteral("12 Palm St"));
    expected += e.emptyLines(1);
    // The title goes out in capitals, as the section titles do further down, while the subtitle
    // keeps its own case.
    expected += e.centerText(QStringLiteral("SHIFT REPORT"), true, true);
    expected += e.centerText(QStringLiteral("Shift Summary"), true);
    expected += e.centerText(QStringLiteral("  Staff: Mona"));
    expected += e.centerText(QStringLiteral("Printed: 14 Dec 2026, 06:43 PM"));
    // This rule closes the head. With kind 0 no section follows, so it is the only rule on the
    // paper.
    expected += e.hr();
    if (kind == 1) {
        // The pairs hold const char* and not arrays, so titles and notes of different lengths
        // share one type in the list. An empty string stands for a section without a note.
        for (const auto& [title, note] : {std::pair{"EMPTY", ""}, std::pair{"BLANK NOTE", "   "}, std::pair{"NOTES ONLY", "Count twice"}}) {
            expected += e.centerText(QString::fromLatin1(title), true);
            // Tests the first character only, so "" adds nothing while the note of spaces still
            // adds its line.
            if (*note) expected += e.centerText(QString::fromLatin1(note));
            expected += e.hr();
        }
    } else if (kind == 2) {
        expected += e.centerText(QStringLiteral("SALES"), true);
        // The bullet between name and variant is expected as a full stop, with the blanks around
        // it kept.
        expected += plainRow(e, QStringLiteral("Tea . Large"), "3");
        expected += plainRow(e, QStringLiteral("Total Sales"), QStringLiteral("12.5"), true);
        expected += plainRow(e, QStringLiteral("\u0634\u0627\u064A"), QStringLiteral("1"));  // drawn: the table lacks it
        // The rule follows the last row directly, which is what shows that the blank note was
        // dropped.
        expected += e.hr();
    } else if (kind == 3) {
        expected += e.centerText(QStringLiteral("PRODUCT INVENTORY"), true);
        // An inventory row spreads over several lines: the bold name, both stocks, the sold text,
        // the alert if the stock is low, and an empty line that parts it from the next product.
        expected += e.text(QStringLiteral("Milk"), {TextAlign::Left, true});
        expected += plainRow(e, QStringLiteral("Opening stock"), "7");
        expected += plainRow(e, QStringLiteral("Closing stock"), QStringLiteral("Unavailable"));
        expected += e.text(QStringLiteral("4 sold"));
        expected += e.emptyLines(1);
        expected += e.text(QStringLiteral("Eggs"), {TextAlign::Left, true});
        expected += plainRow(e, QStringLiteral("Opening stock"), QStringLiteral("Unavailable"));
        // A closing stock of 0 is a known figure and prints as such; only an unset one becomes
        // "Unavailable".
        expected += plainRow(e, QStringLiteral("Closing stock"), "0");
        expected += e.text(QStringLiteral("2 sold"));
        expected += e.text(QStringLiteral("Low stock alert"), {TextAlign::Left, true});
        expected += e.emptyLines(1);
        expected += plainRow(e, QStringLiteral("Plain"), "1");  // no empty line after a plain row
        // The note has more than blanks in it, so it is printed, and with its outer blanks
        // untouched.
        expected += e.text(QStringLiteral(" Stock balances "), {TextAlign::Center});
        expected += e.hr();
    }
    // The currency code is named once below the last rule, since shift report rows print bare
    // amounts.
    expected += e.centerText(QStringLiteral("AED"));
    if (!web.isEmpty()) expected += e.centerText(web);
    expected += e.feed(3);
    expected += e.cut();

    const QByteArray out = print(report, web);
    // Looks for the line as readable bytes in the stream, so it holds only if the text was sent as
    // characters.
    QVERIFY(out.contains("Printed: 14 Dec 2026, 06:43 PM"));
    // The streams contain control bytes and QVERIFY reports no values, so a mismatch is first
    // dumped as spaced hex that can be compared byte by byte.
    if (out != expected) {
        qWarning().noquote() << "got:     " << out.toHex(' ');
        qWarning().noquote() << "expected:" << expected.toHex(' ');
    }
    QVERIFY(out == expected);
}

// The reports are built while the table is filled and reduced to strings, so a row holds the text
// it got and the text it expects. This works before init() because the builders take all they need
// as arguments.
void PrintableReportsTest::builders_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");

    ShiftModel closed;
    closed.id = QStringLiteral("0123456789");
    closed.staffName = QStringLiteral("Mona");
    closed.openedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 5));
    closed.closedAt = kNow;
    closed.openingCash = 1250;
    closed.expectedCash = 5000;
    closed.closingCash = 4500;
    // Counted less expected: 4500 - 5000 = -500, which the report shows as "-5.00" with the
    // verdict "Short".
    closed.difference = -500;
    closed.totalSales = 3750;
    closed.closingNotes = QStringLiteral("  Short by 5  ");
    const PrintableReportData closedReport = buildShiftReport(closed, kAed);
    QTest::newRow("shift id of ten cut to eight") << closedReport.headerLines.first() << "Shift: #01234567";
    QTest::newRow("closed shift subtitle") << closedReport.subtitle << "Closed 14 Dec 2026, 06:43 PM";
    QTest::newRow("closed shift: notes section trimmed")
        << sectionTitles(closedReport) + " / " + closedReport.sections[2].note.value_or("-")
        << "Cash | Sales | Closing Notes / Short by 5";
    // Money drops trailing zeros, so 1250 gives "12.5" and 5000 gives "50", while the difference
    // keeps two decimals and a verdict.
    QTest::newRow("cash rows: bare money, expected/counted/difference bold") << rowsOf(closedReport.sections[0])
        << "Opening Cash=12.5 | Cash In=0 | Cash Out=0 | Expected Cash=50* | Counted Cash=45* | Difference=-5.00 \u00B7 Short*";
    // Only the difference changes here; expected and counted cash still say 5 short. The row must
    // nevertheless read "Over", so sign and verdict come from the stored difference and not from a
    // new subtraction.
    ShiftModel over = closed;
    over.difference = 550;
    QTest::newRow("an over count as the summary shows it")
        << buildShiftReport(over, kAed).sections[0].rows[5].value << "5.50 \u00B7 Over";
    over.difference = 0;
    QTest::newRow("a balanced count") << buildShiftReport(over, kAed).sections[0].rows[5].value << "0.00 \u00B7 Balanced";
    QTest::newRow("sales rows") << rowsOf(closedReport.sections[1])
                                << "Total Sales=37.5* | Card Payments=0 | Refunds=0 | Expenses=0";
    // Card payments alone under their name; the other methods under the reports' names, when not 0.
    ShiftModel mixed = closed;
    // This sum covers all methods: 1300 + 700 + 900 + 0 - 250 = 2650. The report must not print it
    // as card payments; the "card" entry gives that row its 13.
    mixed.totalCardPayments = 2650;
    // A zero entry is left out, so no gift card row appears, but a negative one stays and prints
    // as "-2.5".
    mixed.paymentTotals = {{"card", 1300}, {"wallet", 700}, {"bank", 900}, {"gift_card", 0}, {"credit", -250}};
    QTest::newRow("sales rows by method") << rowsOf(buildShiftReport(mixed, kAed).sections[1])
        << "Total Sales=37.5* | Card Payments=13 | Wallet=7 | Bank=9 | Credit=-2.5 | Refunds=0 | Expenses=0";
    // The card sum of 2650 is still set on this shift, yet with no "card" entry the row reads 0
    // and does not fall back to that sum.
    mixed.paymentTotals = {{"third_party", 400}};
    QTest::newRow("no card entry: card payments 0") << rowsOf(buildShiftReport(mixed, kAed).sections[1])
        << "Total Sales=37.5* | Card Payments=0 | Third Party=4 | Refunds=0 | Expenses=0";
    // The row carries the raw minor units next to its text, so 1250 is available without reading
    // "12.5" back.
    QTest::newRow("money rows carry their amount") << QString::number(*closedReport.sections[0].rows[0].amount) << "1250";

    // Turns the closed shift into an open one and clears the optional parts as well: an id shorter
    // than eight characters stays whole, a missing name drops the staff line, and a note of spaces
    // counts as no note.
    ShiftModel open = closed;
    open.id = QStringLiteral("abc");
    open.status = ShiftStatus::Open;
    open.closedAt.reset();
    open.staffName.reset();
    open.closingNotes = QStringLiteral("   ");
    const PrintableReportData openReport = buildShiftReport(open, kAed);
    QTest::newRow("open shift: short id, no staff, no Closed line")
        << openReport.subtitle + " / " + joined(openReport.headerLines)
        << "Shift Summary / Shift: #abc | Opened: 14 Dec 2026, 09:05 AM";
    QTest::newRow("notes of spaces: no Closing Notes") << sectionTitles(openReport) << "Cash | Sales";

    // Both counts are set, and the missing one decides the note and supplies its number, 3.
    QTest::newRow("cost note: missing before estimated") << productStatsCostNote(totals(5, {}, {}, 2, 3))
        << "Cost price is missing for 3 net units. Total cost and profit are unavailable until those costs are known.";
    QTest::newRow("cost note: estimated") << productStatsCostNote(totals(5, 400, 850, 2, 0))
        << "2 net units use the current cost price because their cost was not saved at sale. Profit is an estimate.";
    // The same two counts as in the first note case, but with no unit sold the "nothing sold" text
    // comes before both.
    QTest::newRow("cost note: nothing sold") << productStatsCostNote(totals(0, {}, {}, 2, 3))
                                             << "No completed sales to calculate costs for this period.";
    QTest::newRow("cost note: saved costs") << productStatsCostNote(totals(5, 400, 850, 0, 0))
                                            << "Cost prices saved with each sale are used for profit calculations.";

    ProductStatsReport stats;
    stats.productName = QStringLiteral("Tea");
    stats.startDate = QStringLiteral("2026-12-01");
    stats.endDate = QStringLiteral("2026-12-31");
    stats.trendInterval = QStringLiteral("daily");
    stats.totals = totals(5, 400, 850, 0, 0);
    // With 2 sold and 1 returned, the trend row must carry a count of 1, which agrees with the net
    // units and not with the units sold or the 3 orders.
    ProductStatsPoint point;
    point.date = QStringLiteral("2026-12-02");
    point.totals = totals(2, {}, {}, 0, 0);
    stats.trend = {point};
    const PrintableReportData plain = buildProductStatsReport(stats, kAed, kNow);
    QTest::newRow("stats: no variants → summary and daily trend only") << sectionTitles(plain) << "Product summary | Daily sales";
    QTest::newRow("stats: subtitle and generated line")
        << plain.subtitle + " / " + plain.headerLines.first() << "Tea \u2022 2026-12-01 to 2026-12-31 / Generated 14 Dec 2026 \u2022 06:43 PM";
    // With no estimated and no missing units the cost labels stay plain. Unlike the shift report,
    // each amount here carries the currency code.
    QTest::newRow("stats: totals rows") << rowsOf(plain.sections[0])
        << "Units sold=5 | Units returned=1 | Net units sold=4 | Orders=3 | Net sales=12.5 AED | Cost of goods=4 AED | "
           "Gross profit=8.5 AED* | Profit margin=32.1%";
    QTest::newRow("stats: trend row") << rowsOf(plain.sections[1]) + " / " + QString::number(*plain.sections[1].rows[0].count)
                                      << "2026-12-02=12.5 AED / 1";

    ProductVariantStats large;
    large.variantName = QStringLiteral("Large");
    // One estimated unit changes the labels to "Estimated ...", while the unset cost, profit and
    // margin each print "Unavailable".
    large.totals = totals(5, {}, {}, 1, 0);
    stats.variants = {large};
    stats.trendInterval = QStringLiteral("monthly");
    // An empty trend keeps its section with no rows, whereas an empty variant list adds no section
    // at all.
    stats.trend.clear();
    const PrintableReportData withVariant = buildProductStatsReport(stats, kAed, kNow);
    QTest::newRow("stats: a variant section, monthly trend present without rows")
        << sectionTitles(withVariant) + " / " + QString::number(withVariant.sections[2].rows.size()) << "Product summary | Large | Monthly sales / 0";
    // Skips the first five rows, units sold to net sales, and compares from the cost of goods on.
    QTest::newRow("stats: estimated labels, Unavailable figures") << rowsOf(withVariant.sections[1]).section(" | ", 5)
        << "Estimated cost of goods=Unavailable | Estimated gross profit=Unavailable* | Profit margin=Unavailable";
    QTest::newRow("stats: variant note") << withVariant.sections[1].note.value_or("-")
        << "1 net units use the current cost price because their cost was not saved at sale. Profit is an estimate.";

    ProductSalesReportSnapshot snapshot;
    snapshot.month = QStringLiteral("2026-12");
    snapshot.totalProducts = 3;
    snapshot.totalQuantity = 15;
    snapshot.totalSales = 7500;
    // The order is chosen to differ from the expected one. Milk leads with 9 units; the tie at 3
    // is settled by name without regard to case, since a plain character comparison, or keeping
    // the order received, would put "Banana" before "apple".
    snapshot.items = {item("p3", "Banana", "", 3), item("p2", "apple", "", 3), item("p1", "Milk", "1L", 9)};
    // Item 1 is "apple", which also ends up as row 1 after sorting, so its stock of 7 is looked up
    // at the same index below.
    snapshot.items[1].openingStock = 7;
    const PrintableReportData inventory = buildProductInventoryReport(snapshot, kAed, kNow);
    QStringList labels;
    for (const PrintableReportRow& r : inventory.sections[1].rows) labels << r.label;
    QTest::newRow("inventory: fastest first, apple before Banana") << joined(labels) << "Milk \u2022 1L | apple | Banana";
    // The -1 marks an unset opening stock, which could not be told from a real 0 otherwise.
    QTest::newRow("inventory: value, stocks as received")
        << inventory.sections[1].rows[0].value + " / " + QString::number(inventory.sections[1].rows[1].openingStock.value_or(-1)) +
               " / " + (inventory.sections[1].rows[1].closingStock ? "closing" : "no closing")
        << "9 sold \u2022 45 AED / 7 / no closing";
    QTest::newRow("inventory: subtitle, header, summary") << inventory.subtitle + " / " + joined(inventory.headerLines) + " / " + rowsOf(inventory.sections[0])
        << "December 2026 / Scope: Manager / Owner | Sorted by units sold, fastest first | Generated 14 Dec 2026 \u2022 06:43 PM / "
           "Products=3 | Units Sold=15 | Sales from Products=75 AED*";
    // Checked after the report was built: the sorting must not reach the caller's list.
    QTest::newRow("inventory: the snapshot keeps its order") << snapshot.items.first().productName << "Banana";
    // There is no month 13, so the text cannot become a month name and appears unchanged in place
    // of failing the report.
    snapshot.month = QStringLiteral("2026-13");
    QTest::newRow("inventory: unreadable month as it is") << buildProductInventoryReport(snapshot, kAed, kNow).subtitle << "2026-13";

    // Only part of the fields is set, and they do not add up on purpose of the check: net VAT
    // prints as -2.5 although 500 less 0 would be 5, so the report shows the fields it receives
    // and calculates none of them.
    VATReportData vat;
    vat.salesAmount = 10000;
    vat.salesVAT = 500;
    vat.salesTotal = 10500;
    vat.netVAT = -250;
    // A tax number of blanks counts as none, so the "Generated" line comes first.
    const PrintableReportData serverVat = buildVatReport(vat, QDate(2026, 12, 14), QStringLiteral("  "), kAed, kNow);
    QTest::newRow("VAT: blank tax number, no breakdown") << serverVat.subtitle + " / " + joined(serverVat.headerLines) + " / " + sectionTitles(serverVat)
        << "December 2026 / Generated 14 Dec 2026 \u2022 06:43 PM / Total Sales / Output VAT | Total Purchases / Input VAT | Net Sales / VAT Payable";
    QTest::newRow("VAT: figures with currency, total bold") << rowsOf(serverVat.sections[0]) + " / " + rowsOf(serverVat.sections[2])
        << "Amount=100 AED | VAT=5 AED | Total=105 AED* / Amount=0 AED | VAT=-2.5 AED | Total=0 AED*";
    // With a breakdown the second section holds one row per tax. Rates show one decimal, 5 as
    // "5.0%", and an amount of 75 reads "0.75 AED".
    vat.breakdown = {{QStringLiteral("VAT"), 5, 500}, {QStringLiteral("City tax"), 7.5, 75}};
    const PrintableReportData localVat = buildVatReport(vat, QDate(2026, 12, 1), QStringLiteral(" TRN-1 "), kAed, kNow);
    QTest::newRow("VAT: tax number untrimmed, breakdown rates") << localVat.headerLines.first() + " / " + rowsOf(localVat.sections[1])
        << "Tax Number:  TRN-1  / VAT (5.0%)=5 AED | City tax (7.5%)=0.75 AED";
}

void PrintableReportsTest::builders() {
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

// The text for the closed port keeps a %1, because the port is known only once the test has picked
// one.
void PrintableReportsTest::shiftSummaryPrints_data() {
    QTest::addColumn<int>("printer");  // 0 the loopback printer, 1 none, 2 a closed port
    QTest::addColumn<QString>("toast");
    QTest::newRow("to the network printer") << 0 << "Shift report sent to printer";
    QTest::newRow("no default printer") << 1 << "No printer configured";
    QTest::newRow("unreachable printer") << 2 << "Printing failed: Bad state: Could not reach printer 127.0.0.1:%1";
}

// Runs the whole path from the button to the socket, then checks what the user sees and what the
// printer received.
void PrintableReportsTest::shiftSummaryPrints() {
    QFETCH(int, printer);
    QFETCH(QString, toast);

    FakePlatform fake(dir_.path());
    // Network jobs go through a real socket from here on, which is what makes the loopback device
    // and the closed port meaningful.
    fake.registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    // Refers to the registry inside the fake platform, so it is declared after the platform and
    // destroyed before it.
    PrinterHub hub(fake.registry, PrinterTimings{200ms, 200ms});
    CapturingPrinter device;
    quint16 closedPort = 0;
    if (printer == 0) {
        PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Counter"), QStringLiteral("network"), device.address());
    } else if (printer == 2) {
        QTcpServer gone;
        // Port 0 lets the system pick a free port. Once the server is closed nothing listens
        // there, so the connection is refused.
        gone.listen(QHostAddress::LocalHost, 0);
        // Has to be read before close(), since a server that is not listening reports port 0.
        closedPort = gone.serverPort();
        gone.close();
        PrintDB::saveDefaultPrinter(*main_, QStringLiteral("Counter"), QStringLiteral("network"),
                                    QStringLiteral("127.0.0.1:%1").arg(closedPort));
        toast = toast.arg(closedPort);
    }

    QMainWindow window;
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ShiftModel shift;
    shift.id = QStringLiteral("0123456789");
    shift.staffName = QStringLiteral("Mona");
    shift.closedAt = kNow;
    shift.totalSales = 1250;
    // Counted 5.50 short of what the drawer should hold.
    shift.expectedCash = 2500;
    shift.closingCash = 1950;
    shift.difference = -550;
    // Taken by card, wallet and online (the server's "bank"); the card payments figure holds all three.
    shift.totalCardPayments = 1500 + 700 + 900;
    shift.paymentTotals = {{"card", 1500}, {"wallet", 700}, {"bank", 900}};
    // The printer callback gets the same fixed time and empty web address that print() uses; any
    // difference between the two would break the byte comparison below.
    auto* dialog = new ShiftSummaryDialog(
        &window, shift, {configs_.get(), main_.get(), shiftReportPrinter(hub, *configs_, *main_, {[] { return kNow; }, QString()})});
    dialog->present();
    QTest::mouseClick(dialog->printButton(), Qt::LeftButton);
    // The print runs through the event loop, so its result is polled for and not read straight
    // after the click.
    QTRY_COMPARE_WITH_TIMEOUT(ToastHost::of(&window)->currentMessage(), toast, 5000);
    // Waited for separately from the toast, so that the dialog is not deleted while its print is
    // still running.
    QTRY_VERIFY(!dialog->isPrinting());
    if (printer == 0) {
        // The toast can show before the device has read to the end. A closed connection means the
        // job is complete and its bytes can be compared.
        QTRY_COMPARE(device.closedJobs(), 1);
        const QByteArray sent = device.received.first();
        QCOMPARE(sent, print(buildShiftReport(shift, kAed)));
        QVERIFY(sent.contains("SHIFT REPORT") && sent.contains("Shift: #01234567"));
        // Read as the printer reads it: a known state first, whatever the last job left behind.
        const kelvora::app::test::EscPosJob job = kelvora::app::test::decodeEscPos(sent, 512);
        QVERIFY(job.unknown.isEmpty());
        // Reset and code page must come before anything else; otherwise the text would depend on
        // the table and style the previous job selected.
        QCOMPARE(job.commands.mid(0, 2), (QStringList{"init", "codepage 16"}));
        QVERIFY(!job.textBeforeCodePage);
        QVERIFY(!job.positionedOffLeft);
        QVERIFY(!job.overflow);
        // The difference with its sign and its verdict, as the summary on the screen shows it.
        QStringList printed;
        for (const auto& l : job.lines) printed << l.joined();
        QVERIFY2(printed.contains(QStringLiteral("Difference -5.50 \u00B7 Short")), qPrintable(printed.join('\n')));
        QCOMPARE(dialog->rowValue(QStringLiteral("Difference")), QStringLiteral("-5.50 \u00B7 Short"));
        // The sales lines in their order: card payments alone, then each other method by its name.
        const qsizetype sales = printed.indexOf(QStringLiteral("Total Sales 12.5"));
        // Guards the slice below, and lists the printed lines if the heading row is missing.
        QVERIFY2(sales >= 0, qPrintable(printed.join('\n')));
        QCOMPARE(printed.mid(sales, 6), (QStringList{"Total Sales 12.5", "Card Payments 15", "Wallet 7", "Bank 9",
                                                     "Refunds 0", "Expenses 0"}));
        // The screen shows two decimals, "15.00", where the paper has "15"; both come from the
        // "card" entry of 1500 and not from the sum of 3100.
        QCOMPARE(dialog->rowValue(QStringLiteral("Card Payments")), QStringLiteral("15.00"));
        QCOMPARE(dialog->rowValue(QStringLiteral("Wallet")), QStringLiteral("7.00"));
        QCOMPARE(dialog->rowValue(QStringLiteral("Bank")), QStringLiteral("9.00"));
    } else {
        // For both failing rows, nothing may have reached the device.
        QCOMPARE(device.received.size(), 0);
    }
    // Done while the hub and the boxes are still alive, because the dialog's print callback refers
    // to them. If a check returns early, the parent window deletes the dialog.
    delete dialog;
}

QTEST_MAIN(PrintableReportsTest)
#include "printable_reports_test.moc"
