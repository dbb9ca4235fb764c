// Kitchen tickets: lines routed by their category's printer to two capturing network printers
// on 127.0.0.1, the ticket bytes, and the printers that are missing or fail.
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "await_task.h"
#include "core/storage/app_cache_service.h"
#include "core/storage/box.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "services/kitchen_print_service.h"
#include "services/print_configs.h"
#include "services/printer_service.h"
#include "support/capturing_printer.h"
#include "support/escpos_decoder.h"
#include "support/fake_platform.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;
using namespace std::chrono_literals;

namespace {

// The size is given because commands can hold zero bytes, where a conversion from a plain literal
// would stop. Bold off, for example, is ESC E 0 and needs all 3 bytes.
QByteArray bytes(const char* text, int size) { return QByteArray(text, size); }
// The command that sets the print position in dots from the left, low byte first. at(245) ends in
// F5 00, and 300 would end in 2C 01.
QByteArray at(int dots) { return QByteArray("\x1b$", 2) + char(dots & 0xFF) + char(dots >> 8); }

POSCategory category(const QString& id, const QString& name, std::optional<QString> printer) {
    POSCategory c;
    c.id = id;
    c.name = name;
    c.printer = std::move(printer);
    return c;
}

POSProduct product(const QString& id, const QString& categoryId) {
    POSProduct p;
    p.id = id;
    p.categoryId = categoryId;
    p.name = id;
    return p;
}

// The line's name also serves as its id, so two lines of one product stay distinct. The name need
// not match the product's, which lets a test tell lines apart on the ticket.
OrderItemModel line(const QString& productId, const QString& name, double quantity) {
    OrderItemModel item;
    item.id = name;
    item.productId = productId;
    item.name = name;
    item.quantity = quantity;
    return item;
}

QJsonObject entry(const QString& name, const QString& address, bool enabled = true) {
    return QJsonObject{{"name", name}, {"connectionType", "network"}, {"address", address}, {"isEnabled", enabled}};
}

}  // namespace

// Each test fills categories_ and products_, changes the printer list if it needs to, sends an
// order through run() and then reads what the two capturing printers received. Qt Test calls
// init() before and cleanup() after each test function, so printers, hub and catalogue are new
// each time.
class KitchenTicketsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingRoutedNothingMissing();
    void printerNamesMatchExactlyAfterTrimming();
    void goldenTicketOfOneCategory();
    void twoCategoriesOnOnePrinter();
    void updateListsEveryLine();
    void anUnreachablePrinterDoesNotStopTheNext();

private:
    // Runs the service and waits for the printers to have taken that many tickets.
    KitchenPrintResult run(const KitchenOrder& order, int grillJobs, int drinksJobs);

    // One directory serves the whole class and is removed after the other members are gone, as it
    // is declared first.
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<FakePlatform> fake_;
    std::unique_ptr<PrinterHub> hub_;
    std::unique_ptr<AppCacheService> catalogue_;
    std::unique_ptr<CapturingPrinter> grill_;
    std::unique_ptr<CapturingPrinter> drinks_;
    // The catalogue's sources read these two lists when they are asked, not when they are set up,
    // so a test can fill them after init() but must do so before run().
    QList<POSCategory> categories_;
    QList<POSProduct> products_;
};

void KitchenTicketsTest::init() {
    QVERIFY(dir_.isValid());
    main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    // The box is opened in the same directory for each test, so settings left by the test before
    // must be cleared.
    main_->clear();
    fake_ = std::make_unique<FakePlatform>(dir_.path());
    // The real TCP transport is registered on the fake platform, so tickets travel over local
    // sockets to the capturing printers.
    fake_->registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
    hub_ = std::make_unique<PrinterHub>(fake_->registry, PrinterTimings{150ms, 150ms});
    grill_ = std::make_unique<CapturingPrinter>();
    drinks_ = std::make_unique<CapturingPrinter>();
    categories_.clear();
    products_.clear();
    catalogue_ = std::make_unique<AppCacheService>();
    AppCacheService::Sources sources;
    // The captured pointer lives in the lambda and not in the coroutine, so the lambda has to
    // outlive a call that is still running.
    sources.categories = [this]() -> QCoro::Task<QList<POSCategory>> { co_return categories_; };
    // The argument is ignored: the full product list comes back whatever is asked for.
    sources.products = [this](std::optional<QString>) -> QCoro::Task<QList<POSProduct>> { co_return products_; };
    catalogue_->setSources(std::move(sources));
    // Written last because the addresses come from the printers created above.
    PrintConfigs::setPrinterList(*main_, {entry("Grill", grill_->address()), entry("Drinks", drinks_->address())});
}

// Users go before what they use: the hub was built on the registry inside fake_, so it is released
// first.
void KitchenTicketsTest::cleanup() {
    catalogue_.reset();
    hub_.reset();
    fake_.reset();
    grill_.reset();
    drinks_.reset();
    main_.reset();
}

// The clock is fixed at 14 December 2026, 18:43, which is what makes the time line of the golden
// ticket repeatable.
KitchenPrintResult KitchenTicketsTest::run(const KitchenOrder& order, int grillJobs, int drinksJobs) {
    KitchenPrintService service(*catalogue_, *main_, *hub_, [] { return QDateTime(QDate(2026, 12, 14), QTime(18, 43)); });
    const KitchenPrintResult result = awaitTask(service.printKitchenTickets(order));
    // The service can finish before the printers have seen their connections close, so this waits
    // up to 5 s for the counts. They are minimums: with 0 and 0 the wait ends at once, and the
    // short pause below is what gives an unwanted ticket time to arrive.
    const bool taken =
        QTest::qWaitFor([&] { return grill_->closedJobs() >= grillJobs && drinks_->closedJobs() >= drinksJobs; }, 5000);
    // A timeout is only logged here; the tests that expect a ticket then fail on their own check
    // of received.
    if (!taken) qWarning("The printers did not take the tickets in time");
    QTest::qWait(50);  // time for a ticket that should not come
    return result;
}

// Four ways for a line to have no printer: a category without one, a printer name of spaces, a
// product whose category is unknown, and a product that is unknown itself. None of them counts as
// a missing printer.
void KitchenTicketsTest::nothingRoutedNothingMissing() {
    categories_ = {category("c1", "Bakery", std::nullopt), category("c2", "Snacks", QStringLiteral("   "))};
    products_ = {product("p1", "c1"), product("p2", "c2"), product("p3", "gone")};
    KitchenOrder order;
    order.items = {line("p1", "Bun", 1), line("p2", "Chips", 1), line("p3", "Lost", 1), line("none", "Free", 1)};
    const KitchenPrintResult result = run(order, 0, 0);
    QVERIFY(result.missingPrinters.isEmpty());
    QVERIFY(result.failures.isEmpty());
    QVERIFY(!result.missingWarning());
    QVERIFY(grill_->received.isEmpty());
    QVERIFY(drinks_->received.isEmpty());
}

void KitchenTicketsTest::printerNamesMatchExactlyAfterTrimming() {
    QList<QJsonObject> list = PrintConfigs::printerList(*main_);
    // Adds a switched-off printer and one without an address to the two that init() stored.
    list << entry("Bar", drinks_->address(), false) << QJsonObject{{"name", "Pass"}, {"connectionType", "network"}, {"isEnabled", true}};
    PrintConfigs::setPrinterList(*main_, list);
    // "Grill " matches once its space is trimmed, while "grill" differs in case and does not.
    // "Bar" is switched off, "Pass" has no address and "Pastry" is not in the list, so these four
    // names are reported.
    categories_ = {category("c1", "Mains", QStringLiteral("Grill ")), category("c2", "Sides", QStringLiteral("grill")),
                   category("c3", "Cocktails", QStringLiteral("Bar")), category("c4", "Plates", QStringLiteral("Pass")),
                   category("c5", "Dessert", QStringLiteral("Pastry"))};
    products_ = {product("p1", "c1"), product("p2", "c2"), product("p3", "c3"), product("p4", "c4"), product("p5", "c5")};
    KitchenOrder order;
    order.items = {line("p4", "Platter", 1), line("p2", "Fries", 1), line("p1", "Burger", 1), line("p3", "Mojito", 1),
                   line("p5", "Tart", 1), line("p2", "Salad", 1)};
    const KitchenPrintResult result = run(order, 1, 0);
    // The names follow the order's lines, not the categories: the Platter line comes first, so
    // Pass leads. "grill" is needed by both Fries and Salad but is listed once.
    QCOMPARE(result.missingPrinters, (QStringList{"Pass", "grill", "Bar", "Pastry"}));
    QCOMPARE(*result.missingWarning(), QStringLiteral("Kitchen printers missing: Pass, grill, Bar, Pastry"));
    QVERIFY(result.failures.isEmpty());
    QCOMPARE(grill_->received.size(), 1);
    QVERIFY(grill_->received[0].contains("1 x Burger\n"));
    QVERIFY(!grill_->received[0].contains("Fries"));
    QVERIFY(drinks_->received.isEmpty());  // the switched-off "Bar" shares its address
}

void KitchenTicketsTest::goldenTicketOfOneCategory() {
    categories_ = {category("c1", "Mains", QStringLiteral("Grill"))};
    products_ = {product("p1", "c1")};
    // The values carry stray spaces and a fractional quantity on purpose: the ticket must show
    // them trimmed, and 1.25 in full.
    OrderItemModel burger = line("p1", "Burger", 1.25);
    burger.variantName = QStringLiteral(" Large ");
    burger.kotOptionNames = {{QStringLiteral("a1"), QStringLiteral("Cheese")}, {QStringLiteral("a2"), QStringLiteral("Bacon")}};
    KitchenOrder order;
    // A line with quantity 0 must leave no trace on the ticket.
    order.items = {burger, line("p1", "Skipped", 0)};
    order.orderLabel = QStringLiteral("17");
    order.customerName = QStringLiteral("  Sara ");
    order.notes = QStringLiteral(" No onions ");
    RestaurantTable table;
    table.tableNumber = QStringLiteral("5");
    // The test sets a table and no order type, and expects both "Type: Dine In" and "Table: 5".
    order.table = table;
    const KitchenPrintResult result = run(order, 1, 0);
    QVERIFY(result.missingPrinters.isEmpty());
    QCOMPARE(grill_->received.size(), 1);

    // Literals are split after \x1b because a hex escape runs on through further hex digits and
    // would swallow a letter such as E or d. With characters 12 dots wide, 24 when doubled, both
    // centred lines share a middle at dot 275: 107 + 14 * 24 / 2 and 245 + 5 * 12 / 2.
    const QByteArray expected =
        bytes("\x1b" "@" "\x1b" "t\x10", 5) +  // the power-on state and the Windows-1252 table
        bytes("\x1b" "E\x01" "\x1d!\x11", 6) + at(107) + "KITCHEN TICKET\n" +  // bold, double size, centred
        bytes("\x1d!\x00", 3) + at(245) + "Grill\n" + "\n" +
        "Order: 17\n" + bytes("\x1b" "E\x00", 3) + "Type: Dine In\n" + "Table: 5\n" + "Customer: Sara\n" +
        "Time: 14-12-2026 06:43 PM\n" + "Categories: Mains\n" + bytes("\x1b" "E\x01", 3) + "Notes: No onions\n" +
        bytes("\x1b" "E\x00", 3) + QByteArray(42, '-') + "\n" +
        bytes("\x1b" "E\x01", 3) + "1.25 x Burger\n" + bytes("\x1b" "E\x00", 3) + "  Variant: Large\n" + "  + Cheese\n" +
        "  + Bacon\n" + "\n" + bytes("\x1b" "d\x03", 3) + bytes("\n\n\n\n\n\x1dV0", 8);
    // QVERIFY does not show the bytes, so they are logged in hex when they differ.
    if (grill_->received[0] != expected) qWarning().noquote() << grill_->received[0].toHex(' ');
    QVERIFY(grill_->received[0] == expected);
    // Reads the same bytes through the decoder as a second check: no unknown command, nothing
    // placed off the left edge and no overflow. The \x10 in the expected bytes is the 16 of
    // "codepage 16".
    const kelvora::app::test::EscPosJob job = kelvora::app::test::decodeEscPos(grill_->received[0], 512);
    QVERIFY(job.unknown.isEmpty());
    QCOMPARE(job.commands.mid(0, 2), (QStringList{"init", "codepage 16"}));
    QVERIFY(!job.positionedOffLeft);
    QVERIFY(!job.overflow);
}

// Lines for one printer share one ticket even when their categories differ. They keep the order's
// sequence, and a heading is printed where the category changes, so Grill appears twice. The
// summary line names each category once, with Drinks before Grill although the order starts with
// Grill.
void KitchenTicketsTest::twoCategoriesOnOnePrinter() {
    categories_ = {category("g", "Grill", QStringLiteral("Grill")), category("d", "Drinks", QStringLiteral("Grill"))};
    products_ = {product("p1", "g"), product("p2", "d")};
    KitchenOrder order;
    order.items = {line("p1", "Steak", 1), line("p2", "Latte", 1.25), line("p2", "Tea", 0), line("p1", "Wings", 2)};
    run(order, 1, 0);
    QCOMPARE(grill_->received.size(), 1);
    const QByteArray ticket = grill_->received[0];
    QVERIFY(ticket.contains("Categories: Drinks, Grill\n"));
    // This command switches underline on, and counting it counts the headings.
    const QByteArray heading = bytes("\x1b-\x01", 3);
    QCOMPARE(ticket.count(heading), 3);  // Grill, Drinks, Grill
    // The search starts at the dashed rule because "Grill" followed by a line end also stands
    // above it, as the printer's name and at the end of the categories line.
    const QByteArray body = ticket.mid(ticket.indexOf(QByteArray(42, '-')));
    const qsizetype first = body.indexOf("Grill\n"), second = body.indexOf("Drinks\n"), third = body.lastIndexOf("Grill\n");
    QVERIFY(first > 0 && second > first && third > second);
    // Comparing positions shows that each item stands below its own heading.
    QVERIFY(body.indexOf("1 x Steak") > first && body.indexOf("1.25 x Latte") > second && body.indexOf("2 x Wings") > third);
    QVERIFY(!ticket.contains("Tea"));
    QVERIFY(drinks_->received.isEmpty());
}

// An update changes the title but still prints the lines in full, both Steak and Wings. The table
// and customer lines must be absent when the order has neither.
void KitchenTicketsTest::updateListsEveryLine() {
    categories_ = {category("g", "Grill", QStringLiteral("Grill"))};
    products_ = {product("p1", "g")};
    KitchenOrder order;
    order.isUpdate = true;
    order.items = {line("p1", "Steak", 1), line("p1", "Wings", 3)};
    run(order, 1, 0);
    QCOMPARE(grill_->received.size(), 1);
    const QByteArray ticket = grill_->received[0];
    QVERIFY(ticket.contains("KITCHEN UPDATE\n"));
    QVERIFY(!ticket.contains("KITCHEN TICKET"));
    QVERIFY(ticket.contains("1 x Steak\n") && ticket.contains("3 x Wings\n"));
    QVERIFY(ticket.contains("Categories: Grill\n"));
    QVERIFY(!ticket.contains(bytes("\x1b-\x01", 3)));  // one category: no heading
    QVERIFY(!ticket.contains("Table: "));
    QVERIFY(!ticket.contains("Customer: "));
}

void KitchenTicketsTest::anUnreachablePrinterDoesNotStopTheNext() {
    // The system picks a free port for the probe, and the end of the block closes it again, so
    // nothing should be listening there when the service connects.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString deadAddress = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    // Replaces the list from init(), so Grill now points at the closed port. Its line also comes
    // first in the order, which puts the failure ahead of the ticket that must still print.
    PrintConfigs::setPrinterList(*main_, {entry("Grill", deadAddress), entry("Drinks", drinks_->address())});
    categories_ = {category("g", "Grill", QStringLiteral("Grill")), category("d", "Drinks", QStringLiteral("Drinks"))};
    products_ = {product("p1", "g"), product("p2", "d")};
    KitchenOrder order;
    order.items = {line("p1", "Steak", 1), line("p2", "Latte", 1)};
    const KitchenPrintResult result = run(order, 0, 1);
    // A failure is reported as the printer's name, the error and the address. Grill is in the list
    // and switched on, so it counts as failed and not as missing.
    QCOMPARE(result.failures, QStringList{QStringLiteral("Grill: Bad state: Could not reach printer ") + deadAddress});
    QCOMPARE(*result.failureWarning(), QStringLiteral("Kitchen print failed: Grill: Bad state: Could not reach printer ") + deadAddress);
    QVERIFY(result.missingPrinters.isEmpty());
    QCOMPARE(drinks_->received.size(), 1);
    QVERIFY(drinks_->received[0].contains("1 x Latte\n"));
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
QTEST_MAIN(KitchenTicketsTest)
#include "kitchen_tickets_test.moc"
