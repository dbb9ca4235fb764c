// The Orders tab (built as the main window builds it, on All Orders) against the real server binary
// on loopback, with 10 000 and 50 000 seeded orders: reply bytes, time to the first painted row and
// to all rows, memory taken by the list, and the longest event-loop delay while it loads (a 5 ms
// timer measuring its own lateness). Baseline in the same run: a bare GET of the same route and a
// parse of its JSON, no screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_index.h"
#include "screens/orders/orders_list_view.h"
#include "screens/orders/orders_table.h"
#include "services/pos_orders.h"
#include "support/order_permissions.h"
#include "support/real_pos_server.h"

using namespace kelvora::app;

namespace {

long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

std::string seedSql(int count) {
    return "INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES ('sh-b', 'cashier-1', 42, '2026-01-01 08:00:00', 'closed');"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ")"
           " INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status, subtotal_amount,"
           " grand_total, net_total_amount, paid_amount, start_time, license_id, shift_id, opened_by_user_id, created_at, updated_at)"
           " SELECT 'o-' || i, i, CASE i % 3 WHEN 0 THEN 'delivery' WHEN 1 THEN 'pickup' ELSE 'in_shop' END, 'pos', 'counter',"
           " 'closed', 'paid', 1000 + i % 500, 1000 + i % 500, 1000 + i % 500, 1000 + i % 500,"
           " datetime('2026-01-01 08:00:00', '+' || i || ' seconds'), 42, 'sh-b', 'cashier-1',"
           " datetime('2026-01-01 08:00:00', '+' || i || ' seconds'), datetime('2026-01-01 08:00:00', '+' || i || ' seconds') FROM n;";
}

// Runs `body` while a 5 ms timer measures how late it fires; answers the worst lateness in ms.
template <typename Body>
double worstDelayDuring(Body body) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 5);
        last = now;
    });
    tick.start();
    body();
    return static_cast<double>(std::max<qint64>(0, worst));
}

void run(int count) {
    test::RealPosServer server;
    std::string why;
    if (!server.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana", "cashier", "314159"}}, {}, &why)) {
        std::fprintf(stderr, "orders_list_bench: server did not start: %s\n", why.c_str());
        std::exit(1);
    }
    if (!server.exec(seedSql(count))) {
        std::fprintf(stderr, "orders_list_bench: seeding failed\n");
        std::exit(1);
    }
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    HiveTokenStore tokens(main.get());
    AuthSettings settings;
    settings.origin = server.origin();
    AuthRepository auth(tokens, *main, settings);
    test::awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("314159")));
    ServerClientSettings clientSettings{server.origin()};
    clientSettings.requestTimeout = std::chrono::milliseconds(120000);
    POSServerService client(clientSettings);
    client.setAuthHooks(auth.serverHooks());
    PosOrders orders(client);

    // Baseline: the same GET and a parse of its body on the UI thread, nothing shown.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.origin() + QStringLiteral("/v1/orders")));
    request.setRawHeader("Authorization", "Bearer " + auth.currentSession()->accessToken.toLatin1());
    QByteArray body;
    QElapsedTimer clock;
    clock.start();
    const double baseDelay = worstDelayDuring([&] {
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        body = reply->readAll();
        reply->deleteLater();
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (doc.object().value(QStringLiteral("data")).toArray().size() != count) std::fprintf(stderr, "baseline: unexpected count\n");
        QCoreApplication::processEvents();  // the tick held back by the parse fires now and counts
    });
    const double baseMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    OrdersDependencies deps{orders, *main, *configs, [] { return std::optional<ShiftModel>(); },
                            [](QString) -> QCoro::Task<void> { co_return; }, [&auth] { return auth.currentStaff(); },
                            [] { return QStringLiteral("bench"); }};
    const long before = rssKb();
    double firstRowMs = 0, allRowsMs = 0;
    qsizetype firstRows = 0;
    const double listDelay = worstDelayDuring([&] {
        // The Orders tab as the main window builds it: the screen with its chips, on All Orders.
        OrdersIndex tab(deps, [](const OrderModel&) {});
        tab.resize(1366, 760);
        clock.restart();
        tab.show();
        OrdersListView* list = tab.currentList();
        QEventLoop firstRow;
        const auto rowsShown = [&] {
            if (firstRows == 0 && !list->orders().isEmpty()) {
                list->table()->viewport()->repaint();  // the first rows painted
                firstRowMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                firstRows = list->orders().size();
                firstRow.quit();
            }
        };
        QObject::connect(list->table()->model(), &QAbstractItemModel::modelReset, &firstRow, rowsShown);
        QObject::connect(list->table()->model(), &QAbstractItemModel::rowsInserted, &firstRow, rowsShown);
        QObject::connect(list, &OrdersListView::loaded, &firstRow, &QEventLoop::quit);
        firstRow.exec();
        if (list->isLoading()) {
            QEventLoop all;
            QObject::connect(list, &OrdersListView::loaded, &all, &QEventLoop::quit);
            all.exec();
        }
        list->table()->viewport()->repaint();
        allRowsMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (list->orders().size() != count) std::fprintf(stderr, "list: unexpected count %lld\n", static_cast<long long>(list->orders().size()));
        const long after = rssKb();
        std::printf("orders=%d bytes=%lld  bare GET+parse %.0f ms  |  first row %.0f ms (%lld rows; %.2fx the bare GET+parse),"
                    " all rows %.0f ms (%.2fx), memory +%ld KiB\n",
                    count, static_cast<long long>(body.size()), baseMs, firstRowMs, static_cast<long long>(firstRows),
                    firstRowMs / baseMs, allRowsMs, allRowsMs / baseMs, after - before);
    });
    std::printf("orders=%d  worst loop delay while the tab loads: %.0f ms (baseline parse on the UI thread: %.0f ms)\n", count,
                listDelay, baseDelay);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    run(10000);
    run(50000);
    return 0;
}
