// The sale screen against the real local server: the layout resolver, the scope handed to the
// layout, the cart actions and their dialogs, loading a handed-over order, the barcode scanner
// and the drawer and delivery-orders bar.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "screens/billing/barcode_scanner.h"
#include "screens/billing/billing.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "screens/billing/cafeteria_action_bar.h"
#include "screens/billing/cafeteria/cafeteria_billing_area.h"
#include "screens/billing/cafeteria/cafeteria_layout.h"
#include "screens/billing/classic/default_layout.h"
#include "screens/billing/layout/cart_stand_in.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/billing/sale_dialogs.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

const char* kCatalogue =
    "INSERT INTO products (id, license_id, name, base_price, metadata, tax_group_id) VALUES"
    " ('p-tea', 42, 'Tea', 300, '{\"barcode\":\"TEA-001\"}', NULL),"
    " ('p-coffee', 42, 'Coffee', 400, '{}', NULL),"
    " ('p-cake', 42, 'Cake', 1150, '{}', 'g15');"
    "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit, barcode) VALUES"
    " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1, 'cup', NULL),"
    " ('v-small', 42, 'p-coffee', 'Small', 400, 100, 1, 'cup', NULL),"
    " ('v-medium', 42, 'p-coffee', 'Medium', 500, 100, 0, 'cup', NULL),"
    " ('v-large', 42, 'p-coffee', 'Large', 600, 100, 0, 'mug', 'VAR-ONLY'),"
    " ('v-cake', 42, 'p-cake', 'Slice', 1150, 100, 1, 'pc', NULL);";

}  // namespace

class BillingScreenTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<PosTaxes> taxCatalogue_;
    std::unique_ptr<PosTables> tablesClient_;
    std::unique_ptr<QWidget> window_;
    QPointer<Billing> screen_;
    int retryWaits_ = 0;
    int tableConsumed_ = 0;
    int orderConsumed_ = 0;
    qint64 clock_ = 1000;

    Billing* make(BillingInputs inputs = {}, std::function<QCoro::Task<void>()> wait = {}) {
        delete screen_.data();
        if (!wait) wait = []() -> QCoro::Task<void> { co_return; };
        inputs.onTableOrderConsumed = [this] { ++tableConsumed_; };
        inputs.onOrderConsumed = [this] { ++orderConsumed_; };
        BillingDependencies deps{till_->caches->cache(), *taxCatalogue_, *tablesClient_, *till_->customers,
                                 *till_->tables,         *till_->tableOrders, *till_->taxes, *till_->configs,
                                 *till_->main,           *till_->printers,    till_->services(), wait};
        screen_ = new Billing(deps, std::move(inputs), window_.get());
        screen_->setGeometry(window_->rect());
        screen_->show();
        screen_->scanner()->setClock([this] { return clock_; });
        return screen_;
    }
    Billing* makeLoaded(BillingInputs inputs = {}) {
        Billing* b = make(std::move(inputs));
        if (!QTest::qWaitFor([b] { return !b->products().isEmpty(); }, 5000)) return nullptr;
        return b;
    }
    const POSProduct* product(Billing* b, const char* id) {
        for (const POSProduct& p : b->products()) {
            if (p.id == QString::fromLatin1(id)) return &p;
        }
        return nullptr;
    }
    QList<ModalSheet*> sheets() {
        QList<ModalSheet*> open;
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) {
            if (!s->isClosing()) open << s;
        }
        return open;
    }
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }
    QColor toastColor() const { return ToastHost::of(window_.get())->currentColor(); }
    // Key releases as a keyboard scanner types them, 30 ms apart by the scanner's clock.
    void scan(const QString& code) {
        for (const QChar c : code) {
            clock_ += 30;
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
            QTest::keyRelease(target, c.toLatin1());
        }
        clock_ += 30;
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
        QTest::keyRelease(target, Qt::Key_Return);
        clock_ += 1000;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                             {{"branch_id", "b1"}}, &why),
                 why.c_str());
        QVERIFY(real_.exec(
            "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t15', 'b1', 'VAT', 15, 1);"
            "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g15', 'b1', 'Standard', 1);"
            "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g15', 't15', 1);"
            "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES ('s-1', 42, 'Main', 1, 0);"
            "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
            " ('t-1', 42, 's-1', '1', 4, 'available', 1, 'Window');"));
        till_ = std::make_unique<SaleTill>(real_.origin(), real_.origin());
        till_->signIn(QStringLiteral("cashier-1"));
        till_->configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("inclusive"));
        taxCatalogue_ = std::make_unique<PosTaxes>(*till_->server, *till_->taxes);
        tablesClient_ = std::make_unique<PosTables>(*till_->server);
        window_ = std::make_unique<QWidget>();
        window_->resize(1600, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) s->close();
        QTest::qWait(10);
        till_->configs->remove(QStringLiteral("layout_type"));
        till_->configs->remove(QStringLiteral("shop_type"));
    }
    void cleanupTestCase() { delete screen_.data(); }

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
        QTest::newRow("Retail, restaurant") << "Retail" << "restaurant" << cafeteria;
        QTest::newRow("retail, restaurant") << "retail" << "restaurant" << retail;
    }
    void resolverPicksTheLayout() {
        QFETCH(QString, layoutType);
        QFETCH(QString, shopType);
        QFETCH(int, id);
        const BillingLayoutDefinition d = BillingLayoutResolver::resolve(layoutType, shopType);
        QCOMPARE(int(d.id), id);
        QCOMPARE(int(BillingLayoutResolver::resolveId(layoutType, shopType)), id);
        // Only the cafeteria layout stacks its drawer over the body.
        QCOMPARE(d.hasOverlay, id == int(BillingLayoutId::CafeteriaDrawer));
        QCOMPARE(bool(d.buildOverlay), d.hasOverlay);
        QVERIFY(d.buildBody);
    }
    void resolverDefaultsAreRetail() {
        Box& configs = *till_->configs;
        QCOMPARE(int(BillingLayoutResolver::resolve(configs).id), int(BillingLayoutId::Retail));
        QVERIFY(!BillingLayoutResolver::hasOverlay(configs));
        configs.put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        QVERIFY(BillingLayoutResolver::hasOverlay(configs));
        // A setting of the wrong kind counts as absent.
        configs.put(QStringLiteral("layout_type"), 7);
        QCOMPARE(int(BillingLayoutResolver::resolve(configs).id), int(BillingLayoutId::CafeteriaDrawer));
        QCOMPARE(billingLayoutIdText(BillingLayoutId::CafeteriaDrawer), QStringLiteral("BillingLayoutId.cafeteriaDrawer"));
    }

    // Runs first against the real server: its catalogue is empty until the first wait.
    void productsArriveAfterOneWait() {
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
        QCOMPARE(layout->scope().data.products.size(), 3);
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
        const QList<OrderItemModel> kept = layout->scope().data.items;
        QCOMPARE(kept.size(), 1);
        const int handed = layout->scopeCount();
        layout->scope().actions.onAddProduct(tea);
        // The same layout got a new scope; the list it kept still holds the old line.
        QCOMPARE(b->body(), layout);
        QCOMPARE(layout->scopeCount(), handed + 1);
        QCOMPARE(layout->scope().data.items.first().quantity, 2.0);
        QCOMPARE(kept.first().quantity, 1.0);
        QVERIFY(kept.constData() != layout->scope().data.items.constData());
        layout->scope().actions.onOrderTypeChanged(OrderType::Delivery);
        QCOMPARE(layout->scope().data.orderType, OrderType::Delivery);
        QCOMPARE(kept.first().quantity, 1.0);

        // Another layout id builds the layout again, now with its drawer over it.
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("cafeteria"));
        b->redraw();
        QCOMPARE(int(b->layoutId()), int(BillingLayoutId::CafeteriaDrawer));
        QVERIFY(b->body() != layout);
        QVERIFY(b->overlay());
        QCOMPARE(qobject_cast<CafeteriaCartDrawer*>(b->overlay())->panel()->billingArea()->lines().size(), 1);
        QCOMPARE(b->items().size(), 1);
    }

    void quantityNotAboveZeroRemovesTheLine_data() {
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
        QVERIFY(QTest::qWaitFor([this] { return !till_->taxes->cachedTaxGroups().isEmpty(); }, 5000));
        BillingLayoutActions a = b->actions();
        const POSProduct cake = *product(b, "p-cake");
        a.onAddProduct(cake);
        a.onUpdatePrice(b->items().first().id, 1150);
        const OrderItemModel line = b->items().first();
        QCOMPARE(line.price, 1000.0);
        QCOMPARE(line.unitTax, 150.0);
        QCOMPARE(line.manualPriceOverride, std::optional<double>(1150));
        QCOMPARE(line.taxLines.size(), 1);
        QCOMPARE(line.taxLines.first().amount, 150.0);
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
        dialog->field()->setPlainText(QStringLiteral("  no onions \n"));
        dialog->saveButton()->click();
        QCOMPARE(b->notes(), QStringLiteral("no onions"));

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
        b->actions().onCheckout();
        QCOMPARE(toast(), QStringLiteral("No items in order"));
        QCOMPARE(toastColor(), theme::kWarning);
        QVERIFY(sheets().isEmpty());

        b->actions().onAddProduct(*product(b, "p-tea"));
        b->actions().onEditNotes();
        sheets().first()->findChild<OrderNotesDialog*>()->field()->setPlainText(QStringLiteral("to go"));
        sheets().first()->findChild<OrderNotesDialog*>()->saveButton()->click();
        b->actions().onCheckout();
        QPointer<CheckoutWidget> w = b->openCheckout();
        QVERIFY(w);
        QVERIFY(w->canComplete());
        awaitTask(w->completeCheckout(false));
        QVERIFY(QTest::qWaitFor([&] { return b->items().isEmpty(); }, 10000));
        QVERIFY(b->notes().isEmpty());
        QCOMPARE(b->orderChannel(), QStringLiteral("pos"));
    }

    void editedServerOrderFallsBackForAMissingTableAndCustomer() {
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
        QVERIFY(QTest::qWaitFor([b] { return b->selectedTable() && b->customer(); }, 5000));
        QCOMPARE(b->selectedTable()->tableNumber, QStringLiteral("t-deleted"));
        QCOMPARE(b->selectedTable()->id, QStringLiteral("t-deleted"));
        QVERIFY(!b->selectedTable()->name);
        QCOMPARE(b->customer()->fullName, QStringLiteral("Rami"));
        QCOMPARE(b->customer()->id, std::optional<QString>(QStringLiteral("c-unknown")));
        QCOMPARE(b->apiOrderId(), std::optional<QString>(QStringLiteral("ord-1")));
        QCOMPARE(b->orderType(), OrderType::Takeaway);
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(orderConsumed_, 1);
    }

    void resumedHeldOrderKeepsAnUnknownTableAndTakesAPhone() {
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
        b->setInputs({second, std::nullopt, [this] { ++tableConsumed_; }, {}});
        QVERIFY(QTest::qWaitFor([this] { return tableConsumed_ == 2; }, 5000));
        QCOMPARE(b->localOrderId(), std::optional<QString>(second.id));
        QCOMPARE(b->selectedTable()->id, QStringLiteral("t-1"));
        QVERIFY(b->customer());
        QCOMPARE(b->customer()->fullName, QString());
        QCOMPARE(b->customer()->phone, QStringLiteral("0501234"));
        QVERIFY(!b->customer()->id);
        QCOMPARE(b->orderType(), OrderType::Delivery);
    }

    void onlineOrderNotesKeepTheCustomerPickerShut() {
        TableOrder online;
        online.id = QStringLiteral("1700000000003");
        online.notes = QStringLiteral("Online order #12 · Sara · Deliver to 5 Palm Street");
        Billing* b = make({online, std::nullopt, {}, {}});
        QVERIFY(b->isOnlineOrder());
        b->actions().onSelectCustomer();
        QVERIFY(sheets().isEmpty());
        b->actions().onClearOrder();
        b->actions().onSelectCustomer();
        QCOMPARE(sheets().size(), 1);
        QVERIFY(sheets().first()->findChild<SelectCustomer*>());
    }

    void scannerAddsByMetadataBarcodeOnly() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().productId, QStringLiteral("p-tea"));
        // A code only a variant carries is no product's code.
        scan(QStringLiteral("VAR-ONLY"));
        QCOMPARE(toast(), QStringLiteral("Product not found"));
        QCOMPARE(toastColor(), theme::kFailure);
        QCOMPARE(b->items().size(), 1);
    }

    void scannerIsDeafWhileCheckoutIsOpen() {
        Billing* b = makeLoaded();
        QVERIFY(b);
        b->actions().onAddProduct(*product(b, "p-tea"));
        b->actions().onCheckout();
        QVERIFY(b->openCheckout());
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().size(), 1);
        QCOMPARE(b->items().first().quantity, 1.0);
        for (ModalSheet* s : sheets()) s->close();
        QTest::qWait(10);
        scan(QStringLiteral("TEA-001"));
        QCOMPARE(b->items().first().quantity, 2.0);
    }

    void actionBarOpensTheDeliveryWindowAndTheDrawer() {
        till_->configs->put(QStringLiteral("layout_type"), QStringLiteral("cafeteria"));
        Billing* b = makeLoaded();
        QVERIFY(b);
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

        const QJsonValue printer = till_->main->value(QStringLiteral("defaultPrinter"));
        till_->main->remove(QStringLiteral("defaultPrinter"));
        bar->drawerButton()->click();
        QVERIFY(QTest::qWaitFor([this] { return toast() == QStringLiteral("No printer configured"); }, 3000));
        QCOMPARE(toastColor(), theme::kWarning);

        till_->main->put(QStringLiteral("defaultPrinter"), printer);
        const int before = till_->receiptPrinter.closedJobs();
        bar->drawerButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return till_->receiptPrinter.closedJobs() > before; }, 5000));
        QCOMPARE(till_->receiptPrinter.received.last(), QByteArray::fromHex("1b70303330"));
    }
};

QTEST_MAIN(BillingScreenTest)
#include "billing_screen_test.moc"
