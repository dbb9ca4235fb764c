// The sale screen against the real local server: the layout resolver, the scope handed to the
// layout, the cart actions and their dialogs, loading a handed-over order, the barcode scanner
// and the drawer and delivery-orders bar.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "screens/billing/barcode_scanner.h"
#include "screens/billing/checkout/checkout_controls.h"
#include "screens/billing/billing.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "screens/billing/cafeteria_action_bar.h"
#include "screens/billing/cafeteria/cafeteria_billing_area.h"
#include "screens/billing/cafeteria/cafeteria_layout.h"
#include "screens/billing/classic/default_layout.h"
#include "screens/billing/layout/cart_stand_in.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/billing/retail/retail_product_area.h"
#include "screens/billing/sale_dialogs.h"
#include "screens/home/index_page.h"
#include "screens/home/tab_pages.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "support/signed_in_rig.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Prices are in hundredths. The three products differ on purpose: Tea has one variant and a
// barcode of its own, Coffee has three variants of which only Large has a barcode and SKU, and
// Cake is taxed by group g15 and tracked with a stock of 2. This text is run by
// productsArriveAfterOneWait and not by initTestCase, so the tests after it rely on that one
// having run.
const char* kCatalogue =
    "INSERT INTO products (id, license_id, name, base_price, metadata, tax_group_id) VALUES"
    " ('p-tea', 42, 'Tea', 300, '{\"barcode\":\"TEA-001\"}', NULL),"
    " ('p-coffee', 42, 'Coffee', 400, '{}', NULL),"
    " ('p-cake', 42, 'Cake', 1150, '{}', 'g15');"
    "UPDATE products SET inventory_mode = 'track' WHERE id = 'p-cake';"
    "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit, barcode, sku) VALUES"
    " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1, 'cup', NULL, NULL),"
    " ('v-small', 42, 'p-coffee', 'Small', 400, 100, 1, 'cup', NULL, NULL),"
    " ('v-medium', 42, 'p-coffee', 'Medium', 500, 100, 0, 'cup', NULL, NULL),"
    " ('v-large', 42, 'p-coffee', 'Large', 600, 100, 0, 'mug', 'VAR-ONLY', 'COF-LG'),"
    " ('v-cake', 42, 'p-cake', 'Slice', 1150, 100, 1, 'pc', NULL, NULL);"
    "INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('inv-cake', 42, 'v-cake', 2);";

}  // namespace

// The server, the till and the window are shared by all tests, while the sale screen is made anew
// where a test needs one. Qt Test runs the slots in the order they are declared, and that order
// counts here: the first test with a screen needs an empty catalogue, and the last one adds a
// product.
class BillingScreenTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // The members are declared in the order they depend on each other. The clients below are built
    // on objects of the till, and the till talks to the server above it, so destruction in reverse
    // order takes the users away first.
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<PosTaxes> taxCatalogue_;
    std::unique_ptr<PosTables> tablesClient_;
    std::unique_ptr<QWidget> window_;
    // The screen is a child of the window. The QPointer turns null when the screen is deleted by
    // any route, so deleting it again through this pointer does nothing.
    QPointer<Billing> screen_;
    int retryWaits_ = 0;
    int tableConsumed_ = 0;
    int orderConsumed_ = 0;
    // Milliseconds on the scanner's clock. It moves only when scan() moves it, so telling a scan
    // from typing does not depend on how fast the test machine is.
    qint64 clock_ = 1000;

    // The wait is what the screen does between two tries at loading products. Without one given, a
    // coroutine that finishes at once is used, so retries cost the tests no time.
    BillingDependencies dependencies(std::function<QCoro::Task<void>()> wait = {}) {
        if (!wait) wait = []() -> QCoro::Task<void> { co_return; };
        return BillingDependencies{till_->caches->cache(), *taxCatalogue_, *tablesClient_, *till_->customers,
                                   *till_->tables,         *till_->tableOrders, *till_->taxes, *till_->configs,
                                   *till_->main,           *till_->printers,    till_->services(), wait};
    }
    Billing* make(BillingInputs inputs = {}, std::function<QCoro::Task<void>()> wait = {}) {
        // The old screen goes first, so that two screens do not share the window and its key
        // presses. The two consumed callbacks are replaced by counters whatever the caller passed,
        // which is why the tests leave them empty. The window has no layout, so the size is set by
        // hand.
        delete screen_.data();
        inputs.onTableOrderConsumed = [this] { ++tableConsumed_; };
        inputs.onOrderConsumed = [this] { ++orderConsumed_; };
        screen_ = new Billing(dependencies(std::move(wait)), std::move(inputs), window_.get());
        screen_->setGeometry(window_->rect());
        screen_->show();
        screen_->scanner()->setClock([this] { return clock_; });
        return screen_;
    }
    // Answers null when no product has arrived within 5 seconds. The Qt Test macros return without
    // a value and cannot be used in a function that answers a pointer, so each caller checks the
    // result with QVERIFY.
    Billing* makeLoaded(BillingInputs inputs = {}) {
        Billing* b = make(std::move(inputs));
        if (!QTest::qWaitFor([b] { return !b->products().isEmpty(); }, 5000)) return nullptr;
        return b;
    }
    // Null for an unknown id. The callers dereference the answer directly, so a wrong id crashes
    // the test instead of failing a check; those who need the product for longer copy it.
    const POSProduct* product(Billing* b, const char* id) {
        for (const POSProduct& p : b->products()) {
            if (p.id == QString::fromLatin1(id)) return &p;
        }
        return nullptr;
    }
    // A closed sheet can still be a child of the window until it is deleted. Leaving out those
    // that are closing lets a test check the open sheets straight after a click, without waiting.
    QList<ModalSheet*> sheets() {
        QList<ModalSheet*> open;
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) {
            if (!s->isClosing()) open << s;
        }
        return open;
    }
    // Empty when no toast is showing, which some tests rely on to prove that nothing was reported.
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }
    QColor toastColor() const { return ToastHost::of(window_.get())->currentColor(); }
    // Keys as a keyboard scanner types them into whatever has the focus, `gapMs` apart by the
    // scanner's clock (30 ms: a scan; 300 ms: a person).
    void scan(const QString& code, int gapMs = 30) {
        // The target is looked up again for each key, since a key may move the focus, and the
        // window itself gets the keys when nothing has it. Capitals are sent with Shift, as a
        // keyboard sends them.
        for (const QChar c : code) {
            clock_ += gapMs;
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
            QTest::keyClick(target, c.toLatin1(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
        }
        clock_ += gapMs;
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
        QTest::keyClick(target, Qt::Key_Return);
        // A pause of a second after Return, so that the first key of the next code is not taken as
        // the continuation of this one.
        clock_ += 1000;
    }
    // The field focused in an active window, as a cashier's click leaves it.
    bool focus(QWidget* field) {
        // A widget becomes the application's focus widget only in an active window, so the window
        // is activated and waited for first. The answer is false when either step takes too long,
        // and callers check it.
        window_->activateWindow();
        if (!QTest::qWaitForWindowActive(window_.get())) return false;
        field->setFocus(Qt::MouseFocusReason);
        return QTest::qWaitFor([field] { return QApplication::focusWidget() == field; }, 2000);
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                             {{"branch_id", "b1"}}, &why),
                 why.c_str());
        // These rows have to exist before the catalogue is inserted, because Cake names tax group
        // g15. The group holds the single 15 % tax, and table t-1 is the one known table in the
        // tests of handed-over orders.
        QVERIFY(real_.exec(
            "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t15', 'b1', 'VAT', 15, 1);"
            "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g15', 'b1', 'Standard', 1);"
            "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g15', 't15', 1);"
            "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES ('s-1', 42, 'Main', 1, 0);"
            "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
            " ('t-1', 42, 's-1', '1', 4, 'available', 1, 'Window');"));
        // The till is signed in before the tax and table clients are built on its server
        // connection. Both addresses it takes are the same local server.
        till_ = std::make_unique<SaleTill>(real_.origin(), real_.origin());
        till_->signIn(QStringLiteral("cashier-1"));
        till_->configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
        // Inclusive means that a price already contains its tax, which is where the split of 1150
        // into 1000 and 150 further down comes from.
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("inclusive"));
        taxCatalogue_ = std::make_unique<PosTaxes>(*till_->server, *till_->taxes);
        tablesClient_ = std::make_unique<PosTables>(*till_->server);
        window_ = std::make_unique<QWidget>();
        window_->resize(1600, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Puts back what the tests commonly change: sheets, the two layout settings and the toast. The
    // short wait lets closed sheets finish before the next test. The screen itself stays until the
    // next make(), and a test that changes another setting has to restore it itself.
    void cleanup() {
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) s->close();
        QTest::qWait(10);
        till_->configs->remove(QStringLiteral("layout_type"));
        till_->configs->remove(QStringLiteral("shop_type"));
        delete ToastHost::of(window_.get())->current();  // each test starts without a toast
    }
    // The screen is deleted while the window, the till and the server are still there, and not
    // left to the destruction of the members.
    void cleanupTestCase() { delete screen_.data(); }

    // The ids travel through the table as plain integers, so that the enum need not be registered
    // with Qt's meta-type system. The shop type decides only in rows whose layout type is
    // "default" or not recognised; a known layout type wins over it.
    void resolverPicksTheLayout_data() {
        QTest::addColumn<QString>("layoutType");
        QTest::addColumn<QString>("shopType");
        QTest::addColumn<int>("id");
        const int classic = int(BillingLayoutId::Classic), cafeteria = int(BillingLayoutId::CafeteriaDrawer),
                  retail = int(BillingLayoutId::Retail);
        QTest::newRow("cafeteria_drawer, grocery") << "cafeteria_drawer" << "grocery" << cafeteria;
        QTest::newRow("cafeteria, retail") << "cafeteria" << "retail" << cafeteria;
        QTest::newRow("classic, restaurant") << "classic" << "restaurant" << classic;
        QTest::newRow("default, cafe") << "default" << "cafe" << cafeteria;
        QTest::newRow("default, retail") << "default" << "retail" << retail;
        QTest::newRow("default, grocery") << "default" << "grocery" << retail;
        QTest::newRow("default, default") << "default" << "default" << classic;
        // Matching is by exact letter case: "Retail" is not a known layout type, so the shop type
        // decides and a restaurant gets the cafeteria layout. The row below, in small letters, is
        // recognised and stays retail.
        QTest::newRow("Retail, restaurant") << "Retail" << "restaurant" << cafeteria;
        QTest::newRow("retail, restaurant") << "retail" << "restaurant" << retail;
    }
    void resolverPicksTheLayout() {
        QFETCH(QString, layoutType);
        QFETCH(QString, shopType);
        QFETCH(int, id);
        const BillingLayoutDefinition d = BillingLayoutResolver::resolve(layoutType, shopType);
        QCOMPARE(int(d.id), id);
        // The id can be asked for with or without the whole definition, and the two ways have to
        // agree.
        QCOMPARE(int(BillingLayoutResolver::resolveId(layoutType, shopType)), id);
        // Only the cafeteria layout stacks its drawer over the body.
        QCOMPARE(d.hasOverlay, id == int(BillingLayoutId::CafeteriaDrawer));
        QCOMPARE(bool(d.buildOverlay), d.hasOverlay);
        QVERIFY(d.buildBody);
    }
    void resolverDefaultsAreRetail() {
        // cleanup removed both settings after the previous test, so this begins with neither of
        // them set. With only the shop type "cafe" added, the layout already has its drawer.
        Box& configs = *till_->configs;
        QCOMPARE(int(BillingLayoutResolver::resolve(configs).id), int(BillingLayoutId::Retail));
        QVERIFY(!BillingLayoutResolver::hasOverlay(configs));
        configs.put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        QVERIFY(BillingLayoutResolver::hasOverlay(configs));
        // A setting of the wrong kind counts as absent.
        configs.put(QStringLiteral("layout_type"), 7);
        // The number 7 is ignored and the shop type "cafe" set above decides again.
        QCOMPARE(int(BillingLayoutResolver::resolve(configs).id), int(BillingLayoutId::CafeteriaDrawer));
        QCOMPARE(billingLayoutIdText(BillingLayoutId::CafeteriaDrawer), QStringLiteral("BillingLayoutId.cafeteriaDrawer"));
    }

    // Runs first against the real server: its catalogue is empty until the first wait.
    void productsArriveAfterOneWait() {
        // The first try finds no products, and the wait that follows it inserts the catalogue, so
        // the second try finds three. That makes one wait and two attempts; a screen that gave up
        // on an empty answer or kept asking after a full one would miss these counts.
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("classic"));
        retryWaits_ = 0;
        bool seeded = false;
        Billing* b = make({}, [this, &seeded]() -> QCoro::Task<void> {
            if (++retryWaits_ == 1) seeded = real_.exec(kCatalogue);
            co_return;
        });
        QVERIFY(QTest::qWaitFor([b] { return !b->isLoadingProducts(); }, 5000));
        QVERIFY(seeded);
        QCOMPARE(retryWaits_, 1);
        QCOMPARE(b->productAttempts(), 2);
        QCOMPARE(b->products().size(), 3);
        auto* layout = qobject_cast<DefaultLayout*>(b->body());
        QVERIFY(layout);
        // The products must also have reached the layout through its scope, not only the screen's
        // own list.
        QCOMPARE(layout->scope().data.products.size(), 3);
    }

    // The sale screen, its retail product area and the area's most-ordered pick all want the
    // catalogue as the screen opens: one request serves the three.
    void theSaleScreenAsksForTheCatalogueOnce() {
        // An earlier test left the catalogue in the shared cache. Without dropping it the screen
        // would be served from there and the count of requests would be 0.
        till_->caches->cache().invalidateProducts();
        // The server counts requests over the whole run, so only the difference from here on says
        // anything about this screen.
        const int before = real_.requestCount("GET", "/v1/products");
        Billing* b = makeLoaded();
        QVERIFY(b);
        // No layout type is set, so the screen opens with the retail layout and this area exists.
        auto* area = b->findChild<RetailProductArea*>();
        QVERIFY(area);
        QTRY_COMPARE_WITH_TIMEOUT(area->visibleProducts().size(), 3, 5000);
        QTest::qWait(200);  // a request still to come would have been logged by now
        QCOMPARE(real_.requestCount("GET", "/v1/products") - before, 1);
        // A list asked for once it is kept is served from the cache.
        awaitTask(till_->caches->cache().getProducts());
        QCOMPARE(real_.requestCount("GET", "/v1/products") - before, 1);
    }

    void everyChangeHandsTheLayoutANewList() {
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("classic"));
        Billing* b = makeLoaded();
        QVERIFY(b);
        auto* layout = qobject_cast<DefaultLayout*>(b->body());
        QVERIFY(layout);
        QCOMPARE(int(b->layoutId()), int(BillingLayoutId::Classic));
        const POSProduct tea = *product(b, "p-tea");
        layout->scope().actions.onAddProduct(tea);
        // QList shares its storage between copies, so this copy stands for a layout that holds on
        // to an old scope. If the screen changed its lines in place through shared storage, the
        // copy would show 2 as well.
        const QList<OrderItemModel> kept = layout->scope().data.items;
        QCOMPARE(kept.size(), 1);
        const int handed = layout->scopeCount();
        layout->scope().actions.onAddProduct(tea);
        // The same layout got a new scope; the list it kept still holds the old line.
        QCOMPARE(b->body(), layout);
        QCOMPARE(layout->scopeCount(), handed + 1);
        QCOMPARE(layout->scope().data.items.first().quantity, 2.0);
        QCOMPARE(kept.first().quantity, 1.0);
        // Different storage, not just different values: the new scope carries a list of its own.
        QVERIFY(kept.constData() != layout->scope().data.items.constData());
        layout->scope().actions.onOrderTypeChanged(OrderType::Delivery);
        QCOMPARE(layout->scope().data.orderType, OrderType::Delivery);
        QCOMPARE(kept.first().quantity, 1.0);

        // Another layout id builds the layout again, now with its drawer over it.
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("cafeteria"));
        // The changed setting takes effect when the screen is redrawn. The cart belongs to the
        // screen and not to the layout, so its one line is still there, shown in the new drawer's
        // panel. The old layout pointer is only compared here and no longer used.
        b->redraw();
        QCOMPARE(int(b->layoutId()), int(BillingLayoutId::CafeteriaDrawer));
        QVERIFY(b->body() != layout);
        QVERIFY(b->overlay());
        QCOMPARE(qobject_cast<CafeteriaCartDrawer*>(b->overlay())->panel()->billingArea()->lines().size(), 1);
        QCOMPARE(b->items().size(), 1);
    }

    void quantityNotAboveZeroRemovesTheLine_data() {
        // The second column counts the Tea lines left. A Cake line is always added too and has to
        // survive, hence the "lines + 1" in the test.
        QTest::addColumn<double>("quantity");
        QTest::addColumn<int>("lines");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("-1") << -1.0 << 0;
        QTest::newRow("2.5") << 2.5 << 1;
    }
    void quantityNotAboveZeroRemovesTheLine() {
        QFETCH(double, quantity);
        QFETCH(int, lines);
        Billing* b = makeLoaded();
        QVERIFY(b);
        BillingLayoutActions a = b->actions();
        a.onAddProduct(*product(b, "p-tea"));
        a.onAddProduct(*product(b, "p-cake"));
        // The id is copied into a string before the update, because the line it came from may be
        // gone afterwards.
        const QString tea = b->items().first().id;
        a.onUpdateQuantity(tea, quantity);
        QCOMPARE(b->items().size(), lines + 1);
        QCOMPARE(b->items().last().productId, QStringLiteral("p-cake"));
        if (lines) QCOMPARE(b->items().first().quantity, quantity);
    }

    void variantsAreChosenOnlyWhenThereAreSeveral() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        BillingLayoutActions a = b->actions();
        // Coffee has three variants, so a chooser opens and the cart stays as it is until a row is
        // clicked. Closing the chooser adds nothing.
        a.onAddProduct(*product(b, "p-coffee"));
        QCOMPARE(sheets().size(), 1);
        auto* chooser = sheets().first()->findChild<VariantChooser*>();
        QVERIFY(chooser);
        QCOMPARE(chooser->rows().size(), 3);
        chooser->closeButton()->click();
        QVERIFY(sheets().isEmpty());
        QVERIFY(b->items().isEmpty());

        a.onAddProduct(*product(b, "p-coffee"));
        chooser = sheets().first()->findChild<VariantChooser*>();
        // The second row is Medium at 500. Coffee has no tax group, so the whole price stays on
        // the line even though prices include tax.
        chooser->rows().at(1)->click();
        QVERIFY(sheets().isEmpty());
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().variantId, std::optional<QString>(QStringLiteral("v-medium")));
        QCOMPARE(b->items().first().price, 500.0);

        // One variant: added at once.
        a.onAddProduct(*product(b, "p-tea"));
        QVERIFY(sheets().isEmpty());
        QCOMPARE(b->items().size(), 2);
    }

    void manualPriceSplitsTheTaxAndStays() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        // The split needs the tax group's rate, and the groups load on their own after the screen
        // opens. Setting the price before they arrive would leave nothing to split by.
        QVERIFY(QTest::qWaitFor([this] { return !till_->taxes->cachedTaxGroups().isEmpty(); }, 5000));
        BillingLayoutActions a = b->actions();
        const POSProduct cake = *product(b, "p-cake");
        a.onAddProduct(cake);
        // The typed price includes the 15 % tax: 1150 / 1.15 = 1000 for the line and 150 for the
        // tax. The typed figure itself is kept as the override.
        a.onUpdatePrice(b->items().first().id, 1150);
        const OrderItemModel line = b->items().first();
        QCOMPARE(line.price, 1000.0);
        QCOMPARE(line.unitTax, 150.0);
        QCOMPARE(line.manualPriceOverride, std::optional<double>(1150));
        QCOMPARE(line.taxLines.size(), 1);
        QCOMPARE(line.taxLines.first().amount, 150.0);
        // Adding the same product again raises the quantity of the line that is there and keeps
        // its manual price, instead of starting a second line at the catalogue price.
        a.onAddProduct(cake);
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().quantity, 2.0);
        QCOMPARE(b->items().first().price, 1000.0);
        QCOMPARE(b->items().first().manualPriceOverride, std::optional<double>(1150));
    }

    void notesAreSavedTrimmedAndCancelKeepsThem() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        b->actions().onEditNotes();
        auto* dialog = sheets().first()->findChild<OrderNotesDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Add any order note"));
        // Blanks and line ends around the text are cut off on saving, while the blank inside it
        // stays.
        dialog->field()->setPlainText(QStringLiteral("  no onions \n"));
        dialog->saveButton()->click();
        QCOMPARE(b->notes(), QStringLiteral("no onions"));

        // Opening the dialog again shows the saved, trimmed text. What is typed now is thrown away
        // by Cancel, so the dialog must not write to the order before Save.
        b->actions().onEditNotes();
        dialog = sheets().first()->findChild<OrderNotesDialog*>();
        QCOMPARE(dialog->field()->toPlainText(), QStringLiteral("no onions"));
        dialog->field()->setPlainText(QStringLiteral("extra ice"));
        dialog->cancelButton()->click();
        QCOMPARE(b->notes(), QStringLiteral("no onions"));
        QVERIFY(sheets().isEmpty());
    }

    void checkoutNeedsLinesAndACompletedOneClearsTheCart() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        // An empty cart gets a warning and no sheet opens.
        b->actions().onCheckout();
        QCOMPARE(toast(), QStringLiteral("No items in order"));
        QCOMPARE(toastColor(), theme::kWarning);
        QVERIFY(sheets().isEmpty());

        b->actions().onAddProduct(*product(b, "p-tea"));
        b->actions().onEditNotes();
        sheets().first()->findChild<OrderNotesDialog*>()->field()->setPlainText(QStringLiteral("to go"));
        sheets().first()->findChild<OrderNotesDialog*>()->saveButton()->click();
        b->actions().onCheckout();
        // Held through a QPointer, since finishing the checkout may delete the widget.
        QPointer<CheckoutWidget> w = b->openCheckout();
        QVERIFY(w);
        QVERIFY(w->canComplete());
        // The task may end before the screen has reacted to the finished sale, so the empty cart
        // is waited for. Notes and lines are both cleared, so that nothing of this sale reaches
        // the next customer's.
        awaitTask(w->completeCheckout(false));
        QVERIFY(QTest::qWaitFor([&] { return b->items().isEmpty(); }, 10000));
        QVERIFY(b->notes().isEmpty());
        QCOMPARE(b->orderChannel(), QStringLiteral("pos"));
    }

    void editedServerOrderFallsBackForAMissingTableAndCustomer() {
        // Neither the table nor the customer of this order is known to the server, as when they
        // were deleted after it was saved. The order's own fields are all the screen has to go by.
        OrderModel order;
        order.id = QStringLiteral("ord-1");
        order.tableId = QStringLiteral("t-deleted");
        order.customerId = QStringLiteral("c-unknown");
        order.customerName = QStringLiteral("Rami");
        order.notes = QStringLiteral("window seat");
        order.orderChannel = QStringLiteral("pos");
        order.deliveryType = DeliveryType::Pickup;
        order.items = {OrderItemModel::fromProduct({}, QStringLiteral("Tea"), QStringLiteral("p-tea"), {}, QStringLiteral("cup"), 300, 0, QStringLiteral("v-tea"))};
        orderConsumed_ = 0;
        Billing* b = make({std::nullopt, order, {}, {}});
        // The table and the customer are looked up in the background, so both are waited for
        // before the checks. When the lookup finds no table, one is made up with the id as its
        // number and no name; the customer is built from the name and id on the order.
        QVERIFY(QTest::qWaitFor([b] { return b->selectedTable() && b->customer(); }, 5000));
        QCOMPARE(b->selectedTable()->tableNumber, QStringLiteral("t-deleted"));
        QCOMPARE(b->selectedTable()->id, QStringLiteral("t-deleted"));
        QVERIFY(!b->selectedTable()->name);
        QCOMPARE(b->customer()->fullName, QStringLiteral("Rami"));
        QCOMPARE(b->customer()->id, std::optional<QString>(QStringLiteral("c-unknown")));
        QCOMPARE(b->apiOrderId(), std::optional<QString>(QStringLiteral("ord-1")));
        // A server order states its delivery type, and Pickup becomes the order type Takeaway.
        QCOMPARE(b->orderType(), OrderType::Takeaway);
        QCOMPARE(b->items().size(), 1);
        // Consumed exactly once; a second call would show as 2.
        QCOMPARE(orderConsumed_, 1);
    }

    void resumedHeldOrderKeepsAnUnknownTableAndTakesAPhone() {
        // Brings the table list into the till first, so that t-1 can be found when the held order
        // names it.
        awaitTask(till_->tables->refresh());
        QVERIFY(till_->tables->getTable(QStringLiteral("t-1")));
        TableOrder first;
        first.id = QStringLiteral("1700000000001");
        first.tableId = QStringLiteral("t-1");
        first.customerName = QStringLiteral("Lina");
        tableConsumed_ = 0;
        Billing* b = make({first, std::nullopt, {}, {}});
        QVERIFY(QTest::qWaitFor([b] { return b->selectedTable().has_value(); }, 5000));
        QCOMPARE(b->selectedTable()->id, QStringLiteral("t-1"));
        QCOMPARE(tableConsumed_, 1);

        TableOrder second;
        second.id = QStringLiteral("1700000000002");
        second.tableId = QStringLiteral("t-unknown");
        second.customerPhone = QStringLiteral("0501234");
        second.type = OrderType::Delivery;
        // New inputs go to the screen that is already open. The counter is passed by hand, because
        // only make() puts it in.
        b->setInputs({second, std::nullopt, [this] { ++tableConsumed_; }, {}});
        QVERIFY(QTest::qWaitFor([this] { return tableConsumed_ == 2; }, 5000));
        QCOMPARE(b->localOrderId(), std::optional<QString>(second.id));
        // An unknown table on a held order leaves the table chosen before in place. An edited
        // server order behaves differently: there a table is made up from the id.
        QCOMPARE(b->selectedTable()->id, QStringLiteral("t-1"));
        // A phone number alone is enough for a customer, with an empty name and no id, since no
        // record stands behind it.
        QVERIFY(b->customer());
        QCOMPARE(b->customer()->fullName, QString());
        QCOMPARE(b->customer()->phone, QStringLiteral("0501234"));
        QVERIFY(!b->customer()->id);
        QCOMPARE(b->orderType(), OrderType::Delivery);
    }

    void onlineOrderNotesKeepTheCustomerPickerShut() {
        TableOrder online;
        online.id = QStringLiteral("1700000000003");
        // Apart from its id, the order carries only these notes, so they are what marks it as an
        // online order.
        online.notes = QStringLiteral("Online order #12 · Sara · Deliver to 5 Palm Street");
        Billing* b = make({online, std::nullopt, {}, {}});
        // The mark is there as soon as make() returns, without a wait, so the picker is shut from
        // the start.
        QVERIFY(b->isOnlineOrder());
        b->actions().onSelectCustomer();
        QVERIFY(sheets().isEmpty());
        // Clearing the order takes the mark away together with the notes, and the picker opens
        // again for the next sale.
        b->actions().onClearOrder();
        b->actions().onSelectCustomer();
        QCOMPARE(sheets().size(), 1);
        QVERIFY(sheets().first()->findChild<SelectCustomer*>());
    }

    void scannerFindsProductAndVariantCodes() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        // No field is focused on purpose here: the scanner has to pick up the keys wherever in the
        // sale screen they go.
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().productId, QStringLiteral("p-tea"));
        // A variant's own barcode names the variant: no chooser, capitals as scanned.
        scan(QStringLiteral("VAR-ONLY"));
        QVERIFY(sheets().isEmpty());
        QCOMPARE(b->items().size(), 2);
        QCOMPARE(b->items().last().variantId, std::optional<QString>(QStringLiteral("v-large")));
        scan(QStringLiteral("NO-SUCH-CODE"));
        QCOMPARE(toast(), QStringLiteral("Product not found"));
        QCOMPARE(toastColor(), theme::kFailure);
        QCOMPARE(b->items().size(), 2);
    }

    // The retail scan field: a barcode or SKU typed by hand and Enter finds the product (the SKU
    // in any letter case), and the field is emptied for the next code.
    void typedCodeAndEnterFindTheProduct_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("variantId");
        QTest::newRow("SKU") << "COF-LG" << "v-large";
        QTest::newRow("SKU in small letters") << "cof-lg" << "v-large";
        QTest::newRow("product barcode") << "TEA-001" << "v-tea";
        QTest::newRow("variant barcode, blanks around") << " VAR-ONLY " << "v-large";
    }
    void typedCodeAndEnterFindTheProduct() {
        QFETCH(QString, typed);
        QFETCH(QString, variantId);
        Billing* b = makeLoaded();
        QVERIFY(b);
        auto* field = b->findChild<QLineEdit*>(QStringLiteral("retailScanField"));
        QVERIFY(field);
        QVERIFY(focus(field));
        // At 300 ms between keys this is typing and not a scan, so the product is found by the
        // field's own handling of Enter. The text must not come back as a second add from the
        // scanner, hence the check for exactly one line.
        scan(typed, 300);
        QVERIFY(sheets().isEmpty());
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().variantId, std::optional<QString>(variantId));
        QCOMPARE(field->text(), QString());
        // An unknown code empties the field as well, or the next one would be typed behind it.
        scan(QStringLiteral("nothing-here"), 300);
        QCOMPARE(toast(), QStringLiteral("Product not found"));
        QCOMPARE(field->text(), QString());
        QCOMPARE(b->items().size(), 1);
    }

    // Fast typing elsewhere is no scan; a scan into the search box adds the product and leaves
    // no filter behind, while a search typed there stays a search.
    void scannerLeavesOtherFieldsAlone() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        // This field is a child of the window but not of the sale screen. Keys typed into it at
        // scanning speed stay in it as text and add nothing.
        auto* other = new QLineEdit(window_.get());
        other->show();
        QVERIFY(focus(other));
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(other->text(), QStringLiteral("TEA-001"));
        QVERIFY(b->items().isEmpty());
        QCOMPARE(toast(), QString());
        // Deleted by hand, because the window outlives this test and would keep the field for the
        // later ones.
        delete other;

        auto* search = b->findChild<QLineEdit*>(QStringLiteral("retailSearch"));
        QVERIFY(search);
        QVERIFY(focus(search));
        // The keys of a scan first land in the search box like any others, so the scanner has to
        // take them out again once Return shows that they were a code.
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(search->text(), QString());
        // The same box at typing speed: the text stays as a filter, and Return adds nothing and
        // reports nothing.
        scan(QStringLiteral("Cake"), 300);
        QCOMPARE(search->text(), QStringLiteral("Cake"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(toast(), QString());
    }

    // The main window with the real sale screen as its first tab: leaving it or signing out with
    // lines in the cart asks first; "Keep the sale" keeps screen and cart, the red choice goes on.
    void aSaleInProgressIsNotDroppedSilently() {
        // A second sign-in with its own session and boxes against the same server, so that signing
        // out cannot disturb the shared till. The page is declared after it and is therefore
        // destroyed first.
        SignedInRig rig(real_.origin());
        awaitTask(rig.auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kSalePin)));
        IndexPageDeps deps{*rig.session,
                           ShiftViewDeps{*rig.shifts, rig.staff.get(), {rig.boxes.configs.get(), rig.boxes.main.get(), {}}, {}},
                           *rig.boxes.configs,
                           [this](MainTabHost&) {
                               // Only the sale tab is real, and it works with the shared till's
                               // dependencies. The other tabs are placeholders, enough to be
                               // switched to.
                               MainTabs tabs = placeholderTabs();
                               tabs.billing = [this](QWidget* p) -> QWidget* { return new Billing(dependencies(), {}, p); };
                               return tabs;
                           },
                           {},
                           {}};
        IndexPage page(deps);
        page.resize(1400, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Looks for a visible prompt at each call, because one that was answered may still exist
        // hidden until it is deleted.
        auto prompt = [&page]() -> QWidget* {
            for (auto* w : page.findChildren<QWidget*>(QStringLiteral("leaveSalePrompt"))) {
                if (w->isVisible()) return w;
            }
            return nullptr;
        };
        // Adds a ready-made line instead of a product from the list, so there is no need to wait
        // for the catalogue. Answers null when the current page is not the sale screen.
        auto ringUp = [&page] {
            auto* sale = qobject_cast<Billing*>(page.currentPage());
            if (sale) sale->actions().onAddItem(OrderItemModel::fromProduct({}, QStringLiteral("Tea"), QStringLiteral("p-tea"), {},
                                                                            QStringLiteral("cup"), 300, 0, QStringLiteral("v-tea")));
            return sale;
        };
        // The QPointer tells the two outcomes apart: still set after "keepSale", null once
        // "leaveSale" has let the screen be deleted.
        QPointer<Billing> sale = ringUp();
        QVERIFY(sale);
        QTest::mouseClick(page.menuItems().at(2), Qt::LeftButton);
        // The tab must not change while the question is open, so it is checked before the prompt
        // is looked for.
        QCOMPARE(page.selectedTab(), 0);
        QTRY_VERIFY(prompt());
        QCOMPARE(prompt()->findChild<QLabel*>(QStringLiteral("leaveSaleText"))->text(),
                 QStringLiteral("The cart holds 1 item. Leaving the sale screen clears it."));
        QTest::mouseClick(prompt()->findChild<QPushButton*>(QStringLiteral("keepSale")), Qt::LeftButton);
        QTRY_VERIFY(!prompt());
        QCOMPARE(page.selectedTab(), 0);
        QVERIFY(sale);
        QCOMPARE(sale->items().size(), 1);
        QTest::mouseClick(page.menuItems().at(2), Qt::LeftButton);
        QTRY_VERIFY(prompt());
        QTest::mouseClick(prompt()->findChild<QPushButton*>(QStringLiteral("leaveSale")), Qt::LeftButton);
        QCOMPARE(page.selectedTab(), 2);
        // Waited for, since the page may be deleted only after control returns to the event loop.
        QTRY_VERIFY(!sale);

        // An empty cart is left without a word; signing out with a sale asks the same way.
        page.selectTab(0);
        QCOMPARE(page.selectedTab(), 0);
        page.selectTab(2);
        QCOMPARE(page.selectedTab(), 2);
        QVERIFY(!prompt());
        page.selectTab(0);
        QVERIFY(ringUp());
        QTest::mouseClick(page.logoutButton(), Qt::LeftButton);
        QTRY_VERIFY(prompt());
        QCOMPARE(prompt()->findChild<QLabel*>(QStringLiteral("leaveSaleText"))->text(),
                 QStringLiteral("The cart holds 1 item. Signing out clears it."));
        QTest::mouseClick(prompt()->findChild<QPushButton*>(QStringLiteral("keepSale")), Qt::LeftButton);
        QTRY_VERIFY(!prompt());
        // Keeping the sale stops the sign-out before it begins: the session is neither ended nor
        // left half way through ending.
        QVERIFY(rig.session->isAuthenticated());
        QVERIFY(!rig.session->isLoggingOut());
    }

    // A product that keeps stock takes no more into the cart than it has, before any payment.
    void cartRefusesMoreThanTheStock() {
        Box& configs = *till_->configs;
        Billing* b = makeLoaded();
        QVERIFY(b);
        const POSProduct cake = *product(b, "p-cake");
        // Cake has 2 in stock. Two adds share one line with quantity 2, and the third is refused
        // with a message that names what is left.
        b->actions().onAddProduct(cake);
        b->actions().onAddProduct(cake);
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().quantity, 2.0);
        b->actions().onAddProduct(cake);
        QCOMPARE(toast(), QStringLiteral("Only 2 Cake left in stock"));
        QCOMPARE(toastColor(), theme::kFailure);
        QCOMPARE(b->items().first().quantity, 2.0);
        // The limit also holds for a quantity set directly: 5 is refused and the line keeps 2.
        // Going down to 1 is allowed.
        b->actions().onUpdateQuantity(b->items().first().id, 5);
        QCOMPARE(b->items().first().quantity, 2.0);
        b->actions().onUpdateQuantity(b->items().first().id, 1);
        QCOMPARE(b->items().first().quantity, 1.0);
        // Products left to the branch default keep no stock here; with negative stock allowed
        // the cart takes any quantity.
        const POSProduct tea = *product(b, "p-tea");
        for (int i = 0; i < 3; ++i) b->actions().onAddProduct(tea);
        QCOMPARE(b->items().last().quantity, 3.0);
        // Put while the screen is open, so the setting is read at the time of each change. The
        // first line is still the Cake, which now goes to 5 with 2 in stock. cleanup does not know
        // this setting, so it is removed at the end of the test.
        configs.put(QStringLiteral("allow_negative_inventory"), true);
        b->actions().onUpdateQuantity(b->items().first().id, 5);
        QCOMPARE(b->items().first().quantity, 5.0);
        configs.remove(QStringLiteral("allow_negative_inventory"));
    }

    void scannerIsDeafWhileCheckoutIsOpen() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        b->actions().onAddProduct(*product(b, "p-tea"));
        b->actions().onCheckout();
        QVERIFY(b->openCheckout());
        // With the checkout open a scan must not change the cart, since the amount due is already
        // on the screen.
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().quantity, 1.0);
        for (ModalSheet* s : sheets()) s->close();
        // Gives the closed sheet time to go before the scanner is expected to listen again. The
        // same code then raises the one line to 2.
        QTest::qWait(10);
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().first().quantity, 2.0);
    }

    void actionBarOpensTheDeliveryWindowAndTheDrawer() {
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("cafeteria"));
        Billing* b = makeLoaded();
        QVERIFY(b);
        // The bar is part of the cafeteria layout, which is why the layout type is set before the
        // screen is made.
        auto* bar = b->body()->findChild<CafeteriaActionBar*>();
        QVERIFY(bar);
        bar->deliveryButton()->click();
        QCOMPARE(sheets().size(), 1);
        QWidget* delivery = sheets().first()->findChild<QWidget*>(QStringLiteral("deliveryOrdersWindow"));
        QVERIFY(delivery);
        QCOMPARE(delivery->size(), QSize(1440, 720));
        QVERIFY(delivery->findChild<ActiveOrdersTab*>());  // the delivery cards, with the sale behind them
        sheets().first()->findChild<QPushButton*>(QStringLiteral("deliveryOrdersClose"))->click();
        QVERIFY(sheets().isEmpty());

        // The till's printer is kept aside and put back below, so that the second half of the test
        // and any later one find it again.
        const QJsonValue printer = till_->main->value(QStringLiteral("defaultPrinter"));
        till_->main->remove(QStringLiteral("defaultPrinter"));
        bar->drawerButton()->click();
        QVERIFY(QTest::qWaitFor([this] { return toast() == QStringLiteral("No printer configured"); }, 3000));
        QCOMPARE(toastColor(), theme::kWarning);

        till_->main->put(QStringLiteral("defaultPrinter"), printer);
        // The printer has had jobs from earlier tests and receives them in the background, so the
        // test waits for the count to rise above its present value.
        const int before = till_->receiptPrinter.closedJobs();
        bar->drawerButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return till_->receiptPrinter.closedJobs() > before; }, 5000));
        // The job consists of these five bytes alone: opening the drawer prints no text.
        QCOMPARE(till_->receiptPrinter.received.last(), QByteArray::fromHex("1b70303330"));
    }

    // An order read back from the server carries each line's tax but not its split over the
    // taxes: reopened, its checkout shows VAT and the service charge apart, as a fresh cart's
    // does (12.00 with 20 % on top, the server's own method here: 1.80 and 0.60), not one VAT
    // row holding both.
    void aReopenedOrderShowsItsTaxesSplit() {
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        // The guard puts the shared setting back even when a failed check returns from the test
        // early.
        const auto restore = qScopeGuard([this] { till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("inclusive")); });
        // Group g20 joins the existing 15 % tax with a new 5 % one, with the 15 % tax sorted
        // first, which is the order the rows are expected in. The product stays in the shared
        // database afterwards, so a test that counts three products has to run before this one.
        QVERIFY(real_.exec(
            "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t-svc', 'b1', 'Service', 5, 1);"
            "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g20', 'b1', 'Dine in', 1);"
            "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g20', 't15', 0), ('g20', 't-svc', 1);"
            "INSERT INTO products (id, license_id, name, base_price, metadata, tax_group_id) VALUES"
            " ('p-pie', 42, 'Pie', 1200, '{}', 'g20');"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit)"
            " VALUES ('v-pie', 42, 'p-pie', 'Whole', 1200, 100, 1, 'pc');"));
        // Both kept lists date from before these rows. The products are fetched afresh past the
        // cache and the taxes reloaded; otherwise the pie or its group would be unknown.
        awaitTask(till_->caches->cache().getProducts(std::nullopt, true));
        QVERIFY(awaitTask(taxCatalogue_->reload()));
        // Collects the rows other than the subtotal as label and amount, so one comparison covers
        // which rows there are, their order and their figures.
        const auto taxRows = [](CheckoutWidget* w) {
            QStringList rows;
            for (const QString& label : w->summary()->rowLabels()) {
                if (label != QStringLiteral("Subtotal")) rows << label + QLatin1Char(' ') + w->summary()->rowAmount(label);
            }
            return rows;
        };
        // Added on top of 12.00: 15 % is 1.80 and 5 % is 0.60, which makes the 14.40 checked at
        // the end.
        const QStringList split{QStringLiteral("VAT (15%) 1.80"), QStringLiteral("Service (5%) 0.60")};

        Billing* fresh = makeLoaded();
        QVERIFY(fresh);
        fresh->actions().onAddProduct(*product(fresh, "p-pie"));
        fresh->actions().onCheckout();
        QPointer<CheckoutWidget> w = fresh->openCheckout();
        QVERIFY(w);
        QCOMPARE(taxRows(w), split);
        // The order is sent to the server and read back by id, so that the second half works with
        // what the server keeps and not with the cart's own lines.
        SubmitOrderRequest hold;
        hold.lines = fresh->items();
        const OrderModel saved = awaitTask(till_->submission->submitOrder(hold));
        const std::optional<OrderModel> read = awaitTask(till_->orders->getOrder(saved.id));
        QVERIFY(read);
        // Called in the middle of the test to close the first checkout before another screen is
        // made. It leaves the tax method alone, so the order is reopened under the same method it
        // was saved with.
        cleanup();

        Billing* b = make({std::nullopt, *read, {}, {}});
        // The lines arrive without their split, and the screen fills it in from the tax catalogue.
        // Opening the checkout before that would test the wrong moment, so the first line's taxes
        // are waited for.
        QVERIFY(QTest::qWaitFor([b] { return !b->items().isEmpty() && !b->items().first().taxLines.isEmpty(); }, 5000));
        b->actions().onCheckout();
        w = b->openCheckout();
        QVERIFY(w);
        QCOMPARE(taxRows(w), split);
        QCOMPARE(w->summary()->totalText(), QStringLiteral("14.40"));
    }
};

QTEST_MAIN(BillingScreenTest)
#include "billing_screen_test.moc"
