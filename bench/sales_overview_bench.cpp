// The local sales overview (the Overview tab of staff without the dashboard right) over two months
// of 300 orders a day on the real server binary: time until every figure and the day's list are
// in, the bytes of the order lists it read and the number of its requests. Baseline in the same
// run: one GET of the whole two-month window and a parse of its JSON into order records.
// Both go through the same loopback proxy, which counts the requests.
// Run it from the release build: bench/bench_sales_overview
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_value.h"
#include "core/net/server_client.h"
#include "screens/reports/sales_reports.h"
#include "services/pos_orders.h"
#include "services/printer_service.h"
#include "support/fake_platform.h"
#include "support/reply_dropping_proxy.h"
#include "support/report_shop.h"

using namespace kelvora::app;

namespace {

constexpr int kOrdersPerDay = 300;

// Two months of paid orders up to today, every 3 minutes from 06:00 (UTC, as the server runs here).
std::string seedSql(QDate first, int days) {
    const int orders = days * kOrdersPerDay;
    return "INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES ('sh-b', 'owner-1', 42, '" +
           first.toString(Qt::ISODate).toStdString() + " 06:00:00+00:00', 'closed');"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(orders - 1) + ")"
           " INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status, subtotal_amount,"
           " grand_total, net_total_amount, paid_amount, start_time, license_id, shift_id, opened_by_user_id, created_at, updated_at)"
           " SELECT 'o-' || i, i + 1, 'pickup', 'pos', 'counter', 'completed', 'paid', 1000 + i % 500, 1000 + i % 500, 1000 + i % 500,"
           " 1000 + i % 500, t, 42, 'sh-b', 'owner-1', t, t FROM (SELECT i, strftime('%Y-%m-%d %H:%M:%S+00:00', '" +
           first.toString(Qt::ISODate).toStdString() + " 06:00:00', '+' || (i / " + std::to_string(kOrdersPerDay) +
           ") || ' days', '+' || ((i % " + std::to_string(kOrdersPerDay) + ") * 3) || ' minutes') AS t FROM n);";
}

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

QByteArray bareGet(QNetworkAccessManager& network, const QString& url, const QByteArray& token) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDate today = QDate::currentDate();
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
    const int days = static_cast<int>(first.daysTo(today)) + 1;
    test::RealPosServer server;
    server.env["TZ"] = "UTC";
    qputenv("TZ", "UTC");
    std::string why;
    if (!test::startReportShop(server, &why) || !server.exec(seedSql(first, days))) {
        std::fprintf(stderr, "sales_overview_bench: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    test::ReplyDroppingProxy proxy(server.api().port());
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    HiveTokenStore tokens(main.get());
    AuthSettings settings;
    settings.origin = server.origin();
    AuthRepository auth(tokens, *main, settings);
    test::awaitTask(auth.login(QStringLiteral("owner-1"), QString::fromLatin1(test::kReportPin)));
    ServerClientSettings clientSettings{origin};
    clientSettings.requestTimeout = std::chrono::milliseconds(120000);
    POSServerService client(clientSettings);
    client.setAuthHooks(auth.serverHooks());
    const QByteArray token = auth.currentSession()->accessToken.toLatin1();
    // The staff member the overview sees: a manager without the dashboard right.
    AppUser staff = auth.currentSession()->staff;
    staff.role = QStringLiteral("manager");
    staff.permissions = {{QStringLiteral("reports.daily.read"), QStringLiteral("allow")},
                         {QStringLiteral("reports.monthly.read"), QStringLiteral("allow")}};
    auth.persistSession(auth.currentSession()->copyWith(staff));

    const QString windowPath = QStringLiteral("/v1/orders?startDate=%1&endDate=%2")
                                   .arg(QString::fromLatin1(QUrl::toPercentEncoding(PosOrders::rangeText(QDateTime(first, QTime(0, 0))))),
                                        QString::fromLatin1(QUrl::toPercentEncoding(PosOrders::rangeText(QDateTime(today.addDays(1), QTime(0, 0))))));
    QNetworkAccessManager network;
    bareGet(network, origin + windowPath, token);  // warm the server once for both sides

    // Baseline: one GET of the two-month window and its parse into order records.
    QElapsedTimer clock;
    clock.start();
    const QByteArray windowBody = bareGet(network, origin + windowPath, token);
    const QList<OrderModel> parsed = PosOrders::parseOrderList(decodeJsonValue(windowBody));
    const double baselineMs = msSince(clock);

    // The overview as the screen opens on today.
    testing::FakePlatform fake(dir.path());
    PrinterHub hub(fake.registry);
    const int before = proxy.count("GET /v1/orders?");
    const size_t seenBefore = proxy.seen().size();
    clock.restart();
    SalesReports overview(ReportsSection::overview, {client, auth, *configs, *main, hub, *fake.fileDialogs});
    overview.resize(1280, 900);
    overview.show();
    QElapsedTimer guard;
    guard.start();
    while (overview.completedLoads() < 1 && guard.elapsed() < 300000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    overview.repaint();
    const double overviewMs = msSince(clock);
    const int requests = proxy.count("GET /v1/orders?") - before;
    // The bytes of the overview's order lists: the same requests again, untimed.
    qint64 overviewBytes = 0;
    const auto seen = proxy.seen();
    for (size_t i = seenBefore; i < seen.size(); ++i) {
        const std::string& line = seen[i].requestLine;
        if (line.rfind("GET /v1/orders?", 0) != 0) continue;
        const std::string target = line.substr(4, line.rfind(' ') - 4);
        overviewBytes += bareGet(network, origin + QString::fromStdString(target), token).size();
    }

    std::printf("sales overview over %d days of %d orders a day (%lld orders in the window)\n", days, kOrdersPerDay,
                static_cast<long long>(parsed.size()));
    std::printf("  overview (day, week, month, 7 days, 2 months, day's list): %8.1f ms  %9lld bytes  %d requests\n", overviewMs,
                static_cast<long long>(overviewBytes), requests);
    std::printf("  baseline (one GET + parse of the 2-month window):          %8.1f ms  %9lld bytes  1 request\n", baselineMs,
                static_cast<long long>(windowBody.size()));
    std::printf("  ratio overview / baseline: time %.2f, bytes %.2f\n", overviewMs / baselineMs,
                static_cast<double>(overviewBytes) / static_cast<double>(windowBody.size()));
    std::printf("  figures: day %.0f, month %.0f, orders listed %lld\n", overview.daySales(), overview.monthSales(),
                static_cast<long long>(overview.dayOrders().size()));
    return overview.completedLoads() == 1 && requests == 6 ? 0 : 1;
}
