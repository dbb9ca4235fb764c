// The Reports tab: the chart and stock helpers, the dashboard controller's ranges and cache, the
// tabs by rights, and against the real local server the tabs' requests, the Overview, Profit &
// Loss and Stock tabs. A scripted loopback server stands in only for payloads the seeded shop
// never produces (seven payment methods, a nameless staff member, a margin of exactly -4%, a
// slow answer).
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/reports/dashboard_overview_tab.h"
#include "screens/reports/profit_loss_tab.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/report_numbers.h"
#include "screens/reports/reports_index.h"
#include "screens/reports/sales_breakdown_tab.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "screens/reports/stock_report_tab.h"
#include "services/pos_reports.h"
#include "support/reply_dropping_proxy.h"
#include "support/report_shop.h"
#include "support/scripted_http_server.h"
#include "support/session_clients.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"

using namespace kelvora::app;
using namespace kelvora::app::reports;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {

const QColor kGrey = kNeutralGrey;

// Takes its value as a by-value parameter, so the coroutine frame owns a copy. A reference to the
// temporary made from `{}` at the call sites could dangle once the task is suspended.
QCoro::Task<SalesDashboard> dashboardNow(SalesDashboard d) { co_return d; }
QCoro::Task<ProfitLoss> profitLossNow(ProfitLoss p) { co_return p; }

// A controller whose loaders answer at once and record the ranges asked for.
struct CountingController {
    // One "start|end" entry for each call of the dashboard loader, in call order, so its length is
    // the number of loads that were really started. The profit and loss loader leaves no entry
    // here.
    QStringList asked;
    std::unique_ptr<SalesDashboardController> controller;
    // The dashboard loader captures `this`, so a rig has to stay where it was built; moving it
    // would leave the loader writing to the old object. The clock always returns `now`, which
    // makes preset ranges independent of the day the tests run.
    explicit CountingController(QDateTime now) {
        controller = std::make_unique<SalesDashboardController>(
            [this](QDate a, QDate b) {
                asked << a.toString(Qt::ISODate) + QLatin1Char('|') + b.toString(Qt::ISODate);
                return dashboardNow({});
            },
            [](QDate, QDate) { return profitLossNow({}); }, [now] { return now; });
    }
};

UserPermission perm(const char* key, const char* effect = "allow") { return {QString::fromLatin1(key), QString::fromLatin1(effect)}; }

// The id is the same for each member built here, so only the role and the permission list make a
// difference to the tabs.
AppUser member(const char* role, QList<UserPermission> permissions) {
    AppUser u;
    u.id = QStringLiteral("s-1");
    u.role = QString::fromLatin1(role);
    u.permissions = std::move(permissions);
    return u;
}

QStringList titles(const QList<ReportsIndex::Tab>& tabs) {
    QStringList out;
    for (const auto& t : tabs) out << t.title;
    return out;
}

// The app's side of the shop: boxes and the owner's session, the client through a counting proxy.
struct Till {
    // Declared first so that it is destroyed last: the boxes opened in this directory are gone
    // before the directory itself is removed.
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;

    // The two origins are separate because sign-in and report traffic take different routes:
    // `initTestCase` passes the real server's own origin for authentication and the proxy's origin
    // for the client whose requests are counted.
    Till(const QString& authOrigin, const QString& origin) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        test::wireSessionClients(*main, authOrigin, ServerClientSettings{origin}, tokens, auth, server);
    }
    // Rewrites the role and permissions of the stored session without a new login. It dereferences
    // the current session, so a login must have succeeded first. An open `ReportsIndex` picks the
    // change up by itself, which the end of `tabsOnRealServer` relies on. The change outlives the
    // calling test, because the session is shared.
    void setRights(const char* role, QList<UserPermission> permissions) {
        AppUser u = auth->currentSession()->staff;
        u.role = QString::fromLatin1(role);
        u.permissions = std::move(permissions);
        auth->persistSession(auth->currentSession()->copyWith(u));
    }
};

// Noon is far from both ends of the local day, so the seeded expense lands in the "today" range
// whatever the time zone. At UTC+4, for example, the result is 08:00 UTC on the same date.
QString localNoonUtc() {
    return QDateTime(QDate::currentDate(), QTime(12, 0)).toUTC().toString(Qt::ISODate);
}

// Gives null when the shown content is of another type, so callers check the pointer before using
// it.
template <typename Tab>
Tab* currentTab(ReportsIndex& index) {
    return qobject_cast<Tab*>(index.currentContent());
}

// Each argument is the inside of a JSON array: comma-separated objects without brackets, or an
// empty string for an empty array. The three values go in through one `arg` call, which replaces
// all markers in a single pass, so a percent sign inside a payload is not taken for a marker.
std::string dashboardJson(const QString& payments, const QString& products, const QString& staff) {
    return QStringLiteral(R"({"success":true,"data":{"hourly":true,"current":{"orders":3,"netSales":900},
        "previous":{"orders":3,"netSales":900},"series":[],"byPayment":[%1],"topProducts":[%2],"topCategories":[],"byStaff":[%3]}})")
        .arg(payments, products, staff)
        .toStdString();
}

}  // namespace

// The slots run in the order they are declared and share one server, one proxy and one session.
// The proxy's counts keep growing from slot to slot, so tests that expect an exact total, such as
// the single profit and loss request, depend on no earlier slot having made one. The stock test
// adds products to the shop, so it must come after the tests that expect only Tea.
class ReportsScreenTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Member order matters at teardown: the till goes first, then the proxy it talks to, then the
    // real server behind the proxy.
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    std::unique_ptr<Till> till_;
    std::pair<std::string, std::string> tea_;
    std::string drinks_;

    // Counts requests since the proxy was created, not since the current test began. A longer
    // prefix narrows the count to particular query parameters.
    int requests(const std::string& prefix) { return proxy_->count(prefix); }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(kelvora::app::test::startReportShop(real_, &why), why.c_str());
        kelvora::app::test::ReportShopSeeder seed(real_);
        QVERIFY(seed.signIn());
        drinks_ = seed.category("Drinks");
        // Amounts are in minor units: the price of 300 is 3.00 and the cost of 100 is 1.00. The
        // cost is known before the sales below, which is why the profit and loss test expects no
        // notice about missing cost prices.
        tea_ = seed.product("Tea", drinks_, 300, 100, 500, 5, "TEA-1");
        QVERIFY(!seed.openShift().empty());
        // The three orders sell 2 + 1 + 3 = 6 units: 18.00 in sales and 6.00 in cost, 15.00 of it
        // paid in cash and 3.00 by card. Later tests check these totals, so a change here has to
        // be carried through to them.
        seed.order({{tea_, 2, 300}}, "cash");
        seed.order({{tea_, 1, 300}}, "card");
        seed.order({{tea_, 3, 300}}, "cash");
        seed.expense("office_supplies", 5000, localNoonUtc().toStdString());
        // Checked once after all the orders and the expense, whose calls are not checked one by
        // one.
        QVERIFY(seed.ok());
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        till_ = std::make_unique<Till>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        // The session created here is the one the real-server tests use and the one `setRights`
        // rewrites.
        awaitTask(till_->auth->login(QStringLiteral("owner-1"), QString::fromLatin1(kelvora::app::test::kReportPin)));
    }

    void chartHelpers() {
        // Expected results are 2, 2.5, 5 or 10 times a power of ten, at or above the input: 21
        // goes to 25, while 1100 goes to 2000. Zero and negative input give 1, so a chart axis
        // never has an empty height.
        const std::pair<double, double> nice[] = {{7, 10}, {12, 20}, {21, 25}, {30, 50}, {60, 100}, {1100, 2000}, {2400, 2500},
                                                  {0.3, 0.5}, {0, 1}, {-5, 1}};
        for (const auto& [x, expected] : nice) QCOMPARE(niceMax(x), expected);
        struct Compact {
            qint64 minor, multiplier;
            const char* text;
        };
        // The amount is divided by the multiplier and kept to three significant digits. Ties go to
        // the even digit: 1225 gives 1.22K but 1235 gives 1.24K. Rounding can also move a value
        // into the next unit: 99960 / 100 = 999.6 rounds to 1000 and must read "1K".
        const Compact compact[] = {{95000, 100, "950"},      {123400, 100, "1.23K"}, {1500000, 100, "15K"},
                                   {250000000, 100, "2.5M"}, {12345, 1000, "12.3"},  {122500, 100, "1.22K"},
                                   {123500, 100, "1.24K"},   {0, 100, "0"},          {-123400, 100, "-1.23K"},
                                   {99960, 100, "1K"},       {5, 100, "0.05"},       {300000000000000, 100, "3T"}};
        for (const Compact& c : compact) QCOMPARE(compactAmount(c.minor, c.multiplier), QString::fromLatin1(c.text));
        // The step is the gap between labelled points: 24 hours at step 3 give 8 labels, and 31
        // days at step 5 give 7. The pair 14 and 15 pins the border where daily charts stop
        // labelling each day.
        QCOMPARE(bottomLabelStep(true, 24), 3);
        QCOMPARE(bottomLabelStep(false, 31), 5);
        QCOMPARE(bottomLabelStep(false, 14), 1);
        QCOMPARE(bottomLabelStep(false, 15), 3);
        QCOMPARE(rangeText(QDate(2026, 12, 14), QDate(2026, 12, 14)), QStringLiteral("Monday, 14 December 2026"));
        QCOMPARE(rangeText(QDate(2026, 12, 1), QDate(2026, 12, 14)), QStringLiteral("1 Dec 2026 \u2013 14 Dec 2026"));
        // The curve passes through every point and never leaves the span of its neighbours.
        const QList<QPointF> points{{0, 0}, {1, 10}, {2, 10}, {3, 0}, {4, 8}};
        const QList<QPointF> curve = monotoneCurve(points, 8);
        // Four segments of 8 steps each plus the starting point make 33, so input point i sits at
        // index i * 8.
        QCOMPARE(curve.size(), 33);
        for (int i = 0; i < points.size(); ++i) QCOMPARE(curve[i * 8], points[i]);
        // The two equal points at 10 are where an ordinary smooth curve would bulge above the
        // data. The small tolerance only absorbs floating-point error.
        for (const QPointF& p : curve) QVERIFY2(p.y() >= -1e-9 && p.y() <= 10 + 1e-9, qPrintable(QString::number(p.y())));
        QCOMPARE(expenseCategoryLabel(QStringLiteral("office_supplies")), QStringLiteral("Office Supplies"));
        // Surrounding spaces and letter case do not matter in the lookup, and this key has a label
        // that differs from its own text. The next case shows an unlisted key being split at
        // dashes and spaces, with runs of them collapsed, and each word capitalised.
        QCOMPARE(expenseCategoryLabel(QStringLiteral(" Inventory ")), QStringLiteral("Raw Materials"));
        QCOMPARE(expenseCategoryLabel(QStringLiteral("rent--DUE  now")), QStringLiteral("Rent Due Now"));
    }

    void chartSummaryAndLabels() {
        SalesDashboard day;
        day.hourly = true;
        for (int h = 0; h < 24; ++h)
            day.series << DashboardPoint{QDateTime(QDate(2026, 12, 14), QTime(h, 0)), h == 14 || h == 18 ? 5000 : h == 9 ? 1250 : 0, 1};
        QCOMPARE(chartSummary(day, 100), QStringLiteral("Total 112.50 \u00B7 Busiest 2 PM"));
        SalesChart hourly(day, 100, QStringLiteral("AED"));
        QCOMPARE(hourly.bottomLabels().first(), QStringLiteral("12 AM"));
        QCOMPARE(hourly.bottomLabels().size(), 8);
        QCOMPARE(hourly.maxY(), 10000.0);  // niceMax(5500)
        // Five labels at quarters of the axis maximum: 10000 minor units are 100 in the currency,
        // so each quarter adds 25.
        QCOMPARE(hourly.leftLabels(), (QStringList{"0", "25", "50", "75", "100"}));
        QCOMPARE(hourly.tooltipFor(14), QStringLiteral("2 PM\n50.00 AED \u00B7 1 orders"));

        SalesDashboard month;
        // Amounts rise from 100 to 130, which makes the last day the only busiest one. `hourly` is
        // left at its default, so labels are dates rather than hours.
        for (int d = 0; d < 31; ++d) month.series << DashboardPoint{QDateTime(QDate(2026, 12, 1 + d), QTime(0, 0)), 100 + d, 1};
        // Only the part after the separator is compared, so the total does not matter here.
        QCOMPARE(chartSummary(month, 100)->section(QStringLiteral(" \u00B7 "), 1), QStringLiteral("Busiest Thu 31 Dec"));
        SalesChart daily(month, 100, QStringLiteral("AED"));
        QCOMPARE(daily.bottomLabels(), (QStringList{"1 Dec", "6 Dec", "11 Dec", "16 Dec", "21 Dec", "26 Dec", "31 Dec"}));

        SalesDashboard quiet;
        quiet.series << DashboardPoint{QDateTime(QDate(2026, 12, 1), QTime(0, 0)), 0, 0};
        // A series of zero sales and an empty series are treated alike: there is no summary at
        // all, rather than a total of zero with a meaningless busiest time.
        QVERIFY(!chartSummary(quiet, 100));
        QVERIFY(!chartSummary(SalesDashboard{}, 100));
    }

    void kpiChangeLines() {
        struct Case {
            qint64 current, previous;
            bool riseIsGood, neutral;
            const char* text;
            QColor colour;
        };
        // The percentage is the difference over the absolute previous value: from -50 to 50 it is
        // 100 / 50 = 200% upwards, where dividing by -50 would turn the direction round. The
        // colour depends on whether a rise is good, so the same fall is red for sales and green
        // for refunds. No change, or a neutral figure, stays grey.
        const Case cases[] = {
            {150, 200, true, false, "\u25BC 25% vs previous", kLossRed},      // net sales fell
            {150, 200, false, false, "\u25BC 25% vs previous", kProfitGreen}, // refunds fell
            {200, 200, true, false, "\u25B2 0% vs previous", kGrey},
            {300, 200, true, true, "\u25B2 50% vs previous", kGrey},          // tax
            {50, -50, true, false, "\u25B2 200% vs previous", kProfitGreen},
            {250, 200, false, false, "\u25B2 25% vs previous", kLossRed},     // discounts grew
        };
        for (const Case& c : cases) {
            const auto change = kpiChange(c.current, c.previous, c.riseIsGood, c.neutral);
            QVERIFY(change);
            QCOMPARE(change->text, QString::fromUtf8(c.text));
            QCOMPARE(change->colour, c.colour);
        }
        // With a previous value of zero there is nothing to divide by, so no line is produced.
        QVERIFY(!kpiChange(150, 0, true, false));
    }

    void controllerRanges() {
        struct Case {
            QDateTime now;
            ReportRangePreset preset;
            QDate start, end;
        };
        // The dates are chosen for calendar edges. 14 December 2026 is a Monday, so the week
        // begins and ends that day. Last month is asked for in January, across the year, and on 31
        // March, a day February lacks. The two half-past-midnight cases follow the days on which
        // clocks go forward in the US and in Europe: there, subtracting 24 hours instead of one
        // calendar day would land two dates back.
        const Case cases[] = {
            {QDateTime(QDate(2026, 12, 14), QTime(9, 0)), ReportRangePreset::thisWeek, QDate(2026, 12, 14), QDate(2026, 12, 14)},
            {QDateTime(QDate(2026, 12, 17), QTime(9, 0)), ReportRangePreset::thisWeek, QDate(2026, 12, 14), QDate(2026, 12, 17)},
            {QDateTime(QDate(2027, 1, 20), QTime(9, 0)), ReportRangePreset::lastMonth, QDate(2026, 12, 1), QDate(2026, 12, 31)},
            {QDateTime(QDate(2026, 3, 31), QTime(9, 0)), ReportRangePreset::lastMonth, QDate(2026, 2, 1), QDate(2026, 2, 28)},
            {QDateTime(QDate(2026, 3, 9), QTime(0, 30)), ReportRangePreset::yesterday, QDate(2026, 3, 8), QDate(2026, 3, 8)},
            {QDateTime(QDate(2026, 3, 30), QTime(0, 30)), ReportRangePreset::yesterday, QDate(2026, 3, 29), QDate(2026, 3, 29)},
            {QDateTime(QDate(2026, 3, 9), QTime(0, 30)), ReportRangePreset::thisMonth, QDate(2026, 3, 1), QDate(2026, 3, 9)},
        };
        for (const Case& c : cases) {
            CountingController rig(c.now);
            rig.controller->selectPreset(c.preset);
            QCOMPARE(rig.controller->range().start, c.start);
            QCOMPARE(rig.controller->range().end, c.end);
        }
        // Custom ranges are cut to days and kept; choosing custom as a preset changes nothing.
        CountingController rig(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
        // The dates are given in reverse and must come out with the earlier one as the start.
        rig.controller->selectCustom({QDate(2026, 12, 10), QDate(2026, 12, 2)});
        QCOMPARE(rig.controller->range(), (DateRange{QDate(2026, 12, 2), QDate(2026, 12, 10)}));
        rig.controller->selectPreset(ReportRangePreset::custom);
        QCOMPARE(rig.controller->preset(), ReportRangePreset::custom);
        // The key is built from the dates alone, so a custom range and a preset covering the same
        // days would have the same key.
        QCOMPARE(rig.controller->cacheKey(), QStringLiteral("2026-12-02|2026-12-10"));
    }

    void controllerCache() {
        CountingController rig(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
        SalesDashboardController& c = *rig.controller;
        // `dashboard()` hands out a shared load, and comparing two results tests whether they are
        // the same load, not whether their figures are equal.
        const auto first = c.dashboard();
        QCOMPARE(c.dashboard(), first);  // one load per range
        c.selectPreset(ReportRangePreset::yesterday);
        c.dashboard();
        QCOMPARE(rig.asked, (QStringList{"2026-12-14|2026-12-14", "2026-12-13|2026-12-13"}));
        // Drops the load of the selected range, here yesterday, and leaves the one for today
        // alone. That is why the third request is for yesterday again and why going back to today
        // returns `first`.
        c.refresh();
        c.dashboard();
        QCOMPARE(rig.asked.size(), 3);
        QCOMPARE(rig.asked.last(), QStringLiteral("2026-12-13|2026-12-13"));
        c.selectPreset(ReportRangePreset::today);
        QCOMPARE(c.dashboard(), first);  // loaded before: no request
        QCOMPARE(rig.asked.size(), 3);
        QTRY_COMPARE(first->state, ReportLoad<SalesDashboard>::State::finished);

        // A failure stays cached until Refresh, without "Exception: ".
        int calls = 0;
        SalesDashboardController failing(
            [&calls](QDate, QDate) -> QCoro::Task<SalesDashboard> {
                ++calls;
                throw PosReportsException(QStringLiteral("Exception: Forbidden"));
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would leave the call directly instead of being stored in the task and raised
                // when the task is awaited.
                co_return SalesDashboard{};
            },
            [](QDate, QDate) { return profitLossNow({}); });
        const auto failed = failing.dashboard();
        QTRY_COMPARE(failed->state, ReportLoad<SalesDashboard>::State::failed);
        QCOMPARE(failed->error, QStringLiteral("Forbidden"));
        // Asking again returns the failed load itself, so a broken server is not asked again by
        // repeated reads.
        QCOMPARE(failing.dashboard(), failed);
        failing.refresh();
        QVERIFY(failing.dashboard() != failed);
        // One call for the first load and one after Refresh; the repeated read in between added
        // none.
        QCOMPARE(calls, 2);
    }

    void tabsByRights() {
        const QList<UserPermission> every{};  // an empty list allows everything
        struct Case {
            std::optional<AppUser> staff;
            QStringList titles;
        };
        // The second and third members differ from the fourth only in rights or role: the same two
        // permissions give a manager the Printable tab and a cashier nothing. A denied dashboard
        // right does not hide the Overview as long as another report right, here the monthly one,
        // is allowed.
        const QList<Case> cases{
            {std::nullopt, {}},
            {member("cashier", {perm("expenses.read")}), {"Printable"}},
            {member("manager", {perm("products.read"), perm("reports.audit.read")}), {"Printable"}},
            {member("cashier", {perm("products.read"), perm("reports.audit.read")}), {}},
            {member("cashier", {perm("reports.daily.read")}), {"Overview", "Printable"}},
            {member("cashier", {perm("reports.dashboard.read", "deny"), perm("reports.monthly.read")}), {"Overview", "Printable"}},
            {member("cashier", {perm("purchases.read")}), {"Stock"}},
            {member("owner", every), {"Overview", "Sales", "Profit & Loss", "Stock", "Printable"}},
        };
        for (const Case& c : cases) QCOMPARE(titles(ReportsIndex::tabsFor(c.staff)), c.titles);
        // The Overview title can stand for two kinds of content: a member with only the daily
        // right gets "local", the owner gets "dashboard". The title alone therefore doesn't say
        // whether the server's dashboard is shown.
        QCOMPARE(ReportsIndex::tabsFor(member("cashier", {perm("reports.daily.read")}))[0].content, QStringLiteral("local"));
        QCOMPARE(ReportsIndex::tabsFor(member("owner", every))[0].content, QStringLiteral("dashboard"));

        // Nobody signed in: no tab row, the locked section.
        QTemporaryDir dir;
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        HiveTokenStore tokens(main.get());
        AuthRepository nobody(tokens, *main, AuthSettings{});
        POSServerService server(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        ReportsIndex index({server, nobody, *configs});
        index.show();
        QVERIFY(!index.tabRowVisible());
        QVERIFY(index.tabTitles().isEmpty());
        QCOMPARE(index.currentContent()->objectName(), QStringLiteral("reportSectionPlaceholder"));
    }

    // Every right: five tabs; only chosen tabs load, revisited tabs keep their content, and the
    // Overview shows today's sales from the real server.
    void tabsOnRealServer() {
        till_->setRights("owner", {});
        ReportsIndex index({*till_->server, *till_->auth, *till_->configs});
        index.resize(1280, 860);
        index.show();
        QCOMPARE(index.tabTitles(), (QStringList{"Overview", "Sales", "Profit & Loss", "Stock", "Printable"}));
        auto* overview = currentTab<DashboardOverviewTab>(index);
        QVERIFY(overview);
        QTRY_VERIFY_WITH_TIMEOUT(!overview->isLoading(), 10000);
        QVERIFY(!overview->hasFailed());
        // The order of the checks matters: the Overview has finished by now, so a request from a
        // tab not yet opened would already show in the counts below.
        QCOMPARE(requests("GET /v1/reports/dashboard?from="), 1);
        QCOMPARE(requests("GET /v1/reports/profit-loss"), 0);
        QCOMPARE(requests("GET /v1/reports/stock"), 0);

        const QList<KpiCardView> cards = overview->cards();
        // The figures come from the seeded shop: 1800 minor units from three orders.
        QCOMPARE(cards.size(), 6);
        QCOMPARE(cards[0].label, QStringLiteral("Net sales"));
        QCOMPARE(cards[0].value, QStringLiteral("18.00"));
        QCOMPARE(cards[1].value, QStringLiteral("3"));
        QVERIFY(cards[0].change.isEmpty());  // nothing sold the day before
        QCOMPARE(overview->chartPanel()->title(), QStringLiteral("Sales by hour"));
        QVERIFY(overview->chartPanel()->subtitle().startsWith(QStringLiteral("Total 18.00 \u00B7 Busiest ")));
        QVERIFY(overview->chart());
        QCOMPARE(overview->rangeBar()->rangeLabelText(), rangeText(QDate::currentDate(), QDate::currentDate()));

        index.selectTab(QStringLiteral("sales"));
        auto* sales = currentTab<SalesBreakdownTab>(index);
        QVERIFY(sales);
        // Checked without waiting. Both tabs share one controller and its cache, so the answer for
        // today is already there when the Sales tab is created.
        QVERIFY(!sales->isLoading());  // the Overview's load
        QCOMPARE(requests("GET /v1/reports/dashboard?from="), 1);
        QCOMPARE(sales->paymentLegend().size(), 2);
        // The three orders were all taken by one staff member, and parts that are zero, such as
        // discounts and refunds, are left out of the line.
        QCOMPARE(sales->staffDetails(), QStringList{QStringLiteral("3 orders")});

        // Yesterday from the Sales tab: the Overview follows when shown again, with no sales.
        sales->rangeBar()->chips()[1]->click();
        QTRY_VERIFY_WITH_TIMEOUT(!sales->isLoading(), 10000);
        // One text for each of the four panels: payments, products, categories and staff.
        QCOMPARE(sales->emptyTexts(), QStringList(4, QStringLiteral("No sales in this period")));
        index.selectTab(QStringLiteral("overview"));
        // The same widget comes back, not a new one. Its texts can be read without waiting,
        // because the Sales tab has already loaded yesterday into the shared cache.
        QCOMPARE(currentTab<DashboardOverviewTab>(index), overview);
        QCOMPARE(overview->emptyChartText(), QStringLiteral("No sales in this period"));
        QCOMPARE(overview->chartPanel()->subtitle(), QString());
        QCOMPARE(requests("GET /v1/reports/dashboard?from="), 2);
        QCOMPARE(requests("GET /v1/reports/profit-loss"), 0);  // the hidden tab never asked

        // Refresh asks again for the shown range only; today comes back from the cache.
        overview->rangeBar()->refreshButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!overview->isLoading(), 10000);
        QCOMPARE(requests("GET /v1/reports/dashboard?from="), 3);
        overview->rangeBar()->chips()[0]->click();
        // Checked straight after the click, since a cached range must not pass through a loading
        // state.
        QVERIFY(!overview->isLoading());
        QCOMPARE(requests("GET /v1/reports/dashboard?from="), 3);

        index.selectTab(QStringLiteral("stock"));
        auto* stock = currentTab<StockReportTab>(index);
        QVERIFY(stock);
        QTRY_VERIFY_WITH_TIMEOUT(!stock->isLoading(), 10000);
        QCOMPARE(requests("GET /v1/reports/stock"), 1);
        index.selectTab(QStringLiteral("overview"));
        index.selectTab(QStringLiteral("stock"));
        QCOMPARE(index.currentContent(), stock);
        QCOMPARE(requests("GET /v1/reports/stock"), 1);

        // A member without the Sales tab: the selection falls back to the first tab.
        index.selectTab(QStringLiteral("sales"));
        till_->setRights("cashier", {perm("reports.daily.read")});
        QCOMPARE(index.tabTitles(), (QStringList{"Overview", "Printable"}));
        // The daily right brings the local Overview, which is shown as a placeholder and not as a
        // dashboard tab.
        QCOMPARE(index.currentContent()->objectName(), QStringLiteral("reportSectionPlaceholder"));
        // Restores full rights for the tests that follow, which open the Profit & Loss tab with
        // the same session.
        till_->setRights("owner", {});
    }

    void profitLossOnRealServer() {
        ReportsIndex index({*till_->server, *till_->auth, *till_->configs});
        index.resize(1280, 860);
        index.show();
        index.selectTab(QStringLiteral("profit"));
        auto* tab = currentTab<ProfitLossTab>(index);
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isLoading(), 10000);
        QCOMPARE(requests("GET /v1/reports/profit-loss"), 1);
        const QList<StatementRowView> rows = tab->rows();
        QStringList labels;
        for (const auto& r : rows) labels << r.label;
        // The expense category is listed under the operating expenses total, so it takes index 4
        // and the net row moves to index 5. The net row's label depends on the sign of the result.
        QCOMPARE(labels, (QStringList{"Revenue", "Cost of goods sold", "Gross profit", "Operating expenses", "Office Supplies",
                                      "Net loss"}));
        QCOMPARE(rows[0].amount, QStringLiteral("18.00"));
        QCOMPARE(rows[1].amount, QStringLiteral("-6.00"));
        // Gross profit is 18.00 - 6.00 = 12.00, and 12 / 18 is 66.7%. Taking off the 50.00 expense
        // leaves -38.00.
        QCOMPARE(rows[2].note, QStringLiteral("66.7% margin"));
        QCOMPARE(rows[4].amount, QStringLiteral("-50.00"));
        QCOMPARE(rows[5].amount, QStringLiteral("-38.00"));
        QCOMPARE(rows[5].colour, kLossRed);
        QVERIFY(tab->costNotice().isEmpty());
    }

    void profitLossStatements() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest&) {
            // The net profit of 0 does not follow from a gross profit of -400 with no expenses. It
            // is sent this way so that the test sees the tab show the server's figure and not one
            // of its own.
            return ScriptedAnswer{200, R"({"success":true,"data":{"revenue":10000,"costOfGoods":10400,"grossProfit":-400,
                "grossMargin":-4,"expenses":0,"netProfit":0,"estimatedCostLines":3,"missingCostLines":0}})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosReports reports(server);
        auto controller = SalesDashboardController::withClient(reports);
        ProfitLossTab tab(*controller, nullptr);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isLoading(), 10000);
        const QList<StatementRowView> rows = tab.rows();
        QCOMPARE(rows.size(), 5);  // no expense categories
        QCOMPARE(rows[2].amount, QStringLiteral("-4.00"));
        // A whole-number margin still gets one decimal, and its minus sign is kept.
        QCOMPARE(rows[2].note, QStringLiteral("-4.0% margin"));
        // Zero counts as a profit: both the label and the green colour stay on the positive side.
        QCOMPARE(rows[4].label, QStringLiteral("Net profit"));
        QCOMPARE(rows[4].amount, QStringLiteral("0.00"));
        QCOMPARE(rows[4].colour, kProfitGreen);
        QCOMPARE(tab.costNotice(), QStringLiteral("3 sale lines use today's cost price because none was saved when they were sold."));
    }

    void salesBreakdown() {
        ScriptedHttpServer fake;
        std::string body = dashboardJson(R"({"label":"Cash","amount":300},{"label":"Card","amount":300},
            {"label":"Wallet","amount":300},{"label":"Voucher","amount":0})",
                                         R"({"label":"Tea","amount":900,"quantity":12})",
                                         R"({"name":"","orders":12},{"name":"omar","orders":2,"discounts":150,"refunds":1000})");
        // Captures `body` by reference, so assigning a new string later changes the next answer
        // without another script.
        fake.script([&body](const ScriptedRequest&) { return ScriptedAnswer{200, body}; });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosReports reports(server);
        auto controller = SalesDashboardController::withClient(reports);
        SalesBreakdownTab tab(*controller, nullptr);
        tab.resize(1200, 900);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isLoading(), 10000);
        QStringList shares;
        for (const auto& row : tab.paymentLegend()) shares << row.share;
        // Each share is 300 / 900, rounded on its own to 33%. The shares are not adjusted to add
        // up to 100.
        QCOMPARE(shares, (QStringList{"33%", "33%", "33%"}));  // the empty method is left out
        QVERIFY(tab.topProducts());
        QVERIFY(tab.topProducts()->barWidth() <= 48);
        QCOMPARE(tab.topProducts()->barColour(0), theme::kBrand);
        // A nameless staff member gets a question mark, others the capitalised first letter of
        // their name.
        QCOMPARE(tab.staffBadges(), (QStringList{"?", "O"}));
        QCOMPARE(tab.staffDetails(), (QStringList{"12 orders", "2 orders \u00B7 1.50 off \u00B7 10.00 refunded"}));

        QString seven;
        // Builds M1 to M7 with amounts from 100 to 700; the comma goes before each entry except
        // the first.
        for (int i = 1; i <= 7; ++i) seven += QStringLiteral(R"(%1{"label":"M%2","amount":%3})").arg(i > 1 ? "," : "").arg(i).arg(100 * i);
        body = dashboardJson(seven, {}, {});
        // The range has not changed, so without Refresh the cached first answer would be shown
        // again. Waiting for seven legend rows as well as for the end of loading keeps the checks
        // from reading the old legend.
        tab.rangeBar()->refreshButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isLoading() && tab.paymentLegend().size() == 7, 10000);
        // There are six payment colours, handed out by position, so the seventh row starts again
        // with the first.
        QCOMPARE(tab.paymentLegend()[6].colour, tab.paymentLegend()[0].colour);
        QCOMPARE(tab.paymentLegend()[5].colour, paymentColour(5));
        QCOMPARE(tab.emptyTexts(), (QStringList{"No sales in this period", "No sales in this period", "No sales in this period"}));
        // The width is held between 14 and 48: one bar in a wide chart stops at the upper limit, a
        // hundred bars at the lower one.
        QCOMPARE(topProductBarWidth(1048, 1), 48.0);
        QCOMPARE(topProductBarWidth(1048, 100), 14.0);
    }

    void stockCells() {
        StockReport report;
        report.days = 30;
        auto item = [](const char* name, std::optional<double> daysLeft, const char* status, qint64 reorder) {
            StockReportItem i;
            i.name = QString::fromLatin1(name);
            i.daysLeft = daysLeft;
            i.status = QString::fromLatin1(status);
            i.suggestedReorder = reorder;
            i.stock = 3;
            i.dailyAverage = 0.04;
            return i;
        };
        // The days left sit around the limits used by the cells: 0.4 is under one day, 6.6 rounds
        // to 7 but is below a week, 7.0 is exactly a week, and the last item has no estimate.
        report.items = {item("A", 0.4, "out", 2), item("B", 6.6, "low", 0), item("C", 7.0, "ok", 0), item("D", std::nullopt, "ok", 0)};
        report.items[2].dailyAverage = 0;
        report.items[0].onOrder = 4;
        StockReportModel model(nullptr);
        // The list holds indexes into the report's items, so it sets both which items are rows and
        // in what order.
        model.setReport(&report, {0, 1, 2, 3});
        auto cell = [&](int row, int column, int role = Qt::DisplayRole) { return model.data(model.index(row, column), role); };
        QCOMPARE(cell(0, 4).toString(), QStringLiteral("< 1"));
        QCOMPARE(cell(0, 4, Qt::ForegroundRole).value<QColor>(), kAmber);
        // Rows 1 and 2 both read "7", but only row 1 is amber: the colour is decided on the
        // unrounded days, so 6.6 is a warning and 7.0 is not.
        QCOMPARE(cell(1, 4).toString(), QStringLiteral("7"));
        QCOMPARE(cell(1, 4, Qt::ForegroundRole).value<QColor>(), kAmber);
        QCOMPARE(cell(2, 4).toString(), QStringLiteral("7"));
        QVERIFY(!cell(2, 4, Qt::ForegroundRole).isValid());
        QCOMPARE(cell(3, 4).toString(), QStringLiteral("\u2014"));
        // A small average of 0.04 is shown as "0.0", while a true zero gets a dash, which keeps
        // slow sellers apart from items that did not sell.
        QCOMPARE(cell(0, 3).toString(), QStringLiteral("0.0"));
        QCOMPARE(cell(2, 3).toString(), QStringLiteral("\u2014"));
        QCOMPARE(cell(0, 1, Qt::ForegroundRole).value<QColor>(), kLossRed);
        QCOMPARE(cell(1, 1, Qt::ForegroundRole).value<QColor>(), kAmber);
        // A suggested reorder above zero gets a badge, with stock already on order as its second
        // line. A suggestion of zero is a dash.
        QVERIFY(cell(0, 5, StockReportModel::BadgeRole).toBool());
        QCOMPARE(cell(0, 5, StockReportModel::SubTextRole).toString(), QStringLiteral("4 on order"));
        QCOMPARE(cell(1, 5).toString(), QStringLiteral("\u2014"));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Sold (30 d)"));

        StockReportItem milk;
        milk.name = QStringLiteral("Oat");
        milk.variantName = QStringLiteral("MILK 1L");
        StockReportItem vendor;
        vendor.name = QStringLiteral("Soap");
        vendor.lastVendor = QStringLiteral("Milky Way Traders");
        StockReportItem other;
        other.name = QStringLiteral("Bread");
        const QList<StockReportItem> items{milk, vendor, other};
        // The search text is trimmed and letter case is ignored. It matches the variant name of
        // the first item and the last vendor of the second; the result holds positions in the
        // original list.
        QCOMPARE(visibleStockRows(items, StockFilter::all, QStringLiteral(" milk ")), (QList<int>{0, 1}));
        QCOMPARE(visibleStockRows(items, StockFilter::all, QStringLiteral("   ")), (QList<int>{0, 1, 2}));
        QVERIFY(visibleStockRows(items, StockFilter::reorder, {}).isEmpty());
    }

    void stockOnRealServer() {
        PosReports reports(*till_->server);
        // Earlier tests have already asked for stock through the same proxy, so the checks below
        // count from this value.
        const int before = requests("GET /v1/reports/stock");
        StockReportTab tab([&reports](int d, int c) { return reports.getStockReport(d, c); }, till_->configs.get());
        tab.resize(1200, 800);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isLoading(), 10000);
        // Before a filter is chosen, the table lists only items to reorder. Tea, with 500 in
        // stock, is not one, so the table is empty while the first tile still counts one product.
        QCOMPARE(tab.emptyText(), QStringLiteral("Nothing needs reordering right now"));
        QCOMPARE(tab.tileValues().first(), QStringLiteral("1"));
        QCOMPARE(requests("GET /v1/reports/stock"), before + 1);

        kelvora::app::test::ReportShopSeeder seed(real_);
        QVERIFY(seed.signIn());
        seed.product("Milk", drinks_, 400, 250, 2, 5, "MLK-2");
        seed.product("Soap", {}, 500, 600, 0, 3, "SP-3");
        QVERIFY(seed.ok());
        // Filters work on the report already loaded, so the two new products stay unknown to the
        // tab until the sales window changes.
        tab.setFilter(StockFilter::all);  // no request
        QCOMPARE(requests("GET /v1/reports/stock"), before + 1);
        tab.setSalesWindow(90);
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isLoading(), 10000);
        // The space at the end closes the request target, so a longer value such as `cover=140`
        // would not be counted.
        QCOMPARE(requests("GET /v1/reports/stock?days=90&cover=14 "), 1);
        QCOMPARE(proxy_->seen().back().requestLine.rfind("GET /v1/reports/stock?days=90&cover=14 ", 0), 0u);
        QCOMPARE(tab.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Sold (90 d)"));
        // Tea, Milk and Soap: the reload has brought in the products added after the first load.
        QCOMPARE(tab.model()->rowCount(), 3);
        tab.setSalesWindow(90);  // the current value: nothing
        QCOMPARE(requests("GET /v1/reports/stock"), before + 2);
        // Milk has 2 left against a level of 5, so it is low; Soap has 0 and is out. The two
        // states are separate filters, so each leaves its own product in the first row.
        tab.setFilter(StockFilter::low);
        QCOMPARE(tab.model()->data(tab.model()->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Milk"));
        tab.setFilter(StockFilter::out);
        QCOMPARE(tab.model()->data(tab.model()->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Soap"));
        tab.setFilter(StockFilter::all);
        // The search also covers the category name. Tea and Milk are in Drinks, and Soap was
        // created without a category.
        tab.setSearch(QStringLiteral("DRINKS"));
        QCOMPARE(tab.model()->rowCount(), 2);
        tab.setSearch(QStringLiteral("nothing like it"));
        QCOMPARE(tab.emptyText(), QStringLiteral("No products match"));
        // Still two requests in all: the filter changes, the searches and the repeated 90-day
        // choice sent none.
        QCOMPARE(requests("GET /v1/reports/stock"), before + 2);
    }

    void staleStockAnswer() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            ScriptedAnswer a;
            // Only the 30-day request is slowed, so its answer arrives after the 90-day one
            // although it was sent first.
            const bool early = r.target.find("days=30") != std::string::npos;
            a.body = early ? R"({"success":true,"data":{"days":30,"items":[{"name":"Old","suggestedReorder":1}]}})"
                           : R"({"success":true,"data":{"days":90,"items":[{"name":"New","suggestedReorder":1}]}})";
            if (early) a.delay = std::chrono::milliseconds(800);
            return a;
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosReports reports(server);
        StockReportTab tab([&reports](int d, int c) { return reports.getStockReport(d, c); }, nullptr);
        tab.show();
        // The first request must have reached the server before the window changes; otherwise the
        // test would not have two requests under way at once.
        QTRY_COMPARE(static_cast<int>(fake.seen().size()), 1);
        tab.setSalesWindow(90);
        // Both loads have to settle, including the one whose answer is dropped. Checking as soon
        // as the 90-day answer is shown would pass before the late answer had a chance to replace
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(tab.settledLoads(), 2, 10000);
        QCOMPARE(tab.model()->data(tab.model()->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("New"));
        QCOMPARE(tab.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Sold (90 d)"));
        QVERIFY(!tab.isLoading());
    }
};

// The class with `Q_OBJECT` is defined in a source file and not in a header, so its generated moc
// code has to be included below for the test to link.
QTEST_MAIN(ReportsScreenTest)
#include "reports_screen_test.moc"
