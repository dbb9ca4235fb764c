// The purchase line editor and the stock product picker: which products can be bought, the
// picker's search, Enter and chips, the lines' cells, and a product made from the picker on the
// real local server.
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include "components/common/glossy_button.h"
#include <QVBoxLayout>
#include <QtTest>

#include "await_task.h"
#include "components/common/toast.h"
#include "screens/purchase/stock_product_picker.h"
#include "screens/purchase/stock_purchase_items.h"
#include "support/purchase_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::PurchaseRig;

namespace {

// The defaults give a product that can be bought: tracked, with a default variant. Cost is in
// minor units, so 1250 shows as 12.50. An empty id leaves p.id untouched instead of storing an
// empty string, and an empty barcode leaves the metadata key out.
POSProduct product(const QString& id, const QString& name, const QString& barcode = {}, const QString& mode = "track",
                   bool variant = true, double cost = 100, qint64 stock = 10, qint64 alert = 0) {
    POSProduct p;
    if (!id.isEmpty()) p.id = id;
    p.name = name;
    p.inventoryMode = mode;
    if (!barcode.isEmpty()) p.metadata.insert(QStringLiteral("barcode"), barcode);
    p.metadata.insert(QStringLiteral("stock"), stock);
    p.metadata.insert(QStringLiteral("minStockAlert"), alert);
    if (variant) {
        POSProductVariant v;
        v.name = QStringLiteral("Default");
        v.isDefault = true;
        v.costPrice = cost;
        p.productVariants << v;
    }
    return p;
}

// Runs the event loop between checks, so coroutines and server replies go on while the test waits.
// The condition is tested first, so one that already holds costs no delay; false means the time
// ran out.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// The add panel stand-in: creates the product on the server with the given inventory mode and
// hands the server's copy on, as the product form does.
QCoro::Task<void> createOnServer(POSServerService* server, QString mode, std::function<void(const POSProduct&)> saved) {
    // The coroutine holds mode and saved by value, so they outlive the caller's temporaries across
    // the co_await. The server is a plain pointer and must outlive the task.
    PosProducts products(*server, nullptr, 42);
    // The two prices differ on purpose: productFromPicker expects a line at 400, so a line priced
    // from the selling price of 900 would fail.
    const QJsonObject body{{"name", "Fresh Beans"}, {"price", 900}, {"costPrice", 400}, {"inventoryMode", mode}};
    const JsonReply reply = co_await products.addProduct(body);
    // A failed request or a reply without "data" ends as an empty object. Then saved is not
    // called, and the waiting test fails by timeout.
    const QJsonObject data = reply ? reply->toObject().value(QStringLiteral("data")).toObject() : QJsonObject();
    if (!data.isEmpty()) saved(POSProduct::fromJson(data, 42));
}

}  // namespace

// The tests share one rig, one window and one server, and Qt Test runs the slots in declaration
// order. loading compares the whole product list, so it has to stay ahead of productFromPicker,
// which leaves Fresh Beans on the server.
class PurchaseItemsTest : public QObject {
    Q_OBJECT

    PurchaseRig rig_;
    // Declared after rig_, so it is destroyed first, and the widgets in it go while the rig's
    // stores still exist.
    std::unique_ptr<QWidget> window_;
    // Nothing here signs this repository in; productFromPicker uses it as the user who lacks the
    // right to add products.
    std::unique_ptr<AuthRepository> nobody_;
    // One entry for each change the editor reports. The last entry is the current list, and an
    // unchanged size shows that an edit was not reported.
    QList<QList<PurchaseItem>> reported_;

    // Returns an editor that has finished loading, with earlier reports cleared. The rate becomes
    // the tax rate of lines added later. The caller owns the editor although the window is its
    // parent; destroying it first takes it out of the window.
    std::unique_ptr<StockPurchaseItems> editor(double rate = 5) {
        reported_.clear();
        auto items = std::make_unique<StockPurchaseItems>(rig_.deps(), QList<PurchaseItem>{},
                                                          [this](QList<PurchaseItem> l) { reported_ << l; }, rate, window_.get());
        window_->layout()->addWidget(items.get());
        items->show();
        // QVERIFY contains a bare return, which would not compile in a function that returns a
        // value, so it sits in a lambda. A failure is recorded, but the caller still gets its
        // editor.
        [&] { QVERIFY(waitFor([&] { return !items->isLoading(); })); }();
        return items;
    }
    // The window is the picker's parent, and cleanup deletes what a test leaves open, so callers
    // may keep the plain pointer until their test ends.
    StockProductPicker* picker(const QList<POSProduct>& products, const PurchaseDeps& deps) {
        auto* p = new StockProductPicker(window_.get(), deps, products);
        p->present();
        return p;
    }
    static QStringList names(const QList<POSProduct>& list) {
        QStringList out;
        for (const auto& p : list) out << p.name;
        return out;
    }
    // Typing into a focused field, as the user does.
    void type(PurchaseNumberField* field, const QString& text) {
        // A field gets focus only inside the active window, and without focus the check below
        // would fail.
        QApplication::setActiveWindow(window_.get());
        field->setFocus();
        QVERIFY(field->hasFocus());
        // Clearing first sends the cell through the empty text. The keys then arrive one by one,
        // so "12.5" passes through "1", "12" and "12.", and the change handler meets these partial
        // values too.
        field->selectAll();
        field->del();
        QTest::keyClicks(field, text);
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(rig_.start(&why), why.c_str());
        // One product for each inventory mode. ABC Rice is tracked outright, Flour follows the
        // branch default and Soap is left out either way, which is what loading relies on.
        QVERIFY(rig_.addProduct("p-rice", "ABC Rice", "track", "", 1500, 0));
        QVERIFY(rig_.addProduct("p-soap", "Soap", "ignore", "", 100, 4));
        QVERIFY(rig_.addProduct("p-flour", "Flour", "inherit", "", 100, 4));
        window_ = std::make_unique<QWidget>();
        window_->setLayout(new QVBoxLayout);
        window_->resize(1200, 800);
        window_->show();
        nobody_ = std::make_unique<AuthRepository>(*rig_.tokens, *rig_.main, AuthSettings{});
    }
    void cleanup() {
        // Runs after each test, failed ones included. A picker left in the window would be found
        // by the next findChild search in place of the new one.
        for (ModalCard* m : window_->findChildren<ModalCard*>()) delete m;
        // Takes back the default that loading switches on, so "inherit" products do not turn up in
        // later tests.
        rig_.configs->remove(QStringLiteral("inventory_enabled_by_default"));
    }

    // The two "inherit" rows differ in the branch default alone. "ignore" is paired with a default
    // of true to show that the default does not override it, and the last two rows are tracked, so
    // just the missing variant or id can exclude them.
    void stockProducts_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("byDefault");
        QTest::addColumn<bool>("variant");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("offered");
        QTest::newRow("track") << "track" << false << true << "p1" << true;
        QTest::newRow("inherit, tracking by default") << "inherit" << true << true << "p1" << true;
        QTest::newRow("inherit") << "inherit" << false << true << "p1" << false;
        QTest::newRow("ignore") << "ignore" << true << true << "p1" << false;
        QTest::newRow("no variant") << "track" << true << false << "p1" << false;
        QTest::newRow("no id") << "track" << true << true << "" << false;
    }
    void stockProducts() {
        QFETCH(QString, mode);
        QFETCH(bool, byDefault);
        QFETCH(bool, variant);
        QFETCH(QString, id);
        QFETCH(bool, offered);
        QCOMPARE(isStockProduct(product(id, "X", {}, mode, variant), byDefault), offered);
    }

    // The load keeps the stock products; "inherit" ones only while the branch tracks by default.
    void loading() {
        auto items = editor();
        QCOMPARE(names(items->stockProducts()), QStringList{"ABC Rice"});
        QCOMPARE(items->addRowText(), QStringLiteral("Select product"));
        rig_.configs->put(QStringLiteral("inventory_enabled_by_default"), QStringLiteral("true"));
        // The same editor is loaded again under the new default: Flour joins the list and Soap,
        // set to "ignore", still stays out.
        awaitTask(items->load());
        QCOMPARE(names(items->stockProducts()), (QStringList{"ABC Rice", "Flour"}));
    }

    void searchAndEnter() {
        const PurchaseDeps deps = rig_.deps();
        // The barcodes overlap by design: 12345 is the whole code of Salt and also occurs inside
        // 9123456 and 123456, while X-ABC-9 lets Tea match a text search by its code.
        const QList<POSProduct> all{product("a", "ABC Rice", "111"), product("b", "Tea", "X-ABC-9"), product("c", "Salt", "12345"),
                                    product("d", "Sugar", "9123456"), product("e", "Oil", "123456")};
        StockProductPicker* p = picker(all, deps);
        QCOMPARE(p->searchField()->placeholderText(), QStringLiteral("Search or scan"));
        // Outer spaces and case do not count: "  abc " finds ABC Rice by name and Tea by barcode.
        // The list is filtered within setText, so no wait is needed.
        p->searchField()->setText(QStringLiteral("  abc "));
        QCOMPARE(names(p->listed()), (QStringList{"ABC Rice", "Tea"}));
        // Two matches and no exact barcode: Enter does nothing.
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(!p->isFinished());
        p->searchField()->setText(QStringLiteral("nothing"));
        QCOMPARE(p->emptyText(), QStringLiteral("No matching stock products"));
        // A scanned code equal to one barcode picks it, though it occurs in two others.
        p->searchField()->setText(QStringLiteral("12345"));
        QCOMPARE(p->listed().size(), 3);
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(p->isFinished());
        QCOMPARE(p->chosen()->name, QStringLiteral("Salt"));

        // Two products sharing the code and more matches: nothing.
        StockProductPicker* shared = picker({product("f", "Milk", "777"), product("g", "Cream", "777"), product("h", "Whey", "17778")}, deps);
        // 777 is the full code of both Milk and Cream and a part of 17778. With two exact matches
        // there is no single product to take.
        shared->searchField()->setText(QStringLiteral("777"));
        QTest::keyClick(shared->searchField(), Qt::Key_Return);
        QVERIFY(!shared->isFinished());
        // One match left picks it.
        shared->searchField()->setText(QStringLiteral("whey"));
        // Whey is found by name, so the single-result rule works without an exact barcode.
        QTest::keyClick(shared->searchField(), Qt::Key_Return);
        QCOMPARE(shared->chosen()->name, QStringLiteral("Whey"));
    }

    // Zero stock is red even with an alert level of 0; 3 against an alert of 5 is orange, and 10
    // against 5 is green.
    void stockChips_data() {
        QTest::addColumn<qint64>("stock");
        QTest::addColumn<qint64>("alert");
        QTest::addColumn<QString>("colour");
        QTest::newRow("none") << qint64(0) << qint64(0) << QStringLiteral("#e53935");
        QTest::newRow("low") << qint64(3) << qint64(5) << QStringLiteral("#fb8c00");
        QTest::newRow("fine") << qint64(10) << qint64(5) << QStringLiteral("#43a047");
    }
    void stockChips() {
        QFETCH(qint64, stock);
        QFETCH(qint64, alert);
        QFETCH(QString, colour);
        StockProductPicker* p = picker({product("s", "Rice", "555", "track", true, 1250, stock, alert)}, rig_.deps());
        // Tiles are named "stock-product-" plus the product id, and the chip searches below stay
        // inside this tile.
        QWidget* tile = p->findChild<QWidget*>(QStringLiteral("stock-product-s"));
        QVERIFY(tile);
        QWidget* chip = tile->findChild<QWidget*>(QStringLiteral("stock-chip"));
        QCOMPARE(chip->property("chipText").toString(), QStringLiteral("Stock %1").arg(stock));
        QCOMPARE(chip->property("chipColor").toString(), colour);
        QStringList chips;
        for (QWidget* c : tile->findChildren<QWidget*>(QStringLiteral("info-chip"))) chips << c->property("chipText").toString();
        // The order counts: the barcode comes first, then the cost, where 1250 minor units are
        // written as 12.50.
        QCOMPARE(chips, (QStringList{"555", "Cost 12.50"}));
    }

    // "Add product" only with the right; a product made there becomes a line of one.
    void productFromPicker() {
        PurchaseDeps withoutRight(*rig_.server, *rig_.cache, *nobody_, *rig_.configs, *rig_.purchases, *rig_.vendors);
        // The callback is set although it does nothing, so a missing button can be put down to the
        // missing right and not to an absent add panel.
        withoutRight.addProduct = [](QWidget*, QList<POSCategory>, QString, std::function<void(const POSProduct&)>) -> QCoro::Task<void> {
            co_return;
        };
        StockProductPicker* plain = picker({}, withoutRight);
        QVERIFY(!plain->createButton());
        // Deleted at once, because the search further down takes the first StockProductPicker it
        // finds in the window.
        delete plain;

        PurchaseDeps deps = rig_.deps();
        QString askedMode;
        POSServerService* server = rig_.server.get();
        deps.addProduct = [server, &askedMode](QWidget*, QList<POSCategory>, QString mode,
                                               std::function<void(const POSProduct&)> saved) -> QCoro::Task<void> {
            askedMode = mode;
            // This lambda is no coroutine itself; it passes on the task of createOnServer, which
            // has its own copies, so no capture of the lambda is needed after the call returns.
            return createOnServer(server, mode, std::move(saved));
        };
        reported_.clear();
        // On the stack, but with the window as parent. It is declared after deps and askedMode, so
        // it is destroyed before them and leaves the window in time.
        StockPurchaseItems items(deps, {}, [this](QList<PurchaseItem> l) { reported_ << l; }, 5, window_.get());
        window_->layout()->addWidget(&items);
        items.show();
        QVERIFY(waitFor([&] { return !items.isLoading(); }));
        items.pickProduct();
        StockProductPicker* open = nullptr;
        // The picker opens asynchronously, so the test waits until it exists and is visible before
        // pressing its button.
        QVERIFY(waitFor([&] { open = window_->findChild<StockProductPicker*>(); return open && open->isVisible(); }));
        QVERIFY(open->createButton());
        static_cast<GlossyButton*>(open->createButton())->click();
        // One click runs the whole chain: the add callback, the request to the server, saved with
        // the server's copy, and the new line in the editor's report.
        QVERIFY(waitFor([&] { return !reported_.isEmpty(); }));
        // The picker asks for a tracking product, since one in another mode might not be allowed
        // as a purchase line.
        QCOMPARE(askedMode, QStringLiteral("track"));
        QCOMPARE(reported_.last().size(), 1);
        QCOMPARE(reported_.last()[0].productName, QStringLiteral("Fresh Beans"));
        QCOMPARE(reported_.last()[0].quantity, 1.0);
        QCOMPARE(reported_.last()[0].unitPrice, 400);
        QVERIFY(std::any_of(items.stockProducts().begin(), items.stockProducts().end(),
                            [](const POSProduct& p) { return p.name == QStringLiteral("Fresh Beans"); }));
    }

    void lines() {
        auto items = editor(5);
        const POSProduct rice = product("p-rice", "ABC Rice", {}, "track", true, 149.6);
        items->addProduct(rice);
        QCOMPARE(reported_.last().size(), 1);
        PurchaseItem line = reported_.last()[0];
        // The cost is rounded before the tax is taken: 149.6 becomes 150, 5% of that is 7.5, taken
        // as 8, and the total is 158. Tax on the unrounded cost would be 7.48, giving 7 and 157.
        QCOMPARE(line.unitPrice, 150);
        QCOMPARE(line.quantity, 1.0);
        QCOMPARE(line.taxRate, 5.0);
        QCOMPARE(line.taxAmount, 8);  // 7.5 rounded away from zero
        QCOMPARE(line.total, 158);
        // Adding a product that already has a line raises its quantity from 1 to 2 instead of
        // making a second line.
        items->addProduct(rice);
        QCOMPARE(reported_.last().size(), 1);
        QCOMPARE(reported_.last()[0].quantity, 2.0);
        QCOMPARE(items->field("p-rice", "qty")->text(), QStringLiteral("2"));

        // Quantity 0 changes nothing and is replaced on focus-out.
        const int before = reported_.size();
        PurchaseNumberField* qty = items->field("p-rice", "qty");
        // Typing passes through the empty text and then 0. Neither is reported, so the line keeps
        // its quantity of 2.
        type(qty, QStringLiteral("0"));
        QCOMPARE(reported_.size(), before);
        QFocusEvent out(QEvent::FocusOut);
        // The event goes straight to the field, so the test does not depend on another widget
        // taking the focus. The field then writes the line's quantity back over the 0.
        QApplication::sendEvent(qty, &out);
        QCOMPARE(qty->text(), QStringLiteral("2"));

        // Typed key by key; the line holds the last accepted value, the field what was typed.
        struct Case { const char* cell; const char* text; qint64 unitPrice; double rate; };
        // The cases run in order on one line, each starting from the values the last one left. "."
        // is no number, so the cost stays at 1250. "100.5" is accepted up to 100, and the last key
        // would pass the limit of 100%, so the rate stays there.
        const Case cases[] = {
            {"cost", "12.5", 1250, 5}, {"cost", ".", 1250, 5}, {"tax", "100", 1250, 100},
            {"tax", "100.5", 1250, 100}, {"tax", "7.5", 1250, 7.5},
        };
        for (const Case& c : cases) {
            PurchaseNumberField* f = items->field("p-rice", QString::fromLatin1(c.cell));
            type(f, QString::fromLatin1(c.text));
            QCOMPARE(f->text(), QString::fromLatin1(c.text));
            QCOMPARE(items->lines()[0].unitPrice, c.unitPrice);
            QCOMPARE(items->lines()[0].taxRate, c.rate);
        }
        // Two at 1250 make 2500, and 7.5% of that is 187.5, rounded to 188.
        QCOMPARE(items->lines()[0].total, 2500 + 188);
        QVERIFY(!items->totalText("p-rice").isEmpty());
        // Letters never reach the cells.
        type(items->field("p-rice", "qty"), QStringLiteral("3x"));
        QCOMPARE(items->field("p-rice", "qty")->text(), QStringLiteral("3"));

        // A product that tracks no stock is refused.
        const int n = reported_.size();
        items->addProduct(product("p-soap", "Soap", {}, "ignore"));
        QCOMPARE(reported_.size(), n);
        QCOMPARE(ToastHost::of(window_.get())->currentMessage(),
                 QStringLiteral("Soap does not track stock. Turn on stock tracking to purchase it."));
        QCOMPARE(ToastHost::of(window_.get())->currentColor(), QColor(0xF5, 0x7C, 0x00));

        // Remove reports the list without the line.
        items->row("p-rice")->findChild<QToolButton*>(QStringLiteral("remove"))->click();
        // The click is handled before it returns, so the report and the missing row can be checked
        // without waiting.
        QVERIFY(reported_.last().isEmpty());
        QVERIFY(!items->row("p-rice"));
    }
};

// Creates a QApplication, which the widgets need, and runs the slots. The .moc include must follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PurchaseItemsTest)
#include "purchase_items_test.moc"
