// The Reports tab on the real local server with a month of sales, for review under Xvfb
// (scripts/screenshot.sh reports-day|reports-month|reports-sales|reports-profit|reports-stock).
// The shop is seeded through the server's API; only the orders' times are moved back over the
// past month and the stock on hand set beside it, as no route writes an order in the past.
#include <QApplication>
#include <QDateTime>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/reports/dashboard_tab_frame.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/reports_index.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "support/report_shop.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

namespace {

// Takes a local time and gives UTC text with a trailing Z: 09:30 in a UTC+4 zone becomes
// 05:30:00Z. Used for the SQL below and for the expense dates.
std::string utcText(const QDateTime& local) { return local.toUTC().toString(Qt::ISODate).toStdString(); }

// Eight products in three categories, a month of orders and this month's expenses.
bool seedMonth(test::RealPosServer& real) {
    // Orders go in through the seeder first, and their time changes are gathered as SQL and run in
    // one go at the end. A failed sign-in, shift or order stops at once; the rest is checked
    // through seed.ok() on the last line.
    test::ReportShopSeeder seed(real);
    if (!seed.signIn()) return false;
    const std::string drinks = seed.category("Drinks"), bakery = seed.category("Bakery"), dairy = seed.category("Dairy");
    struct Spec {
        const char* name;
        std::string category;
        int price, cost, stock, alert;
        const char* barcode;
    };
    // The values are chosen to fill the reports' special cases: the muffin ends with no stock, the
    // sourdough with 8 against an alert of 10, and the yogurt costs 1300 but sells for 1100, a
    // loss.
    const Spec specs[] = {{"Cappuccino", drinks, 1500, 500, 400, 20, "DR-001"}, {"Mint Tea", drinks, 900, 200, 300, 20, "DR-002"},
                          {"Orange Juice", drinks, 1200, 700, 30, 25, "DR-003"}, {"Croissant", bakery, 800, 350, 60, 30, "BK-001"},
                          {"Sourdough Loaf", bakery, 2200, 900, 8, 10, "BK-002"}, {"Blueberry Muffin", bakery, 950, 400, 0, 12, "BK-003"},
                          {"Whole Milk 1L", dairy, 650, 600, 45, 15, "DY-001"},  {"Greek Yogurt", dairy, 1100, 1300, 14, 10, "DY-002"}};
    // Runs parallel to specs, so one index serves both. The second string of a pair is the variant
    // id that the stock update matches on.
    std::vector<std::pair<std::string, std::string>> products;
    // Plenty on hand while the month is sold; the stock of the specs is set once it is.
    for (const Spec& s : specs) products.push_back(seed.product(s.name, s.category, s.price, s.cost, 5000, s.alert, s.barcode));
    if (seed.openShift().empty()) return false;
    const QDateTime now = QDateTime::currentDateTime();
    std::string sql;
    int n = 0;
    for (int day = 29; day >= 0; --day) {
        // Earlier days get 4 to 9 orders, for example 9 on day 29 and 5 on day 1. Today has a
        // fixed 14, so the day view is filled whatever the date.
        const int orders = day == 0 ? 14 : 4 + (day * 7) % 6;
        for (int k = 0; k < orders; ++k, ++n) {
            // The two indexes never meet, because n and 3n + 1 differ by the odd number 2n + 1,
            // which 8 cannot divide. For n = 2 they are 2 and 7: orange juice and yogurt.
            const int a = n % 8, b = (n * 3 + 1) % 8;
            std::vector<test::ReportShopSeeder::Line> lines{{products[a], 1 + n % 3, specs[a].price}};
            if (n % 2 == 0) lines.push_back({products[b], 1, specs[b].price});
            const std::string id = seed.order(lines, n % 3 == 0 ? "card" : "cash");
            if (id.empty()) return false;
            // Today's orders spread over the hours gone by; earlier days over the opening hours.
            QDateTime when = now.addDays(-day);
            // Today stops at the hour before the current one, with 0 as the lowest value just
            // after midnight.
            const int lastHour = day == 0 ? std::max(0, now.time().hour() - 1) : 20;
            // At 15:20 lastHour is 14, so today's 14 orders run from hour 0 (k = 0) to hour 14 (k
            // = 13). Earlier days fall between 8 and 20. The max keeps the divisor above zero
            // should a day have a single order.
            const int hour = day == 0 ? (lastHour * k) / std::max(1, orders - 1) : 8 + (k * 5 + day) % 13;
            when.setTime(QTime(std::min(hour, lastHour), (k * 17) % 60));
            const std::string at = utcText(when);
            // The payment moves together with its order, so that figures by order and figures by
            // payment fall on the same day.
            sql += "UPDATE orders SET created_at = '" + at + "' WHERE id = '" + id + "';"
                   "UPDATE payments SET paid_at = '" + at + "', created_at = '" + at + "' WHERE order_id = '" + id + "';";
        }
    }
    for (size_t i = 0; i < products.size(); ++i)
        sql += "UPDATE inventories SET stock = " + std::to_string(specs[i].stock) + " WHERE variant_id = '" + products[i].second + "';";
    const QDate first(now.date().year(), now.date().month(), 1);
    seed.expense("rent", 150000, utcText(QDateTime(first, QTime(10, 0))));
    seed.expense("salary", 90000, utcText(QDateTime(first.addDays(1), QTime(10, 0))));
    seed.expense("office_supplies", 4500, utcText(QDateTime(now.date(), QTime(9, 0))));
    // The && keeps the collected SQL from running unless the seeding went through.
    return seed.ok() && real.exec(sql);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: reports_review <view> <output.png>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::RealPosServer real;
    std::string why;
    // seedMonth runs only if the shop has started, since || stops at the first failure.
    if (!test::startReportShop(real, &why) || !seedMonth(real)) {
        std::fprintf(stderr, "reports_review: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    // Declared before the boxes, so it is destroyed after them and the directory is removed only
    // once they are gone.
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    configs->put(QStringLiteral("branch_currency"), QStringLiteral("USD"));
    test::ReviewSession session(*main, real.origin());
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;
    // Waits for the sign-in to finish, so the screen is built with the owner's session already in
    // place.
    test::awaitTask(auth.login(QStringLiteral("owner-1"), QString::fromLatin1(test::kReportPin)));

    ReportsIndex screen({server, auth, *configs});
    screen.setWindowTitle(QStringLiteral("Reports"));
    screen.resize(1400, 900);
    screen.setStyleSheet(QStringLiteral("#reportsIndex { background: white; }"));
    screen.setAttribute(Qt::WA_StyledBackground);
    screen.show();
    // The day and month views both use the overview tab and differ only in the range set below; an
    // unknown name also ends there.
    const QString tab = view == QLatin1String("reports-sales")    ? QStringLiteral("sales")
                        : view == QLatin1String("reports-profit") ? QStringLiteral("profit")
                        : view == QLatin1String("reports-stock")  ? QStringLiteral("stock")
                                                                  : QStringLiteral("overview");
    QTimer::singleShot(300, &app, [&] {
        // The day view keeps the range the screen starts with, and the stock tab is not given one.
        // Every other view is switched to this month after its tab is chosen.
        screen.selectTab(tab);
        if (view != QLatin1String("reports-day") && tab != QLatin1String("stock"))
            screen.dashboardController().selectPreset(ReportRangePreset::thisMonth);
    });
    // Both timers start together, so the chosen tab has about 3.7 seconds to load and draw before
    // the picture.
    QTimer::singleShot(4000, &app, [&] {
        const bool ok = screen.grab().save(output);
        std::printf("reports_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
