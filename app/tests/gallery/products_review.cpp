// A review run of the Products tab (not a test and not a feature): the real local server seeded
// with 200 products in six categories, the tab in a window, and a picture of the asked-for view.
// scripts/screenshot.sh runs it under Xvfb.
//   products_review <products-retail|products-cafe|category-form|import-uploading|import-done|
//                    products-pictures|product-details> <output.png>
// The last two serve the products' and categories' pictures from a loopback image host (a few
// products keep none, and one names a picture the host does not have).
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "services/session_caches.h"
#include "components/widgets/remote_image.h"
#include "screens/products/category_form.h"
#include "screens/products/import_products_dialog.h"
#include "screens/products/product_details.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "spreadsheet_fixtures.h"
#include "support/image_host.h"
#include "support/real_pos_server.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

namespace {

// These keys have to match those in kRoleDefaults, which allows all five to the cashier who signs
// in below.
constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"products.import","module":"products","label":"Import products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"categories.write","module":"categories","label":"Write categories","description":""}
])";
constexpr const char* kRoleDefaults = R"({"cashier":{"products.read":"allow","products.write":"allow",
  "products.import":"allow","categories.read":"allow","categories.write":"allow"}})";

// Builds the SQL for 6 categories and 200 products with one variant and one stock row apiece.
// Every value comes from the index, so pictures from two runs can be compared. For i = 10 that
// gives "Classic Household 11" in a grocery, category c4, price 150 + 370 = 520 and stock 70 % 60
// = 10. Names go in unescaped, so the words must not contain a single quote.
std::string seed(bool cafe) {
    const char* retail[] = {"Beverages", "Bakery", "Dairy", "Snacks", "Household", "Produce"};
    const char* eatery[] = {"Coffee", "Tea", "Pastries", "Sandwiches", "Salads", "Desserts"};
    const char* words[] = {"Classic", "Fresh", "Organic", "Family", "Premium", "Light", "Spiced", "Golden", "Daily", "Mini"};
    std::string sql;
    for (int c = 0; c < 6; ++c)
        sql += "INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES ('c" + std::to_string(c) +
               "', 42, '" + (cafe ? eatery : retail)[c] + "', '2026-01-01 10:00:00', '2026-01-01 10:00:00');";
    for (int i = 0; i < 200; ++i) {
        const std::string id = "p" + std::to_string(i);
        const std::string name = std::string(words[i % 10]) + " " + (cafe ? eatery : retail)[i % 6] + " " + std::to_string(i + 1);
        // Spreads prices from 150 to 2549. The remainder wraps for the first time at i = 65, where
        // 2405 % 2400 = 5 gives 155.
        const int price = 150 + (i * 37) % 2400;
        // Creation times lie a minute apart, so sorting by them has no ties and p199 is the
        // newest. Stock runs through 0 to 59, which puts some products at zero or under the alert
        // level of 5, p0 and p60 among them.
        sql += "INSERT INTO products (id, license_id, name, base_price, category_id, created_at, updated_at) VALUES ('" + id +
               "', 42, '" + name + "', " + std::to_string(price) + ", 'c" + std::to_string(i % 6) +
               "', datetime('2026-01-01', '+" + std::to_string(i) + " minutes'), '2026-01-01 10:00:00');"
               "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
               " VALUES ('v" + id + "', 42, '" + id + "', 'Default', " + std::to_string(price) + ", 100, 1);"
               "INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert) VALUES ('i" + id + "', 42, 'v" +
               id + "', " + std::to_string((i * 7) % 60) + ", 5);";
    }
    return sql;
}

// Picture addresses on the image host for the categories and most products.
std::string pictures(const std::string& host) {
    // SQLite joins the id into the address, so c0 gets /pictures/category-c0.png. Category c5 is
    // left without one.
    std::string sql = "UPDATE categories SET image_url = '" + host + "/pictures/category-' || id || '.png' WHERE id <> 'c5';";
    // substr() counts from 1, so it drops the leading p and leaves the number. Products with
    // remainder 3 are skipped: p3, p10, p17 and so on, 29 in all. The next statement gives p10 the
    // missing picture, which leaves 28 with none.
    sql += "UPDATE products SET image_url = '" + host + "/pictures/' || id || '.png' WHERE CAST(substr(id, 2) AS INTEGER) % 7 <> 3;";
    sql += "UPDATE products SET image_url = '" + host + "/missing.png' WHERE id = 'p10';";
    return sql;
}

}  // namespace

// Signs in against the seeded server, builds the tab with dependencies fitted to the view, then
// works by two timers: one opens the dialog or details and points shot at it, the other saves
// whatever shot points to.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: products_review <view> <output.png>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);
    const bool cafe = view == QLatin1String("products-cafe");

    const bool withPictures = view == QLatin1String("products-pictures") || view == QLatin1String("product-details");
    test::ImageHost images;
    test::RealPosServer real;
    std::string why;
    // Runs left to right and stops at the first failure, so the tables exist before the seed and
    // the products before their pictures.
    if (!real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", "314159"}}, {}, &why) || !real.exec(seed(cafe)) ||
        (withPictures && !real.exec(pictures(images.base())))) {
        std::fprintf(stderr, "products_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    // Has to be the license the seeded rows carry, and the one the caches are given below.
    configs->put(QStringLiteral("license_id"), 42);
    configs->put(QStringLiteral("shop_type"), cafe ? QStringLiteral("cafe") : QStringLiteral("grocery"));
    // The category form chooses Kitchen by name from this list, so that entry must stay.
    main->put(QStringLiteral("printerList"), QJsonArray{QJsonObject{{"name", "Kitchen"}, {"isEnabled", true}},
                                                         QJsonObject{{"name", "Bar"}, {"isEnabled", true}}});
    test::ReviewSession session(*main, real.origin());
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;
    AppUserDB staff{PosStaff(server)};
    SessionCaches caches(server, staff, [] { return std::optional<qint64>(42); });
    test::awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("314159")));

    CatalogueDeps deps{server, caches.cache(), auth, *configs, *main};
    // The cache sits in the temporary folder, so a run starts without pictures from an earlier
    // one.
    RemoteImageCache pictureCache(dir.filePath(QStringLiteral("image_cache")));
    if (withPictures) deps.images = &pictureCache;
    // Declared before screen, so it outlives the tab whose callback writes to it. Nothing calls
    // it: storing the continuation is what keeps the import from moving on.
    std::function<void()> heldUpload;
    if (view == QLatin1String("import-uploading")) {
        // The wait after the upload is held, so that the upload stage stays on screen.
        deps.after = [&](std::chrono::milliseconds ms, std::function<void()> go) {
            // Waits of 280 and 240 ms go on at once through a zero timer, still from the event
            // loop and not inside the caller. A wait of another length is stored, so changing
            // those two durations in the import would stop it at an earlier stage.
            if (ms.count() == 280 || ms.count() == 240) QTimer::singleShot(0, go);
            else heldUpload = go;
        };
    }
    Products screen(deps);
    screen.setWindowTitle(QStringLiteral("Products"));
    screen.resize(1400, 860);
    screen.show();

    // Stays on the tab itself for the plain product views and when there is no product to open.
    QWidget* shot = &screen;
    QTimer::singleShot(1500, &app, [&] {
        if (view == QLatin1String("product-details")) {
            // The first product with a picture, so that the head shows it.
            const QList<POSProduct> shown = screen.gridModel()->products();
            const auto pictured = std::find_if(shown.begin(), shown.end(),
                                               [](const POSProduct& p) { return !p.resolvedImageUrl().isEmpty(); });
            // window() gives the top-level window around the details, so the picture shows them in
            // their surroundings. If no product has a picture, the first one is opened instead.
            if (pictured != shown.end()) shot = screen.openProductDetails(*pictured)->window();
            else if (!shown.isEmpty()) shot = screen.openProductDetails(shown.first())->window();
        } else if (view == QLatin1String("category-form")) {
            CategoryForm* form = screen.openEditCategory(QStringLiteral("c0"));
            form->printerBox()->choose(QStringLiteral("Kitchen"));
            shot = form;
        } else if (view.startsWith(QLatin1String("import-"))) {
            ImportProductsDialog* dialog = screen.openImport();
            const QString path = dir.filePath(QStringLiteral("spring catalogue.xlsx"));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            using kelvora::test::XCell;
            // Two complete rows and one with a price but no name, so the import also meets an
            // incomplete line.
            const std::string bytes = kelvora::test::WriteXlsx(
                {{"Products", {{"Name", "Price"}, {"Apple", XCell::Number(2.5)}, {"Pear", XCell::Number(3)}, {"", XCell::Number(1)}}}});
            f.write(bytes.data(), static_cast<qint64>(bytes.size()));
            // Closing writes out buffered bytes; the dialog must not be handed a file that is
            // still incomplete on disk.
            f.close();
            dialog->setFile(path);
            // shot keeps pointing at the dialog until the picture is taken, so closing it must not
            // delete it.
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            dialog->startImport();
            shot = dialog;
        }
    });
    // Leaves 4.5 seconds after the view was opened for pictures to arrive or the import to reach
    // its stage.
    QTimer::singleShot(6000, &app, [&] {
        const bool ok = shot->grab().save(output);
        std::printf("products_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
