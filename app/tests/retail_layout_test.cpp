// The retail layout's product column and cart panel, driven with scopes made by hand: grid
// columns, chips and search, a store's catalogue loaded through the cache, card names, the empty
// cart, the stepper, the tax and total rows, the
// customer button of an online order and the order-type labels.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "core/storage/app_cache_service.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/billing/retail/retail_cart_lines.h"
#include "screens/billing/retail/retail_cart_panel.h"
#include "screens/billing/retail/retail_product_area.h"
#include "services/pos_orders.h"
#include "services/printer_service.h"
#include "services/table_order_db.h"
#include "services/tax_configs.h"
#include "support/fake_platform.h"

using namespace kelvora::app;

namespace {

// Without a category the product's categoryId is left unset. "Mint tea" below relies on this: it
// can turn up under "All" but under no category chip.
POSProduct productOf(const char* id, const char* name, const char* category = nullptr) {
    POSProduct p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromUtf8(name);
    if (category) p.categoryId = QString::fromLatin1(category);
    return p;
}

POSCategory categoryOf(const char* id, const char* name, bool active, qint64 count) {
    POSCategory c;
    c.id = QString::fromLatin1(id);
    c.name = QString::fromUtf8(name);
    c.isActive = active;
    c.productsCount = count;
    return c;
}

// The id text is also passed as two of the factory's arguments, and the line's own id is then set
// to it, so the strings the callbacks record, such as "a=1.5", can be predicted.
OrderItemModel lineOf(const char* id, double quantity, double price, double unitTax) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromLatin1(id), QString::fromLatin1(id), {}, QStringLiteral("pc"),
                                                   price, unitTax);
    l.id = QString::fromLatin1(id);
    l.quantity = quantity;
    return l;
}

// A QCoro task starts running at once, and nothing is awaited here, so the result is there when
// the call returns and the fake sources add no wait of their own. The list is taken by value so
// that the coroutine owns it.
template <typename T>
QCoro::Task<QList<T>> ready(QList<T> list) {
    co_return list;
}

// Keeps the order of the products, so comparing two results checks both which products are shown
// and in what sequence.
QStringList names(const QList<POSProduct>& products) {
    QStringList out;
    for (const POSProduct& p : products) out << p.name;
    return out;
}

}  // namespace

// The services are built once in initTestCase and shared by the tests, while each test makes its
// own panel or area. Values put into configs_ are not taken out again, so later tests in
// declaration order see them too. A new test that depends on a setting should put it there before
// it makes its panel.
class RetailLayoutTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Members are destroyed in reverse order, so each service goes before the objects handed to
    // its constructor, and the directory holding the boxes goes last. Keep this order when adding
    // a service.
    std::unique_ptr<Box> main_, configs_;
    std::unique_ptr<testing::FakePlatform> platform_;
    std::unique_ptr<PrinterHub> printers_;
    std::unique_ptr<POSServerService> server_;
    std::unique_ptr<PosOrders> orders_;
    std::unique_ptr<TableOrderDB> tableOrders_;
    std::unique_ptr<TaxConfigs> taxes_;
    // What the cart callbacks were asked to do, as text in call order. Tests compare the whole
    // list, so an extra or repeated call fails them as well.
    QStringList calls_;

    // Dereferences the services, so it can be called only once initTestCase has built them.
    BillingLayoutEnvironment env() { return {*printers_, *main_, *configs_, *tableOrders_, *taxes_, nullptr}; }
    // The callbacks record the request and change nothing, so the items in the scope stay as given
    // until a test sets another scope. They capture this object and write to its calls_.
    BillingLayoutScope scopeOf(QList<OrderItemModel> items) {
        BillingLayoutScope s;
        s.data.items = std::move(items);
        // QString::number drops trailing zeros, so a quantity of 1.5 is recorded as "a=1.5" and a
        // quantity of 1 as "a=1".
        s.actions.onUpdateQuantity = [this](const QString& id, double q) { calls_ << id + QStringLiteral("=") + QString::number(q); };
        s.actions.onRemoveItem = [this](const QString& id) { calls_ << QStringLiteral("remove ") + id; };
        s.actions.onOrderTypeChanged = [this](OrderType t) { calls_ << QStringLiteral("type ") + orderTypeName(t); };
        s.actions.onCheckout = [this] { calls_ << QStringLiteral("checkout"); };
        s.actions.onClearOrder = [this] { calls_ << QStringLiteral("clear"); };
        return s;
    }

  private slots:
    // The order follows the constructor arguments: the boxes come before the tax settings, the
    // platform before the printers, the server client before the orders, and the orders before the
    // table orders.
    void initTestCase() {
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
        configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
        platform_ = std::make_unique<testing::FakePlatform>(dir_.path());
        printers_ = std::make_unique<PrinterHub>(platform_->registry);
        server_ = std::make_unique<POSServerService>(ServerClientSettings{QStringLiteral("http://127.0.0.1:9")});
        orders_ = std::make_unique<PosOrders>(*server_, nullptr);
        tableOrders_ = std::make_unique<TableOrderDB>(*orders_);
        taxes_ = std::make_unique<TaxConfigs>(*configs_, *main_);
    }
    // Qt Test runs this before each test function and again before each data row, so the three
    // order-type rows each start with an empty list.
    void init() { calls_.clear(); }

    void gridColumnsFollowTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Both narrow widths give 2 columns. 700 gives 7, yet twice that width gives 8 and not 14,
        // so the count does not keep growing with the width.
        QTest::newRow("150") << 150 << 2;
        QTest::newRow("199") << 199 << 2;
        QTest::newRow("700") << 700 << 7;
        QTest::newRow("1400") << 1400 << 8;
    }
    void gridColumnsFollowTheWidth() {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(RetailProductArea::columnsFor(width), columns);
    }

    void cardNamesAreCutAfter28Characters() {
        const QString exact = QStringLiteral("Organic whole milk 1 litre x");  // 28
        // Guards the test's own text: if the literal were edited to another length, the two checks
        // below would no longer sit on either side of the limit.
        QCOMPARE(exact.size(), 28);
        QCOMPARE(RetailProductArea::cardName(exact), exact);
        // The 29th character is dropped and three dots are added, so a cut name is 31 characters
        // long.
        QCOMPARE(RetailProductArea::cardName(exact + QStringLiteral("y")), exact + QStringLiteral("..."));
    }

    void chipsAndSearchPickTheVisibleProducts() {
        // No cache is passed, so the lists come from setLists alone. Before that call the empty
        // label already has its text.
        RetailProductArea area(nullptr, nullptr, *configs_, {});
        QCOMPARE(area.emptyLabel()->text(), QStringLiteral("No items"));
        const QList<POSProduct> all = {productOf("p1", "Milk", "c-dairy"), productOf("p2", "Frozen peas", "c-frozen"),
                                       productOf("p3", "Mint tea"), productOf("p4", "Yoghurt", "c-dairy")};
        // The dairy count is 9 although only two products above belong to it. The chip is expected
        // to read "Dairy  9", which shows that its number comes from the category and is not
        // counted from the list.
        const QList<POSCategory> categories = {categoryOf("c-dairy", "Dairy", true, 9), categoryOf("c-frozen", "Frozen", false, 4)};

        // Nothing most-ordered: "All" is selected; an inactive category has no chip, its
        // products stay under "All".
        area.setLists(categories, all, {});
        QCOMPARE(area.selectedChip(), std::optional<QString>(RetailProductArea::kAllProductsId));
        // "Most Ordered" has its chip even when no product is ranked, so positions 0 and 1 are
        // fixed and the active categories begin at position 2.
        QCOMPARE(area.chipLabels(), (QStringList{"Most Ordered", "All", "Dairy"}));
        QCOMPARE(area.chips().at(2)->text(), QStringLiteral("Dairy  9"));
        QCOMPARE(names(area.visibleProducts()), (QStringList{"Milk", "Frozen peas", "Mint tea", "Yoghurt"}));
        area.selectChip(QStringLiteral("c-dairy"));
        QCOMPARE(names(area.visibleProducts()), (QStringList{"Milk", "Yoghurt"}));

        // With most-ordered products "Most Ordered" stays; a search under it filters only those
        // and stays when "All" is chosen.
        RetailProductArea ranked(nullptr, nullptr, *configs_, {});
        // Ranks "Mint tea" and "Yoghurt". The area is a new one, so the chip picked above cannot
        // affect which chip is selected at first.
        ranked.setLists(categories, all, {all.at(2), all.at(3)});
        QCOMPARE(ranked.selectedChip(), std::optional<QString>(RetailProductArea::kMostOrderedId));
        QCOMPARE(ranked.chips().at(0)->text(), QStringLiteral("Most Ordered  2"));
        // The search ignores case and the spaces around the text: "  MI " finds "Mint tea" among
        // the ranked two and, under "All", "Milk" as well. The field itself keeps the text as
        // typed.
        ranked.searchField()->setText(QStringLiteral("  MI "));
        QCOMPARE(names(ranked.visibleProducts()), QStringList{"Mint tea"});
        ranked.chips().at(1)->click();
        QCOMPARE(ranked.searchField()->text(), QStringLiteral("  MI "));
        QCOMPARE(names(ranked.visibleProducts()), (QStringList{"Milk", "Mint tea"}));
        // Spaces alone count as no search, so all four products are back under "All".
        ranked.searchField()->setText(QStringLiteral("   "));
        QCOMPARE(ranked.visibleCount(), 4);
        ranked.searchField()->setText(QStringLiteral("zzz"));
        QCOMPARE(ranked.visibleCount(), 0);
        QVERIFY(!ranked.emptyLabel()->isHidden() || !ranked.isVisible());

        // A tap hands over the product shown at that place.
        QStringList added;
        ranked.setOnAddProduct([&](const POSProduct& p) { added << p.name; });
        // The row passed to tapRow is a place among the visible products, counted from 0. With the
        // search cleared and "All" selected, row 3 is the fourth product, "Yoghurt".
        ranked.searchField()->clear();
        ranked.tapRow(3);
        QCOMPARE(added, QStringList{"Yoghurt"});
    }

    // A store's catalogue through the cache, as the sale screen's area loads it when first shown:
    // its lists are made while the event loop keeps turning (a 5 ms timer keeps firing), then
    // every product is there, in the catalogue's order, with the most-ordered ones the cache
    // picks and the chip counts.
    void aLargeCatalogueIsShownWholeWhileTheLoopTurns() {
        const int count = 40000;
        QList<POSProduct> catalogue;
        catalogue.reserve(count);
        const QDateTime base(QDate(2026, 1, 1), QTime(10, 0));
        for (int i = 0; i < count; ++i) {
            // Products whose number divides by 3, including 0, go to the inactive category and the
            // rest to dairy. The count at the end of the test depends on this split.
            POSProduct p = productOf("", "", i % 3 ? "c-dairy" : "c-frozen");
            p.id = QStringLiteral("p%1").arg(i);
            p.name = QStringLiteral("Item %1").arg(count - i);  // names not in id order
            // Creation times are out of order and repeat every 1000 products: item 27 gets 999
            // seconds, item 28 gets 36, and item 1000 gets 0 again. A list sorted by time would
            // therefore differ from the catalogue's order.
            p.createdAt = base.addSecs((i * 37) % 1000);
            catalogue << p;
        }
        // "gone" matches no product of the catalogue, so the ranking includes an id that cannot be
        // shown.
        const QList<MostOrderedItemSummary> ranked = {{QStringLiteral("p17")}, {QStringLiteral("gone")}, {QStringLiteral("p3")}};
        AppCacheService cache;
        AppCacheService::Sources sources;
        sources.products = [catalogue](std::optional<QString>) { return ready(catalogue); };
        sources.categories = [] {
            return ready(QList<POSCategory>{categoryOf("c-dairy", "Dairy", true, 7), categoryOf("c-frozen", "Frozen", false, 3)});
        };
        sources.mostOrdered = [ranked] { return ready(ranked); };
        // The sources must be in place before the window is shown, because showing the area is
        // what starts the load.
        cache.setSources(sources);

        QWidget window;
        window.resize(800, 600);
        // The window owns the area and is declared after the cache, so it is destroyed first and
        // the area's cache pointer stays valid for as long as the area lives.
        auto* area = new RetailProductArea(&cache, nullptr, *configs_, {}, &window);
        area->setGeometry(window.rect());
        // The timer belongs to this thread and can fire only when the event loop gets control
        // back. If the lists were made in one uninterrupted stretch, ticks could not rise during
        // it.
        int ticks = 0;
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start();
        window.show();
        QVERIFY(area->isLoading());  // the lists are not made in the show itself
        // qWaitFor runs the event loop while it waits, which both the loading and the timer need.
        // The limit is two minutes.
        QVERIFY(QTest::qWaitFor([area] { return !area->isLoading(); }, 120000));
        QVERIFY2(ticks > 0, "the timer never fired while the lists were made");

        QCOMPARE(area->chipLabels(), (QStringList{"Most Ordered", "All", "Dairy"}));
        QCOMPARE(area->chips().at(1)->text(), QStringLiteral("All  %1").arg(count));
        QCOMPARE(area->selectedChip(), std::optional<QString>(RetailProductArea::kMostOrderedId));
        // The expected list comes from the same ranking helper, so this checks that the area shows
        // what the helper picks, not how the helper picks it.
        QCOMPARE(names(area->visibleProducts()), names(mostOrderedOf(ranked, catalogue, AppCacheService::kMostOrderedCount)));
        QCOMPARE(area->chips().at(0)->text(), QStringLiteral("Most Ordered  %1").arg(AppCacheService::kMostOrderedCount));
        area->selectChip(RetailProductArea::kAllProductsId);
        QCOMPARE(names(area->visibleProducts()), names(catalogue));
        area->selectChip(QStringLiteral("c-dairy"));
        // Of the numbers 0 to 39999, (40000 + 2) / 3 = 13334 divide by 3, which leaves 26666 dairy
        // products. The 7 given as the category's count plays no part in the filter.
        QCOMPARE(area->visibleCount(), count - (count + 2) / 3);
    }

    void anEmptyCartOffersNeitherClearNorCheckout() {
        RetailCartPanel panel(env());
        panel.setScope(scopeOf({}));
        QCOMPARE(panel.emptyLabel()->text(), QStringLiteral("Scan or tap a product to start a sale"));
        // Clear and checkout need at least one line, while the cash drawer and the choice of
        // customer stay available before a sale begins.
        QVERIFY(!panel.clearButton()->isEnabled());
        QVERIFY(!panel.checkoutButton()->isEnabled());
        QVERIFY(panel.drawerButton()->isEnabled());
        QVERIFY(panel.customerButton()->isEnabled());
        QCOMPARE(panel.totalRow(QStringLiteral("Subtotal")), QStringLiteral("0.00"));
        QCOMPARE(panel.totalRow(QStringLiteral("Total")), QStringLiteral("0.00"));
        // Without tax the row is left out altogether, whereas subtotal and total stay and read
        // "0.00".
        QVERIFY(!panel.hasTotalRow(QStringLiteral("Tax")));
        QCOMPARE(panel.customerButton()->toolTip(), QStringLiteral("Walk-in customer"));
    }

    void theStepperStepsByOneAndRemovesAtOne() {
        RetailCartPanel panel(env());
        // One quantity above 1, one of exactly 1 and one below it, to cover both outcomes of a
        // decrease.
        panel.setScope(scopeOf({lineOf("a", 2.5, 100, 0), lineOf("b", 1, 200, 0), lineOf("c", 0.5, 50, 0)}));
        QCOMPARE(panel.cell(0, QStringLiteral("Qty")), QStringLiteral("2.5"));
        QCOMPARE(panel.cell(1, QStringLiteral("Qty")), QStringLiteral("1"));
        QCOMPARE(panel.cell(2, QStringLiteral("No")), QStringLiteral("3"));
        panel.decrease(0);
        panel.increase(0);
        panel.decrease(1);
        panel.decrease(2);
        panel.remove(0);
        QCOMPARE(calls_, (QStringList{"a=1.5", "a=3.5", "remove b", "remove c", "remove a"}));
        QVERIFY(panel.checkoutButton()->isEnabled());
        panel.checkoutButton()->click();
        panel.clearButton()->click();
        // Skips the five entries already compared above.
        QCOMPARE(calls_.mid(5), (QStringList{"checkout", "clear"}));
    }

    // The lines are painted: a click is found on the stepper's parts or the remove mark by where
    // it falls, and acts once the view's own event is over.
    void clicksOnAPaintedLineReachItsActions() {
        RetailCartPanel panel(env());
        // The parts are found by position within a painted row, so the panel needs a real size and
        // must be exposed before any row rectangle is read.
        panel.resize(980, 400);
        panel.setScope(scopeOf({lineOf("a", 2, 100, 0), lineOf("b", 1, 200, 0)}));
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* view = panel.findChild<QListView*>(QStringLiteral("retailCartLines"));
        QVERIFY(view);
        auto* delegate = qobject_cast<RetailCartLineDelegate*>(view->itemDelegate());
        const auto* model = dynamic_cast<const RetailCartLineModel*>(view->model());
        QVERIFY(delegate && model);
        using Part = RetailCartLineDelegate::Part;
        // The first point, left to right, of each part on a row's middle line.
        const auto pointOf = [&](int row, Part part) {
            // visualRect uses the viewport's coordinates, which is why the clicks below go to the
            // viewport and not to the view. The scan walks the row's middle line and returns a
            // point 2 pixels inside the part, or (-1, -1) if the part is not found.
            const QRect r = view->visualRect(model->index(row));
            for (int x = r.left(); x <= r.right(); ++x) {
                if (delegate->partAt(r, *model->row(row), QPoint(x, r.center().y())) == part) return QPoint(x + 2, r.center().y());
            }
            return QPoint(-1, -1);
        };
        const QPoint minus = pointOf(0, Part::Minus), quantity = pointOf(0, Part::Quantity), plus = pointOf(0, Part::Plus),
                     remove = pointOf(1, Part::Remove);
        // The strict left-to-right order also catches a part that was not found, since its x of -1
        // cannot be greater than the one before it. Remove is taken from row 1, which is fine
        // because only x is compared.
        QVERIFY(minus.x() >= 0 && minus.x() < quantity.x() && quantity.x() < plus.x() && plus.x() < remove.x());
        // The same x near the top edge of the row hits nothing: the stepper's parts do not fill
        // the row's height.
        QCOMPARE(delegate->partAt(view->visualRect(model->index(0)), *model->row(0), QPoint(minus.x(), 2)), Part::None);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, minus);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, plus);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, remove);
        // Polls because the actions run after the click's event has returned. Both steps start
        // from quantity 2, giving 1 and 3, and the second line's mark removes "b".
        QTRY_COMPARE(calls_, (QStringList{"a=1", "a=3", "remove b"}));

        // A line taken from the middle: the rows after it move up and are numbered again.
        panel.setScope(scopeOf({lineOf("a", 2, 100, 0), lineOf("b", 1, 200, 0), lineOf("c", 1, 50, 0)}));
        // The model pointer fetched earlier is read again below, so the panel has to update its
        // model in place rather than make a new one for each scope.
        panel.setScope(scopeOf({lineOf("a", 2, 100, 0), lineOf("c", 1, 50, 0)}));
        QCOMPARE(panel.lineCount(), 2);
        QCOMPARE(panel.cell(1, QStringLiteral("No")), QStringLiteral("2"));
        QCOMPARE(panel.cell(1, QStringLiteral("Item")), model->row(1)->cells.at(1));
        QCOMPARE(model->row(1)->id, QStringLiteral("c"));
    }

    void taxShowsOnlyWhereALineCarriesIt() {
        // Amounts are divided by this multiplier for display, so 150 reads "1.50".
        configs_->put(QStringLiteral("currency_multiplier"), 100);
        RetailCartPanel panel(env());
        // The lines come to 2 x 500 + 1 x 1000 = 2000, shown as 20.00 before tax. Adding the tax
        // of 150 and taking off the discount of 200 gives 1950, shown as 19.50.
        BillingLayoutScope s = scopeOf({lineOf("plain", 2, 500, 0), lineOf("taxed", 1, 1000, 150)});
        s.data.discount = 200;
        panel.setScope(s);
        // A line without tax shows a dash, not "0.00".
        QCOMPARE(panel.cell(0, QStringLiteral("Tax")), QStringLiteral("—"));
        QCOMPARE(panel.cell(1, QStringLiteral("Tax")), QStringLiteral("1.50"));
        QCOMPARE(panel.cell(0, QStringLiteral("Barcode")), QStringLiteral("—"));
        QCOMPARE(panel.totalRow(QStringLiteral("Subtotal")), QStringLiteral("20.00"));
        QCOMPARE(panel.totalRow(QStringLiteral("Tax")), QStringLiteral("1.50"));
        QCOMPARE(panel.totalRow(QStringLiteral("Discount")), QStringLiteral("2.00"));
        QCOMPARE(panel.totalRow(QStringLiteral("Total")), QStringLiteral("19.50"));
        // The same panel gets a scope with neither tax nor discount, so rows shown for the
        // previous scope must go away again.
        panel.setScope(scopeOf({lineOf("plain", 2, 500, 0)}));
        QVERIFY(!panel.hasTotalRow(QStringLiteral("Tax")));
        QVERIFY(!panel.hasTotalRow(QStringLiteral("Discount")));
    }

    void onlineOrdersKeepTheCustomerButtonDisabled() {
        RetailCartPanel panel(env());
        BillingLayoutScope s = scopeOf({lineOf("a", 1, 100, 0)});
        POSCustomer sara;
        sara.id = QStringLiteral("c-1");
        sara.fullName = QStringLiteral("Sara");
        s.data.customer = sara;
        panel.setScope(s);
        QVERIFY(panel.customerButton()->isEnabled());
        QCOMPARE(panel.customerButton()->toolTip(), QStringLiteral("Sara"));
        // Only this flag changes and the customer stays set, so the disabled button is due to the
        // online order alone. The panel takes the change in when the scope is set again.
        s.data.isOnlineOrder = true;
        panel.setScope(s);
        QVERIFY(!panel.customerButton()->isEnabled());
    }

    void orderTypeLabelsAreTheSameInEveryShop_data() {
        QTest::addColumn<QString>("shop");
        QTest::newRow("grocery") << "grocery";
        QTest::newRow("restaurant") << "restaurant";
        QTest::newRow("cafe") << "cafe";
    }
    void orderTypeLabelsAreTheSameInEveryShop() {
        QFETCH(QString, shop);
        // Written before the panel is made, so the setting is there whenever the panel reads it.
        configs_->put(QStringLiteral("shop_type"), shop);
        RetailCartPanel panel(env());
        BillingLayoutScope s = scopeOf({});
        s.data.orderType = OrderType::Delivery;
        panel.setScope(s);
        QCOMPARE(panel.orderTypeLabels(), (QStringList{"In-Shop", "Pickup", "Delivery"}));
        QCOMPARE(panel.orderTypeButton()->text(), QStringLiteral("Delivery"));
        // Index 1 is the entry labelled "Pickup", whose order type is named "takeaway". The label
        // and the name differ, so one cannot stand in for the other.
        panel.chooseOrderType(1);
        QCOMPARE(calls_, QStringList{"type takeaway"});
    }
};

// Provides main with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(RetailLayoutTest)
#include "retail_layout_test.moc"
