// A review run of the stock purchase screens (not a test and not a feature): signs in to a
// running local server as the demo owner, adds a few demo vendors when the store has none, shows
// one screen in a plain window and saves a picture of it. scripts/screenshot.sh runs it under Xvfb
// against the real server and the cloud stand-in's demo store.
//   purchases_review <vendors-list|vendors-form|vendor-dialog|purchase-lines|product-picker|
//                     editor-new|editor-new-narrow|editor-received|purchases|purchases-narrow>
//                    <output.png> <server origin> <dir>
// product-picker shows the picker with pictures served by a loopback image host.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "components/common/side_panel.h"
#include "components/widgets/remote_image.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/purchase/purchase_deps.h"
#include "screens/purchase/purchase_editor.h"
#include "screens/purchase/purchase_index.h"
#include "screens/purchase/stock_product_picker.h"
#include "screens/purchase/stock_purchase_items.h"
#include "screens/purchase/vendor_selection_dialog.h"
#include "support/image_host.h"
#include "screens/purchase/vendors_sidebar.h"
#include "services/pos_categories.h"
#include "services/pos_products.h"
#include "services/purchase_db.h"
#include "services/vendor_db.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

namespace {

// Plain char pointers keep the table below constant data; seedVendors turns them into QString with
// fromUtf8 when it builds a Vendor.
struct DemoVendor {
    const char* name;
    const char* contact;
    const char* phone;
    const char* email;
};

// The entries differ in which details are filled in, so the list and the form are seen with full
// and with sparse vendors. The address and the long number are the same for all of them and come
// from seedVendors.
const DemoVendor kVendors[] = {
    {"Gulf Fresh Produce", "Samir Nasser", "+971 4 220 1100", "orders@gulffresh.example"},
    {"Al Noor Bakery Supplies", "Leila Haddad", "+971 50 778 2301", ""},
    {"Desert Springs Water", "", "", "sales@desertsprings.example"},
    {"Harbor Beverages LLC", "Tom Reyes", "+971 55 410 9902", "tom@harborbev.example"},
};

// The refresh comes first so that the emptiness check sees the server's vendors and not a list
// that was never loaded. A store with even one vendor is left as it is, so a second run adds no
// duplicates. An exception passes to the caller, which ends the run.
QCoro::Task<void> seedVendors(VendorDB& vendors) {
    co_await vendors.refresh();
    if (!vendors.getAllVendors().isEmpty()) co_return;
    for (const DemoVendor& d : kVendors) {
        Vendor v = Vendor::create(QString::fromUtf8(d.name), QString::fromUtf8(d.contact), QString::fromUtf8(d.phone),
                                  QString::fromUtf8(d.email), QStringLiteral("Industrial Area 3, Dubai"), QStringLiteral("100234567800003"), {});
        // Awaited inside the loop, so the vendors are added one after another in table order.
        co_await vendors.addVendor(std::move(v));
    }
}

// A few purchases of this month (pending and received) when the month has none.
QCoro::Task<void> seedPurchases(POSServerService& server, PurchaseDB& purchases, VendorDB& vendors) {
    // The month's list must be loaded before the check below, or a second run would add the same
    // purchases again.
    co_await purchases.refresh();
    if (!purchases.getPurchasesByMonth(QDate::currentDate()).isEmpty()) co_return;
    // The same number that main stores under license_id.
    PosProducts client(server, nullptr, 42);
    const QList<POSProduct> products = co_await client.getAllProducts();
    const QList<Vendor> sorted = vendors.getVendorsSorted();
    // Both lists are used as divisors of % below, so an empty one has to leave here.
    if (products.isEmpty() || sorted.isEmpty()) co_return;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 5; ++i) {
        QList<PurchaseItem> lines;
        // Gives 1, 2, 3, 1 and 2 lines for i from 0 to 4. The second condition caps the count at
        // the number of products, so (i + j) % size never picks the same product twice in one
        // purchase.
        for (int j = 0; j <= i % 3 && j < products.size(); ++j) {
            const POSProduct& p = products[(i + j) % products.size()];
            // A product with no default variant or no cost price counts as 0 here, which the next
            // line lifts to 100.
            const double cost = p.defaultVariant() ? p.defaultVariant()->costPrice.value_or(0) : 0;
            lines << PurchaseItem::create(*p.id, p.name, std::max<qint64>(100, static_cast<qint64>(cost)), 6 + 4 * j, 5);
        }
        // Goes round the sorted vendors: with four of them, the fifth purchase is back at the
        // first.
        const Vendor& v = sorted[i % sorted.size()];
        Purchase p = Purchase::create(lines, {}, purchases.generatePurchaseNo(), v.id, v.name);
        // Steps back 20 hours per purchase: 20 hours ago for i = 0, 100 hours ago for i = 4.
        const QDateTime made = now.addSecs(-3600 * 20 * (i + 1));
        // Early in a month the step back can land in the month before, where the current month's
        // list would not show it. At noon on the 2nd, i = 0 gives 16:00 on the 1st and is kept,
        // while i = 1 falls in the old month and becomes two minutes ago.
        p.createdAt = made.date().month() == now.date().month() ? made : now.addSecs(-60 * (i + 1));
        // Purchases 1 and 3 are received; the other three keep the status that create gave them.
        if (i % 2 == 1) {
            p.status = PurchaseStatus::Received;
            p.receivedAt = p.createdAt.addSecs(1800);
        }
        co_await purchases.addPurchase(p.recalculate());
    }
}

}  // namespace

// Builds the session and the stores, then hands over to run, which signs in, seeds and shows the
// chosen screen. The exit code is 2 for a wrong argument count, 0 once the picture is written and
// 1 otherwise. The lambdas refer to locals of this function, which stay alive because exec blocks
// until the run is over.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: purchases_review <screen> <output.png> <origin> <dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString origin = QString::fromLocal8Bit(argv[3]);
    const QString dir = QString::fromLocal8Bit(argv[4]);
    theme::apply(app);
    // Creates missing parents as well and accepts a directory that exists. The boxes and the
    // picture cache are kept in it.
    QDir().mkpath(dir);

    auto main = Box::open(dir, QStringLiteral("bMain"));
    auto configs = Box::open(dir, QStringLiteral("bConfigs"));
    // What the configuration sync mirrors for the demo branch.
    configs->put(QStringLiteral("license_id"), QStringLiteral("42"));
    configs->put(QStringLiteral("inventory_enabled_by_default"), QStringLiteral("true"));
    // auth and server below are references reached through pointers in session, so session has to
    // stay in scope for as long as they are used.
    test::ReviewSession session(*main, origin);
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;
    AppCacheService cache;
    AppCacheService::Sources sources;
    // The PosCategories object lives in the coroutine's own frame, so it lasts until the awaited
    // answer is back.
    sources.categories = [&server]() -> QCoro::Task<QList<POSCategory>> {
        PosCategories categories(server);
        co_return co_await categories.getAllCategories();
    };
    cache.setSources(std::move(sources));
    PurchaseDB purchases(server, &cache);
    VendorDB vendors(server);
    PurchaseDeps deps(server, cache, auth, *configs, purchases, vendors);
    // The picker's pictures come from a loopback image host.
    kelvora::app::test::ImageHost images;
    RemoteImageCache pictureCache(QDir(dir).filePath(QStringLiteral("image_cache")));
    deps.images = &pictureCache;
    // Finishes at once without opening anything or calling the callback, so a request to add a
    // product from one of these screens yields none.
    deps.addProduct = [](QWidget*, QList<POSCategory>, QString, std::function<void(const POSProduct&)>) -> QCoro::Task<void> {
        co_return;
    };

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    // The object name in the selector keeps this background off the child widgets.
    window.setStyleSheet(QStringLiteral("QWidget#reviewWindow { background: #F4F6F5; }"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(32, 32, 32, 32);
    window.resize(1400, 860);

    // Starts as a failure and turns 0 only when the picture is written, so every other way out of
    // the event loop reports 1.
    int status = 1;
    // Waits with a timer, not a sleep, so loading and painting go on in the event loop until the
    // picture is taken. grab draws the window and its child widgets, not the desktop, and save
    // picks the image format from the suffix of the output path.
    auto shoot = [&](int afterMs) {
        QTimer::singleShot(afterMs, &app, [&] {
            status = window.grab().save(output) ? 0 : 1;
            std::printf("purchases_review: %s saved to %s\n", argv[1], argv[2]);
            app.quit();
        });
    };
    // A coroutine lambda reaches its captures through the closure object, so it has to be a named
    // local that outlives the run; a temporary would be gone at the first suspension.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth.login(QStringLiteral("staff-owner-demo"), QStringLiteral("1234"));
            co_await seedVendors(vendors);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "purchases_review: %s\n", e.what());
            // Ends the loop; main then returns status, which is still 1.
            app.exit(1);
            co_return;
        }
        window.show();
        // The prefix covers the normal and the narrow view. "purchase-lines" differs at the ninth
        // character, so it does not match and goes on to the last branch.
        if (screen.startsWith(QLatin1String("purchases"))) {
            try {
                co_await seedPurchases(server, purchases, vendors);
            } catch (const std::exception& e) {
                // Failed seeding is only printed here: the screen is still shown and photographed
                // with whatever purchases there are.
                std::fprintf(stderr, "purchases_review: %s\n", e.what());
            }
            // Resized before the screen is built, so it is created for the narrow width.
            if (screen == QLatin1String("purchases-narrow")) window.resize(760, 860);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new PurchaseIndex(deps, &window));
            shoot(1800);
        } else if (screen.startsWith(QLatin1String("vendors"))) {
            showVendorsSidebar(&window, vendors);
            if (screen == QLatin1String("vendors-form")) {
                // Gives the sidebar 900 ms to fill its list, then opens the form of the first
                // vendor it shows, 900 ms before the picture. With no sidebar content or an empty
                // list the picture shows the sidebar as it is.
                QTimer::singleShot(900, &app, [&] {
                    if (auto* content = window.findChild<VendorsSidebarContent*>())
                        if (!content->shown().isEmpty()) content->openForm(content->shown().first());
                });
            }
            shoot(1800);
        } else if (screen == QLatin1String("vendor-dialog")) {
            const QList<Vendor> sorted = vendors.getVendorsSorted();
            // The last argument is the id of the second sorted vendor; with fewer than two vendors
            // index 1 would be out of range, so no value is passed.
            VendorSelectionDialog::pick(&window, vendors, sorted,
                                        sorted.size() > 1 ? std::optional<QString>(sorted[1].id) : std::nullopt);
            shoot(800);
        } else if (screen.startsWith(QLatin1String("editor"))) {
            if (screen == QLatin1String("editor-new-narrow")) window.resize(760, 860);
            // Stays empty for the views of a new purchase; only editor-received fills it, and the
            // check after the editor is built depends on that.
            std::optional<Purchase> shown;
            PosProducts client(server, nullptr, 42);
            QList<POSProduct> products = co_await client.getAllProducts();
            QList<PurchaseItem> lines;
            // Takes at most three products and none from an empty list. The fourth argument runs
            // 12, 18, 24; a missing cost price stays 0 here, with no lower limit.
            for (int i = 0; i < std::min<int>(3, products.size()); ++i) {
                const double cost = products[i].defaultVariant() ? products[i].defaultVariant()->costPrice.value_or(0) : 0;
                lines << PurchaseItem::create(*products[i].id, products[i].name, static_cast<qint64>(cost), 12 + 6 * i, 5);
            }
            const QList<Vendor> sorted = vendors.getVendorsSorted();
            // Without vendors this view falls back to a new purchase, as there is none to name on
            // the received one.
            if (screen == QLatin1String("editor-received") && !sorted.isEmpty()) {
                // Built in memory and passed to the editor only; it is not added to the purchase
                // store.
                Purchase p = Purchase::create(lines, QStringLiteral("Delivered by the morning van"), QStringLiteral("PO-REVIEW-001"),
                                              sorted.first().id, sorted.first().name);
                p.status = PurchaseStatus::Received;
                p.receivedAt = QDateTime::currentDateTime();
                shown = p;
            }
            auto* editor = new AddEditPurchase(deps, shown, {}, &window);
            layout->addWidget(editor);
            // A purchase passed to the editor brings its own vendor and lines, so the setters are
            // used only for a new one.
            if (!shown) {
                if (!sorted.isEmpty()) editor->setVendor(sorted.first());
                editor->setLines(lines);
            }
            shoot(1500);
        } else {
            // Takes purchase-lines, product-picker and any name not matched above; whatever is not
            // purchase-lines ends in the picker.
            auto* items = new StockPurchaseItems(deps, {}, {}, 5, &window);
            layout->addWidget(items);
            // The stretch takes the spare height, so the item list stays at the top of the window.
            layout->addStretch();
            // items is captured by value because it is a local of the coroutine, whose frame is
            // gone by the time the timer fires. The delay gives the widget time to load its
            // products before stockProducts is read.
            QTimer::singleShot(1200, &app, [&, items] {
                const QList<POSProduct> stock = items->stockProducts();
                if (screen == QLatin1String("purchase-lines")) {
                    for (int i = 0; i < std::min<int>(3, stock.size()); ++i) {
                        items->addProduct(stock[i]);
                        // The second product is added twice, so the picture also shows how the
                        // list treats a repeated product.
                        if (i == 1) items->addProduct(stock[i]);
                    }
                    shoot(600);
                } else {
                    // The demo products carry no pictures: most of them get one here, one keeps none.
                    QList<POSProduct> shown = stock;
                    for (int i = 0; i < shown.size(); ++i) {
                        // Indexes 2, 6, 10 and so on keep the imageUrl they came with. shown is a
                        // copy, so the widget's own products are not changed.
                        if (i % 4 != 2) shown[i].imageUrl = images.url("/pictures/") + shown[i].id.value_or(QString()) + QStringLiteral(".png");
                    }
                    StockProductPicker::pick(&window, deps, shown);
                    shoot(1500);
                }
            });
        }
    };
    // Started from inside the event loop because exit and quit have no effect before exec runs.
    // The returned task is dropped; a QCoro coroutine carries on without it.
    QTimer::singleShot(0, &app, [&] { run(); });
    app.exec();
    return status;
}
