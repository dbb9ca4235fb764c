// The Products tab over the real server binary on loopback with 50 000 and 250 000 seeded
// products, each figure beside a baseline measured in the same run on the same bytes:
//   list parse        parseProductListBody of the server's reply   vs a bare QJsonDocument parse
//                                                                     of the same bytes on as many
//                                                                     threads (goal x1.5)
//   list memory       what the parsed list adds to the resident memory of the whole process
//                     (VmRSS, the workers' arenas included; freed pages handed back first)
//                                                                  vs the reply's size (goal x2)
//   first paint       opening the tab to its first painted page, the server's reply included
//                                                                   vs the same GET plus a bare
//                                                                     parse (goal 2 s)
//   event-loop stall  the longest gap of a 5 ms timer while the tab opens (goal 50 ms)
//   sale screen       the Billing tab chosen in the side menu of the running app (signed in over
//                     the local server its manager started) with nothing cached: the time until
//                     it shows its products (the reply, its parse and the layout's lists
//                     included) vs the same GET plus a bare parse, and the longest stall until
//                     its work is done (goal 50 ms)
//   sale "All"        the "All" chip of the sale screen clicked: the time until its grid holds and
//                     paints every product, and the longest stall meanwhile (goal 50 ms)
//   sale search       "product 1" typed into the sale screen's search key by key, 30 ms apart, as a
//                     cashier types: the time from the last key to its result shown vs a plain
//                     substring loop over the lower-cased names, and the longest stall while
//                     typing and until the result shows (goal 50 ms)
//   main window       first paint and stall again, with the Products tab chosen in the side menu
//                     as a cashier opens it from the sale screen
//   filtering         one keystroke through the screen            vs a plain substring loop
//   picture requests  on a fast scroll                             vs the number of products
// Run it from the release build: bench/bench_products_grid [products...]
#include <malloc.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <numeric>
#include <cstdio>
#include <string>
#include <vector>

#include "app_context.h"
#include "app_main.h"
#include "await_task.h"
#include "components/widgets/remote_image.h"
#include "controllers/session_controller.h"
#include "core/storage/app_cache_service.h"
#include "services/session_caches.h"
#include "core/async/sliced_read.h"
#include "core/async/work_pool.h"
#include "core/formats/json_list_runs.h"
#include "screens/billing/billing.h"
#include "screens/billing/cafeteria/cafeteria_product_area.h"
#include "screens/billing/classic/classic_products.h"
#include "screens/billing/retail/retail_product_area.h"
#include "screens/home/index_page.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "support/fake_platform.h"
#include "support/sale_till.h"
#include "test_support.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// The resident memory of the whole process in KB, after the free pages of every arena went back.
double residentKb() {
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// Products from `from` up to `to` as a store's imported catalogue has them: each in one of 20
// categories and one of 3 tax groups, with a description, its default variant with SKU, barcode
// and unit, and its stock row (the server sends the category and the variant's inventory with
// each product); their times are those of an import, a few products to a second.
std::string seedSql(int from, int to) {
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(to - 1) + ")";
    const std::string time = "printf('2026-01-01 %02d:%02d:%02d.%06d+00:00', 8 + i / 144000, i / 2400 % 60, i / 40 % 60,"
                             " i * 7919 % 1000000)";
    std::string sql;
    if (from == 0) {
        sql += "WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 19)"
               " INSERT INTO categories (id, license_id, name, description, image_url, display_order, created_at, updated_at)"
               " SELECT 'c' || k, 42, 'Aisle ' || k, 'Goods of aisle ' || k, 'http://127.0.0.1:9/cat/' || k || '.png', k,"
               " '2025-12-01 09:00:00.000000+00:00', '2025-12-01 09:00:00.000000+00:00' FROM c;"
               "INSERT INTO tax_groups (id, branch_id, name, created_at, updated_at) VALUES"
               " ('tg0', '42', 'Standard', '2025-12-01 09:00:00+00:00', '2025-12-01 09:00:00+00:00'),"
               " ('tg1', '42', 'Reduced', '2025-12-01 09:00:00+00:00', '2025-12-01 09:00:00+00:00'),"
               " ('tg2', '42', 'Exempt', '2025-12-01 09:00:00+00:00', '2025-12-01 09:00:00+00:00');";
    }
    return sql + range +
           " INSERT INTO products (id, license_id, category_id, tax_group_id, name, description, base_price, image_url,"
           " inventory_mode, metadata, created_at, updated_at)"
           " SELECT 'p' || i, 42, 'c' || (i % 20), 'tg' || (i % 3),"
           " 'Product ' || i || CASE i % 7 WHEN 0 THEN ' Tea' ELSE ' Item' END,"
           " 'Product ' || i || ' from the supplier''s price list, packed in cartons of ' || (6 + i % 18) ||"
           " '; keep dry and away from sunlight, best before the date printed on the pack.', 500 + i % 900,"
           " 'http://127.0.0.1:9/img/' || i || '.png', CASE i % 5 WHEN 0 THEN 'track' ELSE 'inherit' END,"
           " json_object('barcode', printf('2%011d', i)), " + time + ", " + time + " FROM n;" +
           range +
           " INSERT INTO product_variants (id, license_id, product_id, name, sku, barcode, selling_price, cost_price,"
           " wholesale_price, is_default, unit, created_at, updated_at)"
           " SELECT 'v' || i, 42, 'p' || i, 'Default', printf('SKU-%07d', i), printf('2%011d', i), 500 + i % 900, 250,"
           " 400, 1, CASE i % 3 WHEN 0 THEN 'pcs' WHEN 1 THEN 'kg' ELSE 'box' END, " + time + ", " + time + " FROM n;" +
           range +
           " INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, updated_at)"
           " SELECT 'inv' || i, 42, 'v' || i, i % 40, 5, " + time + ", " + time + " FROM n;";
}

// The reply body of an authenticated GET, fetched as a bare client does (asking for the bytes
// as they are, as the app asks a server on this machine).
QByteArray bareGet(QNetworkAccessManager& network, const QString& url, const QByteArray& token) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setRawHeader("Accept-Encoding", "identity");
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

// Events for `ms`, or until `done` holds.
template <typename Done>
bool spin(QApplication& app, Done done, int ms) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The app as a cashier runs it: the local server started by the app's own manager over a seeded
// store, signed in, the main window showing the sale screen.
class RunningShop {
  public:
    bool start(QApplication& app, std::string* why) {
        std::string output;
        if (!kelvora::test::RunServerOnce(dir_, {}, &output)) {
            *why = "the server did not set its store up: " + output;
            return false;
        }
        const std::string pin = kelvora::server::security::MakePortablePinVerifier(kSalePin, 10000);
        kelvora::test::SeedStore(dir_, {{"license_id", "42"}, {"permission_catalog_json", kSaleCatalog},
                                        {"permission_default_role_policies_json", kSaleRoleDefaults}},
                                 42, {{"cashier-1", "Ana", "cashier", pin}});
        const int port = kelvora::test::FreePort();
        qputenv("PORT", QByteArray::number(port));
        qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
        platform_ = std::make_unique<kelvora::app::testing::FakePlatform>(QString::fromStdString(dir_.str()));
        StartupOptions options;
        options.serverAsset = QStringLiteral(KELVORA_SERVER_BINARY);
        options.serverVersion = QStringLiteral("products-grid-bench");
        options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        app_ = startApp(std::move(platform_->registry), options);
        if (!spin(app, [this] { return app_->rootWindow().loader()->showsLogin(); }, 120000)) {
            *why = "the sign-in page did not show";
            return false;
        }
        test::awaitTask(app_->sessionController().login(QStringLiteral("cashier-1"), QString::fromLatin1(kSalePin)));
        if (!spin(app, [this] { return mainPage() != nullptr; }, 120000)) {
            *why = "the main window did not show";
            return false;
        }
        app_->rootWindow().resize(1400, 900);
        return true;
    }

    bool exec(const std::string& sql) {
        sqlite3* db = nullptr;
        const std::string path = (dir_.path() / "data" / "pos.db").string();
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_close(db);
        return ok;
    }

    IndexPage* mainPage() const {
        AppLoader* loader = app_->rootWindow().loader();
        return loader->showsMain() ? qobject_cast<IndexPage*>(loader->sessionPage()) : nullptr;
    }
    AppContext& context() { return *app_; }

    void stop(QApplication& app) {
        if (!app_) return;
        bool quit = false;
        QObject::connect(app_.get(), &AppContext::quitFinished, [&quit] { quit = true; });
        app_->quit();
        spin(app, [&quit] { return quit; }, 60000);
        app_.reset();
    }

  private:
    kelvora::test::TempDir dir_;
    std::unique_ptr<kelvora::app::testing::FakePlatform> platform_;
    std::unique_ptr<AppContext> app_;
};

// Waits until `ready` holds and no worker is busy, for a quarter of a second on end.
template <typename Ready>
void quietFor(QApplication& app, Ready ready, int ms) {
    QElapsedTimer quiet;
    quiet.start();
    spin(app, [&] {
        if (!ready() || workPool().activeThreadCount() > 0) quiet.restart();
        return quiet.elapsed() > 250;
    }, ms);
}

// Waits until no load is under way: the catalogue is in the cache and no worker is busy.
void settle(QApplication& app, AppCacheService& cache) {
    quietFor(app, [&cache] { return cache.productKeyCount() > 0; }, 600000);
}

// Waits until no worker has been busy for a while (the last screen's lists let go).
void idle(QApplication& app) {
    quietFor(app, [] { return true; }, 60000);
}

// The sale screen shows its products: it holds all `count`, and its layout's product area has
// them in its lists and shows its first page of cards or rows.
bool saleShowsProducts(const Billing& sale, int count) {
    if (sale.isLoadingProducts() || sale.products().size() < count) return false;
    if (const auto* area = sale.findChild<RetailProductArea*>()) {
        const QString all = QStringLiteral("All  %1").arg(count);
        const QList<QPushButton*> chips = area->chips();
        const bool counted = std::any_of(chips.begin(), chips.end(), [&](QPushButton* chip) { return chip->text() == all; });
        return counted && area->visibleCount() > 0;
    }
    if (const auto* area = sale.findChild<CafeteriaProductArea*>()) {
        const QList<POSCategory>& rail = area->categories();
        const bool counted = std::any_of(rail.begin(), rail.end(), [&](const POSCategory& c) {
            return c.id == CafeteriaProductArea::kAllProductsId && c.productsCount == count;
        });
        return counted && area->section() && area->section()->productCount() > 0;
    }
    if (const auto* area = sale.findChild<BillingProducts*>()) return !area->shownProducts().isEmpty();
    return false;
}

// The sale screen's "All" chip clicked and a search typed there, as a cashier does, over the
// `count` products it shows.
void runSaleSearch(QApplication& app, const Billing& sale, int count) {
    auto* area = sale.findChild<RetailProductArea*>();
    if (!area) {
        std::printf("  sale \"All\" and search: not measured, the layout has no retail product area\n");
        return;
    }
    QPushButton* all = nullptr;
    for (QPushButton* chip : area->chips())
        if (chip->text().startsWith(QStringLiteral("All  "))) all = chip;
    if (!all) {
        std::fprintf(stderr, "products_grid: the sale screen has no \"All\" chip\n");
        return;
    }
    {
        StallMeter stall;
        stall.start();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(all, Qt::LeftButton);
        const bool shown = spin(app, [&] { return area->visibleCount() == count && !area->isFiltering(); }, 60000);
        area->grid()->viewport()->repaint();
        const double allMs = msSince(clock);
        spin(app, [] { return false; }, 100);  // a layout left for later would stall here
        const double stallMs = stall.stop();
        std::printf("  sale \"All\"       %9.1f ms   %s\n", allMs, shown ? "every product in the grid" : "NOT every product shown");
        std::printf("  event-loop stall %9.1f ms   timer interval           %9.1f ms   ratio %.2f (goal <= 50 ms)\n", stallMs,
                    5.0, stallMs / 5.0);
    }
    const QString typed = QStringLiteral("product 1");
    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (i > 0) spin(app, [] { return false; }, 30);
        QTest::keyClick(area->searchField(), typed.at(i).toLatin1());
        clock.start();
    }
    spin(app, [&] { return !area->isFiltering(); }, 60000);
    area->grid()->viewport()->repaint();
    const double resultMs = msSince(clock);
    const double stallMs = stall.stop();
    // The baseline: a plain loop over the lower-cased names for the last key's text.
    QStringList lowerNames;
    lowerNames.reserve(sale.products().size());
    for (const POSProduct& p : sale.products()) lowerNames << p.name.toLower();
    clock.restart();
    int hits = 0;
    for (const QString& name : std::as_const(lowerNames)) hits += name.contains(typed) ? 1 : 0;
    const double loopMs = msSince(clock);
    std::printf("  sale search: \"%s\" typed key by key, %d cards shown, %d expected\n", qPrintable(typed), area->visibleCount(), hits);
    std::printf("  last key to cards%9.1f ms   substring loop           %9.1f ms   ratio %.2f\n", resultMs, loopMs,
                resultMs / loopMs);
    std::printf("  event-loop stall %9.1f ms   timer interval           %9.1f ms   ratio %.2f (goal <= 50 ms)\n", stallMs, 5.0,
                stallMs / 5.0);
    area->searchField()->clear();
    spin(app, [&] { return !area->isFiltering(); }, 60000);
    std::fflush(stdout);
}

// The Products tab chosen in the side menu from the sale screen, the catalogue not cached (the
// server's reply included): the time to its first painted page and the longest stall meanwhile.
void runMainWindow(QApplication& app, RunningShop& shop, int count, double baselineMs) {
    IndexPage* page = shop.mainPage();
    const QStringList tabs = page->tabLabels();
    const int billing = static_cast<int>(tabs.indexOf(QStringLiteral("Billing")));
    const int products = static_cast<int>(tabs.indexOf(QStringLiteral("Products")));
    if (billing < 0 || products < 0) {
        std::fprintf(stderr, "products_grid: the side menu lacks Billing or Products: %s\n", qPrintable(tabs.join(", ")));
        return;
    }
    const int other = billing == 0 ? 1 : 0;
    if (other == products) {
        std::fprintf(stderr, "products_grid: the side menu has no third tab: %s\n", qPrintable(tabs.join(", ")));
        return;
    }
    // A fresh sale screen with nothing cached: it waits for the server's reply, then its layout
    // makes its lists of the whole catalogue.
    AppCacheService& cache = shop.context().caches().cache();
    cache.invalidateProducts();
    page->selectTab(other);
    idle(app);
    {
        StallMeter stall;
        stall.start();
        QElapsedTimer clock;
        clock.start();
        page->selectTab(billing);
        auto* sale = qobject_cast<Billing*>(page->currentPage());
        if (!sale) {
            stall.stop();
            std::fprintf(stderr, "products_grid: the Billing tab shows no sale screen\n");
            return;
        }
        const bool shown = spin(app, [&] { return saleShowsProducts(*sale, count); }, 600000);
        sale->repaint();
        const double shownMs = msSince(clock);
        settle(app, cache);
        const double stallMs = stall.stop();
        std::printf("  sale screen: the Billing tab chosen, nothing cached, %s layout, %s\n",
                    qPrintable(billingLayoutIdText(sale->layoutId())), shown ? "its products shown" : "its products NOT shown");
        std::printf("  products shown   %9.1f ms   GET + bare parse         %9.1f ms   ratio %.2f\n", shownMs, baselineMs,
                    shownMs / baselineMs);
        std::printf("  event-loop stall %9.1f ms   timer interval           %9.1f ms   ratio %.2f (goal <= 50 ms)\n", stallMs,
                    5.0, stallMs / 5.0);
        std::fflush(stdout);
        runSaleSearch(app, *sale, count);
    }
    cache.invalidateProducts();

    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    page->selectTab(products);
    auto* screen = qobject_cast<Products*>(page->currentPage());
    if (!screen) {
        stall.stop();
        std::fprintf(stderr, "products_grid: the Products tab shows no Products screen\n");
        return;
    }
    spin(app, [&] { return !screen->isLoading() && screen->products().size() >= count; }, 600000);
    screen->grid()->viewport()->repaint();
    const double firstPaintMs = msSince(clock);
    const double stallMs = stall.stop();
    std::printf("  main window: the Products tab chosen from the sale screen, %lld products shown\n",
                qlonglong(screen->products().size()));
    std::printf("  first paint      %9.1f ms   GET + bare parse         %9.1f ms   ratio %.2f (goal <= 2000 ms)\n",
                firstPaintMs, baselineMs, firstPaintMs / baselineMs);
    std::printf("  event-loop stall %9.1f ms   timer interval           %9.1f ms   ratio %.2f (goal <= 50 ms)\n", stallMs,
                5.0, stallMs / 5.0);
    std::fflush(stdout);
}

// The list parse, its memory, the screen built on its own, filtering and scrolling; gives the
// baseline of the first paint (the GET and a bare parse).
double run(QApplication& app, RealPosServer& real, SaleTill& till, int count) {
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
    // The list cut into as many runs as the app's parse uses threads, each parsed on its own
    // thread as the app parses its runs.
    qsizetype inReply = 0;
    {
        const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
        const std::optional<JsonListRuns> cut = cutJsonList(body, "data", threads);
        const QList<QByteArrayView> runs = cut ? cut->runs : QList<QByteArrayView>{};
        const QList<qsizetype> counted = readInSlices<qsizetype>(
            runs.size(),
            [&](qsizetype from, qsizetype to) {
                QList<qsizetype> n;
                for (qsizetype r = from; r < to; ++r) {
                    QByteArray text;
                    text.reserve(runs[r].size() + 2);
                    text.append('[').append(runs[r]).append(']');
                    n << QJsonDocument::fromJson(text).array().size();
                }
                return n;
            },
            /*slicedFrom=*/2);
        const QJsonDocument envelope = QJsonDocument::fromJson(cut ? cut->envelope : body);
        inReply = std::accumulate(counted.begin(), counted.end(), qsizetype(0));
        if (!cut) inReply = envelope.object().value(QStringLiteral("data")).toArray().size();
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
        return 0;
    }

    // ---- the app's parse of the same bytes --------------------------------------------------
    const double residentBefore = residentKb();
    clock.restart();
    QList<POSProduct> parsed = parseProductListBody(body, 42);
    const double parseMs = msSince(clock);
    const double heldKb = std::max(0.0, residentKb() - residentBefore);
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
    std::printf("  list parse       %9.1f ms   bare parse, same threads %9.1f ms   ratio %.2f (goal <= 1.50)\n", parseMs,
                bareMs, parseMs / bareMs);
    std::printf("  list memory      %9.0f KB   reply                    %9.0f KB   ratio %.2f (goal <= 2.00)\n", heldKb,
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
    return fetchMs + bareMs;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The memory figure is the whole process's resident memory, so the allocator runs as in the
    // app, its workers' arenas included.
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
    RunningShop shop;
    if (!shop.start(app, &why)) {
        std::fprintf(stderr, "products_grid: the running app did not come up: %s\n", why.c_str());
        return 1;
    }
    int seeded = 0;
    for (const int count : counts) {
        if (!real.exec(seedSql(seeded, count)) || !shop.exec(seedSql(seeded, count))) {
            std::fprintf(stderr, "products_grid: seeding %d products failed\n", count);
            return 1;
        }
        seeded = count;
        const double baselineMs = run(app, real, till, count);
        if (baselineMs > 0) runMainWindow(app, shop, count, baselineMs);
    }
    shop.stop(app);
    return 0;
}
