// The local sales overview and the printable reports on the real local server, for review under
// Xvfb (scripts/screenshot.sh sales-overview-cashier|printable-grid|report-preview). The shop is
// seeded through the server's API; only the orders' times are moved back over the past weeks,
// as no route writes an order in the past.
#include <QApplication>
#include <QDateTime>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "await_task.h"
#include "components/reports/report_preview_dialog.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/reports/sales_reports.h"
#include "services/printer_service.h"
#include "support/fake_platform.h"
#include "support/report_shop.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

namespace {

// The conversion matters for the text as well: a local time in Qt::ISODate carries no zone, while
// a UTC time ends in Z and cannot be misread.
std::string utcText(const QDateTime& local) { return local.toUTC().toString(Qt::ISODate).toStdString(); }

// Cashiers here also read the order list, the monthly figures and the expenses.
std::string roleDefaults() {
    // Starts from the shared report defaults and overwrites three cashier entries, so the other
    // permissions stay as they are there. Text that is not valid JSON would make parse throw.
    nlohmann::json roles = nlohmann::json::parse(test::reportRoleDefaults());
    roles["cashier"]["reports.monthly.read"] = "allow";
    roles["cashier"]["orders.read"] = "allow";
    roles["cashier"]["expenses.read"] = "allow";
    return roles.dump();
}

// Six weeks of orders by the owner and the cashier Ana, and a few expenses today.
bool seedWeeks(test::RealPosServer& real) {
    test::ReportShopSeeder seed(real);
    if (!seed.signIn()) return false;
    const std::string drinks = seed.category("Drinks");
    // Each result is a pair of product id and variant id, both needed for an order line. The stock
    // is set very high so that weeks of sales do not use it up.
    const auto latte = seed.product("Latte", drinks, 1400, 500, 100000, 10, "DR-1");
    const auto tea = seed.product("Mint Tea", drinks, 900, 200, 100000, 10, "DR-2");
    const std::string shift = seed.openShift();
    if (shift.empty()) return false;
    const QDateTime now = QDateTime::currentDateTime();
    std::string sql;
    int n = 0;
    // Covers 42 days, oldest first and ending with today. n runs on across the days, so staff,
    // product and payment method keep alternating from one day to the next.
    for (int day = 41; day >= 0; --day) {
        const int orders = 3 + (day * 5) % 5;
        for (int k = 0; k < orders; ++k, ++n) {
            // One order in three is the owner's and the rest are the cashier's, so the cashier's
            // view and the owner's view both have sales to show.
            const std::string staff = n % 3 == 0 ? "owner-1" : "cashier-1";
            const auto& product = n % 2 ? latte : tea;
            // These prices repeat the ones the products were created with and must change together
            // with them, as the payment is worked out from them. For n = 5 the cashier sells 3
            // lattes at 1400 and takes 4200 in cash.
            const int quantity = 1 + n % 3, price = n % 2 ? 1400 : 900;
            // json::array is spelled out so that the single item stays inside a list; the inner
            // braces of name and value pairs become an object.
            nlohmann::json items = nlohmann::json::array({{{"productId", product.first}, {"variantId", product.second},
                                                           {"quantity", quantity}, {"addons", nlohmann::json::array()}, {"price", price}}});
            nlohmann::json payments = nlohmann::json::array(
                {{{"amount", quantity * price}, {"paymentMethod", n % 4 ? "cash" : "card"}, {"takenByUserId", staff}, {"shiftId", shift}}});
            // The request is written out in full so that the staff member can change from order to
            // order. A reply without an id gives an empty string, which the next line treats as a
            // failure.
            const std::string id = seed.post("/v1/orders", {{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                                                             {"openedByUserId", staff}, {"shiftId", shift}, {"items", items},
                                                             {"payments", payments}})
                                       .value("id", "");
            if (id.empty()) return false;
            QDateTime when = now.addDays(-day);
            // Earlier days use the hours 9 to 20. Today is capped at the hour before the current
            // one: at 15:20 the order with k = 2 would fall at 15:34 but is put at 14:34.
            const int lastHour = day == 0 ? std::max(0, now.time().hour() - 1) : 20;
            when.setTime(QTime(std::min(9 + (k * 3 + day) % 12, lastHour), (k * 17) % 60));
            const std::string at = utcText(when);
            sql += "UPDATE orders SET created_at = '" + at + "' WHERE id = '" + id + "';"
                   "UPDATE payments SET paid_at = '" + at + "', created_at = '" + at + "' WHERE order_id = '" + id + "';";
        }
    }
    // Dated today, so the current day has expenses beside its sales.
    seed.expense("inventory", 4500, utcText(QDateTime(now.date(), QTime(9, 30))));
    seed.expense("office_supplies", 1200, utcText(QDateTime(now.date(), QTime(11, 0))));
    // The times are moved back only when all the seeding calls succeeded.
    return seed.ok() && real.exec(sql);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: sales_reports_review <view> <output.png>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::RealPosServer real;
    std::string why;
    // Started directly with its own role table and two users, because the views are shown as owner
    // or as cashier. Both users share one PIN, so the single login call below works for either.
    if (!real.start(test::kReportCatalog, roleDefaults(),
                    {{"owner-1", "Omar", "owner", test::kReportPin}, {"cashier-1", "Ana", "cashier", test::kReportPin}}, {}, &why) ||
        !seedWeeks(real)) {
        std::fprintf(stderr, "sales_reports_review: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    // Outlives the boxes and the fake platform declared after it, which use its path; the
    // directory is removed when main returns.
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    configs->put(QStringLiteral("branch_currency"), QStringLiteral("AED"));
    test::ReviewSession session(*main, real.origin());
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;
    // Decides both who signs in and which section opens: the cashier gets the overview, while
    // every other view gets the owner and the printable reports.
    const bool cashier = view == QLatin1String("sales-overview-cashier");
    test::awaitTask(auth.login(QString::fromLatin1(cashier ? "cashier-1" : "owner-1"), QString::fromLatin1(test::kReportPin)));

    // Supplies the printer registry and the file dialogs, so the screen runs without real printers
    // or a desktop dialog. It must outlive hub and the screen, which are built on it.
    testing::FakePlatform fake(dir.path());
    PrinterHub hub(fake.registry);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Reports"));
    window.resize(1400, 900);
    auto* screen = new SalesReports(cashier ? ReportsSection::overview : ReportsSection::printable,
                                    {server, auth, *configs, *main, hub, *fake.fileDialogs});
    screen->setStyleSheet(QStringLiteral("#salesReportsBody { background: #F7F8F7; }"));
    // The window takes ownership of the screen here, so it is deleted with the window and needs no
    // delete of its own.
    window.setCentralWidget(screen);
    window.show();
    // Opens the shift report from the printable grid once the window is up, leaving about 3.5
    // seconds for its data and preview before the picture. The pointer is captured by value.
    if (view == QLatin1String("report-preview"))
        QTimer::singleShot(500, &app, [screen] { screen->openReport(QStringLiteral("shift-report")); });
    QTimer::singleShot(4000, &app, [&] {
        const bool ok = window.grab().save(output);
        std::printf("sales_reports_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        // The result of the saving travels through exit to exec and becomes the program's exit
        // code.
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
