// The classic layout against the real local server, with a network printer on 127.0.0.1 for the
// receipt: the bill table and its stepper, the update-quantity dialog (also from the retail
// stepper), the tax rows, the order-type buttons, saves without payment (what they send and
// print, their messages, one order per press) and the product picker's search.
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QtTest>

#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "components/widgets/submit_button.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "screens/billing/classic/bill_items.h"
#include "screens/billing/classic/billing_summary.h"
#include "screens/billing/classic/classic_products.h"
#include "screens/billing/classic/default_layout.h"
#include "screens/billing/layout/billing_layout_resolver.h"
#include "screens/billing/layout/update_quantity_dialog.h"
#include "screens/billing/pickers/delivery_checkout_dialog.h"
#include "screens/billing/retail/retail_cart_panel.h"
#include "services/print_configs.h"
#include "support/reply_dropping_proxy.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Builds a cart line whose price and unit tax are per unit and in minor units, so 300 is shown as
// 3.00. The product id also serves as the product's name.
OrderItemModel lineOf(const char* id, const char* productId, const char* variantId, double price, double quantity,
                      double unitTax = 0) {
    OrderItemModel l = OrderItemModel::fromProduct(QStringLiteral("629100%1").arg(QString::fromLatin1(id)), QString::fromLatin1(productId),
                                                   QString::fromLatin1(productId), {}, QStringLiteral("pc"), price, unitTax,
                                                   QString::fromLatin1(variantId));
    // The id set here replaces whatever fromProduct gave, so a test can expect exact callback
    // texts such as "a=3".
    l.id = QString::fromLatin1(id);
    l.quantity = quantity;
    return l;
}

// The amount is the tax on one unit of the line, not on the whole line: 50 on a line of quantity 2
// shows as 1.00 in the tax row. The name doubles as the tax id.
OrderItemTaxLine taxLineOf(const char* name, double rate, double amount) {
    OrderItemTaxLine t;
    t.taxId = QString::fromLatin1(name);
    t.taxName = QString::fromLatin1(name);
    t.rate = rate;
    t.amount = amount;
    return t;
}

// Makes a product from a name, its metadata and pairs of price and default flag. Prices are cut to
// whole minor units by the cast, and an empty list gives a product without variants.
POSProduct productOf(const char* name, QJsonObject metadata, QList<std::pair<double, bool>> variants) {
    POSProduct p;
    p.id = QString::fromLatin1(name);
    p.name = QString::fromLatin1(name);
    p.metadata = std::move(metadata);
    for (const auto& [price, isDefault] : variants) {
        POSProductVariant v;
        v.name = QStringLiteral("v");
        v.sellingPrice = qint64(price);
        v.isDefault = isDefault;
        p.productVariants << v;
    }
    return p;
}

}  // namespace

// The test functions share one server, proxy, till and window, set up once in initTestCase, while
// the layouts are built per test. Orders and proxy counts therefore pile up over the run, and Qt
// Test runs the slots in the order they are declared here.
class ClassicLayoutTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Members are destroyed in reverse order, so the window and its widgets go before the services
    // and till they refer to, and the till goes before the proxy and server it talks to. Keep this
    // order when adding members.
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    std::unique_ptr<SaleTill> till_;
    // Empty until initTestCase has signed the cashier in. env() takes the address of its value, so
    // no layout may be built before that.
    std::optional<CheckoutServices> services_;
    std::unique_ptr<QWidget> window_;
    // The cart callbacks that ran, as text and in order of arrival. A test compares the whole
    // list, so an extra or missing call fails it too.
    QStringList calls_;
    QStringList messages_;
    // Filled together with messages_, so the same index in both lists belongs to one saveFinished
    // signal.
    QList<QColor> colours_;
    // The printer's job count when the current test began; the printer keeps counting across
    // tests.
    int receiptBase_ = 0;

    // Lends the till's own objects to a layout. They are passed by reference or pointer, so what a
    // test changes in the till, such as removing the default printer, is seen by a layout already
    // built.
    BillingLayoutEnvironment env() {
        BillingLayoutEnvironment e{*till_->printers, *till_->main, *till_->configs, *till_->tableOrders, *till_->taxes,
                                   &till_->caches->cache(), till_->staff.get(), till_->submission.get()};
        e.checkout = &*services_;
        return e;
    }
    // The callbacks write down what was asked and do not change the cart. A layout keeps showing
    // the items it was given until a test calls setScope again.
    BillingLayoutScope scopeOf(QList<OrderItemModel> items) {
        BillingLayoutScope s;
        s.data.items = std::move(items);
        // QString::number drops trailing zeros, so a quantity of 3.0 is logged as "3" and 0.5 as
        // "0.5".
        s.actions.onUpdateQuantity = [this](const QString& id, double q) { calls_ << id + QStringLiteral("=") + QString::number(q); };
        s.actions.onRemoveItem = [this](const QString& id) { calls_ << QStringLiteral("remove ") + id; };
        s.actions.onClearOrder = [this] { calls_ << QStringLiteral("clear"); };
        s.actions.onAddProduct = [this](const POSProduct& p) { calls_ << QStringLiteral("add ") + p.name; };
        return s;
    }
    // A layout in the test window with the cart given; messages of its saves are kept.
    DefaultLayout* layoutWith(QList<OrderItemModel> items) {
        // The window is the layout's parent, so cleanup deletes the layout unless the test did so
        // first. The layout has to be shown because the tests ask isVisible, which is false under
        // a hidden parent.
        auto* layout = new DefaultLayout(env(), scopeOf(std::move(items)), window_.get());
        layout->setGeometry(window_->rect());
        layout->show();
        connect(section(layout), &BillingSummarySection::saveFinished, this, [this](const QString& t, const QColor& c) {
            messages_ << t;
            colours_ << c;
        });
        return layout;
    }
    static BillingSummarySection* section(DefaultLayout* layout) { return layout->billItems()->summarySection(); }
    // Counts from the start of the test, as init empties the list. It runs the event loop until n
    // messages are in, and gives false after 10 seconds.
    bool waitForMessage(int n) { return QTest::qWaitFor([&] { return messages_.size() >= n; }, 10000); }
    // Counts over the whole run, so tests that save take the number beforehand and compare with
    // before + 1.
    int posts() { return proxy_->count("POST /v1/orders "); }
    // Searches from the newest request back. With no matching request, or a body that is not a
    // JSON object, the result is empty and its fields read as "" or 0.
    QJsonObject lastPostBody() {
        const auto seen = proxy_->seen();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            // rfind with position 0 tests for a prefix. The space after the path ends it, so a
            // request for a longer path such as /v1/orders/7 does not match.
            if (it->requestLine.rfind("POST /v1/orders ", 0) == 0) {
                return QJsonDocument::fromJson(QByteArray::fromStdString(it->body)).object();
            }
        }
        return {};
    }
    // Receipt jobs that the printer has finished since init ran.
    int receipts() { return till_->receiptPrinter.closedJobs() - receiptBase_; }
    // Saves a delivery through the driver picker, choosing its first driver.
    void saveDelivery(BillingSummarySection* s, bool print) {
        // For a delivery with items, saveOrder opens the picker and returns its sheet; the save
        // itself waits for a button in it. A failed QVERIFY leaves this helper alone, and the
        // calling test goes on to its own checks.
        ModalSheet* sheet = s->saveOrder();
        QVERIFY(sheet);
        auto* dialog = sheet->findChild<DeliveryCheckoutDialog*>();
        // The drivers are loaded asynchronously, and choose(0) needs the list to be there.
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 5000));
        QVERIFY(!dialog->drivers().isEmpty());
        dialog->choose(0);
        (print ? dialog->printAndSaveButton() : dialog->saveButton())->click();
    }

  private slots:
    void initTestCase() {
        // Receives the reason when the server does not start, which QVERIFY2 then prints.
        std::string why;
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kSalePin}, {"driver-1", "Omar", "delivery_person", "271828"}}, {}, &why),
                 why.c_str());
        // Prices are in minor units, and each product has one default variant. The lines built by
        // lineOf use these ids, and the picker test waits for exactly two products, so a product
        // added here affects it.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300), ('p-box', 42, 'Box', 3000);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1), ('v-box', 42, 'p-box', 'Box', 3000, 100, 1);"));
        // The order matters: the proxy needs the server's port, and the till needs the proxy's.
        // Orders sent through the proxy can then be counted and their bodies read.
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        till_ = std::make_unique<SaleTill>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        till_->signIn(QStringLiteral("cashier-1"));
        services_.emplace(till_->services());
        window_ = std::make_unique<QWidget>();
        window_->resize(1400, 900);
        // Stays shown for the whole run, since a child of a hidden window would report isVisible
        // as false.
        window_->show();
    }

    void init() {
        calls_.clear();
        messages_.clear();
        colours_.clear();
        receiptBase_ = till_->receiptPrinter.closedJobs();
    }
    void cleanup() {
        // Direct children are enough, as each takes its own children with it. Plain delete ends
        // them at once instead of waiting for the event loop.
        for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
        QTest::qWait(100);  // the product loads of the layout end before the next test
    }
    // Lets work still pending run in the event loop before the shared members are destroyed.
    void cleanupTestCase() { QTest::qWait(300); }

    void theResolverGivesTheClassicLayout() {
        const BillingLayoutDefinition d = BillingLayoutResolver::resolve(QStringLiteral("classic"), QStringLiteral("grocery"));
        // Built without a parent, so the unique_ptr is its sole owner.
        std::unique_ptr<BillingLayoutView> view(d.buildBody(scopeOf({}), env(), nullptr));
        QVERIFY(dynamic_cast<DefaultLayout*>(view.get()));
    }

    void theBillTableAndItsStepper() {
        DefaultLayout* layout = layoutWith({});
        BillItems* bill = layout->billItems();
        QCOMPARE(bill->emptyLabel()->text(), QStringLiteral("No items added yet"));
        QVERIFY(bill->emptyLabel()->isVisible());
        // Takeaway is an order type that shows the save button, so what the next checks see comes
        // from the empty cart.
        section(layout)->setOrderType(OrderType::Takeaway);
        QVERIFY(!section(layout)->summary()->saveButton()->isEnabled());
        QVERIFY(!section(layout)->summary()->checkoutButton()->isEnabled());
        // An empty cart gives no sheet and sends nothing. The count can be compared with a plain 0
        // because no test declared before this one saves an order.
        QVERIFY(!section(layout)->saveOrder());
        QCOMPARE(posts(), 0);

        // Replaces the cart in the living layout, so the same bill object must switch from its
        // empty label to the table.
        layout->setScope(scopeOf({lineOf("a", "p-tea", "v-tea", 300, 2), lineOf("b", "p-tea", "v-tea", 300, 1),
                                  lineOf("c", "p-tea", "v-tea", 300, 0.5), lineOf("d", "p-tea", "v-tea", 300, 1.5)}));
        QVERIFY(bill->table()->isVisible());
        // Quantities show at least one decimal, and the serial number is the row index plus one.
        QCOMPARE(bill->cell(0, QStringLiteral("Qty")), QStringLiteral("2.0"));
        QCOMPARE(bill->cell(2, QStringLiteral("Qty")), QStringLiteral("0.5"));
        QCOMPARE(bill->cell(3, QStringLiteral("Sl.")), QStringLiteral("4"));
        // The logging callbacks leave the cart alone, so both presses on row 0 start from 2 and
        // ask for 3 and 1. A step down that would reach zero or less removes the line: 1 - 1 and
        // 0.5 - 1 do, while 1.5 - 1 leaves 0.5.
        bill->increase(0);
        bill->decrease(0);
        bill->decrease(1);
        bill->decrease(2);
        bill->decrease(3);
        QCOMPARE(calls_, (QStringList{"a=3", "a=1", "remove b", "remove c", "d=0.5"}));
    }

    void theQuantityDialogReplacesAndSteps() {
        double submitted = -1;
        UpdateQuantityDialogWidget two(QStringLiteral("kg"), 2, [&](double q) { submitted = q; });
        QCOMPARE(two.field()->text(), QStringLiteral("2.0"));
        two.plusButton()->click();
        QCOMPARE(two.field()->text(), QStringLiteral("3.0"));
        UpdateQuantityDialogWidget one({}, 1, [&](double q) { submitted = q; });
        // Stepping down from 1 has no effect: the dialog stays at 1.0 and, unlike the bill's
        // stepper, does not remove the line.
        one.minusButton()->click();
        QCOMPARE(one.field()->text(), QStringLiteral("1.0"));
        // The first key replaces the shown "2.0"; the next ones append.
        UpdateQuantityDialogWidget typed({}, 2, [&](double q) { submitted = q; });
        typed.keypad()->press(QStringLiteral("3"));
        QCOMPARE(typed.field()->text(), QStringLiteral("3"));
        typed.keypad()->press(QStringLiteral("."));
        typed.keypad()->press(QStringLiteral("5"));
        // A second decimal point is ignored, so the field keeps "3.5".
        typed.keypad()->press(QStringLiteral("."));
        QCOMPARE(typed.field()->text(), QStringLiteral("3.5"));
        // Keyboard digits work as the keys do, after a step too; Enter updates.
        UpdateQuantityDialogWidget keyboard({}, 1, [&](double q) { submitted = q; });
        // The step shows "2.0" and the next digit replaces it again: 4 then 2 gives "42", not
        // "2.042". Return is sent to the dialog itself, not to its field.
        keyboard.plusButton()->click();
        QTest::keyClick(keyboard.field(), Qt::Key_4);
        QTest::keyClick(keyboard.field(), Qt::Key_2);
        QCOMPARE(keyboard.field()->text(), QStringLiteral("42"));
        QTest::keyClick(keyboard.field(), Qt::Key_Backspace);
        QCOMPARE(keyboard.field()->text(), QStringLiteral("4"));
        QTest::keyClick(&keyboard, Qt::Key_Return);
        QCOMPARE(submitted, 4.0);
        // Serves as a mark for "not called": a submit that is refused leaves the -1 in place.
        // Zero, empty text, text that is no number and negative values must all be refused.
        submitted = -1;
        for (const char* text : {"0", "", "abc", "-2"}) {
            typed.field()->setText(QString::fromLatin1(text));
            typed.submit();
            QCOMPARE(submitted, -1.0);
        }
        // A typed value is passed on with both decimals, not rounded to the single one that the
        // steps show.
        typed.field()->setText(QStringLiteral("2.05"));
        typed.submit();
        QCOMPARE(submitted, 2.05);
    }

    void bothSteppersOpenTheQuantityDialog() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 2)});
        // The QPointer turns null if the sheet is deleted after the update, so the check below
        // accepts both a closing sheet and one already gone.
        QPointer<ModalSheet> sheet = layout->billItems()->editQuantity(0);
        QVERIFY(sheet);
        auto* dialog = sheet->findChild<UpdateQuantityDialogWidget*>();
        QCOMPARE(dialog->field()->text(), QStringLiteral("2.0"));
        // The first key replaces the "2.0" taken from the line, so the callback gets 5.
        dialog->keypad()->press(QStringLiteral("5"));
        dialog->updateButton()->click();
        QCOMPARE(calls_, QStringList{"a=5"});
        QVERIFY(!sheet || sheet->isClosing());

        // Lives on the stack with the window as parent. It is destroyed when the function ends,
        // which takes it off the window's children before cleanup deletes those.
        RetailCartPanel panel(env(), window_.get());
        panel.setScope(scopeOf({lineOf("r", "p-tea", "v-tea", 300, 3)}));
        QPointer<ModalSheet> retail = panel.editQuantity(0);
        QVERIFY(retail);
        auto* retailDialog = retail->findChild<UpdateQuantityDialogWidget*>();
        QCOMPARE(retailDialog->field()->text(), QStringLiteral("3.0"));
        // One step down from the line's 3 asks for 2, the same step as in the classic bill.
        retailDialog->minusButton()->click();
        retailDialog->submit();
        QCOMPARE(calls_.last(), QStringLiteral("r=2"));
    }

    void taxLabels_data() {
        // A whole rate is written without decimals and a fractional one with two, so 12.5 becomes
        // 12.50.
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("label");
        QTest::newRow("whole") << 5.0 << QStringLiteral("VAT (5%)");
        QTest::newRow("fraction") << 12.5 << QStringLiteral("VAT (12.50%)");
        QTest::newRow("zero") << 0.0 << QStringLiteral("VAT (0%)");
    }
    void taxLabels() {
        QFETCH(double, rate);
        QFETCH(QString, label);
        QCOMPARE(fmtTaxLabel(QStringLiteral("VAT"), rate), label);
    }
    // A name that already shows its rate is not given it twice; a rate it does not show is added.
    void taxLabelsShowTheRateOnce() {
        QCOMPARE(fmtTaxLabel(QStringLiteral("VAT 15%"), 15), QStringLiteral("VAT 15%"));
        QCOMPARE(fmtTaxLabel(QStringLiteral("VAT 15%"), 20), QStringLiteral("VAT 15% (20%)"));
        // "115%" ends with the characters "15%", yet it is another rate, so the label must still
        // be given (15%).
        QCOMPARE(fmtTaxLabel(QStringLiteral("VAT 115%"), 15), QStringLiteral("VAT 115% (15%)"));
        QCOMPARE(fmtTaxLabel(QStringLiteral("Service 2.5%"), 2.5), QStringLiteral("Service 2.5%"));
    }

    void taxRowsFollowTheTaxLines() {
        OrderItemModel taxed = lineOf("a", "p-tea", "v-tea", 1000, 2, 50);
        // A levy too small to take a minor unit of the line's tax shows no row.
        taxed.taxLines = {taxLineOf("VAT", 5, 50), taxLineOf("Levy", 0.01, 0)};
        DefaultLayout* layout = layoutWith({taxed, lineOf("b", "p-tea", "v-tea", 300, 1)});
        BillingSummary* summary = section(layout)->summary();
        QCOMPARE(summary->rowLabels(), (QStringList{"Subtotal", "VAT (5%)", "Discount", "Total Amount"}));
        // The subtotal is 2 x 1000 + 300 = 2300, VAT is 2 x 50 = 100, and together they give 2400.
        QCOMPARE(summary->rowAmount(QStringLiteral("Subtotal")), QStringLiteral("23.00"));
        QCOMPARE(summary->rowAmount(QStringLiteral("VAT (5%)")), QStringLiteral("1.00"));
        QCOMPARE(summary->rowAmount(QStringLiteral("Total Amount")), QStringLiteral("24.00"));

        // Tax without tax lines: one row under the branch's tax label.
        OrderItemModel bare = lineOf("c", "p-tea", "v-tea", 1000, 1, 125);
        // The same summary object must rebuild its rows when the cart changes. The 125 of tax on
        // one unit shows as 1.25.
        layout->setScope(scopeOf({bare}));
        QCOMPARE(summary->rowLabels(), (QStringList{"Subtotal", till_->taxes->taxDisplayLabel(), "Discount", "Total Amount"}));
        QCOMPARE(summary->rowAmount(till_->taxes->taxDisplayLabel()), QStringLiteral("1.25"));
    }

    void theOrderTypeDecidesTheButtons() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        BillingSummary* summary = section(layout)->summary();
        // A new layout offers checkout but no save without payment. The first chip brings this
        // state back at the end of the test, while the second and third show the save button.
        QVERIFY(!summary->saveButton()->isVisible());
        QVERIFY(summary->checkoutButton()->isVisible());
        // The chip reads "Pickup" although the enum value is Takeaway; the order sent to the
        // server also says "pickup".
        QCOMPARE(summary->orderTypeChips().at(1)->text(), QStringLiteral("Pickup"));
        summary->orderTypeChips().at(1)->click();
        QCOMPARE(section(layout)->orderType(), OrderType::Takeaway);
        QVERIFY(summary->saveButton()->isVisible());
        QVERIFY(summary->saveButton()->isEnabled());
        summary->orderTypeChips().at(2)->click();
        QVERIFY(summary->saveButton()->isVisible());
        summary->orderTypeChips().at(0)->click();
        QVERIFY(!summary->saveButton()->isVisible());
    }

    void aPickupSaveNeverPrintsAndSavesOnce() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 2)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Takeaway);
        const int before = posts();
        // A double press: the second lands while the first save runs.
        s->summary()->saveButton()->click();
        // The busy state has to be set within the click itself, before the event loop runs again,
        // or a quick second press would start another save.
        QVERIFY(s->isBusy());
        QVERIFY(!s->summary()->saveButton()->isEnabled());
        QVERIFY(!s->summary()->checkoutButton()->isEnabled());
        s->summary()->saveButton()->click();
        // click() does nothing on a disabled button, so saveOrder is also called directly to show
        // that the section itself refuses a second save.
        s->saveOrder();
        QVERIFY(waitForMessage(1));
        QCOMPARE(messages_, QStringList{"Order saved successfully"});
        QCOMPARE(posts(), before + 1);
        QCOMPARE(calls_, QStringList{"clear"});
        QCOMPARE(s->orderType(), OrderType::Takeaway);
        QVERIFY(!s->isBusy());
        // Gives a receipt time to reach the printer, since one could arrive after the message.
        QTest::qWait(300);
        QCOMPARE(receipts(), 0);
        QCOMPARE(lastPostBody().value(QStringLiteral("orderType")).toString(), QStringLiteral("pickup"));
    }

    // The layout goes while its save is out: the saved order still gets its held copy, and
    // nothing of the gone section is touched (the sanitizer's check).
    void aSaveOfAClosedLayoutStillKeepsItsHeldCopy() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Takeaway);
        const int before = posts();
        // ordersChanged tells that the held orders store was written. The wait below needs this as
        // well as the post, because the copy is kept after the layout is gone.
        QSignalSpy held(till_->tableOrders.get(), &TableOrderDB::ordersChanged);
        s->summary()->saveButton()->click();
        QVERIFY(s->isBusy());
        delete layout;
        QVERIFY(QTest::qWaitFor([&] { return posts() == before + 1 && held.count() > 0; }, 10000));
        QTest::qWait(300);  // the tables' refresh after it ends
        // The order went through, but with the section deleted there is neither a message nor a
        // call to clear the cart.
        QVERIFY(messages_.isEmpty());
        QVERIFY(calls_.isEmpty());
    }

    void theCheckoutClosesWithTheLayoutThatOpenedIt() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        section(layout)->summary()->checkoutButton()->click();
        QPointer<CheckoutWidget> open = window_->findChild<CheckoutWidget*>();
        QVERIFY(open);
        // Deleting the layout must take the open checkout with it. The wait allows for a deletion
        // that needs the event loop, and closing this way must not touch the cart.
        delete layout;
        QVERIFY(QTest::qWaitFor([&] { return open.isNull(); }, 2000));
        QVERIFY(calls_.isEmpty());
    }

    void aDeliveryPrintAndSavePrintsTheReceipt() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-box", "v-box", 3000, 1)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Delivery);
        saveDelivery(s, true);
        QVERIFY(waitForMessage(1));
        QCOMPARE(messages_, QStringList{"Order saved successfully"});
        // The receipt may be finished after the message is out, so it is waited for separately. It
        // carries the driver's name, while the order sent to the server carries the id.
        QVERIFY(QTest::qWaitFor([&] { return receipts() == 1; }, 5000));
        QVERIFY(till_->receiptPrinter.received.last().contains("Omar"));
        QCOMPARE(lastPostBody().value(QStringLiteral("deliveryPersonId")).toString(), QStringLiteral("driver-1"));
        QCOMPARE(calls_, QStringList{"clear"});
    }

    void noDefaultPrinterStillSavesAndClears() {
        const QJsonValue printer = till_->main->value(QLatin1String(PrintConfigs::kDefaultPrinterKey));
        // Taken out of the till's shared settings and put back before the outcome is checked,
        // because a failing check returns at once and would leave later tests without a printer.
        till_->main->remove(QLatin1String(PrintConfigs::kDefaultPrinterKey));
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Delivery);
        // Even a blank customer counts as set, so the later check can tell that the save cleared
        // it.
        s->setCustomer(POSCustomer{});
        const int before = posts();
        saveDelivery(s, true);
        QVERIFY(waitForMessage(1));
        till_->main->put(QLatin1String(PrintConfigs::kDefaultPrinterKey), printer);
        QCOMPARE(messages_, QStringList{"Order saved. Receipt printing failed: No printer configured. Select a printer in Print Settings."});
        QCOMPARE(colours_.last(), QColor(0xD3, 0x2F, 0x2F));
        // The order is posted once although the receipt fails, and the cart is cleared, so the
        // cashier does not save the same sale again.
        QCOMPARE(posts(), before + 1);
        QCOMPARE(calls_, QStringList{"clear"});
        QVERIFY(!s->customer());
        QCOMPARE(receipts(), 0);
    }

    void aDiscountAboveTheLinesIsCapped() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-box", "v-box", 3000, 1)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Takeaway);
        // The line is worth 3000. The discount row still shows the 5000 entered, the total stops
        // at zero, and the order sent carries 3000. After the save the discount is back at 0.
        s->setDiscount(5000);
        QCOMPARE(s->summary()->rowAmount(QStringLiteral("Discount")), QStringLiteral("-50.00"));
        QCOMPARE(s->summary()->rowAmount(QStringLiteral("Total Amount")), QStringLiteral("0.00"));
        s->saveOrder();
        QVERIFY(waitForMessage(1));
        QCOMPARE(messages_.last(), QStringLiteral("Order saved successfully"));
        QCOMPARE(lastPostBody().value(QStringLiteral("discountAmount")).toInteger(), 3000);
        QCOMPARE(s->discount(), 0.0);
    }

    void aFailingTableUpdateWarnsAndClears() {
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        BillingSummarySection* s = section(layout);
        s->setShadowSync([](std::optional<QString>, OrderModel, OrderType, std::optional<POSCustomer>, double) -> QCoro::Task<void> {
            // The co_return after the throw is not reached, but it makes the lambda a coroutine.
            // The exception is therefore held by the task and surfaces when that is awaited, not
            // at the call.
            throw PosApiException(QStringLiteral("Held orders store is read-only"));
            co_return;
        });
        s->setOrderType(OrderType::Takeaway);
        const int before = posts();
        s->saveOrder();
        QVERIFY(waitForMessage(1));
        QCOMPARE(messages_, QStringList{"Order saved. Table update failed: Held orders store is read-only"});
        // The order itself is saved, so this shows the warning colour, not the red of a failed
        // print or a refused save.
        QCOMPARE(colours_.last(), theme::kWarning);
        QCOMPARE(posts(), before + 1);
        QCOMPARE(calls_, QStringList{"clear"});
    }

    void aRefusedSaveKeepsTheCart() {
        // No open shift: the submission refuses, and the cart, customer and discount stay.
        DefaultLayout* layout = layoutWith({lineOf("a", "p-tea", "v-tea", 300, 1)});
        BillingSummarySection* s = section(layout);
        s->setOrderType(OrderType::Takeaway);
        s->setDiscount(100);
        const QString shift = till_->shiftId;
        // The shift id belongs to the shared till, so it is restored right after the message and
        // before the checks that could end the test.
        till_->shiftId.clear();
        const int before = posts();
        s->saveOrder();
        QVERIFY(waitForMessage(1));
        till_->shiftId = shift;
        // The refusal comes before any request is sent. The save button is enabled again
        // afterwards, so the cashier can retry with the same cart.
        QCOMPARE(posts(), before);
        QCOMPARE(colours_.last(), QColor(0xD3, 0x2F, 0x2F));
        QVERIFY2(messages_.last().startsWith(QStringLiteral("Failed to save order: ")), qPrintable(messages_.last()));
        QVERIFY(calls_.isEmpty());
        QCOMPARE(s->discount(), 100.0);
        QVERIFY(!s->isBusy());
        QVERIFY(s->summary()->saveButton()->isEnabled());
    }

    void theProductListsAndThePicker() {
        // Covers the different metadata forms: stock as text, no metadata or variants at all, and
        // a barcode given as a number.
        const QList<POSProduct> products = {
            productOf("Milk", {{"barcode", "6291001"}, {"stock", "12.5"}}, {{450, false}, {500, true}}),
            productOf("Bread", {}, {}),
            productOf("CHEESE", {{"barcode", 4007}}, {{900, false}})};
        const ClassicProductEntry milk = ClassicProductEntry::of(products[0]);
        // The default variant sets the price even when it is not the first, so Milk costs 500 and
        // not 450.
        QCOMPARE(milk.price, 500.0);
        QCOMPARE(milk.stockText, QStringLiteral("12.5"));
        const ClassicProductEntry bread = ClassicProductEntry::of(products[1]);
        QCOMPARE(bread.price, 0.0);
        QCOMPARE(bread.stockText, QStringLiteral("0"));

        QList<ClassicProductEntry> all;
        for (const POSProduct& p : products) all << ClassicProductEntry::of(p);
        const auto names = [&](const QString& q) {
            QStringList out;
            // filter returns pointers into the list it is given, so all must stay alive and
            // unchanged while they are used.
            for (const ClassicProductEntry* e : SelectProduct::filter(all, q)) out << e->product.name;
            return out;
        };
        // A blank query keeps the full list in its order. Otherwise the query is trimmed and
        // matched without regard to case against part of the name or barcode: "1001" is found in
        // 6291001 and "400" in the numeric 4007.
        QCOMPARE(names(QStringLiteral("  ")), (QStringList{"Milk", "Bread", "CHEESE"}));
        QCOMPARE(names(QStringLiteral("  1001 ")), QStringList{"Milk"});
        QCOMPARE(names(QStringLiteral("400")), QStringList{"CHEESE"});
        QCOMPARE(names(QStringLiteral("BREAD")), QStringList{"Bread"});
        QCOMPARE(names(QStringLiteral("chee")), QStringList{"CHEESE"});

        DefaultLayout* layout = layoutWith({});
        BillingProducts* panel = layout->products();
        panel->setProducts({});
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("No frequent products yet"));
        panel->setProducts(products);
        // Rows count from 0 in the list just given, so 1 is Bread, which can be added although it
        // has no variant.
        panel->tapRow(1);
        QCOMPARE(calls_, QStringList{"add Bread"});
        QPointer<ModalSheet> picker = panel->openSearch();
        QVERIFY(picker);
        auto* select = picker->findChild<SelectProduct*>();
        // The picker loads its own list from the server, so it shows Tea and Box and not the three
        // products set on the panel.
        QVERIFY(QTest::qWaitFor([&] { return select->filteredProducts().size() == 2; }, 5000));  // the server's products
        select->searchField()->setText(QStringLiteral(" BOX"));
        QCOMPARE(select->filteredProducts().size(), 1);
        // The index refers to the filtered list, where " BOX" has left Box alone at 0. Picking
        // adds the product and closes the sheet.
        select->pick(0);
        QCOMPARE(calls_.last(), QStringLiteral("add Box"));
        QVERIFY(!picker || picker->isClosing());
    }
};

// Creates the QApplication that the widgets need and runs the slots. The .moc include below is
// needed because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ClassicLayoutTest)
#include "classic_layout_test.moc"
