// The Products tab with 50 000 products, against baselines measured in the same run:
//   first paint once the cache answers   vs a bare parse of the same reply body
//   filtering per keystroke              vs a plain substring loop over the names
//   memory of the loaded screen          vs the parsed list alone
//   picture requests on a fast scroll    vs the number of products
// Run it from the release build: bench/bench_products_grid [products]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>

#include "components/widgets/remote_image.h"
#include "core/app_cache_service.h"
#include "core/auth_repository.h"
#include "core/box.h"
#include "core/server_client.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"

using namespace kelvora::app;

namespace {

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

QByteArray replyBody(int count) {
    QJsonArray data;
    for (int i = 0; i < count; ++i) {
        data.append(QJsonObject{
            {"id", QStringLiteral("p-%1").arg(i)},
            {"licenseId", 42},
            {"name", QStringLiteral("Product %1 %2").arg(i).arg(i % 7 == 0 ? "Tea" : "Item")},
            {"imageUrl", QStringLiteral("http://127.0.0.1:9/img/%1.png").arg(i)},
            {"inventoryMode", "track"},
            {"createdAt", QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i).toString(Qt::ISODate)},
            {"productVariants", QJsonArray{QJsonObject{{"id", QStringLiteral("v-%1").arg(i)}, {"name", "Default"},
                                                       {"sellingPrice", 100 + i % 900}, {"isDefault", true}}}},
            {"metadata", QJsonObject{{"stock", i % 40}, {"minStockAlert", 5}}},
        });
    }
    return QJsonDocument(QJsonObject{{"success", true}, {"data", data}}).toJson(QJsonDocument::Compact);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const QByteArray body = replyBody(count);

    // Baseline: parsing the reply alone.
    QElapsedTimer t;
    t.start();
    const long rssBefore = maxRssKb();
    QList<POSProduct> parsed = parseProductListBody(body, 42);
    const double parseMs = t.nsecsElapsed() / 1e6;
    const long rssParsed = maxRssKb();

    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    HiveTokenStore store(main.get());
    AuthRepository auth(store, *main);
    POSServerService server;
    AppCacheService cache;
    AppCacheService::Sources sources;
    sources.products = [&](std::optional<QString>) -> QCoro::Task<QList<POSProduct>> {
        co_return parseProductListBody(body, 42);
    };
    sources.categories = []() -> QCoro::Task<QList<POSCategory>> { co_return QList<POSCategory>{}; };
    cache.setSources(sources);
    RemoteImageCache images(dir.filePath(QStringLiteral("images")));

    // First paint: the screen built and painted once the cache answers (parse included).
    t.restart();
    CatalogueDeps deps(server, cache, auth, *configs, *main);
    deps.images = &images;
    Products screen(deps);
    screen.resize(1400, 860);
    screen.show();
    while (screen.isLoading() || screen.products().isEmpty()) app.processEvents();
    screen.grab();
    const double firstPaintMs = t.nsecsElapsed() / 1e6;
    const long rssScreen = maxRssKb();

    // Filtering: each keystroke of "tea 1" through the screen, against a bare substring loop.
    const QString typed = QStringLiteral("tea 1");
    t.restart();
    for (int i = 1; i <= typed.size(); ++i) screen.setSearchText(typed.left(i));
    const double filterMs = t.nsecsElapsed() / 1e6 / typed.size();
    t.restart();
    qsizetype hits = 0;
    for (int i = 1; i <= typed.size(); ++i) {
        const QString needle = typed.left(i);
        for (const POSProduct& p : parsed) hits += p.name.contains(needle, Qt::CaseInsensitive) ? 1 : 0;
    }
    const double loopMs = t.nsecsElapsed() / 1e6 / typed.size();
    screen.setSearchText(QString());

    // A fast scroll from top to bottom: pictures are asked for only for the cards painted.
    QScrollBar* bar = screen.grid()->verticalScrollBar();
    const int steps = 60;
    for (int s = 0; s <= steps; ++s) {
        bar->setValue(bar->maximum() * s / steps);
        screen.grid()->viewport()->repaint();
    }
    const int requested = screen.images()->requested();

    std::printf("products_grid: %d products (hits %lld)\n", count, static_cast<long long>(hits));
    std::printf("  first paint     %8.1f ms   bare parse      %8.1f ms   ratio %.2f\n", firstPaintMs, parseMs,
                firstPaintMs / parseMs);
    std::printf("  filter/keystroke%8.2f ms   substring loop  %8.2f ms   ratio %.2f\n", filterMs, loopMs, filterMs / loopMs);
    std::printf("  memory (max RSS)%8ld KB   parsed list     %8ld KB   ratio %.2f\n", rssScreen - rssBefore,
                rssParsed - rssBefore, double(rssScreen - rssBefore) / double(std::max(1L, rssParsed - rssBefore)));
    std::printf("  picture requests on a %d-step scroll: %d of %d products (%.2f%%)\n", steps, requested, count,
                100.0 * requested / count);
    return 0;
}
