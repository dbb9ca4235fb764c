// The Reports tab against the real server binary on loopback: a custom range of one year (365
// daily points) from the choice to the drawn Overview tab and then the drawn Sales tab, and the
// Stock tab with 10 000 tracked products (from opening to the drawn worklist, then a switch of
// the filter to "All"). Baseline in the same run: a bare GET of the same report routes and a
// parse of their JSON, no screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/reports/dashboard_overview_tab.h"
#include "screens/reports/sales_breakdown_tab.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "screens/reports/stock_report_tab.h"
#include "services/pos_reports.h"
#include "support/report_shop.h"

using namespace kelvora::app;

namespace {

constexpr int kProducts = 10000;
constexpr int kOrdersPerDay = 8;

// 10 000 tracked products in ten categories, and a year of one-line orders of the first 50.
std::string seedSql(QDate today) {
    const std::string first = today.addDays(-364).toString(Qt::ISODate).toStdString();
    std::string sql = "INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES ('sh-b', 'owner-1', 42, '" + first +
                      " 08:00:00', 'closed');";
    for (int c = 0; c < 10; ++c)
        sql += "INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES ('c" + std::to_string(c) +
               "', 42, 'Category " + std::to_string(c) + "', '2026-01-01 10:00:00', '2026-01-01 10:00:00');";
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kProducts - 1) + ")"
           " INSERT INTO products (id, license_id, name, base_price, category_id, inventory_mode, track_inventory, created_at,"
           " updated_at) SELECT 'p' || i, 42, 'Product ' || i, 500 + i % 900, 'c' || (i % 10), 'track', 1, '2026-01-01 10:00:00',"
           " '2026-01-01 10:00:00' FROM n;"
           "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
           " SELECT 'v' || id, 42, id, 'Default', base_price, base_price / 2, 1 FROM products;"
           "INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert)"
           " SELECT 'i' || id, 42, 'v' || id, (rowid * 7) % 60, 5 FROM products;";
    const int orders = 365 * kOrdersPerDay;
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(orders - 1) + ")"
           " INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status, subtotal_amount,"
           " grand_total, net_total_amount, paid_amount, start_time, license_id, shift_id, opened_by_user_id, created_at, updated_at)"
           " SELECT 'o-' || i, i + 1, 'pickup', 'pos', 'counter', 'closed', 'paid', 1000 + i % 500, 1000 + i % 500, 1000 + i % 500,"
           " 1000 + i % 500, t, 42, 'sh-b', 'owner-1', t, t FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%SZ', '" + first +
           " 09:00:00', '+' || (i / " + std::to_string(kOrdersPerDay) + ") || ' days', '+' || (i % " +
           std::to_string(kOrdersPerDay) + ") || ' hours') AS t FROM n);"
           "INSERT INTO order_items (id, order_id, product_id, variant_id, quantity, price, sale_price, total, product_name, license_id)"
           " SELECT 'oi-' || o.id, o.id, 'p' || (o.order_number % 50), 'vp' || (o.order_number % 50), 1, o.grand_total,"
           " o.grand_total, o.grand_total, 'Product ' || (o.order_number % 50), 42 FROM orders o;";
    return sql;
}

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// A bare GET of a route and a parse of its body; answers the milliseconds and the reply size.
std::pair<double, qsizetype> bareGetAndParse(QNetworkAccessManager& network, const QString& origin, const QString& path,
                                             const QByteArray& token) {
    QNetworkRequest request(QUrl(origin + path));
    request.setRawHeader("Authorization", "Bearer " + token);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.object().value(QStringLiteral("success")).toBool()) std::fprintf(stderr, "baseline: %s failed\n", qPrintable(path));
    return {msSince(clock), body.size()};
}

template <typename Done>
void spinUntil(Done done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDate today = QDate::currentDate();
    test::RealPosServer server;
    std::string why;
    if (!test::startReportShop(server, &why) || !server.exec(seedSql(today))) {
        std::fprintf(stderr, "reports_tabs_bench: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    HiveTokenStore tokens(main.get());
    AuthSettings settings;
    settings.origin = server.origin();
    AuthRepository auth(tokens, *main, settings);
    test::awaitTask(auth.login(QStringLiteral("owner-1"), QString::fromLatin1(test::kReportPin)));
    ServerClientSettings clientSettings{server.origin()};
    clientSettings.requestTimeout = std::chrono::milliseconds(120000);
    POSServerService client(clientSettings);
    client.setAuthHooks(auth.serverHooks());
    PosReports reports(client);
    const QByteArray token = auth.currentSession()->accessToken.toLatin1();
    const QDate yearStart = today.addDays(-364);
    const QString dashboardPath = QStringLiteral("/v1/reports/dashboard?from=%1&to=%2")
                                      .arg(yearStart.toString(Qt::ISODate), today.toString(Qt::ISODate));

    // Warm the server's caches once, so that both sides meet the same server.
    QNetworkAccessManager network;
    bareGetAndParse(network, server.origin(), dashboardPath, token);
    bareGetAndParse(network, server.origin(), QStringLiteral("/v1/reports/stock?days=30&cover=14"), token);

    const auto [baseDashboardMs, dashboardBytes] = bareGetAndParse(network, server.origin(), dashboardPath, token);
    auto controller = SalesDashboardController::withClient(reports);
    DashboardOverviewTab overview(*controller, configs.get());
    overview.resize(1280, 900);
    overview.show();
    spinUntil([&] { return !overview.isLoading(); });  // today's range first, as the screen opens
    QElapsedTimer clock;
    clock.start();
    controller->selectCustom({yearStart, today});
    spinUntil([&] { return !overview.isLoading(); });
    overview.repaint();
    const double overviewMs = msSince(clock);
    if (!overview.chart() || overview.chart()->bottomLabels().isEmpty()) std::fprintf(stderr, "overview: no chart\n");
    clock.restart();
    SalesBreakdownTab sales(*controller, configs.get());
    sales.resize(1280, 900);
    sales.show();
    sales.repaint();
    const double salesMs = msSince(clock);
    std::printf("dashboard 365 days, %lld bytes: bare GET+parse %.1f ms  |  choice to drawn Overview %.1f ms (%.2fx),"
                " then drawn Sales from the shared load %.1f ms\n",
                static_cast<long long>(dashboardBytes), baseDashboardMs, overviewMs, overviewMs / baseDashboardMs, salesMs);

    const auto [baseStockMs, stockBytes] =
        bareGetAndParse(network, server.origin(), QStringLiteral("/v1/reports/stock?days=30&cover=14"), token);
    clock.restart();
    StockReportTab stock([&reports](int d, int c) { return reports.getStockReport(d, c); }, configs.get());
    stock.resize(1280, 900);
    stock.show();
    spinUntil([&] { return stock.settledLoads() > 0; });
    stock.repaint();
    const double stockMs = msSince(clock);
    clock.restart();
    stock.setFilter(reports::StockFilter::all);
    stock.table()->viewport()->repaint();
    const double filterMs = msSince(clock);
    std::printf("stock %d items, %lld bytes: bare GET+parse %.1f ms  |  opening to drawn worklist %.1f ms (%.2fx),"
                " filter switch to All (%d rows) %.1f ms\n",
                kProducts, static_cast<long long>(stockBytes), baseStockMs, stockMs, stockMs / baseStockMs,
                stock.model()->rowCount(), filterMs);
    return 0;
}
