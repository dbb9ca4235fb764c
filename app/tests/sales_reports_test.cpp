// The local sales overview and the printable reports: business days, periods and what counts in
// the local sums (against the real local server, orders seeded through its API and moved to the
// moments a case needs), the charts' scales and labels, the report builders in one table, the
// screen by rights, and printing from the preview to a loopback network printer.
#include <QLabel>
#include <QMainWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "components/common/toast.h"
#include "components/reports/report_preview_dialog.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/report_forms/sales_report_builders.h"
#include "core/net/server_client.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "screens/reports/reports_db.h"
#include "screens/reports/sales_charts.h"
#include "screens/reports/sales_reports.h"
#include "services/pos_orders.h"
#include "services/pos_reports.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "support/capturing_printer.h"
#include "support/fake_platform.h"
#include "support/reply_dropping_proxy.h"
#include "support/report_shop.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;
using kelvora::app::testing::CapturingPrinter;
using kelvora::app::testing::FakePlatform;
using namespace std::chrono_literals;

namespace {

// A fixed offset with no daylight saving. The cases that pass it to ReportsDB get the same
// business days on a machine in any zone.
const QTimeZone kPlus4 = QTimeZone(4 * 3600);

// Wall-clock time in the shop's zone unless a zone is given: at(2026, 1, 16, 1, 30) is 21:30 UTC
// on 15 January.
QDateTime at(int y, int m, int d, int h, int min, const QTimeZone& zone = kPlus4) { return QDateTime(QDate(y, m, d), QTime(h, min), zone); }

// The server's storage text of a moment (the server runs in UTC here).
std::string storageUtc(const QDateTime& moment) {
    // The moment is converted to UTC first, so the literal offset appended is true: 01:30 on 16
    // January at UTC+4 becomes "2026-01-15 21:30:00+00:00". The format string itself carries no
    // zone.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + "+00:00";
}

// Text that is not valid JSON yields an empty object here and no error, so a typo in a literal
// reaches fromMap as an order without fields.
OrderModel orderFrom(const char* json) { return OrderModel::fromMap(QJsonDocument::fromJson(json).object()); }

// The app's side: boxes, a session against the server, the client through a counting proxy.
struct Till {
    // Declared first and so destroyed last: the boxes keep their files in this directory, and the
    // clients below are wired to the boxes. Members go in reverse order, from server back to dir.
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;

    // Sign-in and the POS service get separate origins, so the suite can send the service's
    // requests through the proxy while sign-in goes straight to the server. A caller that needs no
    // counting passes the same origin twice.
    Till(const QString& authOrigin, const QString& origin) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        test::wireSessionClients(*main, authOrigin, ServerClientSettings{origin}, tokens, auth, server);
    }
    // Blocks until the login task ends. It must come before setStaff, which starts from the
    // session that a login leaves behind.
    void login(const char* staffId) { awaitTask(auth->login(QString::fromLatin1(staffId), QString::fromLatin1(kelvora::app::test::kReportPin))); }
    // The staff member the screen sees (the server keeps the signed-in member's own rights).
    void setStaff(const QString& id, const char* role, QList<UserPermission> permissions, const char* name = "Omar") {
        // Starts from a copy of the signed-in member, so the fields not set below keep their
        // values. It needs a current session, since the pointer is dereferenced unchecked.
        AppUser u = auth->currentSession()->staff;
        u.id = id;
        u.name = QString::fromLatin1(name);
        u.role = QString::fromLatin1(role);
        // The list replaces the former rights and is not merged with them, so each case has to
        // name every right it needs.
        u.permissions = std::move(permissions);
        // Goes through the repository, which is how a screen already on display learns of the
        // change; screenByRights relies on that when it swaps the owner for a cashier.
        auth->persistSession(auth->currentSession()->copyWith(u));
    }
    // Writes to the box that ReportsDB reads. The hours are looked up when a period is asked for,
    // not when the object is built: periodsAndAmounts changes them under a living ReportsDB and
    // expects the new window.
    void setHours(const char* opening, const char* closing) {
        configs->put(QStringLiteral("branch_opening_time"), QString::fromLatin1(opening));
        configs->put(QStringLiteral("branch_closing_time"), QString::fromLatin1(closing));
    }
};

UserPermission perm(const char* key) { return {QString::fromLatin1(key), QStringLiteral("allow")}; }

// Flattens a section to one comparable string, such as "Card=12 AED net | Cash=5 AED". A bold row
// gets a trailing asterisk, so an expectation without one also asserts that the row is not bold.
QString rowsOf(const PrintableReportSection& s) {
    QStringList out;
    for (const auto& r : s.rows) out << r.label + u'=' + r.value + (r.bold ? QStringLiteral("*") : QString());
    return out.join(QStringLiteral(" | "));
}

QString titlesOf(const PrintableReportData& r) {
    QStringList out;
    for (const auto& s : r.sections) out << s.title;
    return out.join(QStringLiteral(" | "));
}

// 100 minor units make one AED, so an amount of 2500 prints as "25 AED" in the builder rows.
const ReportCurrency kAed{100, QStringLiteral("AED")};
// A fixed clock for the builders, so that the "Generated" line can be compared in full; 18:43
// prints as 06:43 PM.
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 43));

}  // namespace

// Runs its cases against one server, proxy and till that initTestCase sets up, with the slots in
// declaration order. State carries over between them: init resets only the opening hours, so a
// case that depends on rights or a staff member sets them itself, and one that depends on the
// default printer removes the previous one. The orders are seeded once and only read afterwards,
// so an order added in a later case would change the sums that others expect.
class SalesReportsTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Stands between real_ and till_ in the declaration order, so the till that connects to it is
    // destroyed before it, and the server it forwards to after it.
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    std::unique_ptr<Till> till_;
    std::unique_ptr<kelvora::app::test::ReportShopSeeder> seed_;
    // Product id and variant id, in that order; order() puts both in its item line.
    std::pair<std::string, std::string> tea_;
    std::string shift_;
    // Amounts of the January orders (minor units).
    const int kLateNight = 1200, kBeforeClose = 700, kMonthEnd = 500, kDecember = 300, kNovember = 9000;

    // A counter order of `price` minor units (in cups of 50).
    std::string order(int price, const std::string& openedBy, bool paid = true) {
        // The quantity is an integer division, so price has to be a multiple of 50 or the items
        // add up to less than the payment. 1200 gives 24 cups and 450 gives 9.
        nlohmann::json items = nlohmann::json::array(
            {{{"productId", tea_.first}, {"variantId", tea_.second}, {"quantity", price / 50}, {"addons", nlohmann::json::array()}, {"price", 50}}});
        nlohmann::json body{{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                            {"openedByUserId", openedBy}, {"shiftId", shift_}, {"items", items}};
        // Without payments the order is left unpaid, which is how the setup makes an order that
        // must not count as a sale.
        if (paid)
            body["payments"] = nlohmann::json::array(
                {{{"amount", price}, {"paymentMethod", "cash"}, {"takenByUserId", openedBy}, {"shiftId", shift_}}});
        // A reply without an id gives an empty string here and no error; the setup asks
        // seed_->ok() once the orders are in.
        return seed_->post("/v1/orders", body).value("id", "");
    }
    void moveTo(const std::string& id, const QDateTime& moment) {
        // Orders made through the API carry the present time, so the database row is changed
        // directly. Only created_at moves; the payment keeps its own time, and the expected sums
        // therefore rest on the order's date. A failing QVERIFY marks the test as failed but
        // returns from this helper only, not from its caller.
        QVERIFY(real_.exec("UPDATE orders SET created_at = '" + storageUtc(moment) + "' WHERE id = '" + id + "'"));
    }

    // Joins the shared till with a fake platform and a printer hub of the case's own. The cases
    // declare both before the screen, so the screen is gone before they are.
    SalesReportsDeps deps(FakePlatform& fake, PrinterHub& hub) {
        return SalesReportsDeps{*till_->server, *till_->auth, *till_->configs, *till_->main, hub, *fake.fileDialogs};
    }

  private slots:
    // Runs once before the other slots. The order matters: sign-in comes before anything is
    // posted, and the product and the open shift come before the orders, whose bodies carry their
    // ids.
    void initTestCase() {
        // Has to be set before the server starts. storageUtc writes its moments in UTC, and they
        // must match the text form the server itself stores.
        real_.env["TZ"] = "UTC";
        std::string why;
        QVERIFY2(kelvora::app::test::startReportShop(real_, &why), why.c_str());
        seed_ = std::make_unique<kelvora::app::test::ReportShopSeeder>(real_);
        QVERIFY(seed_->signIn());
        tea_ = seed_->product("Tea", seed_->category("Drinks"), 50, 20, 100000, 5, "TEA-1");
        shift_ = seed_->openShift();
        QVERIFY(!shift_.empty());
        // January 2026 in a shop open 18:00-03:00 at UTC+4, and the months around it.
        moveTo(order(kLateNight, "owner-1"), at(2026, 1, 16, 1, 30));
        // One minute before closing time on the 15th, so these 700 belong to the business day of
        // the 14th.
        moveTo(order(kBeforeClose, "owner-1"), at(2026, 1, 15, 2, 59));
        // The 31st falls past four full weeks and checks that the end of a long month lands in the
        // fourth bucket.
        moveTo(order(kMonthEnd, "owner-1"), at(2026, 1, 31, 12, 0));
        moveTo(order(kDecember, "owner-1"), at(2025, 12, 10, 12, 0));
        // Two months before the January under test: it must show up in neither series of the
        // monthly comparison.
        moveTo(order(kNovember, "owner-1"), at(2025, 11, 10, 12, 0));
        const std::string voided = order(4000, "owner-1"), cancelled = order(5000, "owner-1"), unpaid = order(6000, "owner-1", false);
        // All three are placed at 20:00 on 15 January, inside the business day that is expected to
        // give 1200. If one of them counted, that sum would grow by 4000, 5000 or 6000, which
        // tells which one it was.
        for (const std::string& id : {voided, cancelled, unpaid}) moveTo(id, at(2026, 1, 15, 20, 0));
        QVERIFY(real_.exec("UPDATE orders SET status = 'voided', payment_status = 'voided' WHERE id = '" + voided + "'"));
        // The payment status is left as it was, so this order has to be excluded by its status
        // alone, unlike the voided one, where both columns change.
        QVERIFY(real_.exec("UPDATE orders SET status = 'cancelled' WHERE id = '" + cancelled + "'"));
        // Today: the owner's two orders and the cashier's one.
        order(1000, "owner-1");
        order(2000, "owner-1");
        // Posted with the same seeder as the owner's orders; only openedByUserId and takenByUserId
        // make it the cashier's. The three orders give 3450 for the store and 450 for the cashier.
        order(450, "cashier-1");
        QVERIFY(seed_->ok());
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        // Sign-in goes to the server directly and the service through the proxy, so the request
        // counts below see the service's traffic.
        till_ = std::make_unique<Till>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        till_->login("owner-1");
    }

    // Runs before each test function and each data row. The hours live in the shared box and
    // several cases change them, so without this reset a result would depend on the case that ran
    // before.
    void init() { till_->setHours("18:00", "03:00"); }

    // The rows fix one rule: when closing time lies past midnight, a moment before it belongs to
    // the previous date, and closing time itself already belongs to the new one. In a shop that
    // closes the same evening the calendar date stands, even for a sale after closing.
    void businessDays_data() {
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("closing");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("01:30 after a late close") << "18:00" << "03:00" << at(2026, 1, 16, 1, 30) << QDate(2026, 1, 15);
        QTest::newRow("02:59 belongs to the day before") << "18:00" << "03:00" << at(2026, 1, 15, 2, 59) << QDate(2026, 1, 14);
        QTest::newRow("03:00 starts the new day") << "18:00" << "03:00" << at(2026, 1, 15, 3, 0) << QDate(2026, 1, 15);
        QTest::newRow("23:30 in a day shop") << "09:00" << "21:00" << at(2026, 1, 15, 23, 30) << QDate(2026, 1, 15);
        // With the fallback hours the day does not run past midnight, so 01:30 stays on the 16th;
        // read as 18:00-03:00 it would have gone to the 15th.
        QTest::newRow("malformed hours read 09:00-21:00") << "6pm" << "3" << at(2026, 1, 16, 1, 30) << QDate(2026, 1, 16);
        // 22:30 UTC is 02:30 on the 16th at UTC+4, which is before 03:00 and so counts for the
        // 15th. The moment must be converted to the shop's zone before its hour is compared.
        QTest::newRow("another zone's moment") << "18:00" << "03:00" << at(2026, 1, 15, 22, 30, QTimeZone::utc()) << QDate(2026, 1, 15);
    }
    void businessDays() {
        QFETCH(QString, opening);
        QFETCH(QString, closing);
        QFETCH(QDateTime, moment);
        QFETCH(QDate, expected);
        till_->setHours(opening.toLatin1().constData(), closing.toLatin1().constData());
        PosOrders orders(*till_->server);
        ReportsDB db(orders, *till_->configs, kPlus4);
        QCOMPARE(db.businessDate(moment), expected);
    }

    void periodsAndAmounts() {
        PosOrders orders(*till_->server);
        ReportsDB db(orders, *till_->configs, kPlus4);
        // The window opens at midnight, not at opening time, and ends at closing time on the
        // following date, 27 hours in all. Neighbouring windows therefore overlap between 00:00
        // and 03:00, and the sums must still sort each order by its business day.
        const auto [start, end] = db.window(QDate(2026, 1, 15), QDate(2026, 1, 15));
        QCOMPARE(PosOrders::rangeText(start), QStringLiteral("2026-01-15T00:00:00.000+04:00"));
        QCOMPARE(PosOrders::rangeText(end), QStringLiteral("2026-01-16T03:00:00.000+04:00"));
        till_->setHours("09:00", "21:00");
        // When the shop closes before midnight the window ends at the midnight after the last day,
        // so seven days from the 15th end at 00:00 on the 22nd.
        QCOMPARE(db.window(QDate(2026, 1, 15), QDate(2026, 1, 21)).second, at(2026, 1, 22, 0, 0));

        QCOMPARE(ReportsDB::mondayOf(QDate(2026, 3, 8)), QDate(2026, 3, 2));  // a Sunday
        QCOMPARE(ReportsDB::mondayOf(QDate(2026, 3, 2)), QDate(2026, 3, 2));
        // The week index counts from 0 in steps of seven days and stops at 3: the 8th gives 7 / 7
        // = 1, while the 29th would give 28 / 7 = 4 and joins the fourth week instead.
        QCOMPARE(ReportsDB::weekOfMonth(QDate(2026, 1, 31)), 3);
        QCOMPARE(ReportsDB::weekOfMonth(QDate(2026, 1, 29)), 3);
        QCOMPARE(ReportsDB::weekOfMonth(QDate(2026, 1, 8)), 1);

        // A server grand total of 0 counts the computed one: 1000 + 50 tax - 100 discount + 200 delivery.
        QCOMPARE(ReportsDB::amountOf(orderFrom(R"({"grandTotal":0,"subtotalAmount":1000,"taxAmount":50,"discountAmount":100,
            "deliveryFee":200,"paymentStatus":"paid"})")), 1150.0);
        // A grand total other than 0 wins over the parts, which would have given 1050.
        QCOMPARE(ReportsDB::amountOf(orderFrom(R"({"grandTotal":900,"subtotalAmount":1000,"taxAmount":50})")), 900.0);
        // After a partial refund the net amount counts, 600 and not the 900 first charged.
        QCOMPARE(ReportsDB::amountOf(orderFrom(R"({"grandTotal":900,"refundedAmount":300,"netTotalAmount":600})")), 600.0);
        QVERIFY(ReportsDB::countsAsSale(orderFrom(R"({"status":"completed","paymentStatus":"paid"})")));
        // Each literal breaks one condition or more: the first two are paid but have a status that
        // rules them out, the third is unpaid, the fourth is completed but refunded. The text
        // doubles as the failure message.
        for (const char* json : {R"({"status":"voided","paymentStatus":"paid"})", R"({"status":"cancelled","paymentStatus":"paid"})",
                                 R"({"status":"open","paymentStatus":"unpaid"})", R"({"status":"completed","paymentStatus":"refunded"})"})
            QVERIFY2(!ReportsDB::countsAsSale(orderFrom(json)), json);
        QCOMPARE(ReportsDB::exactSum({0.1, 0.2}), 0.3);
    }

    void sumsOnTheServer() {
        PosOrders orders(*till_->server);
        ReportsDB db(orders, *till_->configs, kPlus4);
        // The proxy's counter runs on through the whole suite, so the cases compare it with an
        // earlier reading and not with 0.
        const int before = proxy_->count("GET /v1/orders?");
        // The window asked for also holds the 700 order of 02:59 on the 15th, which belongs to the
        // 14th, as well as the voided, cancelled and unpaid ones. Only the 1200 of 01:30 on the
        // 16th may remain.
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 15))), double(kLateNight));
        const auto seen = proxy_->seen();
        QCOMPARE(proxy_->count("GET /v1/orders?"), before + 1);
        // The plus sign of the offset has to travel as %2B, because a bare plus in a query string
        // is commonly read as a space and the zone would be lost.
        QVERIFY2(seen.back().requestLine.find("startDate=2026-01-15T00%3A00%3A00.000%2B04%3A00&endDate=2026-01-16T03%3A00%3A00.000%2B04%3A00") !=
                     std::string::npos,
                 seen.back().requestLine.c_str());
        const QList<OrderModel> day = awaitTask(db.getOrdersForDay(QDate(2026, 1, 15)));
        QCOMPARE(day.size(), 1);
        QCOMPARE(ReportsDB::amountOf(day.first()), double(kLateNight));
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 14))), double(kBeforeClose));
        // The 1200 order lies inside this day's window by the clock, at 01:30, but was already
        // counted for the 15th; a sum over the window alone would count it twice.
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 16))), 0.0);
        // The week of Sunday 18 January runs from Monday the 12th.
        QCOMPARE(awaitTask(db.getSalesForWeek(QDate(2026, 1, 18))), double(kLateNight + kBeforeClose));
        // Any date in the month selects the whole month: 1200 + 700 + 500 = 2400.
        QCOMPARE(awaitTask(db.getSalesForMonth(QDate(2026, 1, 2))), double(kLateNight + kBeforeClose + kMonthEnd));

        // The given date is the last of the seven, oldest first, and a day without sales keeps its
        // place with 0 so that the chart has no gaps.
        const DailySales seven = awaitTask(db.getLast7DaysSales(QDate(2026, 1, 20)));
        QCOMPARE(seven.size(), 7);
        QCOMPARE(seven.first(), std::make_pair(QStringLiteral("2026-01-14"), double(kBeforeClose)));
        QCOMPARE(seven.at(1), std::make_pair(QStringLiteral("2026-01-15"), double(kLateNight)));
        QCOMPARE(seven.last(), std::make_pair(QStringLiteral("2026-01-20"), 0.0));
        QStringList keys;
        for (const auto& [key, value] : awaitTask(db.getLast7DaysSales(QDate(2026, 3, 3)))) keys << key;
        // The series crosses the end of a 28-day February, so the keys must come from date
        // arithmetic and not from counting day numbers.
        QCOMPARE(keys, QStringList({"2026-02-25", "2026-02-26", "2026-02-27", "2026-02-28", "2026-03-01", "2026-03-02", "2026-03-03"}));

        const auto weeks = awaitTask(db.getMonthlyWeeklySales(QDate(2026, 1, 20)));
        // The 700 of the 14th goes to index 13 / 7 = 1, the 1200 of the 15th to 14 / 7 = 2, and
        // the 500 of the 31st to the last bucket. The business date decides: by the clock the 700
        // order would fall on the 15th and so in the next bucket.
        QCOMPARE(weeks.value(QStringLiteral("thisMonth")), QList<double>({0, double(kBeforeClose), double(kLateNight), double(kMonthEnd)}));
        QCOMPARE(weeks.value(QStringLiteral("lastMonth")), QList<double>({0, double(kDecember), 0, 0}));  // November is left out

        // An unknown staff id gives 0 and an empty list; it must not fall back to the sums of the
        // whole store.
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 15), QStringLiteral("nobody"))), 0.0);
        QVERIFY(awaitTask(db.getOrdersForDay(QDate(2026, 1, 15), QStringLiteral("nobody"))).isEmpty());
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 15), QStringLiteral("owner-1"))), double(kLateNight));

        // Today in UTC+4: the figures come through whatever zone the server keeps.
        const QDate today = db.businessDate(QDateTime::currentDateTime());
        QVERIFY(awaitTask(db.getSalesForMonth(today)) > 0);
    }

    void serverUnreachable() {
        QTcpServer gone;
        // Port 0 lets the system pick a free port. Closing the listener again leaves an address
        // where nothing answers, so the connection is refused.
        gone.listen(QHostAddress::LocalHost, 0);
        const quint16 port = gone.serverPort();
        gone.close();
        POSServerService offline(ServerClientSettings{QStringLiteral("http://127.0.0.1:%1").arg(port)});
        PosOrders orders(offline);
        ReportsDB db(orders, *till_->configs, kPlus4);
        QCOMPARE(awaitTask(db.getSalesForDay(QDate(2026, 1, 15))), 0.0);
        QVERIFY(awaitTask(db.getOrdersForDay(QDate(2026, 1, 15))).isEmpty());
        // On failure the shapes differ: the seven-day series comes back empty, not as seven zeros,
        // while the weekly comparison keeps its four zero buckets. A caller that indexes into the
        // series has to allow for the empty one.
        QVERIFY(awaitTask(db.getLast7DaysSales(QDate(2026, 1, 15))).isEmpty());
        QCOMPARE(awaitTask(db.getMonthlyWeeklySales(QDate(2026, 1, 15))).value(QStringLiteral("thisMonth")), QList<double>({0, 0, 0, 0}));
    }

    // The axis top is the largest value plus a tenth, and the step is a fifth of the spread
    // between smallest and largest: 0 to 600 gives 660 and 120. With no spread that step would be
    // 0, so equal values need their own: 500 for all 1000, and 1 when the values are all 0 or
    // absent.
    void chartScales_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("maxY");
        QTest::addColumn<double>("interval");
        QTest::newRow("all 0") << QList<double>(8, 0) << 0.0 << 1.0;
        QTest::newRow("all 1000") << QList<double>(8, 1000) << 1100.0 << 500.0;
        QTest::newRow("0 to 600") << QList<double>{0, 600, 100, 200, 0, 300, 0, 0} << 660.0 << 120.0;
        QTest::newRow("900 to 1000") << QList<double>{900, 1000, 950, 900, 900, 900, 900, 900} << 1100.0 << 20.0;
        QTest::newRow("none") << QList<double>{} << 0.0 << 1.0;
    }
    void chartScales() {
        QFETCH(QList<double>, values);
        QFETCH(double, maxY);
        QFETCH(double, interval);
        QCOMPARE(MonthlySalesBarChart::getMaxY(values), maxY);
        QCOMPARE(MonthlySalesBarChart::getInterval(values), interval);
    }

    void chartLabels() {
        DailySalesLineChart line(till_->configs.get());
        QVERIFY(line.bottomLabels().isEmpty());
        DailySales seven;
        for (const char* key : {"2026-02-25", "2026-02-26", "2026-02-27", "2026-02-28", "2026-03-01", "2026-03-02", "2026-03-03"})
            seven.append({QString::fromLatin1(key), 1250});
        line.setSales(seven);
        QCOMPARE(line.bottomLabels().join(u' '), QStringLiteral("25 26 27 28 01 02 03"));
        // The chart takes minor units and shows major ones without a trailing zero, so 1250 reads
        // 12.5.
        QCOMPARE(line.tooltipFor(0), QStringLiteral("12.5 AED"));
        line.setSales({});
        QVERIFY(line.bottomLabels().isEmpty());

        MonthlySalesBarChart bars(till_->configs.get());
        bars.setWeeks({0, 0, 0, 4000}, {0, 0, 0, 0});
        QCOMPARE(bars.bottomLabels(), QStringList({"Week 1", "Week 2", "Week 3", "Week 4"}));
        // The scale covers both months together: the largest of the eight values is 4000, and a
        // tenth more makes 4400.
        QCOMPARE(bars.maxY(), 4400.0);
        bars.setWeeks({900, 1000, 950, 900}, {900, 900, 900, 900});
        // The step follows the spread of 100 while the axis still starts at 0, so a narrow range
        // gives many labels: 1100 / 20 = 55 steps and 56 labels.
        QCOMPARE(bars.leftLabels().size(), 56);  // 0 to 1100, a label every 20
    }

    // The overview redraws its charts as each figure of a load comes in, quicker than the series
    // animation ends: the former series go while their animation runs, and frames after that (and
    // after the charts are gone) touch nothing that was deleted.
    void chartsRedrawnWhileAnimating() {
        QWidget window;
        window.resize(900, 600);
        auto* line = new DailySalesLineChart(till_->configs.get(), &window);
        auto* bars = new MonthlySalesBarChart(till_->configs.get(), &window);
        line->setGeometry(0, 0, 900, 300);
        bars->setGeometry(0, 300, 900, 300);
        window.show();
        // The charts have to be on screen for their animations to paint frames, so the rounds
        // start once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int round = 1; round <= 6; ++round) {
            DailySales seven;
            for (int day = 0; day < 7; ++day) seven.append({QStringLiteral("2026-03-0%1").arg(day + 1), 100.0 * round * (day + 1)});
            line->setSales(seven);
            bars->setWeeks({100.0 * round, 200, 300, 400}, {400, 300, 200, 100.0 * round});
            // Long enough for the event loop to deliver a few frames, short enough that the next
            // round replaces series that are still moving.
            QTest::qWait(20);
        }
        QCOMPARE(line->bottomLabels().size(), 7);
        // The last round wins: its largest value is 100 * 6 = 600, and a tenth more is 660.
        QCOMPARE(bars->maxY(), 660.0);
        // Deleting a child widget takes it off its parent's list, so the window does not delete it
        // a second time at the end of the test.
        delete line;
        delete bars;
        QTest::qWait(300);  // the frames of animations that were running
    }

    // The reports are built while the table is being filled, and each row holds only finished
    // strings. That is why a snapshot can be changed and reused further down without touching the
    // rows added before.
    void builders_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        using namespace report_text;
        QTest::newRow("humanize camel case") << humanizeKey(QStringLiteral("cardPayment")) << "Card Payment";
        QTest::newRow("humanize snake case") << humanizeKey(QStringLiteral(" bank_transfer ")) << "Bank Transfer";
        QTest::newRow("humanize empty") << humanizeKey(QStringLiteral("  ")) << "Unknown";
        // People with the same resulting label are listed once, even with different ids, and an
        // empty role leaves out the brackets.
        QTest::newRow("staff summary") << staffSummaryLabel({{"1", "Ann", "cashier"}, {"2", "Ann", "cashier"}, {"3", "Bo", ""}})
                                       << "Ann (Cashier), Bo";
        QTest::newRow("no staff") << staffSummaryLabel({}) << "All staff";

        ShiftSalesReportSnapshot shift;
        shift.businessDate = QStringLiteral("2026-12-14");
        shift.orderCount = 3;
        shift.netSales = 1700;
        // Cash is put first here although the report lists card first, so the row below shows that
        // the builder orders the payments itself. The non-zero middle figure on card is what adds
        // "net" to its value.
        shift.paymentBreakdown = {{QStringLiteral("cash"), 0, 500}, {QStringLiteral("card"), 200, 1200}};
        const PrintableReportData s = buildShiftSalesReport(shift, QStringLiteral("Overall sales"), kAed, kNow);
        QTest::newRow("shift: head") << s.title + " / " + s.subtitle + " / " + s.headerLines.join(" / ")
                                     << "Shift Report / 14 Dec 2026 / Scope: Overall sales / Staff: All staff / Generated 14 Dec 2026 \u2022 06:43 PM";
        QTest::newRow("shift: sections") << titlesOf(s) << "Shift Summary | Payment Summary | Cash Movement Summary | Expense Summary";
        QTest::newRow("shift: card before cash, net") << rowsOf(s.sections[1]) << "Card=12 AED net | Cash=5 AED";
        QTest::newRow("shift: no cash movement") << rowsOf(s.sections[2]) + " / " + s.sections[2].note.value_or("-")
                                                 << "Cash In=0 AED | Cash Out=0 AED | Sales=0 AED | Refunds=0 AED | Expenses=0 AED / No cash movements recorded.";
        // The snapshot's expense summary is unavailable until the line below switches it on; the
        // section then stays in place with a single row naming the missing permission.
        QTest::newRow("shift: expenses unavailable") << rowsOf(s.sections[3]) << "Expense Access=Permission required";
        shift.expenseSummary.available = true;
        // The smaller category comes first on purpose: the shift report keeps the order it is
        // given, while the expense report further down sorts the same list by amount. The
        // summary's own figures stay at their defaults, hence the note about no expenses next to
        // filled categories.
        shift.expenseSummary.byCategory = {{QStringLiteral("office"), QString(), 100, 1}, {QStringLiteral("inventory"), QString(), 900, 2}};
        const PrintableReportData withExpenses = buildShiftSalesReport(shift, QStringLiteral("Ann only"), kAed, kNow);
        QTest::newRow("shift: expense categories in server order")
            << rowsOf(withExpenses.sections[4]) + " / " + withExpenses.sections[3].note.value_or("-")
            << "Office=1 AED \u2022 1 item | Raw Materials=9 AED \u2022 2 items / No expenses recorded for this shift.";

        // Without a description the category label takes its place, so "Raw Materials" shows twice
        // in the line. The shift's staff equals the payer once the spaces are trimmed, so no
        // "Shift:" part is added; the invoice reference is trimmed as well.
        ShiftExpenseReportItemSnapshot item;
        item.category = QStringLiteral("inventory");
        item.paymentSource = QStringLiteral("cash");
        item.expenseDate = QStringLiteral("2026-12-14T09:30:00");
        item.paidByName = QStringLiteral("Ann");
        item.shiftStaff = QStringLiteral(" Ann ");
        item.amount = 2500;
        item.invoiceRef = QStringLiteral(" 77 ");
        QTest::newRow("expense line") << expenseLineLabel(item) + " / " + expenseLineValue(item, kAed)
                                      << "Raw Materials \u2022 14 Dec, 09:30 AM \u2022 Raw Materials \u2022 Cash \u2022 Ann / 25 AED \u2022 Inv 77";
        item.shiftStaff = QStringLiteral("Bo");
        item.description = QStringLiteral("Milk");
        QTest::newRow("expense line, another shift's staff") << expenseLineLabel(item)
                                                             << "Milk \u2022 14 Dec, 09:30 AM \u2022 Raw Materials \u2022 Cash \u2022 Ann \u2022 Shift: Bo";
        ShiftExpenseReportSnapshot expenses;
        expenses.businessDate = QStringLiteral("2026-12-14");
        expenses.byCategory = shift.expenseSummary.byCategory;
        expenses.items = {item};
        const PrintableReportData e = buildShiftExpenseReport(expenses, QStringLiteral("Ann only"), kAed, kNow);
        // The same two categories as in the shift report, here with the larger amount first: 900
        // before 100.
        QTest::newRow("shift expenses: categories by amount") << rowsOf(e.sections[1])
                                                              << "Raw Materials=9 AED \u2022 2 items | Office=1 AED \u2022 1 item";

        WeeklyCurrentUserReportSnapshot week;
        week.startDate = QStringLiteral("2026-12-14");
        week.endDate = QStringLiteral("2026-12-20");
        week.staff = {QStringLiteral("c1"), QStringLiteral("Ann"), QString()};
        week.orderCount = 3;
        week.netSales = 1000;
        week.dailySales = {{QString(), QStringLiteral("2026-12-14"), 1, 1000}};
        const PrintableReportData w = buildWeeklyCurrentUserReport(week, kAed, kNow);
        QTest::newRow("weekly: no role line") << w.subtitle + " / " + w.headerLines.join(" / ")
                                              << "14 Dec 2026 - 20 Dec 2026 / Current User: Ann / Generated 14 Dec 2026 \u2022 06:43 PM";
        // 1000 minor units over 3 orders are 333.33, shown as 3.33 AED.
        QTest::newRow("weekly: average order of 3 over 1000") << w.sections[0].rows.last().label + "=" + w.sections[0].rows.last().value
                                                              << "Average Order=3.33 AED";
        QTest::newRow("weekly: daily rows") << rowsOf(w.sections[1]) << "14 Dec=10 AED \u2022 1 order";
        QTest::newRow("weekly: empty notes") << w.sections[2].note.value_or("-") + " / " + w.sections[3].note.value_or("-")
                                             << "No payment totals for this week. / No order type totals for this week.";

        MonthlySalesReportSnapshot month;
        month.month = QStringLiteral("2026-12");
        // A week that is listed but has neither orders nor sales does not count as content, so the
        // builder returns no report; the screen turns that into its "No data found" toast.
        month.weeklySales = {{QStringLiteral("Week 1"), QStringLiteral("2026-12-01"), QStringLiteral("2026-12-07"), 0, 0}};
        QTest::newRow("monthly without content") << QString::fromLatin1(buildMonthlyReport(month, "Overall sales", kAed, kNow) ? "report" : "none")
                                                 << "none";
        month.weeklySales[0].orderCount = 2;
        month.weeklySales[0].salesTotal = 800;
        const auto m = buildMonthlyReport(month, QStringLiteral("Overall sales"), kAed, kNow);
        // The optional is tested first, so a missing report fails this row with an empty string
        // and does not crash the whole table.
        QTest::newRow("monthly: buckets") << (m ? m->subtitle + " / " + rowsOf(m->sections[1]) : QString())
                                          << "December 2026 / Week 1 (01 Dec - 07 Dec)=8 AED \u2022 2 orders";
        QTest::newRow("product report without content")
            << QString::fromLatin1(buildProductReport(ProductSalesReportSnapshot{}, kAed, kNow) ? "report" : "none") << "none";
    }
    void builders() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    void screenByRights() {
        FakePlatform fake(till_->dir.path());
        PrinterHub hub(fake.registry);
        // With closing time before midnight the business day equals the calendar day, so the
        // orders seeded today are found under today's date.
        till_->setHours("09:00", "21:00");
        // The owner: the whole store.
        till_->setStaff(QStringLiteral("owner-1"), "owner",
                        {perm("reports.daily.read"), perm("reports.monthly.read"), perm("expenses.read"), perm("products.read"),
                         perm("reports.audit.read")});
        {
            SalesReports screen(ReportsSection::all, deps(fake, hub));
            // The figures arrive asynchronously, and reading them before the first load is
            // complete would see the initial state.
            QTRY_COMPARE(screen.completedLoads(), 1);
            QCOMPARE(screen.scopeLabel(), QStringLiteral("Overall sales"));
            QVERIFY(!screen.staffFilter());
            QCOMPARE(screen.cardTitles(), QStringList({QStringLiteral("Sales (") + QLocale(QLocale::English).toString(screen.selectedDate(), "MMM d") + ")",
                                                       "This Week", "This Month"}));
            QCOMPARE(screen.chartSubtitles(), QStringList({"Overall last 7 days ending selected date", "Selected month vs previous month"}));
            // 1000 + 2000 + 450, the cashier's order included, because the owner's screen applies
            // no staff filter.
            QCOMPARE(screen.daySales(), 3450.0);
            QCOMPARE(screen.transactionLines().size(), 3);
            QCOMPARE(screen.reportOptions().size(), 5);
        }
        // A cashier: their own figures only.
        till_->setStaff(QStringLiteral("cashier-1"), "cashier", {perm("reports.daily.read")}, "Ana");
        {
            SalesReports screen(ReportsSection::all, deps(fake, hub));
            QTRY_COMPARE(screen.completedLoads(), 1);
            QCOMPARE(screen.scopeLabel(), QStringLiteral("Ana only"));
            // The filter is the member's own id, which brings the sum down from 3450 to the 450 of
            // the one order they opened.
            QCOMPARE(screen.staffFilter(), std::optional<QString>(QStringLiteral("cashier-1")));
            QCOMPARE(screen.daySales(), 450.0);
            QCOMPARE(screen.transactionLines().size(), 1);
            // Transaction lines keep two decimals, unlike the chart tooltips and the printed
            // reports, which drop trailing zeros.
            QVERIFY(screen.transactionLines().first().endsWith(QStringLiteral(" | 4.50")));
            QCOMPARE(screen.chartSubtitles().first(), QStringLiteral("Current staff last 7 days ending selected date"));
            QStringList keys;
            for (const auto& o : screen.reportOptions()) keys << o.key;
            QCOMPARE(keys, QStringList({"shift-report", "weekly-report"}));
        }
        // Another staff member signs in while the screen is shown: it follows.
        till_->setStaff(QStringLiteral("owner-1"), "owner", {perm("reports.daily.read")});
        {
            SalesReports screen(ReportsSection::overview, deps(fake, hub));
            QTRY_COMPARE(screen.completedLoads(), 1);
            till_->setStaff(QStringLiteral("cashier-1"), "cashier", {perm("reports.daily.read")}, "Ana");
            // The label changes at once, without waiting, while the figures follow with a second
            // load; the check on daySales therefore has to wait for that load.
            QCOMPARE(screen.scopeLabel(), QStringLiteral("Ana only"));
            QTRY_COMPARE(screen.completedLoads(), 2);
            QCOMPARE(screen.daySales(), 450.0);
        }
        // The reports screen shows it as its Overview and Printable tabs.
        {
            ReportsDeps reportsDeps{*till_->server, *till_->auth, *till_->configs};
            // The factory captures the local fake and hub by reference, so the ReportsIndex that
            // calls it on a tab change must not live longer than this block.
            reportsDeps.salesReports = [&](ReportsSection section, QWidget* parent) -> QWidget* {
                return new SalesReports(section, deps(fake, hub), parent);
            };
            ReportsIndex index(reportsDeps);
            QCOMPARE(index.tabTitles(), QStringList({"Overview", "Printable"}));
            auto* overview = qobject_cast<SalesReports*>(index.currentContent());
            QVERIFY(overview);
            QCOMPARE(overview->section(), ReportsSection::overview);
            index.selectTab(QStringLiteral("printable"));
            auto* printable = qobject_cast<SalesReports*>(index.currentContent());
            QVERIFY(printable && printable->section() == ReportsSection::printable);
        }
        // A cashier without an id: zeros and no weekly report.
        till_->setStaff(QString(), "cashier", {perm("reports.daily.read")});
        {
            SalesReports screen(ReportsSection::all, deps(fake, hub));
            QTRY_COMPARE(screen.completedLoads(), 1);
            // An empty id must not be taken for "no filter": that would show a cashier the store's
            // 3450.
            QCOMPARE(screen.daySales(), 0.0);
            QCOMPARE(screen.emptyTransactionsText(), QStringLiteral("No completed orders found for the selected day."));
            QCOMPARE(screen.reportOptions().size(), 1);
        }
        // Monthly only: the month card and the comparison alone.
        till_->setStaff(QStringLiteral("owner-1"), "owner", {perm("reports.monthly.read")});
        {
            SalesReports screen(ReportsSection::overview, deps(fake, hub));
            QTRY_COMPARE(screen.completedLoads(), 1);
            QCOMPARE(screen.cardTitles(), QStringList({"This Month"}));
            QCOMPARE(screen.chartTitles(), QStringList({"Monthly Comparison"}));
            QVERIFY(!screen.hasTransactionsPanel());
            QVERIFY(!screen.reportTile(QStringLiteral("monthly-report")));  // no panel in the overview section
        }
        // No access at all.
        till_->setStaff(QStringLiteral("owner-1"), "cashier", {perm("products.read")});
        {
            SalesReports screen(ReportsSection::all, deps(fake, hub));
            // The lock follows from the rights alone and is in place right after construction, so
            // there is no load to wait for.
            QVERIFY(screen.isLocked());
            auto* title = screen.findChild<QLabel*>(QStringLiteral("lockedTitle"));
            QVERIFY(title);
            QCOMPARE(title->text(), QStringLiteral("Reports Locked"));
        }
    }

    void screenDates() {
        FakePlatform fake(till_->dir.path());
        PrinterHub hub(fake.registry);
        till_->setStaff(QStringLiteral("owner-1"), "owner", {perm("reports.daily.read"), perm("reports.monthly.read")});
        SalesReportsDeps d = deps(fake, hub);
        // The injected zone and clock make "today" a known night: 01:30 on the 16th in a shop open
        // until 03:00 still selects the 15th.
        d.zone = kPlus4;
        d.now = [] { return at(2026, 1, 16, 1, 30); };
        SalesReports screen(ReportsSection::overview, d);
        QCOMPARE(screen.selectedDate(), QDate(2026, 1, 15));
        QTRY_COMPARE(screen.completedLoads(), 1);
        QCOMPARE(screen.daySales(), double(kLateNight));
        QCOMPARE(screen.lastSevenDays().last().first, QStringLiteral("2026-01-15"));
        // A later date's load drops the answers of the earlier one.
        screen.pickDate(QDate(2026, 1, 14));
        // The second date is picked before the event loop has run again, so the requests for the
        // 14th are still open. Their answers must neither count as a complete load nor leave 700
        // on display for the 16th.
        screen.pickDate(QDate(2026, 1, 16));
        QTRY_COMPARE(screen.completedLoads(), 2);
        // Gives late answers for the dropped date time to arrive; the count must still be 2 after
        // that.
        QTest::qWait(300);
        QCOMPARE(screen.completedLoads(), 2);
        QCOMPARE(screen.selectedDate(), QDate(2026, 1, 16));
        QCOMPARE(screen.daySales(), 0.0);
        QVERIFY(screen.dayOrders().isEmpty());
        screen.pickDate(QDate(2026, 1, 14));
        QTRY_COMPARE(screen.completedLoads(), 3);
        QCOMPARE(screen.daySales(), double(kBeforeClose));
    }

    void reportsOpen() {
        FakePlatform fake(till_->dir.path());
        PrinterHub hub(fake.registry);
        till_->setHours("09:00", "21:00");
        till_->setStaff(QStringLiteral("owner-1"), "owner", {perm("reports.daily.read"), perm("reports.monthly.read")});
        QMainWindow window;
        window.resize(1200, 800);
        const int orderLists = proxy_->count("GET /v1/orders?");
        auto* screen = new SalesReports(ReportsSection::printable, deps(fake, hub));
        // The window takes ownership of the screen, so it is not deleted by hand.
        window.setCentralWidget(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(screen->completedLoads(), 1);
        QCOMPARE(proxy_->count("GET /v1/orders?"), orderLists);  // the printable section loads no overview
        // No order was seeded in June 2025, so the monthly report comes back without content and a
        // toast takes the place of the preview.
        screen->pickDate(QDate(2025, 6, 10));
        screen->openReport(QStringLiteral("monthly-report"));
        QTRY_COMPARE(ToastHost::of(&window)->currentMessage(), QStringLiteral("No data found for monthly report"));
        // The busy key has to be cleared on this path too, since a key left set would block the
        // next report, as the ignored request below shows.
        QTRY_VERIFY(screen->busyReportKey().isEmpty());
        // A manager's shift report asks for the whole store.
        screen->pickDate(QDate::currentDate());
        screen->openReport(QStringLiteral("shift-report"));
        QTRY_VERIFY(screen->openPreview());
        screen->openReport(QStringLiteral("monthly-report"));  // ignored while the preview is open
        QCOMPARE(screen->busyReportKey(), QStringLiteral("shift-report"));
        const auto seen = proxy_->seen();
        std::string last;
        // The proxy's list holds the requests of the whole suite, so the loop keeps the last
        // match, the one this screen just sent.
        for (const auto& s : seen)
            if (s.requestLine.find("/v1/reports/shift?") != std::string::npos) last = s.requestLine;
        // Leaving staffId out is how the whole store is asked for.
        QVERIFY2(last.find("staffId") == std::string::npos, last.c_str());
        QCOMPARE(screen->openPreview()->report().title, QStringLiteral("Shift Report"));
        // Closing the preview frees the screen for the next report; until then the busy key stays
        // set.
        screen->openPreview()->reject();
        QTRY_VERIFY(screen->busyReportKey().isEmpty());
    }

    void cashierScopeStaysTheServers() {
        // A real login as the cashier is needed here. setStaff on the shared till changes only
        // what the app believes, and the requests would still carry the owner's session.
        Till cashier(real_.origin(), real_.origin());
        cashier.login("cashier-1");
        PosReports reports(*cashier.server);
        const ShiftSalesReportSnapshot own = awaitTask(reports.getShiftReport(QDate::currentDate()));
        // Naming the owner in the request must not widen the answer: the server goes by the
        // signed-in member and returns the cashier's single order again.
        const ShiftSalesReportSnapshot asked = awaitTask(reports.getShiftReport(QDate::currentDate(), QStringLiteral("owner-1")));
        QCOMPARE(asked.orderCount, own.orderCount);
        QCOMPARE(asked.netSales, own.netSales);
        QCOMPARE(asked.orderCount, 1);
    }

    void printing_data() {
        QTest::addColumn<int>("printer");  // 0 the loopback printer, 1 none, 2 a closed port
        QTest::addColumn<QString>("toast");
        QTest::newRow("network printer") << 0 << "Shift Report sent to printer";
        QTest::newRow("no default printer") << 1 << "No printer found";
        QTest::newRow("refused connection") << 2 << "Printing failed: Bad state: Could not reach printer 127.0.0.1:%1";
    }
    void printing() {
        QFETCH(int, printer);
        QFETCH(QString, toast);
        FakePlatform fake(till_->dir.path());
        // The transport is the real desktop one on an otherwise fake platform, so the job crosses
        // an actual socket to the loopback device.
        fake.registry.registerPrinterTransport(std::make_unique<platform::desktop::TcpPrinterTransport>(2000ms));
        PrinterHub hub(fake.registry, PrinterTimings{200ms, 200ms});
        CapturingPrinter device;
        // The main box is shared by the rows, so a printer saved by the row before would still be
        // the default in the row that needs none.
        till_->main->remove(QStringLiteral("defaultPrinter"));
        if (printer == 0) {
            PrintDB::saveDefaultPrinter(*till_->main, QStringLiteral("Counter"), QStringLiteral("network"), device.address());
        } else if (printer == 2) {
            QTcpServer gone;
            gone.listen(QHostAddress::LocalHost, 0);
            const quint16 port = gone.serverPort();
            gone.close();
            PrintDB::saveDefaultPrinter(*till_->main, QStringLiteral("Counter"), QStringLiteral("network"),
                                        QStringLiteral("127.0.0.1:%1").arg(port));
            // The port is known only at run time, so the expected text carries a placeholder until
            // here.
            toast = toast.arg(port);
        }
        till_->setStaff(QStringLiteral("owner-1"), "owner", {perm("reports.daily.read")});
        QMainWindow window;
        window.resize(1200, 800);
        auto* screen = new SalesReports(ReportsSection::printable, deps(fake, hub));
        window.setCentralWidget(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        screen->openReport(QStringLiteral("shift-report"));
        QTRY_VERIFY(screen->openPreview());
        screen->printFromPreview();
        // The limit of 5000 ms lies well above the transport's 2000 ms timeout, so a connection
        // that fails slowly still gets its toast in time.
        QTRY_COMPARE_WITH_TIMEOUT(ToastHost::of(&window)->currentMessage(), toast, 5000);
        QTRY_VERIFY(!screen->isPrinting());
        if (printer == 0) {
            // Success closes the preview by itself. In the failure branch it stays open and idle,
            // so the user can try again, and the test has to close it to clear the busy key.
            QTRY_VERIFY(!screen->openPreview());
            // Waiting for the job to be closed by the sender ensures that the device holds the
            // complete text before it is searched.
            QTRY_COMPARE(device.closedJobs(), 1);
            // Upper-casing the received bytes keeps the check independent of how the title is
            // capitalised on paper.
            QVERIFY(device.received.first().toUpper().contains("SHIFT REPORT") && device.received.first().contains("Net Sales"));
        } else {
            QVERIFY(screen->openPreview());
            QVERIFY(!screen->openPreview()->isPrinting());
            QCOMPARE(device.received.size(), 0);
            screen->openPreview()->reject();
        }
        QTRY_VERIFY(screen->busyReportKey().isEmpty());
    }
};

// Supplies main with an application object for the widgets. The moc output has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(SalesReportsTest)
#include "sales_reports_test.moc"
