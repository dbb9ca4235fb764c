// The cafeteria layout against the real local server (a cafe): the panel width, the category
// rail and its retries, the product grid and search, the cart lines and their dialogs, the add-on
// picker, the totals and tiles, and saving orders (tables, drivers, edits, the receipt at a
// loopback network printer, one order per press).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "components/common/glossy_button.h"
#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "components/common/toast.h"
#include "core/storage/app_cache_service.h"
#include "screens/billing/cafeteria/addon_picker.h"
#include "screens/billing/cafeteria/cafeteria_billing_area.h"
#include "screens/billing/cafeteria/cafeteria_checkout_area.h"
#include "screens/billing/cafeteria/cafeteria_layout.h"
#include "screens/billing/cafeteria/cafeteria_product_area.h"
#include "screens/billing/pickers/delivery_checkout_dialog.h"
#include "services/pos_orders.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Puts the cafeteria widgets on screen against one local server that serves the whole run, and
// checks them through clicks, labels, toasts and the rows in the orders table. initTestCase()
// builds the server, the till and a shared window. init() empties the recorded calls, and
// cleanup() closes sheets and restores settings, but saved orders remain, so tests count from a
// baseline. env() hands a widget the till's services; scopeOf() gives it a cart whose callbacks
// write to calls_, added_ and replaced_. The callbacks do not alter the cart: a test sets a new
// scope for that.
const char* kCatalogue =
    "INSERT INTO categories (id, license_id, name, is_active) VALUES"
    " ('c-drinks', 42, 'Drinks', 1), ('c-bakery', 42, 'Bakery', 1), ('c-old', 42, 'Old menu', 0);"
    "INSERT INTO products (id, license_id, name, base_price, metadata, category_id) VALUES"
    " ('p-latte', 42, 'Latte', 450, '{}', 'c-drinks'),"
    " ('p-tea', 42, 'Mint tea', 300, '{\"barcode\":\"6291041500213\"}', 'c-drinks'),"
    " ('p-cake', 42, 'Carrot cake with cream cheese frosting', 900, '{}', 'c-bakery');"
    "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES"
    " ('v-latte-s', 42, 'p-latte', 'Small', 400, 100, 0, 'cup'), ('v-latte-m', 42, 'p-latte', 'Medium', 450, 100, 1, 'cup'),"
    " ('v-latte-l', 42, 'p-latte', 'Large', 550, 100, 0, 'cup'), ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1, 'cup'),"
    " ('v-cake', 42, 'p-cake', 'Slice', 900, 200, 1, 'pc');"
    "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
    " ('t-4', 42, 's-1', 'T4', 4, 'available', 1, 'Window');"
    "UPDATE product_variants SET sku = 'BK-0042' WHERE id = 'v-cake';";

// Price and tax are in minor units and kept apart, so 950 with 50 tax shows as 10.00 when tax is
// included. The default product is not in the seeded catalogue; that is enough for tests that do
// not submit the line.
OrderItemModel lineOf(const char* id, double quantity, double price, double unitTax, const char* productId = "p-none") {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromLatin1(id), QString::fromLatin1(productId), {},
                                                   QStringLiteral("pc"), price, unitTax);
    // A fixed id lets a test compare recorded calls with plain text such as "three=2".
    l.id = QString::fromLatin1(id);
    l.quantity = quantity;
    return l;
}

// Add-ons go in as JSON objects, so a test can leave out a field or give it an unusual type, the
// way addonPicker() does.
POSProduct productWithAddons(const char* id, QList<QJsonObject> addons) {
    POSProduct p;
    p.id = QString::fromLatin1(id);
    p.name = QStringLiteral("Burger");
    for (const QJsonObject& a : addons) p.productAddons << POSProductAddon{a};
    return p;
}

QStringList names(const QList<POSProduct>& products) {
    QStringList out;
    for (const POSProduct& p : products) out << p.name;
    return out;
}

}  // namespace

// One object serves the whole run, and Qt Test calls the private slots in the order they are
// declared. The rail test depends on this, since it needs a server whose catalogue is still empty.
class CafeteriaLayoutTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Declared after the server and before the window, so on destruction the window goes first,
    // then the till, then the server it talks to.
    std::unique_ptr<SaleTill> till_;
    // Parent of the widgets under test; their toasts and sheets are looked up here.
    std::unique_ptr<QWidget> window_;
    // What the scope's callbacks reported, as text and in the order it happened, so that one
    // comparison covers both content and sequence.
    QStringList calls_;
    QList<OrderItemModel> added_;
    QList<OrderItemModel> replaced_;
    // The number of times a widget has asked to wait before loading products again.
    int waits_ = 0;
    // Runs inside the wait, which lets a test change the server between two attempts.
    std::function<void()> onWait_;
    // Built on the first env() call and then kept, because the environments hold a pointer to it.
    std::optional<CheckoutServices> services_;
    // Keeps the catalogue from being inserted twice, whichever test put it there.
    bool catalogueSeeded_ = false;

    // Collects references and pointers to the till's parts without owning them, so a widget built
    // from it must not outlive the till.
    BillingLayoutEnvironment env() {
        BillingLayoutEnvironment e{*till_->printers, *till_->main, *till_->configs, *till_->tableOrders, *till_->taxes,
                                   &till_->caches->cache(), till_->staff.get(), till_->submission.get()};
        if (!services_) services_.emplace(till_->services());
        e.checkout = &*services_;
        // Replaces the pause between product loads. It returns without suspending, so retries take
        // no time and can be counted.
        e.productRetryWait = [this]() -> QCoro::Task<void> {
            ++waits_;
            if (onWait_) onWait_();
            co_return;
        };
        return e;
    }
    // Starts as a dine-in order with no table, no customer and no discount; a test changes the
    // fields it needs before it hands the scope to a widget.
    BillingLayoutScope scopeOf(QList<OrderItemModel> items, QList<POSProduct> products = {}) {
        BillingLayoutScope s;
        s.data.items = std::move(items);
        s.data.products = std::move(products);
        s.data.orderType = OrderType::DineIn;
        // QString::number() drops needless zeros, so a quantity of 4 is recorded as "three=4" and
        // a half as "l=0.5".
        s.actions.onUpdateQuantity = [this](const QString& id, double q) { calls_ << id + QStringLiteral("=") + QString::number(q); };
        s.actions.onUpdatePrice = [this](const QString& id, double p) { calls_ << id + QStringLiteral(" price ") + QString::number(p); };
        s.actions.onRemoveItem = [this](const QString& id) { calls_ << QStringLiteral("remove ") + id; };
        s.actions.onAddItem = [this](const OrderItemModel& l) { added_ << l; };
        // Keeps the new line and ignores the id it replaces, so tests can check the replacement
        // but not its target.
        s.actions.onReplaceItem = [this](const QString&, const OrderItemModel& l) { replaced_ << l; };
        s.actions.onOrderTypeChanged = [this](OrderType t) { calls_ << QStringLiteral("type ") + orderTypeName(t); };
        s.actions.onCheckout = [this] { calls_ << QStringLiteral("checkout"); };
        s.actions.onClearOrder = [this] { calls_ << QStringLiteral("clear"); };
        return s;
    }
    // A sheet that is closing can still be a child of the window, so it is left out; otherwise a
    // dialog just dismissed would count as open.
    QList<ModalSheet*> sheets() {
        QList<ModalSheet*> open;
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) {
            if (!s->isClosing()) open << s;
        }
        return open;
    }
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }
    QColor toastColor() const { return ToastHost::of(window_.get())->currentColor(); }
    // Counts the orders of the whole run, so a test compares it with a number taken before its own
    // action.
    qint64 orderCount() { return queryNumber(real_, "SELECT COUNT(*) FROM orders"); }
    // Uses the ids of the seeded table, so that an order saved with it refers to a row the server
    // has.
    RestaurantTable tableT4() {
        RestaurantTable t;
        t.id = QStringLiteral("t-4");
        t.tableNumber = QStringLiteral("T4");
        t.sectionId = QStringLiteral("s-1");
        return t;
    }
    // A checkout area in the window with the scope; the caller deletes it.
    std::unique_ptr<CafeteriaCheckoutArea> checkoutArea(const BillingLayoutScope& scope) {
        // The window is the parent so that toasts and sheets appear there, while the unique_ptr
        // still owns the area. It is destroyed at the end of the test, and a child that is deleted
        // leaves its parent's list.
        auto area = std::make_unique<CafeteriaCheckoutArea>(env(), window_.get());
        area->setScope(scope);
        area->resize(480, 300);
        area->show();
        return area;
    }
    // Returns the driver dialog from the first open sheet that contains one, or null if there is
    // none.
    DeliveryCheckoutDialog* driverDialog() {
        for (ModalSheet* s : sheets()) {
            if (auto* d = s->findChild<DeliveryCheckoutDialog*>()) return d;
        }
        return nullptr;
    }

  private slots:
    void initTestCase() {
        std::string why;
        // Two people are seeded: a cashier who signs in at the till and a delivery person who
        // fills the driver list in the delivery tests.
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kSalePin}, {"driver-1", "Sam", "delivery_person", "271828"}},
                             {{"branch_id", "b1"}}, &why),
                 why.c_str());
        // The section comes before the table that refers to it, which is inserted later with the
        // catalogue.
        QVERIFY(real_.exec("INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES ('s-1', 42, 'Main', 1, 0);"));
        till_ = std::make_unique<SaleTill>(real_.origin(), real_.origin());
        till_->signIn(QStringLiteral("cashier-1"));
        // Gives the eatery words, such as DINE-IN and Table, until a test switches the shop to a
        // grocery.
        till_->configs->put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        window_ = std::make_unique<QWidget>();
        window_->resize(1300, 900);
        window_->show();
        // Waits until the window is really on screen, as later checks use visibility and send keys
        // to its fields.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void init() {
        // The rail test seeds the catalogue itself; any case run without it gets it here.
        if (!catalogueSeeded_ && qstrcmp(QTest::currentTestFunction(), "railAppearsAfterTwoWaits") != 0) {
            QVERIFY(real_.exec(kCatalogue));
            catalogueSeeded_ = true;
        }
        calls_.clear();
        added_.clear();
        replaced_.clear();
        waits_ = 0;
        // Drops the hook of the test before, so that a retry in the next one does not run it.
        onWait_ = {};
    }
    // Runs after a failed test too, so settings are put back here and not at the end of the test
    // that changed them.
    void cleanup() {
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) s->close();
        // Gives the event loop a turn so that the sheets can finish closing before the next test
        // begins.
        QTest::qWait(10);
        till_->configs->put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        till_->configs->remove(QStringLiteral("allow_manual_price_change"));
        till_->configs->remove(QStringLiteral("tax_method"));
    }

    // Runs first: the server's catalogue is empty until the second wait.
    void railAppearsAfterTwoWaits() {
        // The first two loads find nothing. The catalogue is inserted during the second wait, so
        // the third load is the first that can succeed.
        onWait_ = [this] {
            if (waits_ == 2) {
                QVERIFY(real_.exec(kCatalogue));
                catalogueSeeded_ = true;
            }
        };
        CafeteriaProductArea area(env(), {}, window_.get());
        area.resize(900, 700);
        area.show();
        // The attempt count is checked as well, because before the first load starts the area
        // might also say that it is not loading.
        QVERIFY(QTest::qWaitFor([&] { return !area.isLoading() && area.loadAttempts() > 0; }, 5000));
        QCOMPARE(waits_, 2);
        // Three attempts with a wait between each two of them, which makes two waits.
        QCOMPARE(area.loadAttempts(), 3);
        QStringList rail;
        for (const POSCategory& c : area.categories()) rail << c.name;
        // The inactive category has no chip; the rail opens on Most Ordered.
        QCOMPARE(rail, (QStringList{"Most Ordered", "All Products", "Drinks", "Bakery"}));
        QCOMPARE(area.selectedCategoryId(), std::optional<QString>(CafeteriaProductArea::kMostOrderedId));
        QCOMPARE(area.chips().size(), 4);
        QVERIFY(area.chips().first()->isSelected());
        // Products from both active categories are counted: two drinks and one cake.
        QCOMPARE(area.chips().at(1)->countText(), QStringLiteral("3 Items"));
        QVERIFY(area.section());
        QCOMPARE(area.section()->title()->text(), QStringLiteral("Most Ordered"));

        // A chip starts its category afresh.
        area.chips().at(2)->click();
        QCOMPARE(area.section()->title()->text(), QStringLiteral("Drinks"));
        // Picking a chip starts a load that finishes later, so the title is right at once and the
        // products have to be awaited.
        QVERIFY(QTest::qWaitFor([&] { return area.section()->productCount() == 2; }, 5000));
        QCOMPARE(names(area.section()->visibleProducts()), (QStringList{"Latte", "Mint tea"}));
    }

    // The numbers fit a share of the available width with a ceiling of 500. 360 is 45 % of 800 and
    // 483.14 is 34 % of 1421, while 45 % of 1200 (540) and 34 % of 1920 (652.8) are both held at
    // 500. The first column is the window's width, which can differ from the space given to the
    // layout.
    void panelWidth_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("available");
        QTest::addColumn<double>("panel");
        QTest::newRow("1920 of 1920") << 1920 << 1920 << 500.0;
        QTest::newRow("1200 of 1200") << 1200 << 1200 << 500.0;
        QTest::newRow("800 of 1300") << 1300 << 800 << 360.0;
        QTest::newRow("1421 of 1421") << 1421 << 1421 << 483.14;
    }
    void panelWidth() {
        QFETCH(int, window);
        QFETCH(int, available);
        QFETCH(double, panel);
        // Compares with a small tolerance, since a share of a width is rarely exact in floating
        // point.
        QVERIFY(qAbs(cartDrawerPanelWidth(window, available) - panel) < 1e-9);

        // The body and the drawer of a window that wide, the layout given `available`.
        QWidget frame;
        frame.resize(window, 800);
        auto* body = new CafeteriaLayout(env(), scopeOf({}), &frame);
        // The drawer covers the same rectangle as the body, and the two work out the panel's width
        // separately. They must agree, or the panel would hide products or leave a gap.
        auto* drawer = new CafeteriaCartDrawer(env(), scopeOf({}), &frame);
        body->setGeometry(0, 0, available, 800);
        drawer->setGeometry(0, 0, available, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QVERIFY(qAbs(body->panelWidth() - panel) < 1e-9);
        // The width on screen is rounded to whole pixels: 483.14 becomes 483, and the product area
        // gets 1421 - 483 = 938.
        QCOMPARE(drawer->panel()->width(), int(std::lround(panel)));
        QCOMPARE(body->productArea()->width(), available - int(std::lround(panel)));
        // right() is the last pixel inside the rectangle, so adding 1 gives the pixel where the
        // panel must begin, with no gap and no overlap.
        QCOMPARE(drawer->panel()->geometry().left(), body->productArea()->geometry().right() + 1);
        // An empty cart keeps the panel in place.
        QVERIFY(drawer->panel()->isVisible());
        QVERIFY(drawer->panel()->billingArea()->showsEmpty());
        // A resize works the width out again.
        if (window == 1920) {
            frame.resize(1200, 800);
            body->setGeometry(0, 0, 1200, 800);
            drawer->setGeometry(0, 0, 1200, 800);
            QCOMPARE(drawer->panel()->width(), 500);
            // 1200 - 500 = 700: the product area takes what the panel leaves.
            QCOMPARE(body->productArea()->width(), 700);
        }
    }

    // The cells share what is left after gaps of 10 between them. At 700, five cells of 132 make
    // 660 and four gaps make 40; at 1400, eight cells of 166.25 and seven gaps fill the width.
    void gridColumns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("cell");
        QTest::newRow("700") << 700.0 << 5 << 132.0;
        QTest::newRow("300") << 300.0 << 3 << 93.333333;
        QTest::newRow("1400") << 1400.0 << 8 << 166.25;
    }
    void gridColumns() {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, cell);
        QCOMPARE(CafeteriaCategorySection::columnsFor(width), columns);
        // The tolerance is wider than for the panel because 93.333333 is itself a value cut to six
        // decimals.
        QVERIFY(qAbs(CafeteriaCategorySection::cellWidthFor(width) - cell) < 1e-5);
    }

    // "All Products" of a store's catalogue: its cards are made while the event loop keeps
    // turning (a 5 ms timer keeps firing), then the section holds every product in the
    // catalogue's order.
    void aLargeCatalogueBecomesCardsWhileTheLoopTurns() {
        const int count = 40000;
        QList<POSProduct> catalogue;
        catalogue.reserve(count);
        for (int i = 0; i < count; ++i) {
            POSProduct p;
            p.id = QStringLiteral("p%1").arg(i);
            // The names count down from "Item 40000" while the ids count up, so a list sorted by
            // name would differ from the catalogue's order and fail the last check.
            p.name = QStringLiteral("Item %1").arg(count - i);
            catalogue << p;
        }
        AppCacheService cache;
        AppCacheService::Sources sources;
        // Feeds the cache from memory, so the server plays no part and the time goes into making
        // the cards.
        sources.products = [catalogue](std::optional<QString>) -> QCoro::Task<QList<POSProduct>> { co_return catalogue; };
        cache.setSources(sources);
        POSCategory all;
        all.id = CafeteriaProductArea::kAllProductsId;
        all.name = QStringLiteral("All Products");
        CafeteriaCategorySection section(all, *till_->configs, nullptr, {}, window_.get());
        section.resize(760, 600);
        section.show();
        int ticks = 0;
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start();
        bool done = false;
        // Kept as a named variable: a coroutine lambda reaches its captures through the lambda
        // object, which must still exist when the load resumes.
        auto load = [&]() -> QCoro::Task<void> {
            co_await section.loadProducts(cache);
            done = true;
        };
        // The task is held until the end of the test, while done tells when the load has finished.
        auto loading = load();
        QVERIFY(!done);  // the cards are not made in the call itself
        QVERIFY(QTest::qWaitFor([&] { return done; }, 120000));
        // A single tick is enough: it shows that control went back to the event loop at least once
        // before the load was complete.
        QVERIFY2(ticks > 0, "the timer never fired while the cards were made");
        QCOMPARE(section.productCount(), count);
        QCOMPARE(names(section.visibleProducts()), names(catalogue));
    }

    void searchAndCards() {
        POSCategory all;
        all.id = CafeteriaProductArea::kAllProductsId;
        all.name = QStringLiteral("All Products");
        // The tap callback records the product's name, so calls_ shows what would have gone into
        // the cart.
        CafeteriaCategorySection section(all, *till_->configs, nullptr, [this](const POSProduct& p) { calls_ << p.name; }, window_.get());
        section.resize(760, 600);
        section.show();
        // Before products are loaded, the section already shows its empty text.
        QVERIFY(section.showsEmpty());
        QCOMPARE(section.emptyLabel()->text(), QStringLiteral("No items match your search"));
        QCOMPARE(section.searchField()->placeholderText(), QStringLiteral("Search items..."));
        QCOMPARE(section.searchField()->width(), 300);
        QCOMPARE(section.title()->text(), QStringLiteral("All Products"));
        awaitTask(section.loadProducts(till_->caches->cache()));
        QCOMPARE(section.productCount(), 3);
        // The column count must come from the grid's own width, which can be less than the
        // section's.
        QCOMPARE(section.columns(), CafeteriaCategorySection::columnsFor(section.gridWidth()));

        // Taken before the search so that the number of filter passes can be counted. One pass
        // runs for the new text and none for the same text set again.
        const int runs = section.filterRuns();
        section.searchField()->setText(QStringLiteral("LAT"));
        QCOMPARE(names(section.visibleProducts()), QStringList{"Latte"});
        section.setSearchText(QStringLiteral("LAT"));  // no change, no filtering
        QCOMPARE(section.filterRuns(), runs + 1);
        // These digits sit in the middle of Mint tea's barcode, 6291041500213, so a part of a
        // barcode is enough to find it.
        section.searchField()->setText(QStringLiteral("15002"));
        QCOMPARE(names(section.visibleProducts()), QStringList{"Mint tea"});
        section.searchField()->setText(QStringLiteral("zzz"));
        QVERIFY(section.showsEmpty());
        section.searchField()->setText(QString());
        QCOMPARE(section.visibleProducts().size(), 3);
        section.tapRow(0);
        QCOMPARE(calls_, QStringList{"Latte"});

        // A SKU typed in any case finds its product, and Enter adds the one match; Enter with
        // several matches adds nothing.
        QTest::keyClicks(section.searchField(), QStringLiteral("bk-0042"));
        // The stored SKU is in capitals and the name does not contain the typed text, so the match
        // has to come from the SKU.
        QCOMPARE(names(section.visibleProducts()), QStringList{"Carrot cake with cream cheese frosting"});
        QTest::keyClick(section.searchField(), Qt::Key_Return);
        QCOMPARE(calls_, (QStringList{"Latte", "Carrot cake with cream cheese frosting"}));
        QCOMPARE(section.searchField()->selectedText(), QStringLiteral("bk-0042"));  // the next search replaces it
        // The old text is selected, so this key replaces it instead of adding to it. The letter t
        // occurs in all three names.
        QTest::keyClicks(section.searchField(), QStringLiteral("t"));
        QCOMPARE(section.visibleProducts().size(), 3);  // Latte, Mint tea, Carrot cake
        QTest::keyClick(section.searchField(), Qt::Key_Return);
        // Still the two earlier entries: with three matches, Enter has no single product to add.
        QCOMPARE(calls_.size(), 2);
        section.searchField()->clear();
        calls_.clear();
        calls_ << QStringLiteral("Latte");

        // The card: the default variant's price, the variants count, the name cut at 30.
        const RetailProductEntry latte = retailProductEntry(section.visibleProducts().at(0));
        // Small costs 400 and Large 550, so 450 is neither the first nor the last variant's price.
        QCOMPARE(latte.price, 450.0);
        QCOMPARE(latte.product.productVariants.size(), 3);
        const QString name35 = QStringLiteral("Carrot cake with cream cheese frosting").left(35);
        // A name of 35 characters keeps its first 30 and gets three dots. The space after "cheese"
        // is the thirtieth and stays.
        QCOMPARE(CafeteriaCategorySection::cardName(name35), name35.left(30) + QStringLiteral("..."));
        // A product without variants gives a price of 0 and not an error.
        QCOMPARE(retailProductEntry(POSProduct{}).price, 0.0);
    }

    void cartLines() {
        CafeteriaBillingArea area(env(), window_.get());
        area.resize(480, 600);
        area.show();
        area.setScope(scopeOf({}));
        QVERIFY(area.showsEmpty());
        QCOMPARE(area.emptyLabel()->text(), QStringLiteral("No items selected"));
        QCOMPARE(area.header()->labels(), (QStringList{"DINE-IN", "TAKEAWAY", "DELIVERY"}));
        QVERIFY(area.header()->cards().first()->isSelected());
        area.header()->cards().first()->click();  // the selected card reports too
        QCOMPARE(calls_, QStringList{"type dineIn"});
        calls_.clear();

        OrderItemModel burger = lineOf("b", 1, 950, 50, "p-burger");
        // Chosen add-ons are two maps with the same keys, one for prices and one for names. A free
        // add-on is present with a price of 0.
        burger.kotOptions = {{QStringLiteral("a-cheese"), 100}, {QStringLiteral("a-sauce"), 0}};
        burger.kotOptionNames = {{QStringLiteral("a-cheese"), QStringLiteral("Cheese")}, {QStringLiteral("a-sauce"), QStringLiteral("Sauce")}};
        // The line gets its add-on button from this product, found by product id; the other lines
        // belong to a product that is not in the scope.
        const POSProduct withAddons = productWithAddons("p-burger", {QJsonObject{{"id", "a-cheese"}, {"name", "Cheese"}, {"price", 100}}});
        area.setScope(scopeOf({lineOf("one", 1, 300, 0), lineOf("three", 3, 300, 0), lineOf("half", 2.5, 950, 50), burger},
                              {withAddons}));
        QVERIFY(!area.showsEmpty());
        const QList<BillingListItem*> lines = area.lines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(1)->numberLabel()->text(), QStringLiteral("2"));
        // Minus on a quantity of 1 asks for the line to be removed instead of reporting a quantity
        // of 0.
        lines.at(0)->minusButton()->click();
        lines.at(1)->minusButton()->click();
        // Gives 4 and not 3: the earlier minus was just recorded, so the line still holds 3.
        lines.at(1)->plusButton()->click();
        QCOMPARE(calls_, (QStringList{"remove one", "three=2", "three=4"}));
        // The button shows the whole part of 2.5, and the text beside it carries the full
        // quantity.
        QCOMPARE(lines.at(2)->quantityButton()->text(), QStringLiteral("2"));
        QCOMPARE(lines.at(2)->timesText(), QStringLiteral(" x 2.5 = "));
        // Add-ons: names under the line, the red indicator that opens the picker.
        QVERIFY(lines.at(3)->hasAddonButton());
        QVERIFY(lines.at(3)->showsAddonsChosen());
        QCOMPARE(lines.at(3)->addonsLabel()->text(), QStringLiteral("+ Cheese, Sauce"));
        QVERIFY(!lines.at(0)->hasAddonButton());

        // Inclusive (the default) and exclusive amounts of 950 + 50 tax, quantity 2.
        area.setScope(scopeOf({lineOf("two", 2, 950, 50)}));
        // (950 + 50) / 100 = 10.00 for one unit and 20.00 for two.
        QCOMPARE(area.lines().first()->unitText(), QStringLiteral("10.00"));
        QCOMPARE(area.lines().first()->amountText(), QStringLiteral("20.00"));
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        // The scope is set again so that the lines are built under the new tax method. Without the
        // tax, 950 gives 9.50 and 19.00.
        area.setScope(scopeOf({lineOf("two", 2, 950, 50)}));
        QCOMPARE(area.lines().first()->unitText(), QStringLiteral("9.50"));
        QCOMPARE(area.lines().first()->amountText(), QStringLiteral("19.00"));

        // A grocery says IN-SHOP and PICKUP.
        till_->configs->put(QStringLiteral("shop_type"), QStringLiteral("grocery"));
        // A new area is made after the shop type has changed, so its header starts with the shop's
        // words.
        CafeteriaBillingArea grocery(env(), window_.get());
        QCOMPARE(grocery.header()->labels(), (QStringList{"IN-SHOP", "PICKUP", "DELIVERY"}));
    }

    void priceAndQuantityDialogs() {
        CafeteriaBillingArea area(env(), window_.get());
        area.show();
        area.setScope(scopeOf({lineOf("l", 3, 950, 50)}));
        BillingListItem* line = area.lines().first();
        // The switch unset: only the red toast.
        line->tapPrice();
        QCOMPARE(toast(), QStringLiteral("Manual price change is not allowed"));
        // The refusal has to look like an error, and the next check makes sure that no dialog
        // opened behind it.
        QCOMPARE(toastColor(), theme::kFailure);
        QVERIFY(sheets().isEmpty());

        till_->configs->put(QStringLiteral("allow_manual_price_change"), QStringLiteral("true"));
        line->tapPrice();
        QCOMPARE(sheets().size(), 1);
        auto* price = sheets().first()->findChild<UpdatePriceDialog*>();
        QVERIFY(price);
        QCOMPARE(price->field()->text(), QStringLiteral("10"));  // 950 + 50, inclusive
        // Two backspaces empty the "10" and then a 0 is typed. A price of 0 is accepted, unlike a
        // quantity of 0 further down.
        for (int i = 0; i < 2; ++i) price->keypad()->press(QStringLiteral("backspace"));
        price->keypad()->press(QStringLiteral("0"));
        price->updateButton()->click();
        QCOMPARE(calls_, QStringList{"l price 0"});
        // The dialog closes through the event loop, so it gets a moment before the sheets are
        // counted.
        QTest::qWait(10);
        QVERIFY(sheets().isEmpty());

        calls_.clear();
        line->quantityButton()->click();
        auto* quantity = sheets().first()->findChild<UpdateQuantityDialog*>();
        QVERIFY(quantity);
        QCOMPARE(quantity->field()->text(), QStringLiteral("3"));
        quantity->keypad()->press(QStringLiteral("backspace"));
        quantity->keypad()->press(QStringLiteral("0"));
        quantity->updateButton()->click();
        QVERIFY(calls_.isEmpty());  // 0 does nothing and the dialog stays
        QCOMPARE(sheets().size(), 1);
        // Typing goes on from the "0" that was refused, so the field becomes "0.5", a valid
        // quantity below 1.
        quantity->keypad()->press(QStringLiteral("."));
        quantity->keypad()->press(QStringLiteral("5"));
        quantity->updateButton()->click();
        QCOMPARE(calls_, QStringList{"l=0.5"});
    }

    void addonPicker() {
        // Three shapes of add-on data: a complete one, one with neither id nor price, and one with
        // a number as id and a text as price. Each must become a usable option.
        const POSProduct burger = productWithAddons(
            "p-burger", {QJsonObject{{"id", "a-cheese"}, {"name", "Cheese"}, {"price", 150}}, QJsonObject{{"name", "Onions"}},
                         QJsonObject{{"id", 7}, {"name", "Sauce"}, {"price", "50"}}});
        const QList<AddonOption> options = AddonOption::of(burger);
        QCOMPARE(options.at(1).id, QStringLiteral("Onions"));  // no "id": keyed by name
        QCOMPARE(options.at(1).price, 0.0);
        QCOMPARE(options.at(2).id, QStringLiteral("7"));
        QCOMPARE(options.at(2).price, 50.0);

        BillingLayoutScope scope = scopeOf({});
        const OrderItemModel three = lineOf("l3", 3, 1000, 50, "p-burger");
        // Three units, the split on: the line keeps 2, a line of 1 carries the add-ons.
        {
            // The callback passes the choice on to applyAddonSelection(), so the picker and the
            // change to the cart are tested together.
            AddonPicker picker(three, burger, *till_->configs, [&](const auto& p, const auto& n, bool split) {
                applyAddonSelection(three, p, n, split, scope.actions);
            });
            QVERIFY(picker.splitSwitch());
            // With more than one unit the split is on from the start, so add-ons go to a single
            // unit unless the user says otherwise.
            QVERIFY(picker.splitSwitch()->isChecked());
            QCOMPARE(picker.splitText()->text(), QStringLiteral("Apply to only 1 item (Split from 3)"));
            QCOMPARE(picker.title()->text(), QStringLiteral("Addons: Burger"));
            QCOMPARE(picker.tiles().at(1)->priceText(), QStringLiteral("FREE"));
            picker.tiles().at(0)->click();
            picker.tiles().at(1)->click();
            QVERIFY(picker.tiles().at(0)->isSelected());
            picker.applyButton()->click();
        }
        // One of the three units leaves the line: 3 - 1 = 2. The unit with the add-ons arrives
        // through the add callback, checked next.
        QCOMPARE(calls_, QStringList{"l3=2"});
        QCOMPARE(added_.size(), 1);
        QCOMPARE(added_.first().quantity, 1.0);
        // The split line needs an id of its own, or later changes to one line would reach the
        // other.
        QVERIFY(added_.first().id != three.id);
        QCOMPARE(added_.first().kotOptions, (QMap<QString, double>{{"a-cheese", 150}, {"Onions", 0}}));
        QCOMPARE(added_.first().kotOptionNames.value(QStringLiteral("Onions")), QStringLiteral("Onions"));
        // The add-ons' 150 is kept in the options and not folded into the line's price, which
        // stays at 1000.
        QCOMPARE(added_.first().price, 1000.0);
        QCOMPARE(added_.first().unitTax, 50.0);

        // The split off: all three units change in place.
        calls_.clear();
        {
            AddonPicker picker(three, burger, *till_->configs, [&](const auto& p, const auto& n, bool split) {
                applyAddonSelection(three, p, n, split, scope.actions);
            });
            picker.splitSwitch()->setChecked(false);
            picker.tiles().at(2)->click();
            picker.applyButton()->click();
        }
        QVERIFY(calls_.isEmpty());
        // The whole line is handed over once with its quantity of 3; no quantity change and no new
        // line are reported.
        QCOMPARE(replaced_.size(), 1);
        QCOMPARE(replaced_.first().quantity, 3.0);
        QCOMPARE(replaced_.first().kotOptionNames.values(), QStringList{"Sauce"});

        // One unit: no split box; the chosen add-ons show selected and a toggle removes one.
        OrderItemModel one = lineOf("l1", 1, 1000, 0, "p-burger");
        one.kotOptions = {{QStringLiteral("a-cheese"), 150}};
        one.kotOptionNames = {{QStringLiteral("a-cheese"), QStringLiteral("Cheese")}};
        bool applied = false;
        // The line already has Cheese, so the picker opens with that tile selected.
        AddonPicker single(one, burger, *till_->configs, [&](const auto&, const auto&, bool) { applied = true; });
        QVERIFY(!single.splitSwitch());
        QVERIFY(single.tiles().at(0)->isSelected());
        single.toggle(QStringLiteral("a-cheese"));
        // Switching an add-on off must empty the price map and the name map alike, or the line
        // would show a name without a price.
        QVERIFY(single.selectedPrices().isEmpty());
        QVERIFY(single.selectedNames().isEmpty());
        single.cancelButton()->click();
        QVERIFY(!applied);
    }

    void totalsAndTiles() {
        // One unit comes to 1000 + 50 tax + 200 for the add-on = 1250, so two units make 2500.
        OrderItemModel line = lineOf("x", 2, 1000, 50);
        line.kotOptions = {{QStringLiteral("a"), 200}};
        BillingLayoutScope scope = scopeOf({line});
        auto area = checkoutArea(scope);
        // As the server prices it: the add-on bears the line's 5 % too, inside 2 × 12.50 under the
        // inclusive method (the default): 1.19 of 25.00.
        QCOMPARE(area->totals().subtotal, 2381.0);
        QCOMPARE(area->totals().tax, 119.0);
        QCOMPARE(area->totals().netPayable, 2500.0);
        QCOMPARE(area->rowAmount(QStringLiteral("Net Payable")), QStringLiteral("25.00"));
        QVERIFY(!area->rowLabels().contains(QStringLiteral("Discount")));
        scope.data.discount = 250;
        area->setScope(scope);
        QCOMPARE(area->rowAmount(QStringLiteral("Discount")), QStringLiteral("-2.50"));
        // 2500 - 250 = 2250. The discount row shows the same 250 with a minus sign and is absent
        // while there is no discount.
        QCOMPARE(area->totals().netPayable, 2250.0);
        QVERIFY(area->saveButton()->isActionable());
        QCOMPARE(area->saveButton()->label(), QStringLiteral("Save Order"));
        QVERIFY(area->checkoutButton()->isActionable());

        // Empty: both buttons off, the tax row still there, the table tile reads the shop's word.
        area->setScope(scopeOf({}));
        QVERIFY(!area->saveButton()->isActionable());
        QVERIFY(!area->checkoutButton()->isActionable());
        // The whole list is compared, which also proves that the discount row has gone again.
        QCOMPARE(area->rowLabels(), (QStringList{"Subtotal", till_->taxes->taxDisplayLabel(), "Net Payable"}));
        QCOMPARE(area->tableTile()->text(), QStringLiteral("Table"));
        till_->configs->put(QStringLiteral("shop_type"), QStringLiteral("grocery"));
        // The same empty scope is set once more so that the tile picks up the changed shop type.
        area->setScope(scopeOf({}));
        QCOMPARE(area->tableTile()->text(), QStringLiteral("Area"));

        // An online order's customer tile is lit but does nothing.
        BillingLayoutScope online = scopeOf({line});
        POSCustomer mona;
        mona.id = QStringLiteral("c-1");
        mona.fullName = QStringLiteral("Mona");
        online.data.customer = mona;
        online.data.isOnlineOrder = true;
        online.data.selectedTable = tableT4();
        area->setScope(online);
        QVERIFY(area->customerTile()->isActive());
        QVERIFY(!area->customerTile()->hasAction());
        // A chosen table replaces the general word on the tile with its number.
        QCOMPARE(area->tableTile()->text(), QStringLiteral("T4"));
        QVERIFY(area->tableTile()->isActive());
        QVERIFY(area->clearTile()->isDestructive());
        area->clearTile()->click();
        // The online order blocks the customer tile but leaves the clear tile working.
        QCOMPARE(calls_, QStringList{"clear"});
    }

    void dineInSaveGoesToTheTableOnce() {
        BillingLayoutScope scope = scopeOf({lineOf("tea", 2, 300, 0, "p-tea")});
        // Names the variant the server knows for this product, so that the order is accepted.
        scope.data.items[0].variantId = QStringLiteral("v-tea");
        scope.data.selectedTable = tableT4();
        auto area = checkoutArea(scope);
        const qint64 before = orderCount();
        // Two presses while the first save runs: one order.
        area->saveButton()->click();
        // The flag must be set within the click itself. If it were set later, the next press could
        // start a second save.
        QVERIFY(area->isSaving());
        QVERIFY(area->saveButton()->isLoading());
        area->saveButton()->click();
        // Calls the save directly as well, because the guard has to hold in the method and not
        // just in the button's state.
        area->saveOrder();
        QVERIFY(QTest::qWaitFor([&] { return !area->isSaving(); }, 8000));
        QCOMPARE(orderCount(), before + 1);
        QCOMPARE(toast(), QStringLiteral("Order saved to T4"));
        QCOMPARE(calls_, QStringList{"clear"});
        // The held copy is on T4.
        bool held = false;
        for (const TableOrder& o : till_->tableOrders->getAllOrders()) held = held || (o.tableId == QStringLiteral("t-4") && o.isActive());
        QVERIFY(held);
        // Holds while no earlier test has printed, since the printer's list of jobs is not cleared
        // between tests.
        QVERIFY(till_->receiptPrinter.received.isEmpty());  // no receipt without a driver dialog
    }

    // Once the order is saved, a failing held-copy step only warns: orange, and the cart cleared.
    void aFailingTableUpdateWarnsAndClears() {
        BillingLayoutScope scope = scopeOf({lineOf("tea", 1, 300, 0, "p-tea")});
        scope.data.items[0].variantId = QStringLiteral("v-tea");
        scope.data.selectedTable = tableT4();
        auto area = checkoutArea(scope);
        // Swaps the step that stores the held copy for one that fails, while the order itself
        // still goes to the server.
        area->setShadowSync([](std::optional<QString>, OrderModel, OrderType, std::optional<POSCustomer>, double,
                               std::optional<QString>, std::optional<QString>, std::optional<RestaurantTable>) -> QCoro::Task<void> {
            // The co_return after it is not reached, but it makes this lambda a coroutine. The
            // error then arrives through the awaited task, as in a real failure, and not at the
            // call.
            throw PosApiException(QStringLiteral("Held orders store is read-only"));
            co_return;
        });
        const qint64 before = orderCount();
        area->saveOrder();
        QVERIFY(QTest::qWaitFor([&] { return !area->isSaving(); }, 8000));
        // The order exists in spite of the error, so the cart has to be cleared: keeping it would
        // invite a second save of the same order.
        QCOMPARE(orderCount(), before + 1);
        QCOMPARE(toast(), QStringLiteral("Order saved. Table update failed: Held orders store is read-only"));
        QCOMPARE(toastColor(), theme::kWarning);
        QCOMPARE(calls_, QStringList{"clear"});
    }

    void deliveryNeedsADriver() {
        BillingLayoutScope scope = scopeOf({lineOf("cake", 1, 900, 0, "p-cake")});
        scope.data.items[0].variantId = QStringLiteral("v-cake");
        scope.data.orderType = OrderType::Delivery;
        auto area = checkoutArea(scope);
        const qint64 before = orderCount();
        // For a delivery the press opens the driver dialog first; nothing is sent until a choice
        // is made there.
        area->saveButton()->click();
        DeliveryCheckoutDialog* dialog = driverDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 5000));
        // Of the seeded staff, the delivery person is listed and the cashier is not.
        QCOMPARE(dialog->drivers().size(), 1);
        dialog->cancelButton()->click();
        // Gives a save that was started by mistake the time to show up before the orders are
        // counted.
        QTest::qWait(50);
        QCOMPARE(orderCount(), before);
        QVERIFY(calls_.isEmpty());
        QVERIFY(!area->isSaving());
    }

    void editedOrderUpdatesAndPrintsItsReceipt() {
        OrderItemModel cake = lineOf("cake", 1, 900, 0, "p-cake");
        cake.variantId = QStringLiteral("v-cake");
        SubmitOrderRequest create{std::nullopt, {cake}, OrderType::Delivery};
        // Creates the order through the submission service, so that the screen has a real order to
        // update.
        const OrderModel order = awaitTask(till_->submission->submitOrder(create));
        // Taken after the order was created: the update must leave this number as it is.
        const qint64 before = orderCount();

        BillingLayoutScope scope = scopeOf({cake});
        // The server's order id is what turns the save into an update; the button's label follows
        // it.
        scope.data.apiOrderId = order.id;
        auto area = checkoutArea(scope);
        QCOMPARE(area->saveButton()->label(), QStringLiteral("Update Order"));
        area->saveButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return !area->isSaving(); }, 8000));
        QCOMPARE(toast(), QStringLiteral("Order updated successfully"));
        QCOMPARE(calls_, QStringList{"clear"});
        QVERIFY(!till_->tableOrders->getOrder(order.id));  // no held copy
        QCOMPARE(orderCount(), before);

        // Its delivery "Print & Save": updated, the receipt at the printer, the cart cleared.
        calls_.clear();
        scope.data.orderType = OrderType::Delivery;
        area->setScope(scope);
        // Jobs already received are left out, so the wait below is for a new one.
        const int jobs = int(till_->receiptPrinter.received.size());
        area->saveButton()->click();
        DeliveryCheckoutDialog* dialog = driverDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 5000));
        dialog->choose(0);
        dialog->printAndSaveButton()->click();
        // Waits for the save to begin first. Otherwise the next wait could end at once, before
        // anything has started.
        QVERIFY(QTest::qWaitFor([&] { return area->isSaving(); }, 2000));
        QVERIFY(QTest::qWaitFor([&] { return !area->isSaving(); }, 10000));
        QCOMPARE(toast(), QStringLiteral("Order updated successfully"));
        QCOMPARE(calls_, QStringList{"clear"});
        // A job counts once its connection is closed, so the receipt is complete when it is read.
        QVERIFY(QTest::qWaitFor([&] { return till_->receiptPrinter.closedJobs() > jobs; }, 5000));
        QVERIFY(!till_->receiptPrinter.received.last().isEmpty());
        // One order carries the driver, so the choice reached the server on the edited order and
        // not on a new one.
        QCOMPARE(queryNumber(real_, "SELECT COUNT(*) FROM orders WHERE delivery_person_id = 'driver-1'"), 1);

        // With no default printer the failure is told and the cart still cleared.
        calls_.clear();
        // Takes the default printer away so that printing fails after the order has been saved.
        till_->main->remove(QLatin1String(PrintConfigs::kDefaultPrinterKey));
        area->saveButton()->click();
        dialog = driverDialog();
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 5000));
        dialog->choose(0);
        dialog->printAndSaveButton()->click();
        // Waits for the cart to be cleared and not for the saving flag, since the clear is what
        // must still happen after the failure.
        QVERIFY(QTest::qWaitFor([&] { return calls_.contains(QStringLiteral("clear")); }, 10000));
        QCOMPARE(toast(), QStringLiteral("Order saved. Receipt printing failed: No printer configured. Select a printer in Print Settings."));
        QCOMPARE(toastColor(), theme::kFailure);
        // The till is shared and cleanup() does not restore the printer, so the default is put
        // back here.
        PrintDB::saveDefaultPrinter(*till_->main, QStringLiteral("Receipt"), QStringLiteral("network"), till_->receiptPrinter.address());
    }

    void resumedHeldDeliveryIsDeliveryAgain() {
        TableOrder held;
        held.id = QStringLiteral("1734300000000");
        held.type = OrderType::Delivery;
        held.items = {lineOf("tea", 1, 300, 0, "p-tea")};
        till_->tableOrders->saveOrder(held);
        // The scope says dine-in while the held order is a delivery. The area has to find that
        // order by its local id and report its type.
        BillingLayoutScope scope = scopeOf(held.items);
        scope.data.localOrderId = held.id;
        auto area = checkoutArea(scope);
        QVERIFY(QTest::qWaitFor([&] { return calls_.contains(QStringLiteral("type delivery")); }, 2000));
        // Only once per resumed order.
        calls_.clear();
        // The scope still says dine-in, because the callback merely recorded the change. Setting
        // it again must not report the type a second time, or a user could not choose another one.
        area->setScope(scope);
        QTest::qWait(20);
        QVERIFY(calls_.isEmpty());
        // Held orders are shared by the whole run, so this one is taken out again.
        till_->tableOrders->deleteOrder(held.id);
    }

    void submissionFailureKeepsTheCart() {
        // A line of a product the server does not know is refused.
        BillingLayoutScope scope = scopeOf({lineOf("ghost", 1, 300, 0, "p-ghost")});
        auto area = checkoutArea(scope);
        const qint64 before = orderCount();
        area->saveButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return !area->isSaving(); }, 8000));
        // The rest of the message comes from the refusal, so just the fixed start is compared.
        QVERIFY(toast().startsWith(QStringLiteral("Failed to save order: ")));
        QCOMPARE(toastColor(), theme::kFailure);
        // No clear was reported: the cart has to survive a refused order so that it can be
        // corrected and sent again.
        QVERIFY(calls_.isEmpty());
        QCOMPARE(orderCount(), before);
        QVERIFY(area->saveButton()->isActionable());
    }
};

QTEST_MAIN(CafeteriaLayoutTest)
#include "cafeteria_layout_test.moc"
