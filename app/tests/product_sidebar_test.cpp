// The product sidebar against the real local server: the add form's bodies and refusals, the
// basic-info save with and without a stock adjustment, the tax line, variants, add-ons and the
// read-only details. A recording proxy in front of the server shows what was sent; a scripted
// loopback server stands in only for a create reply the server never gives.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include "await_task.h"
#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/session/product_permissions.h"
#include "screens/products/add_product_form.h"
#include "screens/products/addons_tab.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/product_details.h"
#include "screens/products/product_editor.h"
#include "screens/products/product_editor_kit.h"
#include "screens/products/product_grid.h"
#include "screens/products/products_screen.h"
#include "screens/products/stock_history.h"
#include "screens/products/variants_tab.h"
#include "services/pos_products.h"
#include "services/pos_taxes.h"
#include "services/tax_configs.h"
#include "product_sidebar_fixtures.h"
#include "support/catalogue_rig.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::CatalogueRig;
using kelvora::app::test::kCafeGolden;
using kelvora::app::test::kRetailGolden;
using kelvora::app::test::kSeed;
using kelvora::app::test::kTaxSeed;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {



// Keeps the event loop running until pred holds or ms have passed, and returns false on timeout.
// Replies, timers and slides need that loop to get ahead; a plain sleep would hold them up. pred
// is called repeatedly, so it must bear that.
template <typename Pred>
bool waitUntil(Pred pred, int ms = 10000) {
    return QTest::qWaitFor(pred, ms);
}

// Text that is not a JSON object gives an empty object instead of an error. A check that a key is
// absent would pass on that too, so it needs a check of a present value beside it.
QJsonObject parse(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

// Returns the first visible top-level widget of type T, or null if there is none. An empty
// objectName matches every name, which suits a dialog type that is open once. The caller does not
// own the result.
template <typename T>
T* visibleTopLevel(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
            return t;
    }
    return nullptr;
}

// Presses the confirming button of the open confirmation with this name; its text, or empty.
QString confirm(const QString& objectName, bool yes = true) {
    ConfirmDialog* d = nullptr;
    // The predicate also stores what it finds, so d is the dialog once the wait succeeds. After 3
    // seconds without one d is still null, and the empty result makes a comparison with the
    // expected question fail.
    waitUntil([&] { return (d = visibleTopLevel<ConfirmDialog>(objectName)) != nullptr; }, 3000);
    if (!d) return {};
    QString text;
    for (QLabel* l : d->findChildren<QLabel*>()) {
        // The question is recognised by its word wrap; with several such labels the last one
        // counts. The text is copied out before the click, so that it does not depend on the
        // dialog outliving it.
        if (l->wordWrap()) text = l->text();
    }
    (yes ? d->confirmButton() : d->cancelButton())->click();
    return text;
}

// A product that no seed batch inserts, for views that are built straight from a value. Its
// category "nowhere" is missing from categories(), and its one variant has neither an inventory
// nor a discount price, which leads to the fallback texts in detailsView.
POSProduct localProduct() {
    POSProduct p;
    p.id = QStringLiteral("p-x");
    p.name = QStringLiteral("Local");
    p.categoryId = QStringLiteral("nowhere");
    POSProductVariant v;
    v.name = QStringLiteral("Default");
    v.isDefault = true;
    v.sellingPrice = 300;
    p.productVariants << v;
    return p;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, all on one server and one window,
// so the data carries over: p-tea is renamed and ends at 12 pieces, p-lost is deleted, p-juice
// gains variants. A slot that changes the user or the rights puts back cashier-1 and empty rights
// before it ends. Moving a slot can therefore break the counts and names that others expect.
class ProductSidebarTest : public QObject {
    Q_OBJECT

    CatalogueRig rig;
    // Declared after rig, so it is destroyed first: the panels inside it go while the services
    // they were given through rig.deps() still exist.
    std::unique_ptr<QWidget> window;

    // A failed read becomes a default product whose id is unset. refusedDeleteKeepsTheSidebar uses
    // that to see that a product is gone; other callers notice it through the values they compare.
    POSProduct fetch(const QString& id) {
        PosProducts client(*rig.server, &rig.caches->cache(), CatalogueRig::kLicense);
        auto p = awaitTask(client.getProduct(id));
        return p ? *p : POSProduct{};
    }
    // The one category here is c-drinks, so index 0 of a category box means Drinks, and the c-gone
    // of p-lost finds no entry.
    QList<POSCategory> categories() {
        POSCategory c;
        c.id = QStringLiteral("c-drinks");
        c.name = QStringLiteral("Drinks");
        return {c};
    }
    // The product's sidebar in edit mode.
    ProductDetails* openEditor(const QString& id, std::function<void()> onDeleted = {}) {
        // The sidebar starts from a copy read at this moment. Rows changed by SQL after this call
        // are unknown to it, which is how the tests set up a sale or a deletion made elsewhere.
        auto* details = viewProduct(window.get(), rig.deps(), categories(), {}, std::move(onDeleted), fetch(id));
        details->startEditing();
        return details;
    }
    // Closing is animated, so the wait covers the slide plus a margin of 80 ms. Without it a panel
    // that is still sliding out would be found by the next findChildren count.
    void closePanels() {
        for (SidePanel* p : window->findChildren<SidePanel*>()) p->closeWith();
        QTest::qWait(SidePanel::kSlideMs + 80);
    }
    QString toast() { return ToastHost::of(window.get())->currentMessage(); }

  private slots:
    void initTestCase() {
        std::string why;
        // The branch b1 is the one that the tax rows of kTaxSeed belong to.
        QVERIFY2(rig.start({{"branch_id", "b1"}}, &why), why.c_str());
        QVERIFY(rig.real.exec(kSeed));
        rig.setRights({});  // the app offers everything; the server keeps its own rights
        window = std::make_unique<QWidget>();
        window->resize(1366, 800);
        window->show();
        // A child widget counts as visible only while its parents are shown, so the window has to
        // be up before a slot checks isVisible() on something inside a panel.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Has to run before addFormBodies: the expected "0 cached" holds only while kTaxSeed has not
    // been loaded and listed.
    void taxLineAfterFailedPullWithNoneCached() {
        auto* details = openEditor(QStringLiteral("p-tea"));
        BasicInfoTab* tab = details->editor()->basicInfo();
        // Opening the tab starts a tax refresh by itself. The line is read after that has ended,
        // because its text reports the outcome.
        QVERIFY(waitUntil([&] { return !tab->isRefreshingTaxes(); }));
        QCOMPARE(tab->taxLineText(), QStringLiteral("Cloud sync failed · showing 0 cached · Add in Dashboard"));
        // The pull carries the staff token although the route is open to this machine.
        const std::string head = rig.lastHead("POST /v1/configs/refresh ");
        QVERIFY2(head.find("Authorization: Bearer at_") != std::string::npos, head.c_str());
        closePanels();
    }

    void addFormBodies() {
        QVERIFY(rig.real.exec(kTaxSeed));
        TaxConfigs taxes(*rig.configs, *rig.main);
        PosTaxes client(*rig.server, taxes);
        // The results are dropped. The two calls are made for what they leave behind for the forms
        // opened below, whose tax box has to offer "VAT (5%)".
        awaitTask(client.listTaxes());
        awaitTask(client.listTaxGroups());

        TaxGroup reduced{QStringLiteral("g75"), QStringLiteral("b1"), QStringLiteral("VAT"), true,
                         {TaxGroupMember{QStringLiteral("t75"), 1, Tax{QStringLiteral("t75"), {}, {}, 7.5, true}}}};
        // A rate with a fraction is written with two decimals, 7.5 as "7.50%", while the whole
        // rate of g5 appears below as "5%".
        QCOMPARE(taxGroupChoiceLabel(reduced), QStringLiteral("VAT (7.50%)"));

        // A set clock makes the timestamps predictable. The 89 ms show that milliseconds are
        // padded: the text is 2026-03-04T05:06:07.089, without an offset because it is local time.
        const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        const QString at = now.toString(Qt::ISODateWithMs);
        struct Case {
            const char* shop;
            std::function<void(AddProduct*)> fill;
            QString golden;
        };
        const QList<Case> cases{
            {"grocery",
             [](AddProduct* f) {
                 // The blanks around the name, and around the barcode further down, must be gone
                 // from the body: the golden text has "Green Tea" and "4006381333931".
                 f->nameField()->setText(QStringLiteral("  Green Tea "));
                 // 12.5 becomes 1250 in the body, both as the product's price and as the selling
                 // price of the default variant that the form adds.
                 f->priceField()->setText(QStringLiteral("12.5"));
                 f->categoryBox()->setCurrentIndex(0);
                 f->taxGroupBox()->setCurrentIndex(f->taxGroupBox()->findText(QStringLiteral("VAT (5%)")));
                 // Index 1 is sent as "track"; index 1 of the unit box in the next line is sent as
                 // "kg".
                 f->inventoryModeBox()->setCurrentIndex(1);
                 f->unitBox()->setCurrentIndex(1);
                 // 2.5 is not a whole number, and the golden body has stock 0 for it, while the
                 // alert of 3 arrives as typed. The variant dialog, by contrast, refuses such a
                 // figure.
                 f->stockField()->setText(QStringLiteral("2.5"));
                 f->alertField()->setText(QStringLiteral("3"));
                 f->barcodeField()->setText(QStringLiteral(" 4006381333931 "));
             },
             QString::fromUtf8(kRetailGolden)},
            {"cafe",
             [](AddProduct* f) {
                 f->nameField()->setText(QStringLiteral("Latte"));
                 // A lone point holds no digits. The form still saves and sends price 0.
                 f->priceField()->setText(QStringLiteral("."));
             },
             QString::fromUtf8(kCafeGolden)},
        };
        for (const Case& c : cases) {
            // Set before the form is built, since the shop type decides which fields it gets: the
            // cafe form has no inventory mode box, so inventoryModeBox() is null and its body says
            // "inherit".
            rig.configs->put(QStringLiteral("shop_type"), QString::fromLatin1(c.shop));
            std::optional<POSProduct> added;
            AddProduct* form = addProduct(window.get(), rig.deps(), categories(), [&](const POSProduct& p) { added = p; });
            QVERIFY(form);
            // Has to be in place before the save is clicked, as the body takes createdAt and
            // updatedAt from this clock.
            form->setClock([now] { return now; });
            QCOMPARE(form->inventoryModeBox() == nullptr, QByteArray(c.shop) == "cafe");
            // The group's choice would read "Retired" followed by its rate, so the search goes by
            // the start of the text. -1 means that the inactive group is not offered.
            QCOMPARE(form->taxGroupBox()->findText(QStringLiteral("Retired"), Qt::MatchStartsWith), -1);
            c.fill(form);
            // The spy is connected before the click. A signal emitted earlier than the connection
            // would be missed and the wait would run into its timeout. The other saves and deletes
            // follow the same order.
            QSignalSpy done(form, &AddProduct::saveFinished);
            form->saveButton()->click();
            QVERIFY2(waitUntil([&] { return !done.isEmpty(); }), c.shop);
            // The request name ends with the blank that follows the path in an HTTP request line,
            // so it cannot stand for a longer path such as /v1/products/p-juice/variants.
            QCOMPARE(QString::fromStdString(rig.lastBody("POST /v1/products ")), QString(c.golden).replace(u'@', at));
            QVERIFY2(added && added->id, c.shop);  // the server's record, with its id
            QCOMPARE(toast(), QStringLiteral("Product Added"));
            // Nobody closes the panel here: a successful save does it. Once the slide is over no
            // panel may be left in the window.
            QTest::qWait(SidePanel::kSlideMs + 80);
            QVERIFY(window->findChildren<SidePanel*>().isEmpty());
        }
        // The shop type outlives this slot in the shared configs, so the loop's last value, cafe,
        // is replaced for the slots that follow.
        rig.configs->put(QStringLiteral("shop_type"), QStringLiteral("grocery"));
    }

    void addFormRefusals() {
        // No create right: the orange refusal, nothing opens.
        rig.setRights({{QStringLiteral("products.create"), QStringLiteral("deny")}});
        // A refusal shows in the null result. The caller gets no form and must not go on to use
        // one.
        QVERIFY(!addProduct(window.get(), rig.deps(), categories(), {}));
        QCOMPARE(toast(), QStringLiteral("You do not have permission to create products."));
        QCOMPARE(ToastHost::of(window.get())->currentColor(), QColor(0xFB, 0x8C, 0x00));
        QVERIFY(window->findChildren<SidePanel*>().isEmpty());
        rig.setRights({});

        // A success whose data is no map: the caller gets the record the form built.
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest&) { return ScriptedAnswer{201, "{\"success\":true,\"data\":\"stored\"}"}; });
        POSServerService other(ServerClientSettings{fake.origin()});
        // Only the server differs from rig.deps(); cache, user, configs and database are the
        // shared ones, so the form behaves as before up to the reply.
        CatalogueDeps deps{other, rig.caches->cache(), *rig.auth, *rig.configs, *rig.main};
        std::optional<POSProduct> added;
        AddProduct* form = addProduct(window.get(), deps, categories(), [&](const POSProduct& p) { added = p; });
        form->nameField()->setText(QStringLiteral("Scone"));
        form->priceField()->setText(QStringLiteral("4"));
        // An empty cost is no obstacle: the save still goes out and finishes.
        form->costField()->setText(QString());
        QSignalSpy done(form, &AddProduct::saveFinished);
        form->saveButton()->click();
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }));
        QVERIFY(added);
        // The callback has run, but the record has no id, since the reply held a string where a
        // product was expected. The name and the price, 4 entered and 400 stored, come from the
        // form.
        QVERIFY(!added->id);
        QCOMPARE(added->name, QStringLiteral("Scone"));
        QCOMPARE(*added->productVariants.first().sellingPrice, 400.0);
        // Lets the panel finish its slide while fake and other still exist. Both are locals of
        // this slot, and the form was opened with them as its server.
        QTest::qWait(SidePanel::kSlideMs + 80);
    }

    void basicInfoSaves() {
        // Two units leave the stock on the server after the sidebar loaded the product.
        auto* details = openEditor(QStringLiteral("p-tea"));
        BasicInfoTab* tab = details->editor()->basicInfo();
        // Waits for the refresh that opening started, so that the tax choice made below does not
        // fall into the middle of it.
        QVERIFY(waitUntil([&] { return !tab->isRefreshingTaxes(); }));
        QCOMPARE(tab->stockField()->text(), QStringLiteral("10"));
        // The field still shows 10 while the server now has 8. The save must leave out the
        // untouched stock, or it would write 10 back and undo the sale.
        QVERIFY(rig.real.exec("UPDATE inventories SET stock = 8 WHERE id = 'i-tea';"));
        tab->nameField()->setText(QStringLiteral("Black Tea"));
        // "Use branch default" clears the group; a cleared address empties the metadata entries.
        tab->taxGroupBox()->setCurrentIndex(0);
        // QComboBox emits activated() when a user picks an entry, not when code sets the index. It
        // is emitted by hand so that the tab sees a choice made by a person.
        emit tab->taxGroupBox()->activated(0);
        tab->imageField()->clear();
        QSignalSpy saved(tab, &BasicInfoTab::saveFinished);
        tab->saveButton()->click();
        QVERIFY(waitUntil([&] { return !saved.isEmpty(); }));
        QCOMPARE(toast(), QStringLiteral("Product Info Updated"));
        QJsonObject body = parse(rig.lastBody("PUT /v1/products/p-tea "));
        QVERIFY(!body.contains(QStringLiteral("stock")));
        QVERIFY(!body.contains(QStringLiteral("stockReason")));
        // A missing key would give an undefined value, which does not equal null. So this requires
        // an explicit null, which is what clears the group.
        QCOMPARE(body.value(QStringLiteral("taxGroupId")), QJsonValue(QJsonValue::Null));
        // Clearing the field does not reach this key: the body still has the stored address here,
        // and the emptied text shows in the metadata checks below.
        QCOMPARE(body.value(QStringLiteral("imageUrl")).toString(), QStringLiteral("https://img.example/tea.png"));
        QCOMPARE(body.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("image_url")).toString(), QString());
        QCOMPARE(body.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("imageUrl")).toString(), QString());
        // Reads the product back from the server, since the body alone does not show what was
        // stored.
        POSProduct stored = fetch(QStringLiteral("p-tea"));
        QCOMPARE(stored.name, QStringLiteral("Black Tea"));
        QCOMPARE(stored.resolvedStockQuantity(), qint64(8));  // the sale stands
        QCOMPARE(details->product().name, QStringLiteral("Black Tea"));  // the sidebar follows the save
        closePanels();

        // A changed count goes through the adjustment dialog; the ledger gets one adjustment.
        details = openEditor(QStringLiteral("p-tea"));
        tab = details->editor()->basicInfo();
        QCOMPARE(tab->stockField()->text(), QStringLiteral("8"));
        tab->stockField()->setText(QStringLiteral("12"));
        QSignalSpy adjusted(tab, &BasicInfoTab::saveFinished);
        tab->saveButton()->click();
        StockAdjustDialog* dialog = nullptr;
        // With a changed count the save first asks for a reason. The dialog is looked up by type
        // with an empty name, and nothing is finished until its own save button is clicked.
        QVERIFY(waitUntil([&] { return (dialog = visibleTopLevel<StockAdjustDialog>({})) != nullptr; }));
        QCOMPARE(dialog->countField()->text(), QStringLiteral("12"));
        // Picked by the code stored with the entry, so the test depends neither on the order of
        // the reasons nor on their wording.
        dialog->reasonBox()->setCurrentIndex(dialog->reasonBox()->findData(QStringLiteral("received")));
        dialog->noteField()->setText(QStringLiteral("  crate from the store room "));
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !adjusted.isEmpty(); }));
        body = parse(rig.lastBody("PUT /v1/products/p-tea "));
        // The body carries the new total, not the difference. The ledger entry below holds the
        // change: 12 counted less 8 on the server gives 4.
        QCOMPARE(body.value(QStringLiteral("stock")).toInt(), 12);
        QCOMPARE(body.value(QStringLiteral("stockReason")).toString(), QStringLiteral("received"));
        PosProducts products(*rig.server, &rig.caches->cache(), CatalogueRig::kLicense);
        int adjustments = 0;
        for (const StockMovement& m : awaitTask(products.getStockMovements(QStringLiteral("p-tea")))) {
            // Movements of other types are passed over, and the counter makes sure that the loop
            // met exactly one adjustment; with an empty list the comparisons inside would not run
            // at all.
            if (m.type != QStringLiteral("ADJUSTMENT")) continue;
            ++adjustments;
            QCOMPARE(m.quantity, qint64(4));
            QCOMPARE(m.reason.value_or(QString()), QStringLiteral("received"));
            QCOMPARE(m.note.value_or(QString()), QStringLiteral("crate from the store room"));
        }
        QCOMPARE(adjustments, 1);
        QCOMPARE(fetch(QStringLiteral("p-tea")).resolvedStockQuantity(), qint64(12));
        closePanels();

        // A category missing from the list shows the hint and keeps its id.
        details = openEditor(QStringLiteral("p-lost"));
        tab = details->editor()->basicInfo();
        // -1 means that no entry is selected. If the box fell back to its first entry, a save
        // without any edit would move the product to Drinks.
        QCOMPARE(tab->categoryBox()->currentIndex(), -1);
        QCOMPARE(tab->categoryBox()->placeholderText(), QStringLiteral("Select category"));
        QSignalSpy kept(tab, &BasicInfoTab::saveFinished);
        tab->saveButton()->click();
        QVERIFY(waitUntil([&] { return !kept.isEmpty(); }));
        QCOMPARE(parse(rig.lastBody("PUT /v1/products/p-lost ")).value(QStringLiteral("categoryId")).toString(),
                 QStringLiteral("c-gone"));
        closePanels();
    }

    void refusedDeleteKeepsTheSidebar() {
        // The app offers the delete; the server refuses it (no products.delete for cashiers).
        bool told = false;
        auto* details = openEditor(QStringLiteral("p-tea"), [&] { told = true; });
        BasicInfoTab* tab = details->editor()->basicInfo();
        QVERIFY(tab->deleteButton()->isEnabled());
        QSignalSpy finished(tab, &BasicInfoTab::deleteFinished);
        tab->deleteButton()->click();
        QCOMPARE(confirm(QStringLiteral("deleteProductConfirm")),
                 QStringLiteral("This will permanently remove the product from your catalog."));
        QVERIFY(waitUntil([&] { return !finished.isEmpty(); }));
        // The callback is for a delete that went through, so a refusal must not reach the opener,
        // who would take the product for gone.
        QVERIFY(!told);
        QCOMPARE(ToastHost::of(window.get())->currentColor(), kCatalogueFailure);
        QVERIFY(toast() != QStringLiteral("Product Deleted") && !toast().isEmpty());
        // Waits as long as a slide takes before looking, so that a panel that had begun to close
        // would be noticed.
        QTest::qWait(SidePanel::kSlideMs + 80);
        QVERIFY(SidePanel::of(details) && !SidePanel::of(details)->isClosing());
        closePanels();

        // Taken by the server: the opener is told and the sidebar closes.
        QVERIFY(rig.signIn(QStringLiteral("manager-1")));
        // Repeated after each sign-in in these tests, so that the app offers everything to the new
        // user as well and the server's own rights decide.
        rig.setRights({});
        details = openEditor(QStringLiteral("p-lost"), [&] { told = true; });
        // A QPointer turns null when the panel is destroyed, so the wait below can watch for that.
        // A plain pointer would be left dangling.
        QPointer<SidePanel> panel = SidePanel::of(details);
        tab = details->editor()->basicInfo();
        QSignalSpy deleted(tab, &BasicInfoTab::deleteFinished);
        tab->deleteButton()->click();
        confirm(QStringLiteral("deleteProductConfirm"));
        QVERIFY(waitUntil([&] { return !deleted.isEmpty(); }));
        QVERIFY(told);
        QCOMPARE(toast(), QStringLiteral("Product Deleted"));
        QVERIFY(waitUntil([&] { return panel.isNull(); }, 3000));
        QVERIFY(!fetch(QStringLiteral("p-lost")).id);
        QVERIFY(rig.signIn(QStringLiteral("cashier-1")));
        rig.setRights({});
    }

    void variants() {
        QVERIFY(rig.signIn(QStringLiteral("manager-1")));  // whose rights cover deletes
        rig.setRights({});
        auto* details = openEditor(QStringLiteral("p-juice"));
        VariantsTab* tab = details->editor()->variants();
        QCOMPARE(tab->cards().size(), 2);
        // Looks up a variant's position by name, or gives -1. The same index is used for the
        // cards, the product's variants and the rows of the detail view, so those lists must agree
        // in order. It is called anew each time because a save reloads the lists.
        const auto at = [&](const char* name) {
            for (int i = 0; i < tab->variants().size(); ++i) {
                if (tab->variants()[i].name == QLatin1String(name)) return i;
            }
            return -1;
        };
        // The default variant never offers a delete.
        QVERIFY(!tab->cards()[at("Default")]->findChild<QToolButton*>(QStringLiteral("deleteVariant")));
        QVERIFY(tab->cards()[at("Large")]->findChild<QToolButton*>(QStringLiteral("deleteVariant")));

        // An unknown unit code shows nothing and is sent as it was; the save re-reads the product.
        VariantDialog* dialog = tab->openDialog(tab->variants()[at("Large")]);
        QCOMPARE(dialog->unitBox()->currentIndex(), -1);
        QCOMPARE(dialog->priceField()->text(), QStringLiteral("8"));
        dialog->nameField()->setText(QStringLiteral(" Large "));
        dialog->priceField()->setText(QStringLiteral("8.5"));
        // Waits for the reload, not just for the reply to the save: the checks of the sidebar's
        // product and of its detail view below need the re-read data.
        QSignalSpy refreshed(tab, &VariantsTab::refreshed);
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !refreshed.isEmpty(); }));
        // Compares the whole object, so an extra key fails too. 8.5 is sent as 850, the blanks
        // around the name are gone, and the untouched cost and unit go out as they were.
        QCOMPARE(parse(rig.lastBody("PUT /v1/products/variants/v-juice-l ")),
                 QJsonObject({{"name", "Large"}, {"sellingPrice", 850}, {"costPrice", 300}, {"unit", "crate"},
                              {"isDefault", false}}));
        // One save has to reach three places: the tab, the product held by the sidebar and the
        // read-only table behind the editor.
        QCOMPARE(details->product().productVariants[at("Large")].sellingPrice.value_or(0), 850.0);
        QCOMPARE(details->detailView()->variantCell(at("Large"), QStringLiteral("Selling price")),
                 Currency::formatCurrency(850, 100));

        // A new variant: the five keys.
        dialog = tab->openDialog(std::nullopt);
        dialog->nameField()->setText(QStringLiteral("Small"));
        dialog->priceField()->setText(QStringLiteral("3"));
        dialog->defaultBox()->setChecked(false);
        QSignalSpy added(tab, &VariantsTab::refreshed);
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !added.isEmpty(); }));
        // Fields left alone have defaults: cost 0 and unit "pc". There is no stock key, because no
        // figure was entered.
        QCOMPARE(parse(rig.lastBody("POST /v1/products/p-juice/variants ")),
                 QJsonObject({{"name", "Small"}, {"sellingPrice", 300}, {"costPrice", 0}, {"unit", "pc"},
                              {"isDefault", false}}));
        QCOMPARE(tab->cards().size(), 3);

        // A new variant with a stock figure gets it as opening stock on the server, so that it can
        // be sold at once; figures that are not whole numbers of 0 or more are refused first.
        dialog = tab->openDialog(std::nullopt);
        dialog->nameField()->setText(QStringLiteral("Crate"));
        dialog->priceField()->setText(QStringLiteral("30"));
        // The server's own count of create requests is noted first. If it is the same after the
        // loop, none of the three bad figures was sent.
        const int posted = rig.real.requestCount("POST", "/v1/products/p-juice/variants");
        for (const char* bad : {"2.5", "-1", "x"}) {
            dialog->stockField()->setText(QString::fromLatin1(bad));
            dialog->saveButton()->click();
            QCOMPARE(dialog->stockError(), QStringLiteral("Enter a valid whole number"));
        }
        QCOMPARE(rig.real.requestCount("POST", "/v1/products/p-juice/variants"), posted);
        dialog->stockField()->setText(QStringLiteral("7"));
        QSignalSpy stocked(tab, &VariantsTab::refreshed);
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !stocked.isEmpty(); }));
        QCOMPARE(parse(rig.lastBody("POST /v1/products/p-juice/variants ")).value("stock").toInt(), 7);
        const std::string crateStock =
            "SELECT i.stock FROM inventories i JOIN product_variants v ON v.id = i.variant_id WHERE v.name = 'Crate'";
        QCOMPARE(rig.real.api().Scalar(crateStock), std::string("7"));

        // Editing it: an unchanged figure is not sent; a changed one is set through the ledger.
        dialog = tab->openDialog(tab->variants()[at("Crate")]);
        QCOMPARE(dialog->stockField()->text(), QStringLiteral("7"));
        // The body is inspected before anything is sent. Stock appears in it only once the field
        // differs from the 7 it was loaded with, so renaming a variant does not touch its count.
        QVERIFY(!dialog->body().contains(QStringLiteral("stock")));
        dialog->stockField()->setText(QStringLiteral("4"));
        QCOMPARE(dialog->body().value(QStringLiteral("stock")).toInt(), 4);
        QSignalSpy restocked(tab, &VariantsTab::refreshed);
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !restocked.isEmpty(); }));
        QCOMPARE(rig.real.api().Scalar(crateStock), std::string("4"));
        // Joins the movements of the crate in the order they were written. The opening stock is 7,
        // and setting the count to 4 adds 4 - 7 = -3, giving "7,-3".
        QCOMPARE(rig.real.api().Scalar("SELECT group_concat(q) FROM (SELECT m.quantity AS q FROM inventory_movements m "
                                       "JOIN inventories i ON i.id = m.inventory_id JOIN product_variants v ON "
                                       "v.id = i.variant_id WHERE v.name = 'Crate' ORDER BY m.rowid)"),
                 std::string("7,-3"));

        // Deleting a variant that went elsewhere: the server's message in red, nothing else.
        QVERIFY(rig.real.exec("UPDATE product_variants SET deleted_at = '2026-01-02 00:00:00' WHERE id = 'v-juice-l';"));
        QSignalSpy gone(tab, &VariantsTab::deleteFinished);
        tab->requestDelete(tab->variants()[at("Large")]);
        QCOMPARE(confirm(QStringLiteral("deleteVariantConfirm")), QStringLiteral("Remove \"Large\" from this product?"));
        QVERIFY(waitUntil([&] { return !gone.isEmpty(); }));
        QCOMPARE(toast(), QStringLiteral("variant not found"));
        QCOMPARE(ToastHost::of(window.get())->currentColor(), kCatalogueFailure);
        // Default, Large, Small and Crate: the failed delete leaves the card in place.
        QCOMPARE(tab->cards().size(), 4);  // with the Crate made above
        closePanels();
        QVERIFY(rig.signIn(QStringLiteral("cashier-1")));
        rig.setRights({});
    }

    void addons() {
        auto* details = openEditor(QStringLiteral("p-juice"));
        // Tab index 2 of the editor holds the add-ons.
        details->editor()->selectTab(2);
        AddonsTab* tab = details->editor()->addons();
        QCOMPARE(tab->cards().size(), 2);
        // Matches on the card's text, so an add-on without a name would be found under its
        // fallback. The index is valid for cards() and addons() alike, and -1 means not found.
        const auto at = [&](const char* name) {
            for (int i = 0; i < tab->addons().size(); ++i) {
                if (AddonsTab::cardName(tab->addons()[i]) == QLatin1String(name)) return i;
            }
            return -1;
        };
        // A price of 0 is marked with its own label, which an add-on costing 1250 must not have.
        QVERIFY(tab->cards()[at("Ice")]->findChild<QLabel*>(QStringLiteral("addonFree")));
        QVERIFY(!tab->cards()[at("Extra shot")]->findChild<QLabel*>(QStringLiteral("addonFree")));

        // 1250 edits as 12.5; the save sends two keys and re-reads the product.
        AddonDialog* dialog = tab->openDialog(tab->addons()[at("Extra shot")]);
        QCOMPARE(dialog->priceField()->text(), QStringLiteral("12.5"));
        dialog->priceField()->setText(QStringLiteral("13"));
        QSignalSpy refreshed(tab, &AddonsTab::refreshed);
        dialog->saveButton()->click();
        QVERIFY(waitUntil([&] { return !refreshed.isEmpty(); }));
        QCOMPARE(parse(rig.lastBody("PUT /v1/products/addons/a-shot ")),
                 QJsonObject({{"name", "Extra shot"}, {"price", 1300}}));
        QCOMPARE(toast(), QStringLiteral("Addon Updated"));

        // A refused save (the add-on went elsewhere) keeps the dialog and its input.
        QVERIFY(rig.real.exec("UPDATE product_addons SET deleted_at = '2026-01-02 00:00:00' WHERE id = 'a-ice';"));
        // Held in a QPointer so that the check after the refusal can tell a dialog that was
        // destroyed from one that is still open.
        QPointer<AddonDialog> stale = tab->openDialog(tab->addons()[at("Ice")]);
        stale->nameField()->setText(QStringLiteral("Crushed ice"));
        QSignalSpy refused(stale.data(), &AddonDialog::saveFinished);
        stale->saveButton()->click();
        QVERIFY(waitUntil([&] { return !refused.isEmpty(); }));
        QVERIFY(stale && stale->isVisible());
        QCOMPARE(stale->nameField()->text(), QStringLiteral("Crushed ice"));
        // The message is looked for on the dialog's own toast host, not on the window's as in the
        // other checks.
        QCOMPARE(ToastHost::of(stale)->currentMessage(), QStringLiteral("Addon not found"));
        stale->reject();

        // Without a name: "Unnamed Addon" and "this addon".
        POSProductAddon nameless{QJsonObject{{"id", "a-x"}, {"price", 0}}};
        QCOMPARE(AddonsTab::cardName(nameless), QStringLiteral("Unnamed Addon"));
        QCOMPARE(AddonsTab::deleteQuestion(nameless), QStringLiteral("Remove \"this addon\" from the product?"));
        closePanels();
    }

    void gridTapsOpenTheSidebars() {
        auto* screen = new Products(rig.deps(), window.get());
        // Connected right after construction, so that the first load is caught even though the
        // screen is shown later.
        QSignalSpy loaded(screen, &Products::productsLoaded);
        screen->resize(window->size());
        screen->show();
        QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }));
        ProductGridModel* model = screen->gridModel();
        QModelIndex productCell;
        // Looks along the first row for the first product cell instead of assuming a column. The
        // cell at 0, 0 is the Add New card, so it is skipped by its kind.
        for (int c = 0; c < model->columnCount() && !productCell.isValid(); ++c) {
            if (model->kindAt(model->index(0, c)) == ProductGridModel::Product) productCell = model->index(0, c);
        }
        QVERIFY(productCell.isValid());
        // Emitting the view's signal stands for the tap. The panel is counted directly afterwards
        // without a wait, so it has to be opened within the signal's handler.
        emit screen->grid()->clicked(productCell);
        auto panels = window->findChildren<SidePanel*>();
        QCOMPARE(panels.size(), 1);
        QCOMPARE(panels.first()->title(), QStringLiteral("Product Details"));
        QVERIFY(qobject_cast<ProductDetails*>(panels.first()->content()));
        closePanels();
        // The earlier panel has been closed by now, so a count of one means that this tap opened
        // its own.
        emit screen->grid()->clicked(model->index(0, 0));  // the Add New card
        panels = window->findChildren<SidePanel*>();
        QCOMPARE(panels.size(), 1);
        QVERIFY(qobject_cast<AddProduct*>(panels.first()->content()));
        closePanels();
        // The window is the screen's parent and would keep it until the end of the run, so it is
        // removed here for the slots that follow.
        delete screen;
    }

    void detailsView() {
        auto lineOf = [](ProductDetailView& v, const char* label) { return v.fieldText(QString::fromLatin1(label)); };
        POSProduct p = localProduct();
        p.inventoryMode = QStringLiteral("inherit");
        {
            ProductDetailView v(rig.deps(), categories(), p);
            QCOMPARE(lineOf(v, "Category"), QStringLiteral("Uncategorized"));
            QCOMPARE(lineOf(v, "Inventory mode"), QStringLiteral("Use license default"));
            QCOMPARE(lineOf(v, "Tax group"), QStringLiteral("Use license default"));
            QCOMPARE(lineOf(v, "Low stock alert"), QStringLiteral("Off"));
            QCOMPARE(lineOf(v, "Image URL"), QStringLiteral("Not set"));
            // The column appears once at least one variant has a discount price. Here none has;
            // the larger product below shows the other case.
            QVERIFY(!v.variantColumns().contains(QStringLiteral("Discount price")));
        }
        struct Address {
            QString url;
            QString shown;
            bool link;
        };
        const QString thirty = QStringLiteral("https://a.example/") + QString(12, u'x');  // 30 characters
        // The limit is 30 characters: 31 are cut to 30 plus an ellipsis, exactly 30 stay whole.
        // The last two show what is not a link: another scheme than https, and an https address
        // without a host.
        const QList<Address> addresses{
            {thirty + QStringLiteral("y"), thirty + QStringLiteral("…"), true},
            {thirty, thirty, true},
            {QStringLiteral("ftp://files.example/a.png"), QStringLiteral("ftp://files.example/a.png"), false},
            {QStringLiteral("https:///a.png"), QStringLiteral("https:///a.png"), false},
        };
        for (const Address& a : addresses) {
            POSProduct withImage = p;
            withImage.imageUrl = a.url;
            ProductDetailView v(rig.deps(), categories(), withImage);
            QCOMPARE(lineOf(v, "Image URL"), a.shown);
            // The widget type tells the two apart: a link is a push button, any other value is
            // not.
            QCOMPARE(qobject_cast<QPushButton*>(v.fieldValue(QStringLiteral("Image URL"))) != nullptr, a.link);
        }

        POSProduct many = p;
        POSProductVariant second = many.productVariants.first();
        second.name = QStringLiteral("Big");
        second.isDefault = false;
        second.discountPrice = 250;
        // Gives four variants: index 0 is Default without a discount price, 1 to 3 are copies of
        // Big with 250. Their inventories are then set one by one.
        many.productVariants << second << second << second;
        many.productVariants[0].inventory = QJsonObject{{"stock", 4}, {"minStockAlert", "0"}};
        many.productVariants[1].inventory = QJsonObject{{"minStockAlert", "x"}};
        many.productVariants[2].inventory = QJsonObject{{"minStockAlert", 5}};
        many.productVariants[3].inventory.reset();
        // The first price is a number given as text, the second is no number, and the second
        // add-on has no name either.
        many.productAddons << POSProductAddon{QJsonObject{{"name", "Syrup"}, {"price", "12.5"}}}
                           << POSProductAddon{QJsonObject{{"price", "abc"}}};
        ProductDetailView v(rig.deps(), categories(), many);
        QVERIFY(v.variantColumns().contains(QStringLiteral("Discount price")));
        QCOMPARE(v.variantCell(0, QStringLiteral("Discount price")), QStringLiteral("Not set"));
        QCOMPARE(v.variantCell(0, QStringLiteral("Variant")), QStringLiteral("Default (Default)"));
        const QStringList alerts{v.variantCell(0, "Low stock alert"), v.variantCell(1, "Low stock alert"),
                                 v.variantCell(2, "Low stock alert"), v.variantCell(3, "Low stock alert")};
        // In turn: the text "0" and the unreadable "x" both count as no alert, 5 is shown as it
        // is, and a variant without any inventory has nothing set.
        QCOMPARE(alerts, (QStringList{"Off", "Off", "5", "Not set"}));
        QCOMPARE(v.variantCell(0, "Stock quantity"), QStringLiteral("4"));
        // This inventory exists but has no stock key, which reads "Not set" and not 0.
        QCOMPARE(v.variantCell(1, "Stock quantity"), QStringLiteral("Not set"));
        const auto addons = v.addonTexts();
        QCOMPARE(addons[0].first, QStringLiteral("Syrup"));
        QCOMPARE(addons[1].first, QStringLiteral("Unnamed addon"));
        // The unreadable price "abc" is shown as an amount of 0.
        QCOMPARE(addons[1].second, Currency::formatCurrency(QVariant::fromValue<qint64>(0), 100));

        // Without the update right: Edit disabled beside the line; the tabs still work.
        rig.setRights({{QStringLiteral("products.update"), QStringLiteral("deny")}});
        auto* details = viewProduct(window.get(), rig.deps(), categories(), {}, {}, p);
        QVERIFY(!details->editButton()->isEnabled());
        QVERIFY(details->noRightLine()->isVisible());
        QCOMPARE(details->noRightLine()->text(), QStringLiteral("You do not have permission to edit this product."));
        // In the read-only sidebar index 2 is the stock history, which stays open to a user who
        // may not edit.
        details->tabBar()->setCurrentIndex(2);
        QVERIFY(details->stockHistory()->isVisible());
        // The rights change while the sidebar is open, and the button and the line must follow at
        // once, without reopening it.
        rig.setRights({});
        QVERIFY(details->editButton()->isEnabled());
        QVERIFY(!details->noRightLine()->isVisible());
        closePanels();
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(ProductSidebarTest)
#include "product_sidebar_test.moc"
