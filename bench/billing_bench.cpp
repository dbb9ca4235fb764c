// The sale screen with 20 000 products (or the count given: bench/bench_billing 250000) served by the real server binary on loopback, each figure
// beside a baseline measured in the same run:
//   scan to row     from a scanned code's last key (Enter) to its cart row painted in the retail
//                   layout, p50 and p95, with carts of 1 and of 200 lines
//                   vs a bare hash lookup plus a row appended to a plain QStandardItemModel in a
//                   QTableView, painted, with as many rows
//   catalogue load  the reply, its parse and the retail models   vs the same GET and a bare
//                                                                   QJsonDocument parse of its bytes
//   search key      one keystroke in the retail search over "All" until its cards are shown and
//                   painted (a long list is searched on the work pool, so the time is how long
//                   the result takes, while the event loop keeps turning)
//                                                                 vs a bare scan of the names
//   memory          what the loaded catalogue takes               vs the reply's size
// Goals: scan to row p95 under 16 ms and within 3x its baseline; a keystroke under 16 ms.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "screens/billing/billing.h"
#include "screens/billing/retail/retail_cart_panel.h"
#include "screens/billing/retail/retail_layout.h"
#include "screens/billing/retail/retail_product_area.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

int kProducts = 20000;  // the command line may give another count
constexpr int kRuns = 60;

std::string seedSql() {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kProducts - 1) + ")"
           " INSERT INTO products (id, license_id, name, base_price, metadata, created_at, updated_at)"
           " SELECT 'p' || i, 42, 'Product ' || i || ' of the shelf', 500 + i % 900,"
           " json_object('barcode', printf('2%011d', i), 'stock', i % 40), '2026-01-01 10:00:00', '2026-01-01 10:00:00' FROM n;"
           "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
           " SELECT 'v' || id, 42, id, 'Default', base_price, base_price / 2, 1 FROM products;";
}

QString codeOf(int i) { return QStringLiteral("2%1").arg(i, 11, 10, QLatin1Char('0')); }

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

size_t heapInUse() { return mallinfo2().uordblks; }

// The resident set now, in KB (where the heap figure is not kept, as under the address checker).
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

template <typename Done>
void spinUntil(Done done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 180000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Types the code as a scanner does; gives the milliseconds from the last key's release to the
// window painted as the app paints it: the regions the scan changed, by the event loop.
double scan(QWidget* window, const QString& code) {
    // Keys go where a keyboard sends them: to the focused widget of the sale screen's window.
    QWidget* focus = QApplication::focusWidget();
    QWidget* target = focus && focus->window() == window ? focus : window;
    for (const QChar c : code) QTest::keyClick(target, c.toLatin1());
    QTest::keyPress(target, Qt::Key_Return);
    QElapsedTimer clock;
    clock.start();
    QTest::keyRelease(target, Qt::Key_Return);
    QCoreApplication::processEvents();  // the layout and paint requests the scan posted
    return msSince(clock);
}

// The baseline of a scan: a hash lookup and one row appended to a plain table, painted.
double bareRow(const QHash<QString, int>& index, const QString& code, QStandardItemModel& model, QTableView& view) {
    QElapsedTimer clock;
    clock.start();
    const int at = index.value(code, -1);
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::number(model.rowCount() + 1)) << new QStandardItem(QStringLiteral("Product %1").arg(at))
        << new QStandardItem(code) << new QStandardItem(QStringLiteral("1")) << new QStandardItem(QStringLiteral("5"))
        << new QStandardItem(QStringLiteral("—")) << new QStandardItem(QStringLiteral("5"));
    model.appendRow(row);
    view.scrollToBottom();
    view.repaint();
    return msSince(clock);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    mallopt(M_ARENA_MAX, 1);  // the background parse allocates where the heap figure counts it
    QApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[1]) > 10200) kProducts = std::atoi(argv[1]);  // the scans take products from 10 000 on
    RealPosServer real;
    std::string why;
    if (!real.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}}, {}, &why) ||
        !real.exec(seedSql())) {
        std::fprintf(stderr, "billing_bench: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    SaleTill till(real.origin(), real.origin(), std::chrono::milliseconds(120000));
    till.signIn(QStringLiteral("cashier-1"));
    const QByteArray token = till.auth->currentSession()->accessToken.toLatin1();

    // ---- catalogue load ---------------------------------------------------------------------
    // Baseline: the same GET as the app's, and a bare QJsonDocument parse of its bytes.
    QNetworkAccessManager network;
    QByteArray body;
    QElapsedTimer clock;
    for (int warm = 0; warm < 2; ++warm) {  // the second reply is the one measured
        clock.start();
        QNetworkRequest request(QUrl(real.origin() + QStringLiteral("/v1/products")));
        request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            std::fprintf(stderr, "billing_bench: the product list failed: %s\n", reply->errorString().toUtf8().constData());
        reply->deleteLater();
    }
    QJsonParseError parseError;
    const QJsonDocument bare = QJsonDocument::fromJson(body, &parseError);
    const double bareLoadMs = msSince(clock);
    if (bare.object().value(QStringLiteral("data")).toArray().size() != kProducts) {
        std::fprintf(stderr, "billing_bench: the reply of %lld bytes holds %lld products (%s)\n", qlonglong(body.size()),
                     qlonglong(bare.object().value(QStringLiteral("data")).toArray().size()),
                     parseError.errorString().toUtf8().constData());
        return 1;
    }

    RetailProductArea area(nullptr, nullptr, *till.configs, [](const POSProduct&) {});
    area.resize(420, 820);
    area.show();
    const size_t heapBefore = heapInUse();
    const long rssBefore = residentKb();
    clock.restart();
    QList<POSProduct> catalogue = awaitTask(till.products->getAllProducts());
    area.setLists({}, catalogue, {});
    area.repaint();
    const double loadMs = msSince(clock);
    const size_t heapAfter = heapInUse();
    const long rssAfter = residentKb();
    std::printf("catalogue %d products, reply %lld KB: reply+parse+models %.1f ms  |  the same GET + bare QJsonDocument parse"
                " %.1f ms (%.2fx)\n",
                int(catalogue.size()), qlonglong(body.size() / 1024), loadMs, bareLoadMs, loadMs / bareLoadMs);
    const qint64 heldKb = heapAfter > heapBefore ? qint64((heapAfter - heapBefore) / 1024) : qint64(rssAfter - rssBefore);
    std::printf("catalogue memory: %lld KB held (list and retail models; %s)  |  reply %lld KB (%.2fx)\n", qlonglong(heldKb),
                heapAfter > heapBefore ? "heap in use" : "resident set", qlonglong(body.size() / 1024),
                double(heldKb) / double(std::max<qsizetype>(1, body.size() / 1024)));

    // ---- search keystroke -------------------------------------------------------------------
    QStringList lowerNames;
    lowerNames.reserve(catalogue.size());
    for (const POSProduct& p : catalogue) lowerNames << p.name.toLower();
    std::vector<double> keyMs, bareKeyMs;
    const QStringList queries = {QStringLiteral("p"), QStringLiteral("pr"), QStringLiteral("pro"), QStringLiteral("product 1"),
                                 QStringLiteral("product 19"), QStringLiteral("product 199"), QStringLiteral("shelf"),
                                 QStringLiteral("zz")};
    area.selectChip(RetailProductArea::kAllProductsId);
    for (int round = 0; round < 5; ++round) {
        for (const QString& q : queries) {
            clock.restart();
            area.setSearchText(q);
            spinUntil([&] { return !area.isFiltering(); });
            area.grid()->viewport()->repaint();
            keyMs.push_back(msSince(clock));
            clock.restart();
            int hits = 0;
            for (const QString& n : std::as_const(lowerNames)) hits += n.contains(q) ? 1 : 0;
            bareKeyMs.push_back(msSince(clock));
            if (hits != area.visibleCount()) std::fprintf(stderr, "billing_bench: search %s differs\n", qPrintable(q));
        }
        area.setSearchText(QString());
        spinUntil([&] { return !area.isFiltering(); });
    }
    std::printf("search keystroke over %d products: p50 %.2f ms  p95 %.2f ms  |  bare scan of the names p50 %.2f ms  p95 %.2f ms"
                " (%.2fx)  goal: under 16 ms\n",
                kProducts, percentile(keyMs, 0.5), percentile(keyMs, 0.95), percentile(bareKeyMs, 0.5),
                percentile(bareKeyMs, 0.95), percentile(keyMs, 0.95) / std::max(1e-6, percentile(bareKeyMs, 0.95)));
    area.hide();

    // ---- scan to row ------------------------------------------------------------------------
    PosTaxes taxCatalogue(*till.server, *till.taxes);
    PosTables tablesClient(*till.server);
    QWidget window;
    window.resize(1400, 900);
    BillingDependencies deps{till.caches->cache(), taxCatalogue,     tablesClient,   *till.customers,
                             *till.tables,         *till.tableOrders, *till.taxes,   *till.configs,
                             *till.main,           *till.printers,    till.services(), {}};
    auto* billing = new Billing(deps, {}, &window);
    billing->setGeometry(window.rect());
    window.show();
    window.activateWindow();
    spinUntil([&] { return !billing->isLoadingProducts() && billing->products().size() == kProducts; });
    auto* retail = qobject_cast<RetailLayout*>(billing->body());
    if (!retail) {
        std::fprintf(stderr, "billing_bench: the retail layout is not shown\n");
        return 1;
    }
    // The scan bar has the keyboard, as on the counter.
    QApplication::setActiveWindow(&window);
    retail->scanField()->setFocus();
    QCoreApplication::processEvents();
    QHash<QString, int> index;
    for (int i = 0; i < catalogue.size(); ++i) index.insert(codeOf(i), i);

    for (const int lines : {1, 200}) {
        billing->actions().onClearOrder();
        for (int i = 0; i < lines; ++i) billing->actions().onAddProduct(billing->products().at(10000 + i));
        QStandardItemModel model(0, 7);
        QTableView view;
        view.setAttribute(Qt::WA_ShowWithoutActivating);  // the sale screen keeps the keyboard
        view.setFocusPolicy(Qt::NoFocus);
        view.setModel(&model);
        view.resize(980, 700);
        view.show();
        for (int i = 0; i < lines; ++i) bareRow(index, codeOf(10000 + i), model, view);
        QCoreApplication::processEvents();
        std::vector<double> scanMs, bareMs;
        for (int run = 0; run < kRuns; ++run) {
            const QString code = codeOf(run * 97 % kProducts);
            scanMs.push_back(scan(&window, code));
            if (retail->cartPanel()->lineCount() != lines + 1) {
                std::fprintf(stderr, "billing_bench: the scan of %s gave %d lines\n", qPrintable(code), retail->cartPanel()->lineCount());
            }
            billing->actions().onRemoveItem(billing->items().last().id);
            QCoreApplication::processEvents();
            bareMs.push_back(bareRow(index, code, model, view));
            model.removeRow(model.rowCount() - 1);
            QCoreApplication::processEvents();
        }
        const double p95 = percentile(scanMs, 0.95), base95 = percentile(bareMs, 0.95);
        std::printf("scan to row, cart of %d: p50 %.2f ms  p95 %.2f ms  |  bare lookup+row p50 %.2f ms  p95 %.2f ms (%.2fx)"
                    "  goal: p95 under 16 ms and within 3x\n",
                    lines, percentile(scanMs, 0.5), p95, percentile(bareMs, 0.5), base95, p95 / std::max(1e-6, base95));
    }
    return 0;
}
