// The app as it runs, over the real local server started by its own manager: the screens built as
// the main window builds them paint the pictures a loopback image host serves (Products tab cards
// and category rail, the product details head, the editor's preview, the stock product picker and
// the product cards and category chips of the three sale layouts), the branch logo is fetched
// into the download cache and carried by the receipt header, and the local server's failures
// reach the error monitor with their context.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QListWidget>
#include <QScopeGuard>
#include <QtTest>

#include "app_context.h"
#include "app_main.h"
#include "await_task.h"
#include "components/widgets/remote_image.h"
#include "controllers/session_controller.h"
#include "core/storage/box.h"
#include "services/session_caches.h"
#include "core/net/server_client.h"
#include "receipts/print_image_cache.h"
#include "receipts/receipt_controller.h"
#include "screens/billing/billing.h"
#include "screens/billing/cafeteria/cafeteria_product_area.h"
#include "screens/billing/classic/classic_products.h"
#include "screens/billing/retail/retail_product_area.h"
#include "screens/home/tab_pages.h"
#include "screens/products/product_details.h"
#include "screens/products/product_editor.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "screens/purchase/purchase_deps.h"
#include "screens/purchase/stock_product_picker.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/download_service.h"
#include "services/pos_categories.h"
#include "services/pos_products.h"
#include "support/fake_platform.h"
#include "support/no_handovers.h"
#include "support/image_host.h"
#include "security/security.h"
#include "test_support.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::NoHandovers;
using kelvora::app::test::ImageHost;

namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kPin = "271828";
constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"categories.write","module":"categories","label":"Write categories","description":""},
  {"permissionKey":"settings.permissions.manage","module":"settings","label":"Manage permissions","description":""}
])";
// The server answers a path it does not know under /v1 with 403 to staff without the permission
// right (the last guard of the group), so the owner holds it to see the router's own 404.
constexpr const char* kRoleDefaults = R"({"owner":{"products.read":"allow","products.write":"allow",
  "categories.read":"allow","categories.write":"allow","settings.permissions.manage":"allow"}})";
constexpr const char* kLogo = "store-logo.png";

// A tab's screen built as the main window builds it, shown in a 1400 x 900 window. The tab
// factories (and what they keep, such as the sale screen's services) outlive the screen.
struct ShownTab {
    NoHandovers host;
    MainTabs tabs;
    QWidget window;
    QWidget* screen = nullptr;

    ShownTab(AppContext& app, TabPageFactory MainTabs::*tab) : tabs(makeMainTabs(app, host)) {
        window.resize(1400, 900);
        screen = (tabs.*tab)(&window);
        screen->resize(window.size());
        window.show();
    }
};

bool anyPictureLoaded(QWidget* root) {
    for (auto* image : root->findChildren<CachedRemoteImage*>()) {
        if (image->hasImage()) return true;
    }
    return false;
}

// How many pixels of the widget, painted now, have the ground colour of the picture the image
// host serves at `path` (its corners, which every crop keeps).
int picturePixels(QWidget* widget, const QString& path) {
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ground = kelvora::app::test::pictureGround(path.toStdString());
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const int off = std::abs(qRed(line[x]) - ground.red()) + std::abs(qGreen(line[x]) - ground.green()) +
                            std::abs(qBlue(line[x]) - ground.blue());
            if (off <= 12) ++n;
        }
    }
    return n;
}

}  // namespace

class RunningAppTest : public QObject {
    Q_OBJECT

    kelvora::test::TempDir dir_;
    ImageHost images_;
    std::unique_ptr<testing::FakePlatform> fake_;
    testing::FakeErrorMonitor* errors_ = nullptr;
    std::unique_ptr<AppContext> app_;
    QString support_;

    QString picture(const char* name) const { return images_.url("/pictures/") + QLatin1String(name); }

  private slots:
    void initTestCase() {
        std::string output;
        QVERIFY2(kelvora::test::RunServerOnce(dir_, {}, &output), output.c_str());
        kelvora::test::SeedStore(dir_,
                                 {{"license_id", "42"},
                                  {"permission_catalog_json", kCatalog},
                                  {"permission_default_role_policies_json", kRoleDefaults},
                                  {"branch_name", "Corner Shop"},
                                  {"branch_logo", kLogo}},
                                 42,
                                 {{"owner-1", "Olga Owner", "owner",
                                   kelvora::server::security::MakePortablePinVerifier(kPin, 10000)}});
        const int port = kelvora::test::FreePort();
        qputenv("PORT", QByteArray::number(port));
        qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
        support_ = QString::fromStdString(dir_.str());
        fake_ = std::make_unique<testing::FakePlatform>(support_);
        errors_ = fake_->errors;
        StartupOptions options;
        options.serverAsset = QStringLiteral(KELVORA_SERVER_BINARY);
        options.serverVersion = QStringLiteral("running-app-test");
        options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        options.logoImageBaseUrl = images_.url("/pictures/logos/");
        app_ = startApp(std::move(fake_->registry), options);
        QTRY_VERIFY_WITH_TIMEOUT(app_->rootWindow().loader()->showsLogin(), kWaitMs);
        awaitTask(app_->sessionController().login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
        QTRY_VERIFY_WITH_TIMEOUT(app_->rootWindow().loader()->showsMain(), kWaitMs);

        // A category and a tracked product, each with a picture on the image host, saved through
        // the app's own clients right after the sign-in (whose cache warm-up may still be out).
        AppCacheService& cache = app_->caches().cache();
        POSCategory drinks;
        drinks.name = QStringLiteral("Drinks");
        drinks.imageUrl = picture("drinks.png");
        const std::optional<POSCategory> category = awaitTask(PosCategories(app_->server(), &cache, 42).addCategory(drinks));
        QVERIFY(category && category->id);
        const JsonReply product = awaitTask(PosProducts(app_->server(), &cache, 42)
                                                .addProduct(QJsonObject{{QStringLiteral("name"), QStringLiteral("Mint Tea")},
                                                                        {QStringLiteral("categoryId"), *category->id},
                                                                        {QStringLiteral("price"), 350},
                                                                        {QStringLiteral("inventoryMode"), QStringLiteral("track")},
                                                                        {QStringLiteral("stock"), 12},
                                                                        {QStringLiteral("imageUrl"), picture("mint-tea.png")}}));
        QVERIFY(product && product->isObject() && product->toObject().value(QStringLiteral("success")).toBool());
    }

    void cleanupTestCase() {
        if (!app_) return;
        QSignalSpy quit(app_.get(), &AppContext::quitFinished);
        app_->quit();
        QVERIFY(quit.wait(kWaitMs));
        app_.reset();
        qunsetenv("PORT");
        qunsetenv("CLOUD_API_URL");
    }

    void productsTabShowsTheServedPictures() {
        ShownTab tab(*app_, &MainTabs::products);
        auto* products = qobject_cast<Products*>(tab.screen);
        QVERIFY(products);
        // Drawing the card and the rail asks the image host for both pictures once, and both
        // are painted: the card's box and the rail's circle.
        QTRY_VERIFY_WITH_TIMEOUT(picturePixels(products, QStringLiteral("/pictures/mint-tea.png")) > 400, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(picturePixels(products, QStringLiteral("/pictures/drinks.png")) > 40, kWaitMs);
        QCOMPARE(products->images()->requested(), 2);
        QCOMPARE(images_.paths().count(QStringLiteral("/pictures/mint-tea.png")), 1);

        // The details head and, in the editor, the preview of the typed address.
        std::optional<POSProduct> tea;
        for (const POSProduct& p : products->gridModel()->products())
            if (p.name == QLatin1String("Mint Tea")) tea = p;
        QVERIFY(tea);
        ProductDetails* details = products->openProductDetails(*tea);
        QVERIFY(details);
        QTRY_VERIFY_WITH_TIMEOUT(anyPictureLoaded(details->detailView()), kWaitMs);
        QVERIFY(picturePixels(details->detailView(), QStringLiteral("/pictures/mint-tea.png")) > 200);
        details->startEditing();
        QVERIFY(details->editor());
        QTRY_VERIFY_WITH_TIMEOUT(anyPictureLoaded(details->editor()->basicInfo()), kWaitMs);
        QVERIFY(picturePixels(details->editor()->basicInfo(), QStringLiteral("/pictures/mint-tea.png")) > 200);
        details->window()->close();
    }

    // The sale screen of each layout, built as the main window builds its Billing tab, paints the
    // product's served picture on its card, and the cafeteria rail the category's on its chip.
    void saleScreensShowTheServedPictures_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("retail") << QStringLiteral("retail");
        QTest::newRow("classic") << QStringLiteral("classic");
        QTest::newRow("cafeteria") << QStringLiteral("cafeteria");
    }
    void saleScreensShowTheServedPictures() {
        QFETCH(QString, layout);
        Box& configs = *app_->boxes().configs;
        const QJsonValue before = configs.value(QStringLiteral("layout_type"));
        configs.put(QStringLiteral("layout_type"), layout);
        const auto restore = qScopeGuard([&configs, before] {
            if (before.isUndefined()) configs.remove(QStringLiteral("layout_type"));
            else configs.put(QStringLiteral("layout_type"), before);
        });
        ShownTab tab(*app_, &MainTabs::billing);
        auto* billing = qobject_cast<Billing*>(tab.screen);
        QVERIFY(billing);
        QWidget* cards = nullptr;
        if (layout == QLatin1String("retail")) {
            auto* area = billing->findChild<RetailProductArea*>();
            QVERIFY(area);
            cards = area->grid();
        } else if (layout == QLatin1String("classic")) {
            auto* area = billing->findChild<BillingProducts*>();
            QVERIFY(area);
            cards = area->list();
        } else {
            auto* area = billing->findChild<CafeteriaProductArea*>();
            QVERIFY(area);
            QTRY_VERIFY_WITH_TIMEOUT(area->section() && area->section()->productCount() > 0, kWaitMs);
            cards = area->section()->grid();
            CategoryChip* chip = nullptr;
            for (CategoryChip* c : area->chips())
                if (c->category().name == QLatin1String("Drinks")) chip = c;
            QVERIFY(chip);
            QTRY_VERIFY_WITH_TIMEOUT(picturePixels(chip, QStringLiteral("/pictures/drinks.png")) > 100, kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(picturePixels(cards, QStringLiteral("/pictures/mint-tea.png")) > 400, kWaitMs);
    }

    void stockProductPickerShowsTheServedPicture() {
        // The purchase module's deps, as the More tab makes them.
        PurchaseDeps deps = purchaseDepsFrom(*app_);
        QVERIFY(deps.images == &app_->images());
        POSProduct tea;
        tea.id = QStringLiteral("p-tea");
        tea.name = QStringLiteral("Mint Tea");
        tea.inventoryMode = QStringLiteral("track");
        tea.imageUrl = picture("picker-tea.png");
        POSProduct plain;
        plain.id = QStringLiteral("p-plain");
        plain.name = QStringLiteral("Plain Bun");
        plain.inventoryMode = QStringLiteral("track");
        QWidget window;
        window.resize(900, 700);
        window.show();
        auto* picker = new StockProductPicker(&window, deps, {tea, plain});
        picker->show();
        auto* shown = picker->findChild<QWidget*>(QStringLiteral("stock-product-p-tea"));
        QVERIFY(shown);
        QTRY_VERIFY_WITH_TIMEOUT(anyPictureLoaded(shown), kWaitMs);
        // Without an address the box icon stays.
        auto* without = picker->findChild<QWidget*>(QStringLiteral("stock-product-p-plain"));
        QVERIFY(without);
        auto* fallback = without->findChild<CachedRemoteImage*>(QStringLiteral("stock-product-picture"));
        QVERIFY(fallback && fallback->showsFallback());
        picker->close();
    }

    void receiptCarriesTheFetchedLogo() {
        // The main window's entry routine fetched the logo named by the branch into the cache.
        const QString path = QDir(support_).filePath(QStringLiteral("downloads/") + QLatin1String(kLogo));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), kWaitMs);
        QVERIFY(images_.paths().contains(QStringLiteral("/pictures/logos/") + QLatin1String(kLogo)));
        // The receipt header of the run carries it: taller than one drawn without a logo.
        QTemporaryDir empty;
        PrintImageCache otherCache;
        ReceiptController plain(*app_->boxes().configs, *app_->boxes().main, DownloadService(empty.path()),
                                {{}, std::nullopt, &otherCache});
        QVERIFY(app_->receipts().shopDetailPicture().height() > plain.shopDetailPicture().height());
    }

    void failureReportsCarryTheirContext() {
        errors_->events.clear();
        // A route the server does not have: a plain-text 404, reported with the reply's context.
        awaitTask(app_->server().get(QStringLiteral("no-such-route")));
        QTRY_VERIFY_WITH_TIMEOUT(!errors_->events.isEmpty(), kWaitMs);
        const platform::ErrorEvent& event = errors_->events.last();
        QCOMPARE(event.message, QStringLiteral("POS Server 404 on no-such-route"));
        QCOMPARE(event.tags.value(QStringLiteral("source")), QStringLiteral("pos_server_service"));
        QCOMPARE(event.tags.value(QStringLiteral("http.status_code")), QStringLiteral("404"));
        QVERIFY(event.contexts.contains(QStringLiteral("pos_server_response")));
        const QJsonObject context = event.contexts.value(QStringLiteral("pos_server_response"));
        QCOMPARE(context.value(QStringLiteral("status")).toInt(), 404);
        QCOMPARE(context.value(QStringLiteral("path")).toString(), QStringLiteral("no-such-route"));
        QVERIFY(context.value(QStringLiteral("response_body")).toString().startsWith(QStringLiteral("Cannot GET")));
        QVERIFY(context.contains(QStringLiteral("decode_error")));
        QVERIFY(context.value(QStringLiteral("url")).toString().endsWith(QStringLiteral("/no-such-route")));
        QVERIFY(event.stackTrace.isEmpty());

        // A request that gets no reply: an exception event with the stack where it was caught.
        ServerFailureReport caught;
        POSServerService closed(ServerClientSettings{QStringLiteral("http://127.0.0.1:%1").arg(kelvora::test::FreePort())});
        closed.setFailureReporter([&caught](const ServerFailureReport& r) { caught = r; });
        awaitTask(closed.get(QStringLiteral("orders"), GetOptions{false, false, {}}));
        const platform::ErrorEvent failed = errorEventOf(caught);
        QCOMPARE(failed.level, platform::ErrorLevel::Error);
        QCOMPARE(failed.tags.value(QStringLiteral("http.method")), QStringLiteral("GET"));
        QVERIFY(!failed.stackTrace.isEmpty());
        QVERIFY(failed.contexts.isEmpty());
    }
};

QTEST_MAIN(RunningAppTest)
#include "running_app_test.moc"
