// The clients of tables, expenses, vendors, the remaining reports, a customer's orders and the
// wallet totals, and the app caches' session hooks: record readers by table, the clients
// against the real local server where it serves the route, and a scripted loopback server for
// the replies it does not give (report routes, old servers, malformed answers).
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/records/expense_model.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/records/product_report_records.h"
#include "core/records/report_records.h"
#include "services/session_caches.h"
#include "core/records/table_records.h"
#include "core/records/vendor_model.h"
#include "services/app_user_db.h"
#include "services/customer_orders_api.h"
#include "services/pos_customers.h"
#include "services/pos_expenses.h"
#include "services/pos_orders.h"
#include "services/pos_reports.h"
#include "services/pos_shifts.h"
#include "services/pos_tables.h"
#include "services/pos_vendors.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;
using kelvora::app::test::wireSessionClients;

namespace {

// The decoded value is dereferenced without a check, so the literal must be well-formed JSON. The
// readers below take the resulting object as their whole input.
QJsonObject parse(const char* text) { return decodeJsonValue(QByteArray(text))->toObject(); }

// The permission catalogue the real server is started with. It lists the same fifteen keys that
// kRoleDefaults grants, so a key added there belongs here as well.
constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"tables.read","module":"tables","label":"Read tables","description":""},
  {"permissionKey":"tables.manage","module":"tables","label":"Manage tables","description":""},
  {"permissionKey":"expenses.read","module":"expenses","label":"Read expenses","description":""},
  {"permissionKey":"expenses.manage","module":"expenses","label":"Manage expenses","description":""},
  {"permissionKey":"vendors.read","module":"vendors","label":"Read vendors","description":""},
  {"permissionKey":"vendors.manage","module":"vendors","label":"Manage vendors","description":""},
  {"permissionKey":"staff.read","module":"staff","label":"Read staff","description":""}
])";
// One cashier holds each permission these tests need, so a single login reaches tables, vendors,
// expenses, customers, shifts and orders. A test that calls a route under another permission has
// to extend both constants.
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow","products.read":"allow","categories.read":"allow",
  "customers.read":"allow","customers.write":"allow","shifts.read":"allow","shifts.open.self":"allow",
  "tables.read":"allow","tables.manage":"allow","expenses.read":"allow","expenses.manage":"allow",
  "vendors.read":"allow","vendors.manage":"allow","staff.read":"allow"}})";
// Used twice, to seed the cashier in start() and to sign in from login(), so the two cannot drift
// apart.
constexpr const char* kPin = "314159";

// Runs the task and returns the message of the E it throws. An exception of another type is not
// caught here and fails the test, so naming E also checks which exception class the client uses.
// The task's result is dropped.
template <typename E, typename Task>
QString failureOf(Task&& task) {
    // awaitTask rethrows the coroutine's exception on this stack, which is what lets an ordinary
    // catch see it.
    try {
        awaitTask(std::forward<Task>(task));
    } catch (const E& e) {
        return e.message();
    }
    // A marker that matches none of the expected messages, so a call that wrongly succeeds shows
    // up as a failed comparison.
    return QStringLiteral("<no failure>");
}

// A signed-in client of the real server, seeded with one cashier and the product Tea.
struct SignedIn {
    // Members are destroyed in reverse order: first the clients, then the box, then the directory
    // holding its file, and the local server last. Keep this order when adding members, since each
    // one relies on those above it.
    RealPosServer real;
    QTemporaryDir dir;
    std::unique_ptr<Box> main;
    std::unique_ptr<HiveTokenStore> store;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;

    // Brings up server, seed data and clients, but signs nobody in. It returns false with the
    // reason in *why, and then auth and server are still null, so callers check the result before
    // login().
    bool start(std::string* why) {
        if (!real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, why)) return false;
        // Rows are written straight into the database because no client here creates products. The
        // price of 300 comes back as the order total in clientsOnTheRealServer, the single product
        // gives the key count of 1 in cachesFollowTheSession, and 42 is the licence id passed to
        // the clients there.
        if (!real.exec("INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
                       "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
                       " VALUES ('v-tea', 42, 'p-tea', 'Default', 300, 100, 1);")) {
            *why = "seeding failed";
            // exec() reports just success or failure, so the text for the caller is set here.
            return false;
        }
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        // Fills the three empty pointers store, auth and server, all bound to the running server's
        // origin, which is why it comes after real.start().
        wireSessionClients(*main, real.origin(), ServerClientSettings{real.origin()}, store, auth, server);
        return true;
    }
    // Kept apart from start() so that a test can look at the signed-out state first. A refused
    // login throws out of awaitTask and ends the test.
    void login() { awaitTask(auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin))); }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. The class has no data members: each slot
// builds the servers and clients it needs, so slots can be run singly or reordered.
class BackOfficeClientsTest : public QObject {
    Q_OBJECT

  private slots:
    // Fixes what the report readers do with missing, null, fractional and mistyped members. The
    // rules differ between reports, so a shared helper must not level them out.
    void reportReaders() {
        const auto stock = StockReport::fromMap(parse(R"({"days":30,"summary":{"tracked":2.5},"items":[
            {"name":"Tea","variantName":"Large","stock":4.5,"daysLeft":null},{"name":"Milk","stock":-4.5,"status":"low",
             "daysLeft":3.5,"lastPurchaseCost":99.5,"lastPurchasedAt":"not a date"}]})"));
        // Stock figures are rounded with halves going away from zero: 2.5 becomes 3, 4.5 becomes 5
        // and -4.5 becomes -5.
        QCOMPARE(stock.summary.tracked, 3);
        QCOMPARE(stock.items[0].stock, 5);
        QCOMPARE(stock.items[1].stock, -5);
        // The first item has no status and reads as "ok".
        QCOMPARE(stock.items[0].status, QStringLiteral("ok"));
        // A null daysLeft stays unset instead of turning into 0, which would read as out of stock
        // today. A given one keeps its fraction, 3.5, while the cost of 99.5 is rounded to 100.
        QVERIFY(!stock.items[0].daysLeft);
        QCOMPARE(*stock.items[1].daysLeft, 3.5);
        QCOMPARE(*stock.items[1].lastPurchaseCost, 100);
        // Text that is not a date leaves the field unset; it does not fail the report.
        QVERIFY(!stock.items[1].lastPurchasedAt);
        QCOMPARE(stock.items[0].displayName(), QStringLiteral("Tea \u00B7 Large"));
        QCOMPARE(stock.items[1].displayName(), QStringLiteral("Milk"));

        const auto stats = ProductStatsReport::fromMap(parse(R"({"totals":{"unitsSold":4.9,"estimatedCostUnits":1},
            "variants":[{"unitsSold":-2.7},"skipped"],"trend":[{"date":"2026-01-05","netSales":10}]})"));
        QCOMPARE(stats.trendInterval, QStringLiteral("daily"));
        // Unit counts here are cut toward zero, 4.9 to 4 and further down -2.7 to -2, where the
        // stock report would round to 5 and -3.
        QCOMPARE(stats.totals.unitsSold, 4);
        // An unknown cost is kept apart from a cost of 0. The single estimated unit in the totals
        // is what turns the label into "Estimated gross profit"; the variant without one gets the
        // plain label.
        QVERIFY(!stats.totals.costOfGoods);
        QCOMPARE(stats.totals.profitLabel(), QStringLiteral("Estimated gross profit"));
        // The list holds an object and a string. The string is dropped and the object kept, so one
        // bad entry does not cost the whole report.
        QCOMPARE(stats.variants.size(), 1);
        QCOMPARE(stats.variants[0].variantName, QStringLiteral("Default"));
        QCOMPARE(stats.variants[0].totals.unitsSold, -2);
        QCOMPARE(stats.variants[0].totals.profitLabel(), QStringLiteral("Gross profit"));
        // A trend point carries its figures beside its date, not in a nested "totals" object, yet
        // they are read into the same totals type.
        QCOMPARE(stats.trend[0].totals.netSales, 10);

        const auto weekly = WeeklyCurrentUserReportSnapshot::fromMap(parse(R"({"paymentBreakdown":{"cash":1},
            "dailySales":[{"label":"Mon","salesTotal":12.9}]})"));
        // With no "staff" member the reader still yields a staff value, with empty texts.
        QVERIFY(weekly.staff.id.isEmpty() && weekly.staff.name.isEmpty() && weekly.staff.role.isEmpty());
        // An object where the list of payments belongs reads as an empty list. The monthly report
        // is stricter: its weeklySales throws on the same mistake.
        QVERIFY(weekly.paymentBreakdown.isEmpty());
        QCOMPARE(weekly.dailySales[0].salesTotal, 12);

        // Both members have the wrong type, text for staff and a list for expenseSummary, and the
        // read still succeeds with defaults.
        const auto shift = ShiftSalesReportSnapshot::fromMap(parse(R"({"staff":"x","expenseSummary":[]})"));
        // cashMovements is absent, so its five amounts are expected to be 0 and are checked
        // together as one sum.
        QCOMPARE(shift.cashMovements.cashIn + shift.cashMovements.cashOut + shift.cashMovements.sales +
                     shift.cashMovements.refunds + shift.cashMovements.expenses, 0);
        QVERIFY(!shift.expenseSummary.available);
        QVERIFY(ShiftSalesReportSnapshot::fromMap(parse(R"({"expenseSummary":{"available":true}})")).expenseSummary.available);

        // A null invoiceRef and a given one must stay distinguishable, hence the optional.
        const auto items = ShiftExpenseReportSnapshot::fromMap(parse(R"({"items":[{"amount":250,"invoiceRef":null},
            {"invoiceRef":"INV-1"}]})"));
        QVERIFY(!items.items[0].invoiceRef);
        QCOMPARE(*items.items[1].invoiceRef, QStringLiteral("INV-1"));

        const auto pl = ProfitLoss::fromMap(parse(R"({"revenue":12.5,"netProfit":-12.5,"grossMargin":33.3,
            "expensesByCategory":[{"category":"rent","amount":0.5}]})"));
        // Amounts round half away from zero: 12.5 to 13, -12.5 to -13, and the 0.5 of rent to 1.
        // The margin is a ratio and keeps its decimals.
        QCOMPARE(pl.revenue, 13);
        QCOMPARE(pl.netProfit, -13);
        QCOMPARE(pl.grossMargin, 33.3);
        QCOMPARE(pl.expensesByCategory[0].amount, 1);

        // A member of the wrong type fails the whole read, naming the member.
        const std::vector<std::pair<std::function<void()>, QString>> wrongTypes{
            {[] { MonthlySalesReportSnapshot::fromMap(parse(R"({"weeklySales":{}})")); }, QStringLiteral("weeklySales")},
            {[] { MonthlySalesReportSnapshot::fromMap(parse(R"({"netSales":"5"})")); }, QStringLiteral("netSales")},
            {[] { ProfitLoss::fromMap(parse(R"({"expensesByCategory":"rent"})")); }, QStringLiteral("expensesByCategory")},
            {[] { StockReport::fromMap(parse(R"({"items":[{"stock":"4"}]})")); }, QStringLiteral("stock")},
            {[] { ProductStatsReport::fromMap(parse(R"({"variants":{}})")); }, QStringLiteral("variants")},
        };
        // The readers sit in lambdas so that each runs inside the try below, not while the table
        // is being built.
        for (const auto& [read, field] : wrongTypes) {
            try {
                read();
                // Reached when the reader accepted the bad value. QFAIL returns from the slot, so
                // the remaining rows are not tried.
                QFAIL(qPrintable(QStringLiteral("read with a wrong ") + field));
            } catch (const JsonReadError& e) {
                // The name is that of the innermost bad member: for the stock report it is
                // "stock", not the "items" list around it.
                QCOMPARE(e.field(), field);
            }
        }
    }

    void tableExpenseVendorReaders() {
        // The reader takes alternative names: x comes from posX while y comes from y, and
        // activeOrderId fills currentOrderId.
        const auto table = RestaurantTable::fromMap(parse(R"({"id":"t1","tableNumber":"7","posX":12.5,"y":3,
            "status":"dirty","activeOrderId":"o1"})"));
        QCOMPARE(table.x, 12.5);
        QCOMPARE(table.y, 3.0);
        // A status the enum does not know, here "dirty", falls back to Available instead of
        // failing the read.
        QCOMPARE(table.status, TableStatus::Available);
        QCOMPARE(table.currentOrderId.value_or(QString()), QStringLiteral("o1"));
        // Absent members get defaults: the table counts as active and is drawn as a rectangle.
        QVERIFY(table.isActive);
        QCOMPARE(table.shape, QStringLiteral("rect"));
        QCOMPARE(table.toMap().value(QStringLiteral("name")).toString(), QStringLiteral("7"));  // no name: the number
        const auto section = Section::fromMap(parse(R"({"id":"s1","name":"Patio","displayOrder":2.9})"));
        QCOMPARE(section.color, QStringLiteral("#FFFFFF"));
        // A fractional display order is cut, 2.9 to 2, not rounded.
        QCOMPARE(section.displayOrder, 2);
        QVERIFY_THROWS_EXCEPTION(JsonReadError, Section::fromMap(parse(R"({"isActive":"yes"})")));

        const auto report = ExpenseReport::fromMap(parse(R"({"items":[{"amount":1250.7,"expenseDate":"2026-03-04T20:00:00Z"},
            "skipped"],"summary":{"totalAmount":1250,"byCategory":{"rent":5},"byDay":[{"label":"2026-03-05","amount":1250}]}})"));
        // As in the report lists, an entry that is not an object is left out.
        QCOMPARE(report.items.size(), 1);
        QCOMPARE(report.items[0].entryType, QStringLiteral("expense"));
        QCOMPARE(report.items[0].paymentSource, QStringLiteral("cash"));
        // The expense amount is cut from 1250.7 to 1250, unlike the rounded amounts of the profit
        // and loss report.
        QCOMPARE(report.items[0].amount, 1250);
        // The trailing Z must be honoured; read as local time, the expense could land on another
        // day.
        QCOMPARE(report.items[0].expenseDate, QDateTime(QDate(2026, 3, 4), QTime(20, 0), Qt::UTC));
        // byCategory came as an object instead of a list and reads as empty, while byDay next to
        // it is still read.
        QVERIFY(report.summary.byCategory.isEmpty());
        QCOMPARE(report.summary.byDay[0].amount, 1250);
        // A summary that is not an object gives zero totals.
        QCOMPARE(ExpenseReport::fromMap(parse(R"({"summary":7})")).summary.totalAmount, 0);
        // The date is required: an expense without one cannot be placed in any period. The next
        // check shows that a number sent as text is refused, not converted.
        QVERIFY_THROWS_EXCEPTION(JsonReadError, ExpenseModel::fromMap(parse(R"({"amount":5})")));
        QVERIFY_THROWS_EXCEPTION(JsonReadError, ExpenseModel::fromMap(parse(R"({"amount":"5","expenseDate":"2026-03-04"})")));

        // The baseline for the two failures below: each of them changes this document, one by
        // leaving out createdAt, the other by sending the phone as a number.
        const auto vendor = Vendor::fromMap(parse(R"({"id":"v1","name":"Acme","phone":"1","createdAt":"2026-01-01T08:00:00.000Z"})"));
        QVERIFY(vendor.isActive);
        QVERIFY(vendor.email.isEmpty());
        QVERIFY_THROWS_EXCEPTION(JsonReadError, Vendor::fromMap(parse(R"({"id":"v1","name":"Acme","phone":"1"})")));
        QVERIFY_THROWS_EXCEPTION(JsonReadError, Vendor::fromMap(parse(R"({"id":"v1","name":"Acme","phone":1,"createdAt":"2026-01-01"})")));
    }

    // Checks the exact request line of each report call, then the text shown for a refusal, a
    // malformed answer and a server that cannot be reached.
    void reportCallsOnScriptedServer() {
        ScriptedHttpServer fake;
        // path is matched without the query, while target, compared below, includes it. The last
        // answer serves several reports at once by carrying members of each.
        fake.script([](const ScriptedRequest& r) {
            if (r.path == "/v1/reports/shift") return ScriptedAnswer{403, R"({"success":false,"error":{"message":"Forbidden"}})"};
            // Two malformed successes: this one has no data at all, the stock one has a list where
            // an object belongs. Both must fail despite status 200.
            if (r.path == "/v1/reports/profit-loss") return ScriptedAnswer{200, R"({"success":true})"};
            if (r.path == "/v1/reports/stock") return ScriptedAnswer{200, R"({"success":true,"data":[]})"};
            return ScriptedAnswer{200, R"({"success":true,"data":{"month":"2026-03","netSales":1200,"days":30,
                "productName":"Tea","businessDate":"2026-03-05"}})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosReports reports(server);
        const QDate day(2026, 3, 5);
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        // Reads the latest request as it went over the wire. Call it after awaiting a request,
        // since back() needs at least one entry.
        auto target = [&fake] { return QString::fromStdString(fake.seen().back().target); };

        // The month is taken from the given day, so 5 March 2026 is sent as 2026-03.
        QCOMPARE(awaitTask(reports.getMonthlySalesReport(day)).netSales, 1200);
        QCOMPARE(target(), QStringLiteral("/v1/reports/monthly?month=2026-03"));
        // The & and = inside the staff id must be escaped; otherwise the id would end at "1" and
        // the rest would become a second staffId parameter.
        awaitTask(reports.getMonthlySalesReport(day, QStringLiteral("1&staffId=2")));
        QCOMPARE(target(), QStringLiteral("/v1/reports/monthly?month=2026-03&staffId=1%26staffId%3D2"));
        awaitTask(reports.getWeeklyCurrentUserReport(day));
        QCOMPARE(target(), QStringLiteral("/v1/reports/weekly/current-user?date=2026-03-05"));
        QCOMPARE(awaitTask(reports.getShiftExpenseReport(day, QStringLiteral("s1"))).businessDate, QStringLiteral("2026-03-05"));
        QCOMPARE(target(), QStringLiteral("/v1/reports/shift-expenses?date=2026-03-05&staffId=s1"));
        // The slash in the id is sent as %2F, keeping it within one path segment. Without a start
        // date the whole history is asked for with range=all.
        QCOMPARE(awaitTask(reports.getProductStats(QStringLiteral("a/b"))).productName, QStringLiteral("Tea"));
        QCOMPARE(target(), QStringLiteral("/v1/reports/products/a%2Fb/stats?range=all"));
        // Given just a start date, the client drops range and closes the period with the current
        // date.
        awaitTask(reports.getProductStats(QStringLiteral("p1"), QDate(2026, 1, 5)));
        QCOMPARE(target(), QStringLiteral("/v1/reports/products/p1/stats?from=2026-01-05&to=") + today);

        // A refusal that carries a message passes it on word for word.
        QCOMPARE(failureOf<PosReportsException>(reports.getShiftReport(day)), QStringLiteral("Forbidden"));
        QCOMPARE(target(), QStringLiteral("/v1/reports/shift?date=2026-03-05"));
        // There is no server message to show here, so the client's own text for this report is
        // used.
        QCOMPARE(failureOf<PosReportsException>(reports.getProfitLoss(QDate(2026, 3, 1), QDate(2026, 3, 31))),
                 QStringLiteral("Unable to load profit and loss. Try again."));
        QCOMPARE(target(), QStringLiteral("/v1/reports/profit-loss?from=2026-03-01&to=2026-03-31"));
        QCOMPARE(failureOf<PosReportsException>(reports.getStockReport()), QStringLiteral("Unable to load the stock report. Try again."));
        // The defaults when the caller passes no arguments.
        QCOMPARE(target(), QStringLiteral("/v1/reports/stock?days=30&cover=14"));

        // An address where no server is expected to answer, so the connection itself fails. That
        // path has its own wording per report, such as the hint to check the POS server.
        POSServerService nowhere(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        PosReports unreachable(nowhere);
        QCOMPARE(failureOf<PosReportsException>(unreachable.getWeeklyCurrentUserReport(day)), QStringLiteral("Loading weekly report failed"));
        QCOMPARE(failureOf<PosReportsException>(unreachable.getProductStats(QStringLiteral("p1"))),
                 QStringLiteral("Unable to load product statistics. Check the POS server and try again."));
    }

    // Answers the real server does not give. The pattern checked is that writes fail loudly on an
    // odd or missing answer, while several list reads settle for an empty list.
    void scriptedTablesExpensesVendors() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            // Status 201, but the table is not wrapped in success and data. The creation check
            // below expects this to count as a failure. This test must stay above the next one,
            // which matches the same path for any method.
            if (r.path == "/v1/tables" && r.method == "POST") return ScriptedAnswer{201, R"({"id":"t1","tableNumber":"1"})"};
            if (r.path == "/v1/tables") return ScriptedAnswer{200, R"({"success":true,"data":{}})"};
            // A deletion needs no data back; success alone is enough.
            if (r.method == "DELETE") return ScriptedAnswer{200, R"({"success":true})"};
            if (r.path == "/v1/expenses/report") {
                // The category filter in the query selects the malformed reply, so one route can
                // serve both the good and the bad case.
                if (r.target.find("category=") != std::string::npos) return ScriptedAnswer{200, R"({"success":true,"data":[]})"};
                return ScriptedAnswer{200, R"({"items":[],"summary":{"totalCount":3}})"};  // no envelope
            }
            if (r.path == "/v1/expenses") return ScriptedAnswer{400, R"({"success":false})"};
            if (r.path == "/v1/vendors" && r.method == "GET") return ScriptedAnswer{200, R"({"success":true,"data":null})"};
            return ScriptedAnswer{200, R"({"success":true,"data":null})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosTables tables(server);
        QCOMPARE(failureOf<PosTablesException>(tables.addTable(QJsonObject{})), QStringLiteral("Table creation failed"));
        // data is an object here, not a list, and still yields no tables.
        QVERIFY(awaitTask(tables.getAllTables()).isEmpty());
        awaitTask(tables.deleteSection(QStringLiteral("s1")));
        // A null data for a single table means that there is none, not an error.
        QVERIFY(!awaitTask(tables.getTable(QStringLiteral("t1"))));

        PosExpenses expenses(server);
        // UTC bounds make the expected query text the same in any time zone. The end is the last
        // millisecond of the day.
        const QDateTime start(QDate(2026, 3, 5), QTime(0, 0), Qt::UTC);
        const QDateTime end(QDate(2026, 3, 5), QTime(23, 59, 59, 999), Qt::UTC);
        QCOMPARE(awaitTask(expenses.getExpenseReport(start, end)).summary.totalCount, 3);
        QCOMPARE(QString::fromStdString(fake.seen().back().target),
                 QStringLiteral("/v1/expenses/report?startDate=2026-03-05T00%3A00%3A00.000Z&endDate=2026-03-05T23%3A59%3A59.999Z"));
        // Fails because data is a list, though the request itself was sent, which lets the next
        // check read its target.
        QCOMPARE(failureOf<PosExpensesException>(expenses.getExpenseReport(start, end, QStringLiteral("office supplies"),
                                                                           QStringLiteral("cash"))),
                 QStringLiteral("Loading expense report failed"));
        // A blank is sent as + in the query, and the filters come before the dates.
        QVERIFY(QString::fromStdString(fake.seen().back().target).contains(QStringLiteral("?category=office+supplies&paymentSource=cash&startDate=")));
        // Since + stands for a blank, a real plus must go out as %2B, or "a+b" would arrive as "a
        // b". The first section() call takes the query, the second its first parameter; no request
        // is made.
        QCOMPARE(PosExpenses::reportPath(start, end, QStringLiteral("a+b"), QString()).section(u'?', 1).section(u'&', 0, 0),
                 QStringLiteral("category=a%2Bb"));
        QCOMPARE(failureOf<PosExpensesException>(expenses.createExpense(QJsonObject{})), QStringLiteral("Creating expense failed"));

        PosVendors vendors(server);
        // The null data of the vendor route reads as no vendors, but the same null in reply to a
        // creation is a failure, because the stored vendor is missing.
        QVERIFY(awaitTask(vendors.getAllVendors()).isEmpty());
        QCOMPARE(failureOf<PosApiException>(vendors.addVendor(QJsonObject{})), QStringLiteral("Creating vendor failed"));

        POSServerService nowhere(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        PosTables unreachable(nowhere);
        // With the server out of reach a deletion throws, whereas the two list reads after it
        // return empty. An empty list therefore does not prove that the server has no sections or
        // vendors.
        QCOMPARE(failureOf<PosTablesException>(unreachable.deleteSection(QStringLiteral("s1"))), QStringLiteral("Section deletion failed"));
        QVERIFY(awaitTask(unreachable.getAllSections()).isEmpty());
        QVERIFY(awaitTask(PosVendors(nowhere).getAllVendors()).isEmpty());
    }

    // Follows CustomerOrdersApi from the paged route to its fallback: when the route is missing,
    // it loads the full order list once and then filters, sorts and pages in memory.
    void customerOrdersOnAnOlderServer() {
        ScriptedHttpServer fake;
        // The script holds this by reference, so setting it later turns the same running server
        // from an old one into a current one.
        bool pageRoute = false;
        fake.script([&pageRoute](const ScriptedRequest& r) {
            if (r.path == "/v1/orders/customer/c1/page") {
                if (pageRoute) return ScriptedAnswer{400, R"({"success":false,"error":{"message":"Invalid from date"}})"};
                // The plain-text 404 of a route that does not exist, as opposed to the JSON error
                // above from a route that does.
                return ScriptedAnswer{404, "Cannot GET /v1/orders/customer/c1/page", "text/plain"};
            }
            // Order d belongs to another customer, and b and c share one creation time, so the
            // list tests both the customer filter and the handling of ties.
            if (r.path == "/v1/orders") return ScriptedAnswer{200, R"({"success":true,"data":[
                {"id":"a","customerId":"c1","orderNumber":1,"createdAt":"2026-03-05T10:00:00Z","grandTotal":100},
                {"id":"b","customerId":"c1","orderNumber":2,"createdAt":"2026-03-05T12:00:00Z","grandTotal":200},
                {"id":"c","customerId":"c1","orderNumber":3,"createdAt":"2026-03-05T12:00:00Z","grandTotal":300},
                {"id":"d","customerId":"c2","orderNumber":4,"createdAt":"2026-03-05T13:00:00Z","grandTotal":400},
                {"id":"e","customerId":"c1","orderNumber":5,"createdAt":"2026-03-06T09:00:00Z","grandTotal":500}]})"};
            return ScriptedAnswer{500, "{}"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        CustomerOrdersApi api(server);
        const auto all = awaitTask(api.loadPage(QStringLiteral("c1"), 1, 10));
        // Five orders less the one of c2.
        QCOMPARE(all.total, 4);
        QStringList ids;
        for (const auto& s : all.items) ids << s.id;
        // Newest first. At the shared time of 12:00, order number 3 comes before number 2.
        QCOMPARE(ids, (QStringList{QStringLiteral("e"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(fake.count("/v1/orders"), 1);
        // The client remembers that the route is missing, which decides how its later calls are
        // answered.
        QVERIFY(api.pagesLocally());

        // [from, to): an order made exactly at `to` is left out, one made exactly at `from` kept.
        const int before = static_cast<int>(fake.seen().size());
        // From 12:00 on 5 March to 09:00 on 6 March: a at 10:00 is too early, b and c at 12:00 are
        // kept, e at 09:00 is cut, which leaves two.
        const auto day = awaitTask(api.loadPage(QStringLiteral("c1"), 1, 2, QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC),
                                                QDateTime(QDate(2026, 3, 6), QTime(9, 0), Qt::UTC)));
        QCOMPARE(day.total, 2);
        QCOMPARE(day.items[0].id, QStringLiteral("c"));
        QCOMPARE(static_cast<int>(fake.seen().size()), before);  // no request once paging locally
        // Four orders at two a page fill pages 1 and 2; a page past the end is empty, not an
        // error.
        QCOMPARE(awaitTask(api.loadPage(QStringLiteral("c1"), 3, 2)).items.size(), 0);

        // The customer id is handed in by the caller and must end up on the resulting order.
        const OrderModel order = all.items[0].asOrder(QStringLiteral("c1"));
        QCOMPARE(order.id, QStringLiteral("e"));
        QCOMPARE(order.customerId.value_or(QString()), QStringLiteral("c1"));

        // A server with the route: its own refusal is shown, and nothing falls back.
        pageRoute = true;
        // A new client is needed because api has already settled on paging locally.
        CustomerOrdersApi current(server);
        QCOMPARE(failureOf<CustomerOrdersError>(current.loadPage(QStringLiteral("c1"), 1, 10)), QStringLiteral("Invalid from date"));
        QVERIFY(!current.pagesLocally());
        // Still the single read made by the first client, so the refusal triggered no full list.
        QCOMPARE(fake.count("/v1/orders"), 1);

        POSServerService nowhere(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        CustomerOrdersApi unreachable(nowhere);
        // A failed connection must not be taken for a missing route; it surfaces as an error.
        QCOMPARE(failureOf<CustomerOrdersError>(unreachable.loadPage(QStringLiteral("c1"), 1, 10)), QStringLiteral("Unable to load orders."));
    }

    // One signed-in session drives each client in turn. Later steps use ids returned by earlier
    // ones: the section for the table, and the customer and the shift for the order.
    void clientsOnTheRealServer() {
        SignedIn s;
        std::string why;
        // A failed start leaves the slot here, before login() would use the null auth pointer.
        QVERIFY2(s.start(&why), why.c_str());
        s.login();
        POSServerService& server = *s.server;

        // Sections and tables.
        PosTables tables(server);
        // The section is sent without an id; the one in the answer is used from here on.
        Section patio;
        patio.name = QStringLiteral("Patio");
        const Section section = awaitTask(tables.addSection(patio.toMap()));
        QVERIFY(!section.id.isEmpty());
        QCOMPARE(section.name, QStringLiteral("Patio"));
        RestaurantTable t1;
        t1.tableNumber = QStringLiteral("T1");
        // The table refers to the stored section, so the section has to be created first.
        t1.sectionId = section.id;
        t1.capacity = 4;
        const RestaurantTable table = awaitTask(tables.addTable(t1.toMap()));
        QCOMPARE(table.tableNumber, QStringLiteral("T1"));
        QCOMPARE(table.sectionId, section.id);
        QCOMPARE(table.status, TableStatus::Available);
        // A changed copy of the stored table, so the update sends its full map with just the
        // capacity altered.
        RestaurantTable bigger = table;
        bigger.capacity = 6;
        QCOMPARE(awaitTask(tables.updateTable(table.id, bigger.toMap())).capacity, 6);
        QCOMPARE(awaitTask(tables.getAllTables()).size(), 1);
        QCOMPARE(awaitTask(tables.getAllSections()).size(), 1);
        QCOMPARE(awaitTask(tables.getTable(table.id))->capacity, 6);
        // An id containing query characters finds no table and gives an empty result, not an
        // error.
        QVERIFY(!awaitTask(tables.getTable(QStringLiteral("1&x=2"))));
        // Built from t1, not from the stored table, so this is a new table. The client does not
        // check the capacity itself; the server's own message must come through.
        RestaurantTable empty = t1;
        empty.capacity = 0;
        QCOMPARE(failureOf<PosTablesException>(tables.addTable(empty.toMap())), QStringLiteral("capacity must be greater than zero"));
        awaitTask(tables.deleteTable(table.id));
        // Shows that the deletion worked and also that the refused table was never stored.
        QVERIFY(awaitTask(tables.getAllTables()).isEmpty());
        awaitTask(tables.deleteSection(section.id));

        // Vendors.
        PosVendors vendors(server);
        // Goes through toMap() like the other bodies. The update below uses the id from the
        // server's answer.
        const Vendor made = Vendor::create(QStringLiteral("Acme"), QStringLiteral("Rui"), QStringLiteral("0502"), {}, {}, {}, {});
        const Vendor stored = awaitTask(vendors.addVendor(made.toMap()));
        QCOMPARE(stored.name, QStringLiteral("Acme"));
        QCOMPARE(stored.contactPerson, QStringLiteral("Rui"));
        Vendor renamed = stored;
        renamed.name = QStringLiteral("Acme Foods");
        QCOMPARE(awaitTask(vendors.updateVendor(stored.id, renamed.toMap())).name, QStringLiteral("Acme Foods"));
        const auto listed = awaitTask(vendors.getAllVendors());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].id, stored.id);
        // A vendor with nothing filled in is still sent, and the server names the missing field.
        QCOMPARE(failureOf<PosApiException>(vendors.addVendor(Vendor::create({}, {}, {}, {}, {}, {}, {}).toMap())),
                 QStringLiteral("vendor name is required"));

        // Expenses: a credit expense, found by its category with a blank in it.
        PosExpenses expenses(server);
        // Taken once and used for the expense and for the report's bounds, so the expense stays
        // inside the day even if midnight passes during the test.
        const QDateTime now = QDateTime::currentDateTime();
        const QJsonObject body{{QStringLiteral("category"), QStringLiteral("office supplies")},
                               {QStringLiteral("description"), QStringLiteral("Paper")},
                               {QStringLiteral("amount"), 1250},
                               {QStringLiteral("paymentSource"), QStringLiteral("credit")},
                               {QStringLiteral("expenseDate"), now.toUTC().toString(Qt::ISODateWithMs)}};
        const ExpenseModel expense = awaitTask(expenses.createExpense(body));
        QCOMPARE(expense.amount, 1250);
        QCOMPARE(expense.paymentSource, QStringLiteral("credit"));
        // Bounds of the local day, while the body above carries the same moment in UTC. They agree
        // because instants are compared, not their texts.
        const QDateTime dayStart(now.date(), QTime(0, 0));
        const QDateTime dayEnd(now.date(), QTime(23, 59, 59, 999));
        const ExpenseReport report =
            awaitTask(expenses.getExpenseReport(dayStart, dayEnd, QStringLiteral("office supplies"), QStringLiteral("credit")));
        QCOMPARE(report.items.size(), 1);
        QCOMPARE(report.items[0].description, QStringLiteral("Paper"));
        // An expense paid on credit has to be counted in the summary's credit amount.
        QCOMPARE(report.summary.creditAmount, 1250);
        // Same day, other category: shows that the filter takes effect and the match above was not
        // just everything of that day.
        QCOMPARE(awaitTask(expenses.getExpenseReport(dayStart, dayEnd, QStringLiteral("rent"))).items.size(), 0);
        QJsonObject nothing = body;
        // insert() replaces the existing amount, leaving the rest of the body valid, so the amount
        // is the only reason for the refusal.
        nothing.insert(QStringLiteral("amount"), 0);
        QCOMPARE(failureOf<PosExpensesException>(expenses.createExpense(nothing)), QStringLiteral("expense amount must be greater than zero"));

        // A customer, a wallet credit, the day's totals, and the customer's orders.
        PosCustomers customers(server, nullptr, 42);
        const POSCustomer ana = awaitTask(customers.addCustomer(
            {{QStringLiteral("name"), QStringLiteral("Ana")}, {QStringLiteral("phone"), QStringLiteral("0501")}}));
        awaitTask(customers.adjustBalance(*ana.id, 500, false));
        const CustomerCreditSummary totals = awaitTask(customers.getCreditSummary());
        // The two totals are added up, so the check holds whichever of them the 500 is booked
        // under.
        QCOMPARE(totals.addedToday + totals.collectedToday, 500.0);
        const auto entries = awaitTask(customers.getBalanceEntries(ana.id, std::nullopt, 1));
        QCOMPARE(entries.total, 1);
        // The entry carries the customer's name, not merely an id.
        QCOMPARE(entries.items[0].customerName, QStringLiteral("Ana"));

        PosShifts shifts(server);
        // Opened before the order because the order's body names this shift.
        const ShiftModel shift = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
        // The price is sent as 0 on purpose: the total of 300 checked below can then come only
        // from the seeded product, so the server sets the price.
        const QJsonObject item{{QStringLiteral("productId"), QStringLiteral("p-tea")}, {QStringLiteral("quantity"), 1},
                               {QStringLiteral("price"), 0}};
        const QJsonObject order{{QStringLiteral("orderType"), QStringLiteral("pickup")}, {QStringLiteral("orderChannel"), QStringLiteral("pos")},
                                {QStringLiteral("orderContext"), QStringLiteral("counter")},
                                {QStringLiteral("openedByUserId"), QStringLiteral("cashier-1")},
                                {QStringLiteral("customerId"), *ana.id},
                                {QStringLiteral("shiftId"), shift.id}, {QStringLiteral("items"), QJsonArray{item}}};
        PosOrders orders(server);
        const OrderModel created = awaitTask(orders.createOrder(order));
        CustomerOrdersApi history(server);
        const CustomerOrdersPage page = awaitTask(history.loadPage(*ana.id, 1, 10));
        QCOMPARE(page.total, 1);
        QCOMPARE(page.items[0].id, created.id);
        QCOMPARE(page.items[0].grandTotal, 300);
        // The real server has the page route, so the fallback stayed unused.
        QVERIFY(!history.pagesLocally());
        // A window starting tomorrow excludes the order just made, which shows that the dates
        // reach the server.
        const QDateTime later = QDateTime::currentDateTime().addDays(1);
        QCOMPARE(awaitTask(history.loadPage(*ana.id, 1, 10, later, later.addDays(1))).total, 0);
    }

    // Checks the caches over a whole session: empty before login, filled after it, left alone on a
    // refresh and emptied on logout.
    void cachesFollowTheSession() {
        SignedIn s;
        std::string why;
        QVERIFY2(s.start(&why), why.c_str());
        // Declared after s and before caches, so it outlives the caches that refer to it and goes
        // before the server it calls.
        AppUserDB staff{PosStaff(*s.server)};
        SessionCaches caches(*s.server, staff, [] { return std::optional<qint64>(42); });
        // Must come before login() so that the caches notice the sign-in.
        caches.followSession(*s.auth);
        QVERIFY(!caches.cache().hasCategories());  // nobody signed in yet

        s.login();
        // The caches fill in the background after login() has returned, so this polls while the
        // event loop runs. A plain QVERIFY here would race with the requests.
        QTRY_VERIFY(caches.cache().hasCategories());
        QTRY_VERIFY(staff.deliveryPersons().has_value());
        QCOMPARE(caches.cache().productKeyCount(), 1);
        QVERIFY(staff.allStaff().has_value());
        // The count so far is the baseline; a second warm-up would raise it.
        const int categoryReads = s.real.requestCount("GET", "/v1/categories");
        awaitTask(s.auth->refreshSession());  // the same session renewed: no second warm-up
        // Nothing signals that a request was not made, so the loop runs for a moment to let a
        // mistaken warm-up reach the server before counting again.
        QTest::qWait(200);
        QCOMPARE(s.real.requestCount("GET", "/v1/categories"), categoryReads);

        // The checks below do not poll: staff and catalogue data must be gone by the time logout()
        // is done, so the next user never sees them.
        awaitTask(s.auth->logout());
        QVERIFY(!caches.cache().hasCategories());
        QCOMPARE(caches.cache().productKeyCount(), 0);
        QVERIFY(!staff.allStaff().has_value());
    }
};

// Supplies the application object that the event loops of awaitTask and QTRY_VERIFY need. The
// generated moc file follows because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_MAIN(BackOfficeClientsTest)
#include "back_office_clients_test.moc"
