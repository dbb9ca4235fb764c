// The Products tab: product rights, the module list, the grid's layout, search and cards, the
// ledger rows and the adjustment dialog, and, against the real local server, the rail and grid,
// category keeping, the failed-load cache mend, the stock ledger pages and the product import.
// A scripted loopback server stands in only for what the server never answers (a refused
// category name, a server that is down, an upload that stalls).
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/widgets/remote_image.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/more/module_catalogue.h"
#include "core/session/product_permissions.h"
#include "services/session_caches.h"
#include "core/records/stock_adjust.h"
#include "core/async/work_pool.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/category_form.h"
#include "screens/products/import_products_dialog.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "screens/products/stock_history.h"
#include "services/app_user_db.h"
#include "services/pos_categories.h"
#include "services/pos_products.h"
#include "services/pos_staff.h"
#include "spreadsheet_fixtures.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {

// Catalogue of rights that Shop::start hands to the real server together with the role defaults
// below. The keys named in the role defaults are all listed here, so a right added to one belongs
// in the other too. The productRights cases do not depend on this list: they build their sessions
// by hand and may use keys that are absent from it.
constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"products.import","module":"products","label":"Import products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"categories.write","module":"categories","label":"Write categories","description":""}
])";
// The cashier role is allowed all five rights, so a freshly started Shop has an unrestricted
// member. A test that needs fewer rights takes them away afterwards with Shop::setRights.
constexpr const char* kRoleDefaults = R"({"cashier":{"products.read":"allow","products.write":"allow",
  "products.import":"allow","categories.read":"allow","categories.write":"allow"}})";
// Used twice in Shop::start, once to create the cashier and once to sign in, so both places have
// to use the same constant.
constexpr const char* kPin = "314159";

// With signedIn false the token and permissions are still filled in and just the staff id stays
// empty. That is how a session without a staff member is told apart from having no session at all,
// which productRights passes as std::nullopt.
AuthSession sessionWith(QList<UserPermission> permissions, bool signedIn = true) {
    AuthSession s;
    s.accessToken = QStringLiteral("at_x");
    if (signedIn) s.staff.id = QStringLiteral("s-1");
    s.staff.permissions = std::move(permissions);
    return s;
}
UserPermission perm(const char* key, const char* effect = "allow") {
    return {QString::fromLatin1(key), QString::fromLatin1(effect)};
}

// The id is the name, so names must differ within one list. A larger ageMinutes means an older
// product: 30 gives a creation time of 11:30 and 5 gives 11:55, which fixes the newest-first order
// the search checks rely on.
POSProduct product(const QString& name, int ageMinutes, QJsonObject metadata = {}) {
    POSProduct p;
    p.id = name;
    p.name = name;
    p.metadata = std::move(metadata);
    p.createdAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0)).addSecs(-60 * ageMinutes);
    return p;
}

// Builds two categories and four products, each product with one default variant. The running
// number gives the ids p-1 to p-4 and also the day of creation, so later entries are newer and
// "Loose Item" (4 January) comes first in a newest-first list. The tests quote these ids, names
// and counts directly, so a change here has to be followed through all of them.
QString seedSql() {
    QString sql = QStringLiteral(
        "INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES"
        " ('c-drinks', 42, 'Drinks', '2026-01-01 10:00:00', '2026-01-01 10:00:00'),"
        " ('c-snacks', 42, 'Snacks', '2026-01-01 10:00:00', '2026-01-01 10:00:00');");
    // "Big  Bottle" holds two blanks in a row so that a search for blanks finds exactly one
    // product. "Loose Item" has an empty category, which is written as NULL below, so it belongs
    // to no rail entry except the one for all products.
    const QList<std::pair<QString, QString>> products{
        {"Tea", "c-drinks"}, {"Big  Bottle", "c-drinks"}, {"Chips", "c-snacks"}, {"Loose Item", ""}};
    int i = 0;
    for (const auto& [name, category] : products) {
        ++i;
        const QString id = QStringLiteral("p-%1").arg(i);
        // The three-argument arg() fills %1 to %3 in one pass and leaves %4 for the second call,
        // which puts in the day. The day is written as a zero followed by the number, so this form
        // holds for at most nine products: a tenth would give the day "010".
        sql += QStringLiteral("INSERT INTO products (id, license_id, name, base_price, category_id, created_at, updated_at)"
                              " VALUES ('%1', 42, '%2', 300, %3, '2026-01-0%4 10:00:00', '2026-01-01 10:00:00');"
                              "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price,"
                              " is_default) VALUES ('v-%1', 42, '%1', 'Default', 300, 100, 1);")
                   .arg(id, name, category.isEmpty() ? QStringLiteral("NULL") : "'" + category + "'")
                   .arg(i);
    }
    return sql;
}

// A signed-in app over the real server: boxes, session, client and the session caches.
struct Shop {
    // Members are destroyed in reverse order of declaration, and that order matters: the caches go
    // before the staff database and client they were built on, the client before the repository
    // that supplied its hooks, and the repository before the token store and box it works on. The
    // temporary folder and the server go last. A new member belongs below whatever it refers to.
    RealPosServer real;
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> store;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppUserDB> staff;
    std::unique_ptr<SessionCaches> caches;

    // Starts and seeds the server, then opens the boxes, builds the repository and client, and
    // signs in. False, with the reason in *why, means the server did not start or the seeding
    // failed. The outcome of the sign-in is not part of the result.
    bool start(std::string* why, const QString& shopType = QStringLiteral("grocery")) {
        if (!real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, why)) return false;
        if (!real.exec(seedSql().toStdString())) {
            *why = "seeding failed";
            return false;
        }
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        // The same licence number stands in the seeded rows and in the function given to
        // SessionCaches. All of them must agree, or the client would ask for a licence that owns
        // none of the seeded data.
        configs->put(QStringLiteral("license_id"), 42);
        configs->put(QStringLiteral("shop_type"), shopType);
        store = std::make_unique<HiveTokenStore>(main.get());
        AuthSettings settings;
        // Sign-in goes to the real server by this setting, independently of the origin later given
        // to useServer. A test can therefore put a failing server in front of the client and still
        // be signed in.
        settings.origin = real.origin();
        auth = std::make_unique<AuthRepository>(*store, *main, settings);
        // This has to come after the repository is built, because useServer takes the
        // authorisation hooks from it.
        useServer(real.origin());
        awaitTask(auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        return true;
    }
    // The app's client (and caches) pointed at another origin, such as a stand-in in front.
    void useServer(const QString& origin, std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(20000)) {
        // The caches and the staff database are built on the client, so they are dropped before
        // the assignment below destroys the old one. Afterwards the caches are new and empty. Call
        // this before deps() and before opening a screen, since those work with the client and
        // cache that exist at that moment.
        caches.reset();
        staff.reset();
        server = std::make_unique<POSServerService>(ServerClientSettings{origin, requestTimeout});
        server->setAuthHooks(auth->serverHooks());
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        caches = std::make_unique<SessionCaches>(*server, *staff, [] { return std::optional<qint64>(42); });
    }
    CatalogueDeps deps() { return CatalogueDeps{*server, caches->cache(), *auth, *configs, *main}; }
    // The signed-in member with other rights (tokens kept).
    void setRights(QList<UserPermission> permissions) {
        // Works on a copy of the staff member and stores it through copyWith, so the rest of the
        // session stays as it was. Storing it by persistSession is what an open screen reacts to:
        // railAndGridOnRealServer sees the locked card straight after this call, without a reload.
        AppUser u = auth->currentSession()->staff;
        u.permissions = std::move(permissions);
        auth->persistSession(auth->currentSession()->copyWith(u));
    }
};

// Runs the event loop while it waits, so replies and timers go on being handled. A timeout gives
// false and does not fail the test by itself, which is why the tests wrap the call in QVERIFY.
template <typename Pred>
bool waitUntil(Pred pred, int ms = 10000) {
    return QTest::qWaitFor(pred, ms);
}

// A screen that has loaded both lists.
std::unique_ptr<Products> openScreen(Shop& shop, QSize size = {1200, 800}) {
    // The spies are attached before show(), so a load that reports early is still counted. The
    // result of the wait is not used: after a timeout the screen is returned as it stands, and the
    // caller's own checks have to notice.
    auto screen = std::make_unique<Products>(shop.deps());
    QSignalSpy products(screen.get(), &Products::productsLoaded);
    QSignalSpy categories(screen.get(), &Products::categoriesLoaded);
    screen->resize(size);
    screen->show();
    waitUntil([&] { return !products.isEmpty() && !categories.isEmpty(); });
    return screen;
}

// Joins the label of a rail entry with the value in its second role after Qt::UserRole, which the
// tests expect to be the product count, as in "Drinks 2".
QStringList railTexts(const Products& screen) {
    QStringList out;
    for (int i = 0; i < screen.rail()->count(); ++i)
        out << screen.rail()->item(i)->text() + " " + screen.rail()->item(i)->data(Qt::UserRole + 2).toString();
    return out;
}

// Names in the order of the grid model, so the result reflects sorting, the chosen category and
// the search text, unlike Products::products().
QStringList productNames(const Products& screen) {
    QStringList out;
    for (const auto& p : screen.gridModel()->products()) out << p.name;
    return out;
}

// Gives the first visible top-level widget of the type, or null. An empty object name accepts any
// name. Hidden windows are skipped, so a dialog that was closed but not yet deleted is not
// mistaken for an open one.
template <typename T>
T* openTopLevel(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
            return t;
    }
    return nullptr;
}

// The length is passed explicitly because a workbook is binary and may contain zero bytes. The
// file is closed when f goes out of scope, so the content is written out before the caller uses
// the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// Whether a guard taken on a live object still follows it (its shared count intact).
bool followsItsObject(QObject* object) {
    // Building a QPointer from the raw pointer picks up the shared count kept for the object, and
    // copying it shares that count once more. If the count had already been marked as dead while
    // the object lived, the guard would read as null here.
    QPointer<QObject> probe(object);
    QPointer<QObject> copy = probe;
    return !probe.isNull() && copy.data() == object;
}

}  // namespace

// Qt Test runs each private slot as a separate test, in order of declaration. Those that need the
// real server build their own Shop, so changed rights, deleted categories and filled caches do not
// carry over from one to the next.
class ProductsScreenTest : public QObject {
    Q_OBJECT

  private slots:
    // The table pins down two different defaults. Creating, importing and the variant actions are
    // allowed unless a matching entry denies them, while updating and deleting a product need an
    // allowing entry as soon as the list holds anything. An empty list allows everything, and a
    // missing session or staff member allows nothing.
    void productRights() {
        using P = ProductPermissions;
        struct Case {
            const char* what;
            std::optional<AuthSession> session;
            QList<bool> expected;  // create, update, delete, import, variant create, update, delete
        };
        // Two rows traced: with just "orders.read", create stays true because nothing denies it,
        // but update and delete turn false because nothing allows them. With "products.create"
        // denied, import turns false as well, since it follows the create right. In the row after
        // that, an allowed create outweighs a denied import.
        const QList<Case> cases{
            {"nobody signed in", std::nullopt, {false, false, false, false, false, false, false}},
            {"staff member absent", sessionWith({}, false), {false, false, false, false, false, false, false}},
            {"empty list", sessionWith({}), {true, true, true, true, true, true, true}},
            {"unrelated keys", sessionWith({perm("orders.read")}), {true, false, false, true, true, true, true}},
            {"one allowing entry wins", sessionWith({perm("products.update", "deny"), perm("products.write")}),
             {true, true, false, true, true, true, true}},
            {"create denied", sessionWith({perm("products.create", "deny")}), {false, false, false, false, true, true, true}},
            {"import denied, create allowed", sessionWith({perm("products.import", "deny"), perm("products.create")}),
             {true, false, false, true, true, true, true}},
            {"products.* allows all", sessionWith({perm("products.*")}), {true, true, true, true, true, true, true}},
            {"catalog.* is no variant key", sessionWith({perm("catalog.*"), perm("variants.create", "deny"),
                                                         perm("variants.update", "deny"), perm("variants.delete", "deny")}),
             {true, true, true, true, false, false, false}},
            {"letter case matters", sessionWith({perm("Products.Update")}), {true, false, false, true, true, true, true}},
            {"missing effect allows", sessionWith({UserPermission{QStringLiteral("products.delete"), QString()}}),
             {true, false, true, true, true, true, true}},
        };
        for (const Case& c : cases) {
            // The order of the calls must match the order given beside Case::expected, as the two
            // lists are compared position by position.
            const QList<bool> got{P::canCreateProduct(c.session), P::canUpdateProduct(c.session), P::canDeleteProduct(c.session),
                                  P::canImportProducts(c.session), P::canCreateVariant(c.session),
                                  P::canUpdateVariant(c.session), P::canDeleteVariant(c.session)};
            QVERIFY2(got == c.expected, c.what);
        }

        const auto obj = [](const char* text) { return JsonReply(QJsonDocument::fromJson(text).object()); };
        // Success needs the JSON boolean true in an object. The text "true", an array and an
        // absent reply all count as failure.
        QVERIFY(P::isSuccessResponse(obj(R"({"success":true})")));
        QVERIFY(!P::isSuccessResponse(obj(R"({"success":"true"})")));
        QVERIFY(!P::isSuccessResponse(JsonReply(QJsonArray{true})));
        QVERIFY(!P::isSuccessResponse(std::nullopt));
        // The message inside the error object comes first, then the top-level message, then the
        // caller's fallback. When "error" is plain text it is passed over, so the second case
        // gives "y" and not "text".
        QCOMPARE(P::extractErrorMessage(obj(R"({"error":{"message":"x"},"message":"y"})"), "f"), QStringLiteral("x"));
        QCOMPARE(P::extractErrorMessage(obj(R"({"error":"text","message":"y"})"), "f"), QStringLiteral("y"));
        QCOMPARE(P::extractErrorMessage(JsonReply(QJsonArray{}), "f"), QStringLiteral("f"));
    }

    void moduleCatalogue() {
        const auto& list = addons();
        QCOMPARE(list.size(), 9);
        QSet<QString> ids;
        // Every icon is drawn by the app (no icon theme needed), visible, and none is another's.
        QSet<QByteArray> pictures;
        for (const ModuleEntry& m : list) {
            ids.insert(m.id);
            QVERIFY(!m.name.isEmpty() && !m.description.isEmpty());
            // One fixed format makes the raw bytes comparable between icons. With four bytes to a
            // pixel, ARGB32 rows also need no padding, so no undefined bytes can make two equal
            // pictures look different.
            const QImage image = m.icon(Qt::black).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(m.id));
            // Counts pixels that are more than about half opaque. An icon that came out blank
            // would still be a non-null image, so the null check alone would let it through.
            int inked = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            QVERIFY2(inked > 20, qPrintable(m.id));
            // This QByteArray constructor copies the bytes, which is needed because the image is
            // gone at the end of the pass while the set lives on.
            pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
        // Sets drop duplicates, so nine pictures and nine ids for nine entries prove that none is
        // shared.
        QCOMPARE(pictures.size(), 9);
        QCOMPARE(ids.size(), 9);
        QCOMPARE(list.first().id, QStringLiteral("addon-purchase"));
        QCOMPARE(list.last().name, QStringLiteral("Kitchen Display"));
    }

    void gridLayoutSearchAndCards() {
        // Two columns are kept even at a width of 100, where a purely proportional count would
        // fall below that.
        QCOMPARE(productGridColumns(300), 2);
        QCOMPARE(productGridColumns(2000), 8);
        QCOMPARE(productGridColumns(100), 2);
        QCOMPARE(productGridColumns(799), 4);

        // The ages are out of order on purpose, so the lists below can come out right only if the
        // function sorts. Newest first is Two  Blanks (5), Green Tea (10), tea (20), Old  Tea
        // (30).
        const QList<POSProduct> all{product("Old  Tea", 30), product("Green Tea", 10), product("Two  Blanks", 5),
                                    product("tea", 20)};
        QStringList names;
        // The search text is not trimmed: two blanks match the names that hold two blanks in a
        // row. "TEA" further down shows that letter case is ignored.
        for (const auto& p : visibleProducts(all, QStringLiteral("  "))) names << p.name;
        QCOMPARE(names, (QStringList{"Two  Blanks", "Old  Tea"}));  // newest first, blanks kept
        names.clear();
        for (const auto& p : visibleProducts(all, QStringLiteral("TEA"))) names << p.name;
        QCOMPARE(names, (QStringList{"Green Tea", "tea", "Old  Tea"}));

        // No stock value, or a null one, gives no line at all. A value that is present but not a
        // number is shown as 0, so an empty result means "not given" and not "none left".
        QVERIFY(!ProductCardDelegate::stockLine(product("a", 0)));
        QVERIFY(!ProductCardDelegate::stockLine(product("a", 0, {{"stock", QJsonValue::Null}})));
        QCOMPARE(*ProductCardDelegate::stockLine(product("a", 0, {{"stock", "abc"}})), QStringLiteral("Stock: 0"));
        // Stock 2 lies under the alert level of 3 and the product is tracked, so the wording
        // changes and the flag is set. The flag starts as false so that the check proves the call
        // wrote to it.
        POSProduct low = product("a", 0, {{"stock", 2}, {"minStockAlert", 3}});
        low.inventoryMode = QStringLiteral("track");
        bool isLow = false;
        QCOMPARE(*ProductCardDelegate::stockLine(low, &isLow), QStringLiteral("Low stock: 2"));
        QVERIFY(isLow);

        // The grid: cell 0 the Add New card, then the products, rows filled up, one row of space.
        ProductGridModel model;
        model.setColumns(3);
        model.setProducts(all);
        // Four products and the Add New card make five cells, which fill two rows of three; the
        // row of space makes rowCount 3. Row 1, column 0 is cell 3 and thus the third product as
        // passed in, so the model keeps the given order. Row 1, column 2 is cell 5, past the last
        // product, and therefore empty.
        QCOMPARE(model.cardRows(), 2);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.kindAt(model.index(0, 0)), ProductGridModel::AddNew);
        QCOMPARE(model.productAt(model.index(1, 0))->name, QStringLiteral("Two  Blanks"));
        QCOMPARE(model.kindAt(model.index(1, 2)), ProductGridModel::Empty);

        ProductGridView view;
        view.setGridModel(&model);
        view.resize(300, 400);
        view.show();
        // The view works out the columns from its own width and writes them to the model,
        // replacing the 3 set by hand above.
        QCOMPARE(model.columns(), 2);
        view.resize(2000, 400);
        QTRY_COMPARE(model.columns(), 8);

        // A file address is never read: the card keeps the placeholder.
        QTemporaryDir cacheDir;
        RemoteImageCache cache(cacheDir.path());
        ProductImages images(&cache);
        QVERIFY(!images.image(QStringLiteral("file:///etc/passwd")));
        // Blanks around the address and a relative path do not get a file address through. Both
        // counters stay at 0, so the refusal comes before anything is requested.
        QVERIFY(!images.image(QStringLiteral(" file:relative.png ")));
        QCOMPARE(images.requested(), 0);
        QCOMPARE(cache.networkRequests(), 0);
    }

    void ledgerRowsAndAdjustDialog() {
        const auto movement = [](const char* json) {
            return StockMovement::fromJson(QJsonDocument::fromJson(json).object());
        };
        struct Case {
            const char* json;
            const char* quantity;
            bool negative;
            const char* label;
        };
        // The sign follows the quantity alone, so a SALE of 5 reads "+5"; zero and unreadable
        // quantities read "0". For the label a known reason wins over the type, as in the first
        // and last rows. An unknown reason such as "nope" falls back to the type, and an unknown
        // type to "Adjustment". A reference starting with "product-create:" turns an adjustment
        // into "Opening stock".
        const QList<Case> cases{
            {R"({"type":"SALE","quantity":5,"reason":"damaged"})", "+5", false, "Damaged"},
            {R"({"type":"ADJUSTMENT","quantity":-3,"reference":"product-create:p-1"})", "-3", true, "Opening stock"},
            {R"({"type":"SOMETHING","quantity":0})", "0", false, "Adjustment"},
            {R"({"type":"TRANSFER_OUT","quantity":"x","reason":"nope"})", "0", false, "Transfer out"},
            {R"({"type":"RETURN","quantity":1,"reason":"lost"})", "+1", false, "Lost / theft"},
        };
        for (const Case& c : cases) {
            const StockMovementRow row = StockMovementRow::of(movement(c.json));
            QCOMPARE(row.quantity, QString::fromLatin1(c.quantity));
            QCOMPARE(row.negative, c.negative);
            QCOMPARE(row.label, QString::fromLatin1(c.label));
        }
        // Without a staff name the subtitle ends in "System", and a variant called "Default" is
        // left out. The next record has both a name and another variant, so both are appended in
        // that order.
        const auto plain = StockMovementRow::of(movement(R"({"type":"SALE","quantity":1,"note":"n","variantName":"Default",
            "createdAt":"2026-03-04T05:06:00Z"})"));
        QVERIFY(plain.subtitle.endsWith(QStringLiteral(" · System")));
        QVERIFY(!plain.note);  // a note without a reason is not shown
        const auto named = StockMovementRow::of(movement(R"({"quantity":1,"note":"n","reason":"recount","staffName":"Ana",
            "variantName":"Large"})"));
        QVERIFY(named.subtitle.endsWith(QStringLiteral(" · Ana · Large")));
        QCOMPARE(*named.note, QStringLiteral("n"));

        // The stock is 10 and the field starts at 12, hence the change of +2. Saving needs a
        // chosen reason and a count that differs from the stock: the steps below take away one
        // condition at a time and expect the button to follow.
        StockAdjustDialog dialog(10, QStringLiteral("Tea"), 12);
        QCOMPARE(dialog.countField()->text(), QStringLiteral("12"));
        QCOMPARE(dialog.changeText(), QStringLiteral("+2"));
        QVERIFY(!dialog.saveButton()->isEnabled());
        dialog.reasonBox()->setCurrentIndex(1);
        QVERIFY(dialog.saveButton()->isEnabled());
        dialog.countField()->setText(QStringLiteral("10"));
        QVERIFY(!dialog.saveButton()->isEnabled());
        QCOMPARE(dialog.changeText(), QString());
        dialog.countField()->setText(QString());
        QVERIFY(!dialog.saveButton()->isEnabled());
        dialog.countField()->setText(QStringLiteral("7"));
        QCOMPARE(dialog.changeText(), QStringLiteral("-3"));
        // validate() takes its arguments by non-const reference, so it needs real variables.
        // Invalid, unlike Intermediate, means that a minus sign cannot even be typed.
        QString minus = QStringLiteral("-1");
        int at = 0;
        QCOMPARE(dialog.countField()->validator()->validate(minus, at), QValidator::Invalid);
        dialog.noteField()->setText(QStringLiteral("  ok  "));
        dialog.submit();
        QVERIFY(dialog.adjustment());
        // The result carries the counted stock, 7, and not the change of -3. The note is trimmed,
        // and one made of blanks alone is left out of the payload, as the last check shows.
        QCOMPARE(dialog.adjustment()->count, 7);
        const QJsonObject payload = dialog.adjustment()->toPayload();
        QCOMPARE(payload.value("stockReason").toString(), QStringLiteral("damaged"));
        QCOMPARE(payload.value("stockNote").toString(), QStringLiteral("ok"));
        const StockAdjustmentResult blank{1, StockAdjustReason::lost, QStringLiteral("   ")};
        QVERIFY(!blank.toPayload().contains("stockNote"));
    }

    void railAndGridOnRealServer() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        auto screen = openScreen(shop);
        // The first count is the sum of the categories, 2 + 1 = 3, while the badge beside the
        // title counts the products shown, 4. The difference is "Loose Item", which has no
        // category.
        QCOMPARE(railTexts(*screen), (QStringList{"All Products 3", "Drinks 2", "Snacks 1"}));
        QCOMPARE(screen->titleText(), QStringLiteral("All Products"));
        QCOMPARE(screen->countBadgeText(), QStringLiteral("(4)"));
        QCOMPARE(productNames(*screen).first(), QStringLiteral("Loose Item"));  // newest first
        QVERIFY(screen->bulkActionsButton());
        QVERIFY(screen->importButton()->isEnabled());
        QCOMPARE(screen->gridModel()->addNewCard().title, QStringLiteral("Add New Product"));

        screen->setSearchText(QStringLiteral("  "));
        QCOMPARE(productNames(*screen), (QStringList{"Big  Bottle"}));
        QCOMPARE(screen->countBadgeText(), QStringLiteral("(1)"));
        // Cleared before a category is chosen, because the filter would otherwise still hide "Tea"
        // in the check below.
        screen->setSearchText(QString());

        // Attached after openScreen, so the first load is not counted and the wait really sees the
        // reload caused by the selection. For the same reason it is cleared before the second
        // selection.
        QSignalSpy loaded(screen.get(), &Products::productsLoaded);
        screen->selectCategory(QStringLiteral("c-drinks"));
        QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }));
        QCOMPARE(productNames(*screen), (QStringList{"Big  Bottle", "Tea"}));
        QCOMPARE(screen->titleText(), QStringLiteral("Drinks"));
        QCOMPARE(*screen->gridModel()->addNewCard().categoryName, QStringLiteral("Drinks"));

        loaded.clear();
        // An id that no category has is still accepted as the selection. The title then reads
        // "Unknown" and the Add New card carries no category name.
        screen->selectCategory(QStringLiteral("gone"));
        QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }));
        QCOMPARE(screen->titleText(), QStringLiteral("Unknown"));
        QVERIFY(!screen->gridModel()->addNewCard().categoryName);

        // Without the create and import rights: the locked card and a disabled import button.
        shop.setRights({perm("products.create", "deny"), perm("products.read")});
        QCOMPARE(screen->gridModel()->addNewCard().title, QStringLiteral("Product creation locked"));
        QVERIFY(!screen->importButton()->isEnabled());
        // Import is refused although no entry mentions it, because it follows the denied create
        // right. openImport gives null and explains itself in a toast instead of opening the
        // dialog.
        QVERIFY(!screen->openImport());
        QCOMPARE(ToastHost::of(screen->window())->currentMessage(),
                 QStringLiteral("You do not have permission to import products."));
    }

    // A catalogue of several MB is read on a worker thread: the window goes on handling events
    // (here a 5 ms timer) while the list is parsed, and the whole list arrives.
    void aLargeListIsParsedOffTheUiThread() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        constexpr int kMany = 8000;
        // The products go in first because the variants are selected back from them by their
        // "bulk-" ids. The counter runs from 0 to kMany - 1, which adds exactly kMany rows to the
        // four seeded ones.
        QVERIFY(shop.real.exec(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMany - 1) + ")"
            " INSERT INTO products (id, license_id, name, base_price, metadata, created_at, updated_at)"
            " SELECT 'bulk-' || i, 42, 'Bulk product ' || i, 500 + i % 900, json_object('barcode', printf('2%011d', i)),"
            " '2026-01-01 10:00:00', '2026-01-01 10:00:00' FROM n;"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
            " SELECT 'v-' || id, 42, id, 'Default', base_price, base_price / 2, 1 FROM products WHERE id LIKE 'bulk-%';"));
        // This comes before the screen is built, since it replaces the client and the cache. The
        // later check that the cache holds no product key depends on starting empty.
        shop.useServer(shop.real.origin(), std::chrono::milliseconds(120000));  // a loaded machine lists slowly
        const auto body = awaitTask(shop.server->getBody(QStringLiteral("products")));  // not kept by the cache
        QVERIFY(body);
        // several MB, far past the worker's threshold
        QVERIFY2(body->size() > 3 * 1024 * 1024, qPrintable(QString::number(body->size())));
        QVERIFY(body->size() >= POSServerService::kBackgroundParseThreshold);

        // Ticks of the event loop that came while a worker was busy before the parsed list
        // reached the cache (the reply is read by the network thread, not by a worker).
        int ticksDuringParse = 0;
        Products* watched = nullptr;
        QTimer tick;
        tick.setInterval(5);
        // A tick counts when four things hold at once: the screen exists, it is loading, no
        // product list has reached the cache, and a worker is active. Without the worker
        // condition, ticks that came while the reply was still on its way would count too and the
        // test would pass even if parsing blocked the window.
        connect(&tick, &QTimer::timeout, this, [&] {
            if (watched && watched->isLoading() && shop.caches->cache().productKeyCount() == 0 &&
                workPool().activeThreadCount() > 0)
                ++ticksDuringParse;
        });
        tick.start();
        auto screen = std::make_unique<Products>(shop.deps());
        watched = screen.get();
        QSignalSpy loaded(screen.get(), &Products::productsLoaded);
        screen->resize(1200, 800);
        screen->show();
        QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }, 120000));
        tick.stop();
        // 8000 inserted products and the 4 seeded ones: a list cut short on its way through the
        // worker would fail here.
        QCOMPARE(screen->products().size(), kMany + 4);
        QVERIFY2(ticksDuringParse > 0, "the event loop stood still while the list was parsed");
    }

    void cafeWordsAndNoBulkActions() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why, QStringLiteral("cafe")), why.c_str());
        // Set before the screen opens. A denied "catalog.create" locks the card just as
        // "products.create" does in the grocery test, here with the words for dishes.
        shop.setRights({perm("catalog.create", "deny")});
        auto screen = openScreen(shop);
        QVERIFY(!screen->bulkActionsButton());
        QCOMPARE(screen->titleText(), QStringLiteral("All Dishes"));
        QCOMPARE(screen->searchField()->placeholderText(), QStringLiteral("Search Dishes..."));
        QCOMPARE(screen->gridModel()->addNewCard().title, QStringLiteral("Dish creation locked"));
    }

    void deletingTheSelectedCategory() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        auto screen = openScreen(shop);
        QSignalSpy loaded(screen.get(), &Products::productsLoaded);
        screen->selectCategory(QStringLiteral("c-drinks"));
        QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }));

        CategoryForm* form = screen->openEditCategory(QStringLiteral("c-drinks"));
        QVERIFY(form);
        QCOMPARE(form->deleteButton()->toolTip(), QStringLiteral("Delete Category"));
        // The confirmation has to open without blocking, because the test looks for it after
        // click() has returned. It is searched for first as a window of its own and then among the
        // children of the form.
        form->deleteButton()->click();
        auto* confirm = openTopLevel<ConfirmDialog>(QStringLiteral("deleteCategoryConfirm"));
        if (!confirm) confirm = form->findChild<ConfirmDialog*>(QStringLiteral("deleteCategoryConfirm"));
        QVERIFY(confirm);
        confirm->confirmButton()->click();
        // Deleting runs on after the click, so the test waits for both effects: the selection is
        // cleared and the rail shrinks to two entries, all products and Snacks.
        QVERIFY(waitUntil([&] { return !screen->selectedCategory() && railTexts(*screen).size() == 2; }));
        QCOMPARE(screen->titleText(), QStringLiteral("All Products"));
        QCOMPARE(ToastHost::of(screen->window())->currentMessage(), QStringLiteral("Category deleted"));
        // All four products are back in the list, so the two from Drinks outlive their category.
        QVERIFY(waitUntil([&] { return productNames(*screen).size() == 4; }));
    }

    void aFailedLoadIsNotKept() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        // A stand-in in front of the server: down first, then passing everything through.
        ScriptedHttpServer front;
        // Atomic because the test changes it while the server's script reads it to decide between
        // refusing and passing on.
        std::atomic<bool> up{false};
        const int port = shop.real.api().port();
        front.script([&](const ScriptedRequest& r) {
            if (!up) return ScriptedAnswer{503, R"({"success":false,"error":{"message":"unavailable"}})"};
            httplib::Client cli("127.0.0.1", port);
            httplib::Headers headers{{"Authorization", r.authorization}};
            auto res = r.method == "GET" ? cli.Get(r.target.c_str(), headers)
                                         : cli.Post(r.target.c_str(), headers, r.body, "application/json");
            return res ? ScriptedAnswer{res->status, res->body} : ScriptedAnswer{502, "{}"};
        });
        shop.useServer(front.origin());
        {
            // The inner block destroys this screen before the server comes up, so the lists seen
            // later were loaded by the second screen.
            auto screen = openScreen(shop);
            QVERIFY(screen->products().isEmpty());
            QVERIFY(screen->categories().isEmpty());
            QCOMPARE(screen->gridModel()->rowCount(), 2);  // the Add New card alone, and the space
        }
        // If the empty lists of the failed load had been stored, the second screen would be served
        // from the cache and stay empty although the server is up again.
        QVERIFY(!shop.caches->cache().hasCategories());
        QCOMPARE(shop.caches->cache().productKeyCount(), 0);
        up = true;
        auto again = openScreen(shop);
        QCOMPARE(again->products().size(), 4);
        QCOMPARE(again->categories().size(), 2);
    }

    void categoryForm() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        shop.main->put(QStringLiteral("printerList"),
                       QJsonArray{QJsonObject{{"name", "Grill"}, {"isEnabled", true}},
                                  QJsonObject{{"name", "Bar"}, {"isEnabled", true}},
                                  QJsonObject{{"name", "Old"}, {"isEnabled", false}}});
        // The coroutine uses the captures of a temporary lambda. That lambda lives until the end
        // of the full expression, and awaitTask finishes inside it, so the captures stay valid.
        // Storing the task and awaiting it in a later statement would leave them dangling.
        awaitTask([&]() -> QCoro::Task<void> {
            PosCategories client(*shop.server, &shop.caches->cache(), 42);
            auto list = co_await client.getAllCategories();
            POSCategory drinks = list.first();
            // The blanks around the name and the disabled printer are both deliberate: the box
            // must match the trimmed name and still offer a printer that is switched off.
            drinks.printer = QStringLiteral(" Old ");
            co_await client.updateCategory(drinks);
        }());
        auto screen = openScreen(shop);
        CategoryForm* form = screen->openEditCategory(QStringLiteral("c-drinks"));
        QVERIFY(form);
        QStringList entries;
        for (int i = 0; i < form->printerBox()->count(); ++i) entries << form->printerBox()->itemText(i);
        // The entry for no printer leads, then the enabled printers by name, although they were
        // stored as Grill and Bar. The disabled "Old" is listed because this category uses it;
        // leaving it out would lose the stored choice as soon as the form is saved.
        QCOMPARE(entries, (QStringList{"No kitchen printer", "Bar", "Grill", "Old"}));
        QCOMPARE(form->printerBox()->currentText(), QStringLiteral("Old"));
        form->printerBox()->choose(KitchenPrinterBox::kNone);
        form->imageField()->setText(QStringLiteral("  "));
        QVERIFY(form->buildRecord().toJson().value("printer").isNull());
        QSignalSpy done(form, &CategoryForm::requestFinished);
        QSignalSpy categories(screen.get(), &Products::categoriesLoaded);
        form->saveButton()->click();
        // Both signals are awaited because the finished request and the reloaded category list are
        // separate steps, and the checks below read the reloaded list.
        QVERIFY(waitUntil([&] { return !done.isEmpty() && !categories.isEmpty(); }));
        const POSCategory* drinks = nullptr;
        for (const auto& c : screen->categories())
            if (c.id == QStringLiteral("c-drinks")) drinks = &c;
        QVERIFY(drinks);
        QVERIFY(!drinks->printer);
        // With a missing address value_or would give "x", so this proves that the address is
        // present and empty. The printer, in contrast, is cleared to no value.
        QCOMPARE(drinks->imageUrl.value_or("x"), QString());

        // A new category whose name is only blanks passes the form check.
        CategoryForm* add = screen->openAddCategory();
        // An empty name is stopped by the form, which shows its message at the field and stays
        // open.
        add->nameField()->setText(QString());
        add->saveButton()->click();
        QCOMPARE(add->nameError()->text(), QStringLiteral("Please enter a name"));
        QVERIFY(add->isVisible());

        // A refused name: a red snack with the server's words, the dialog stays, no callback.
        ScriptedHttpServer refusing;
        refusing.script([](const ScriptedRequest&) {
            return ScriptedAnswer{409, R"({"success":false,"error":{"message":"Category name already exists"}})"};
        });
        POSServerService other(ServerClientSettings{refusing.origin()});
        CatalogueDeps deps{other, shop.caches->cache(), *shop.auth, *shop.configs, *shop.main};
        bool saved = false;
        // Called directly instead of through the screen, so that the dialog works against the
        // refusing server and the test can watch the callback.
        CategoryForm* dup = showAddCategory(screen.get(), deps, [&](const POSCategory&) { saved = true; });
        dup->nameField()->setText(QStringLiteral("Drinks"));
        QSignalSpy refused(dup, &CategoryForm::requestFinished);
        dup->saveButton()->click();
        QVERIFY(waitUntil([&] { return !refused.isEmpty(); }));
        QVERIFY(!saved);
        QVERIFY(dup->isVisible());
        QCOMPARE(ToastHost::of(dup->window())->currentMessage(), QStringLiteral("Category name already exists"));
        QCOMPARE(ToastHost::of(dup->window())->currentColor(), kCatalogueFailure);
    }

    void stockLedgerPages() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        // One stock record for Tea's variant with exactly 100 movements, a minute apart. The
        // number matters: it fills one page of the history completely and leaves nothing for a
        // second.
        QVERIFY(shop.real.exec(
            "INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('inv-1', 42, 'v-p-1', 100);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
            " INSERT INTO inventory_movements (id, inventory_id, license_id, type, quantity, created_at, stock_after)"
            " SELECT 'm-' || i, 'inv-1', 42, 'PURCHASE', 1, datetime('2026-01-01', '+' || i || ' minutes'), i FROM n;"));
        POSProduct tea;
        tea.id = QStringLiteral("p-1");
        StockHistoryTab tab(StockHistoryTab::loaderOf([&] { return PosProducts(*shop.server, &shop.caches->cache(), 42); }),
                            tea);
        QVERIFY(waitUntil([&] { return !tab.isLoading() && !tab.movements().isEmpty(); }));
        QCOMPARE(tab.movements().size(), 100);
        // A full page cannot tell whether more follows, so the footer offers another. Loading it
        // brings nothing new, and that is what ends the paging: the count stays at 100, hasMore
        // turns false and the footer text disappears.
        QCOMPARE(tab.footerText(), QStringLiteral("Load more"));
        QCOMPARE(stockMovementLabel(tab.movements().first()), QStringLiteral("Purchase"));
        awaitTask(tab.loadMore());
        QCOMPARE(tab.movements().size(), 100);
        QVERIFY(!tab.hasMore());
        QCOMPARE(tab.footerText(), QString());

        // A product without movements, and a refused page.
        POSProduct none;
        none.id = QStringLiteral("p-4");
        // Changing the product starts a new load by itself. p-4 has no stock record, so its
        // history is empty, which is shown differently from a failed load.
        tab.setProduct(none);
        QVERIFY(waitUntil([&] { return !tab.isLoading(); }));
        QCOMPARE(tab.emptyText(), QStringLiteral("No stock changes yet"));
        StockHistoryTab failing([](QString, int, int) -> QCoro::Task<QList<StockMovement>> {
            throw PosProductsError(QStringLiteral("Exception: Could not load stock history"));
            // Not reached, but it makes the lambda a coroutine. The exception is then kept in the
            // task and appears where the tab awaits it; without this line it would leave the call
            // itself.
            co_return {};
        }, tea);
        QVERIFY(waitUntil([&] { return !failing.isLoading(); }));
        // The leading "Exception: " is removed before the text is shown.
        QCOMPARE(failing.emptyText(), QStringLiteral("Could not load stock history"));
    }

    void importOnRealServer() {
        Shop shop;
        std::string why;
        QVERIFY2(shop.start(&why), why.c_str());
        QTemporaryDir files;
        using kelvora::test::XCell;
        // Three complete rows and a fourth without a name, which the server is expected to turn
        // down.
        const QString book = writeFile(files, QStringLiteral("new stock.xlsx"),
                                       kelvora::test::WriteXlsx({{"Products",
                                                                  {{"Name", "Price"},
                                                                   {"Apple", XCell::Number(2.5)},
                                                                   {"Pear", XCell::Number(3)},
                                                                   {"Plum", XCell::Number(1)},
                                                                   {"", XCell::Number(4)}}}}));
        // A clock that reads 0 at the start and 0.72 s once the reply is in; waits only recorded.
        int clockReads = 0;
        QList<std::pair<QString, qint64>> waits;
        CatalogueDeps deps = shop.deps();
        // The function that records the waits needs the dialog, but the dependencies must be
        // complete before the dialog is built. The pointer closes that circle and has to be set
        // before startImport, which brings the first wait.
        ImportProductsDialog* dialogPtr = nullptr;
        deps.nowMs = [&] { return clockReads++ == 0 ? 0 : 720; };
        // Notes the stage shown when a wait is asked for and then continues on the next pass of
        // the event loop, so the real delays do not slow the test.
        deps.after = [&](std::chrono::milliseconds ms, std::function<void()> go) {
            waits << std::pair{dialogPtr->stageTitle(), static_cast<qint64>(ms.count())};
            QTimer::singleShot(0, go);
        };
        bool reloaded = false;
        ImportProductsDialog dialog(deps, [&]() -> QCoro::Task<void> {
            reloaded = true;
            co_return;
        });
        dialogPtr = &dialog;
        dialog.show();
        QVERIFY(!dialog.uploadButton()->hasAction());
        dialog.setFile(book);
        QCOMPARE(dialog.fileTitle()->text(), QStringLiteral("new stock.xlsx"));
        QVERIFY(dialog.fileDetail()->text().endsWith(QStringLiteral(" MB workbook ready for import.")));
        awaitTask(dialog.startImport());
        QVERIFY(reloaded);
        QCOMPARE(waits.size(), 3);
        QCOMPARE(waits[0], (std::pair<QString, qint64>{"Preparing your data", 280}));
        QCOMPARE(waits[1], (std::pair<QString, qint64>{"Preparing upload", 240}));
        // The third wait is asked for with 720 ms on the clock, and 720 + 880 makes 1600 ms.
        QCOMPARE(waits[2], (std::pair<QString, qint64>{"Uploading workbook", 880}));
        QCOMPARE(dialog.stageTitle(), QStringLiteral("Import complete"));
        // Apple, Pear and Plum are imported and the nameless row is counted as not imported. An
        // import that is only partly successful still counts as a success, so the result is not
        // shown as a failure.
        QCOMPARE(*dialog.resultMessage(), QStringLiteral("Imported 3 products. 1 rows could not be imported."));
        QVERIFY(!dialog.resultIsFailure());
        QCOMPARE(dialog.stageDetail(), QStringLiteral("3 products imported, 1 rows need attention."));
        QCOMPARE(*dialog.progress(), 1.0);
        QCOMPARE(shop.real.requestCount("POST", "/v1/products/import"), 1);
        // The upload's progress callback held a guard on the dialog; every copy of it is gone
        // once, so a guard taken now still follows the dialog (a guard released twice freed the
        // dialog's shared count while it lived, and the heap broke when the dialog went).
        QVERIFY(followsItsObject(&dialog));

        // A workbook the server refuses: red, and the button is ready again.
        auto refused = std::make_unique<ImportProductsDialog>(shop.deps(), std::function<QCoro::Task<void>()>{});
        // The file has a workbook's extension but no workbook content, so setFile accepts it and
        // the failure comes from the import. This dialog has an empty reload callback.
        refused->setFile(writeFile(files, QStringLiteral("broken.xlsx"), "not a workbook"));
        awaitTask(refused->startImport());
        QCOMPARE(refused->stageTitle(), QStringLiteral("Import failed"));
        QVERIFY(refused->resultIsFailure());
        QVERIFY(refused->uploadButton()->hasAction());
        QVERIFY(!refused->isComplete());
        QVERIFY(followsItsObject(refused.get()));
        // Destroying the dialog must clear the guards on it. This is the other half of the check
        // above: they follow the dialog while it lives and turn null when it goes.
        QPointer<ImportProductsDialog> gone(refused.get());
        refused.reset();
        QVERIFY(gone.isNull());
    }

    void stalledUpload() {
        // Takes the upload and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        // Takes each connection off the queue and keeps it open without reading or answering, so
        // the client sees neither a reply nor a closed connection and has to give up through its
        // own timeout.
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection()) held << s;
        });
        QTemporaryDir dir;
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        HiveTokenStore store(main.get());
        AuthRepository auth(store, *main);
        // The session is stored directly because no server here could sign anyone in. Its empty
        // permission list allows importing, as the productRights table shows.
        auth.persistSession(sessionWith({}));
        POSServerService server(ServerClientSettings{QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())});
        QList<ServerFailureReport> reports;
        server.setFailureReporter([&](const ServerFailureReport& r) { reports << r; });
        AppCacheService cache;
        CatalogueDeps deps{server, cache, auth, *configs, *main};
        // Shortened so that the stall is noticed after 400 ms of the test's time.
        deps.uploadStallTimeout = std::chrono::milliseconds(400);
        deps.after = [](std::chrono::milliseconds, std::function<void()> go) { QTimer::singleShot(0, go); };
        ImportProductsDialog dialog(deps, {});
        // The name holds a double quote, the character that would end a quoted file name in a
        // multipart header, so the upload has to cope with it.
        const QString path = dir.filePath(QStringLiteral("a\"b.xlsx"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'x'));
        f.close();
        dialog.setFile(path);
        awaitTask(dialog.startImport());
        QCOMPARE(dialog.stageTitle(), QStringLiteral("Import failed"));
        QCOMPARE(*dialog.resultMessage(), QStringLiteral("Import failed. Please try again."));
        QVERIFY(dialog.resultIsFailure());
        // The user gets a general sentence, while the details go to the failure reporter, once.
        // The report names the relative path of the request, and its message must not reveal the
        // local folder the file came from.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].method, QStringLiteral("POST(multipart)"));
        QCOMPARE(reports[0].path, QStringLiteral("products/import"));
        QVERIFY(!reports[0].message.contains(dir.path()));
        // The sockets are children of silent, which is still alive here. Deleting them now takes
        // them off its list, so they are not deleted again along with it.
        qDeleteAll(held);
    }
};

// Supplies main() with an application object, which the widgets need. The include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ProductsScreenTest)
#include "products_screen_test.moc"
