// The Products tab over the real server binary on loopback with 50 000 and 250 000 seeded
// products, each figure beside a baseline measured in the same run on the same bytes:
//   list parse        parseProductListBody of the server's reply   vs a bare QJsonDocument parse
//                                                                     of the same bytes (goal x1.5)
//   list memory       the heap the parsed list holds               vs the reply's size (goal x3)
//   first paint       opening the tab to its first painted page, the server's reply included
//                                                                   vs the same GET plus a bare
//                                                                     parse (goal 2 s)
//   event-loop stall  the longest gap of a 5 ms timer while the tab opens (goal 50 ms)
//   filtering         one keystroke through the screen            vs a plain substring loop
//   picture requests  on a fast scroll                             vs the number of products
// Run it from the release build: bench/bench_products_grid [products...]
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "components/widgets/remote_image.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "support/sale_till.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

size_t heapInUse() { return mallinfo2().uordblks; }

// Products from `from` up to `to`, each with its default variant and its stock row, as a store's
// catalogue has them (the server sends the variant's inventory with each product).
std::string seedSql(int from, int to) {
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(to - 1) + ")";
    return range +
           " INSERT INTO products (id, license_id, name, base_price, image_url, metadata, created_at, updated_at)"
           " SELECT 'p' || i, 42, 'Product ' || i || CASE i % 7 WHEN 0 THEN ' Tea' ELSE ' Item' END, 500 + i % 900,"
           " 'http://127.0.0.1:9/img/' || i || '.png', json_object('barcode', printf('2%011d', i)),"
           " '2026-01-01 10:00:00', '2026-01-01 10:00:00' FROM n;" +
           range +
           " INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default,"
           " created_at, updated_at)"
           " SELECT 'v' || i, 42, 'p' || i, 'Default', 500 + i % 900, 250, 1, '2026-01-01 10:00:00', '2026-01-01 10:00:00'"
           " FROM n;" +
           range +
           " INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, updated_at)"
           " SELECT 'inv' || i, 42, 'v' || i, i % 40, 5, '2026-01-01 10:00:00', '2026-01-01 10:00:00' FROM n;";
}

// The reply body of an authenticated GET, fetched as a bare client does.
QByteArray bareGet(QNetworkAccessManager& network, const QString& url, const QByteArray& token) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setTransferTimeout(600000);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        std::fprintf(stderr, "products_grid: the product list failed: %s\n", qPrintable(reply->errorString()));
    reply->deleteLater();
    return body;
}

// The longest gap between the ticks of a 5 ms timer while it runs.
class StallMeter {
  public:
    StallMeter() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(5);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        tick_.start();
    }
    double stop() {
        tick_.stop();
        worst_ = std::max(worst_, clock_.nsecsElapsed() - last_);
        return double(worst_) / 1e6;
    }

  private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

void run(QApplication& app, RealPosServer& real, SaleTill& till, int count) {
    const QByteArray token = till.auth->currentSession()->accessToken.toLatin1();
    QNetworkAccessManager network;
    const QString url = real.origin() + QStringLiteral("/v1/products");
    bareGet(network, url, token);  // the server's caches warm

    // ---- baseline: the same GET and a bare parse of its bytes -------------------------------
    QElapsedTimer clock;
    clock.start();
    QByteArray body = bareGet(network, url, token);
    const double fetchMs = msSince(clock);
    clock.restart();
    qsizetype inReply = 0;
    {
        const QJsonDocument bare = QJsonDocument::fromJson(body);
        inReply = bare.object().value(QStringLiteral("data")).toArray().size();
    }
    const double bareMs = msSince(clock);
    // KELVORA_BENCH_REPLY_DIR keeps the reply's bytes (products-<count>.json) for a look elsewhere.
    if (const QString keep = qEnvironmentVariable("KELVORA_BENCH_REPLY_DIR"); !keep.isEmpty()) {
        QFile out(keep + QStringLiteral("/products-%1.json").arg(count));
        if (out.open(QIODevice::WriteOnly)) out.write(body);
    }
    if (inReply != count) {
        std::fprintf(stderr, "products_grid: the reply of %lld bytes holds %lld products, not %d\n", qlonglong(body.size()),
                     qlonglong(inReply), count);
        return;
    }

    // ---- the app's parse of the same bytes --------------------------------------------------
    const size_t heapBefore = heapInUse();
    clock.restart();
    QList<POSProduct> parsed = parseProductListBody(body, 42);
    const double parseMs = msSince(clock);
    const double heldKb = double(heapInUse() - std::min(heapInUse(), heapBefore)) / 1024.0;
    const double replyKb = double(body.size()) / 1024.0;

    // ---- first paint: opening the tab, reply included ---------------------------------------
    QTemporaryDir dir;
    RemoteImageCache images(dir.filePath(QStringLiteral("images")));
    SessionCaches caches(*till.server, *till.staff, [] { return std::optional<qint64>(42); });
    CatalogueDeps deps(*till.server, caches.cache(), *till.auth, *till.configs, *till.main);
    deps.images = &images;
    StallMeter stall;
    stall.start();
    clock.restart();
    auto screen = std::make_unique<Products>(deps);
    screen->resize(1400, 860);
    screen->show();
    QElapsedTimer guard;
    guard.start();
    while ((screen->isLoading() || screen->products().size() < count) && guard.elapsed() < 600000)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    screen->grid()->viewport()->repaint();
    const double firstPaintMs = msSince(clock);
    const double stallMs = stall.stop();

    // ---- filtering: each keystroke of "tea 1" through the screen vs a bare substring loop ----
    const QString typed = QStringLiteral("tea 1");
    clock.restart();
    for (int i = 1; i <= typed.size(); ++i) screen->setSearchText(typed.left(i));
    const double filterMs = msSince(clock) / typed.size();
    clock.restart();
    qsizetype hits = 0;
    for (int i = 1; i <= typed.size(); ++i) {
        const QString needle = typed.left(i);
        for (const POSProduct& p : parsed) hits += p.name.contains(needle, Qt::CaseInsensitive) ? 1 : 0;
    }
    const double loopMs = msSince(clock) / typed.size();
    screen->setSearchText(QString());

    // ---- a fast scroll from top to bottom: pictures only for the cards painted ---------------
    QScrollBar* bar = screen->grid()->verticalScrollBar();
    const int steps = 60;
    for (int s = 0; s <= steps; ++s) {
        bar->setValue(bar->maximum() * s / steps);
        screen->grid()->viewport()->repaint();
    }
    const int requested = screen->images()->requested();

    std::printf("products_grid: %d products, reply %.0f KB (filter hits %lld)\n", count, replyKb, qlonglong(hits));
    std::printf("  list parse       %9.1f ms   bare QJsonDocument parse %9.1f ms   ratio %.2f (goal <= 1.50)\n", parseMs,
                bareMs, parseMs / bareMs);
    std::printf("  list memory      %9.0f KB   reply                    %9.0f KB   ratio %.2f (goal <= 3.00)\n", heldKb,
                replyKb, heldKb / replyKb);
    std::printf("  first paint      %9.1f ms   GET + bare parse         %9.1f ms   ratio %.2f (goal <= 2000 ms)\n",
                firstPaintMs, fetchMs + bareMs, firstPaintMs / (fetchMs + bareMs));
    std::printf("  event-loop stall %9.1f ms   timer interval           %9.1f ms   ratio %.2f (goal <= 50 ms)\n", stallMs,
                5.0, stallMs / 5.0);
    std::printf("  filter/keystroke %9.2f ms   substring loop           %9.2f ms   ratio %.2f\n", filterMs, loopMs,
                filterMs / loopMs);
    std::printf("  picture requests on a %d-step scroll: %d of %d products (%.2f%%)\n", steps, requested, count,
                100.0 * requested / count);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    mallopt(M_ARENA_MAX, 1);  // the background parse allocates where the heap figure counts it
    QApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {50000, 250000};
    std::sort(counts.begin(), counts.end());

    RealPosServer real;
    std::string why;
    if (!real.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}}, {}, &why)) {
        std::fprintf(stderr, "products_grid: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    SaleTill till(real.origin(), real.origin(), std::chrono::milliseconds(600000));
    till.signIn(QStringLiteral("cashier-1"));
    int seeded = 0;
    for (const int count : counts) {
        if (!real.exec(seedSql(seeded, count))) {
            std::fprintf(stderr, "products_grid: seeding %d products failed\n", count);
            return 1;
        }
        seeded = count;
        run(app, real, till, count);
    }
    return 0;
}
