// The purchase editor: its sums, the lines and default rate it opens with, the default rate's
// rebuild rule and the save checks; and saving against the real local server behind a recording
// pass-through that can lose a reply.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "screens/purchase/purchase_editor.h"
#include "screens/purchase/stock_purchase_items.h"
#include "support/purchase_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::PurchaseRig;

namespace {

// Takes the quantity before the price, the reverse of PurchaseItem::create(), so line("a", 2, 150,
// 5) means two units at 150 each with 5 % tax.
PurchaseItem line(const QString& id, double qty, qint64 price, double rate) {
    return PurchaseItem::create(id, QStringLiteral("Item ") + id, price, qty, rate);
}

// Builds a purchase as if it had been saved before. The purchase-level rate is set after create(),
// so recalculate() has to come last or the sums would not reflect it. update() replaces the vendor
// "v" with a real one before it stores the result.
Purchase stored(QList<PurchaseItem> items, double rate = 0) {
    Purchase p = Purchase::create(std::move(items), {}, QStringLiteral("PO-20260101-001"), QStringLiteral("v"), QStringLiteral("V"));
    p.taxRate = rate;
    return p.recalculate();
}

QList<double> rates(const QList<PurchaseItem>& lines) {
    QList<double> out;
    for (const auto& l : lines) out << l.taxRate;
    return out;
}

// Polls while the event loop runs. The condition is tested before the clock, so one that already
// holds returns at once; a timeout returns false and leaves the failure to the caller's QVERIFY,
// which then reports its own line.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Text that is not a JSON object gives an empty object, so a check on it fails on a missing value
// instead of crashing.
QJsonObject bodyOf(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

}  // namespace

// The slots share one rig, window and vendor, made once in initTestCase(). Request counts and
// product stock carry over from one test to the next, so tests read them first and compare with
// that starting value.
class PurchaseEditorTest : public QObject {
    Q_OBJECT

    PurchaseRig rig_;
    // Declared after rig_ and therefore destroyed before it, while the services behind the widgets
    // still exist.
    std::unique_ptr<QWidget> window_;
    Vendor vendor_;

    // The editor is a child of window_ but is owned by the returned pointer; destroying it takes
    // it out of the window first, so it is not deleted twice. The callback keeps the address in
    // saved, so that counter must outlive the editor. Null means saves are not counted.
    std::unique_ptr<AddEditPurchase> editor(std::optional<Purchase> purchase, int* saved = nullptr) {
        auto e = std::make_unique<AddEditPurchase>(rig_.deps(), std::move(purchase), [saved] { if (saved) ++*saved; }, window_.get());
        window_->layout()->addWidget(e.get());
        e->show();
        return e;
    }
    int writes() { return rig_.proxy->count("POST /v1/purchases") + rig_.proxy->count("PUT /v1/purchases"); }
    // Walks the requests from newest to oldest and returns the first body whose request line
    // starts with prefix, or an empty object if none does.
    QJsonObject lastBody(const std::string& prefix) {
        const auto sent = rig_.proxy->seen();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->requestLine.rfind(prefix, 0) == 0) return bodyOf(it->body);
        return {};
    }
    // Refreshes first, because after a lost reply the store's own list can lag behind what the
    // server holds.
    int purchasesOnServer() {
        awaitTask(rig_.purchases->refresh());
        return rig_.purchases->getAllPurchases().size();
    }

  private slots:
    void initTestCase() {
        // Far below the 10 seconds waitFor() allows, so a request left without an answer can fail
        // before the test gives up.
        rig_.requestTimeout = std::chrono::milliseconds(1500);
        std::string why;
        QVERIFY2(rig_.start(&why), why.c_str());
        QVERIFY(rig_.addProduct("p-rice", "Rice", "track", "", 150, 5));
        QVERIFY(rig_.addProduct("p-oil", "Oil", "track", "", 150, 5));
        vendor_ = Vendor::create(QStringLiteral("Rice Traders"), {}, {}, {}, {}, {}, {});
        awaitTask(rig_.vendors->addVendor(vendor_));
        window_ = std::make_unique<QWidget>();
        // editor() adds to this layout, and layout() would be null without it.
        window_->setLayout(new QVBoxLayout);
        window_->resize(1300, 800);
        window_->show();
    }
    // Qt Test runs this before each test function and each data row. Vendor, products and stock
    // are left alone.
    void init() { QVERIFY(rig_.real.exec("DELETE FROM purchase_items; DELETE FROM purchases;")); }

    void sums() {
        auto e = editor(std::nullopt);
        // Each line is 2 × 150 = 300 plus 5 %, 15, so 315; two of them make 600 + 30 = 630.
        e->setLines({line("a", 2, 150, 5), line("b", 2, 150, 5)});
        for (const auto& l : e->lines()) {
            QCOMPARE(l.subtotal(), 300);
            QCOMPARE(l.taxAmount, 15);
            QCOMPARE(l.total, 315);
        }
        QCOMPARE(e->subtotal(), 600);
        QCOMPARE(e->tax(), 30);
        QCOMPARE(e->total(), 630);
        QCOMPARE(line("c", 1, 10, 5).taxAmount, 1);  // 0.5 rounds away from zero
    }

    // The column names and types must match the QFETCH calls in openingRates(). A purchase rate
    // counts only when no line has its own: in the last row 15 is ignored, and the tie between 5
    // and 0 goes to the first line.
    void openingRates_data() {
        QTest::addColumn<QList<double>>("lineRates");
        QTest::addColumn<double>("purchaseRate");
        QTest::addColumn<QList<double>>("shown");
        QTest::addColumn<double>("defaultRate");
        QTest::newRow("one rate for the purchase") << QList<double>{0, 0} << 15.0 << QList<double>{15, 15} << 15.0;
        QTest::newRow("the most lines") << QList<double>{5, 0, 5} << 0.0 << QList<double>{5, 0, 5} << 5.0;
        QTest::newRow("a tie: the first line") << QList<double>{0, 5} << 0.0 << QList<double>{0, 5} << 0.0;
        QTest::newRow("purchase rate beside line rates") << QList<double>{5, 0} << 15.0 << QList<double>{5, 0} << 5.0;
    }
    void openingRates() {
        QFETCH(QList<double>, lineRates);
        QFETCH(double, purchaseRate);
        QFETCH(QList<double>, shown);
        QFETCH(double, defaultRate);
        QList<PurchaseItem> items;
        for (int i = 0; i < lineRates.size(); ++i) items << line(QString::number(i), 2, 150, lineRates[i]);
        const InitialItemsAndRate start = initialItemsAndRate(stored(items, purchaseRate));
        QCOMPARE(rates(start.items), shown);
        QCOMPARE(start.defaultRate, defaultRate);
        // 15 % of 2 × 150 is 45, which shows that the line's tax is worked out anew when the
        // purchase rate moves onto it.
        if (purchaseRate == 15 && lineRates == QList<double>{0, 0}) QCOMPARE(start.items[0].taxAmount, 45);
    }

    // The default moves the lines at the old default only.
    void defaultRate() {
        Purchase p = stored({line("a", 1, 100, 5), line("b", 1, 100, 5), line("c", 1, 100, 0)});
        auto e = editor(p);
        QCOMPARE(e->defaultTaxField()->text(), QStringLiteral("5"));
        struct Step { const char* text; QList<double> rates; };
        // Each step starts from the state the last one left. 8 moves the two lines at 5 and spares
        // the one at 0. Empty counts as 0, so all three now sit at the default and the next 8
        // moves them together. 150 is refused and the default stays 8, which is why 100 still
        // moves every line.
        const Step steps[] = {{"8", {8, 8, 0}}, {"", {0, 0, 0}}, {"8", {8, 8, 8}}, {"150", {8, 8, 8}}, {"100", {100, 100, 100}}};
        for (const Step& s : steps) {
            e->defaultTaxField()->setText(QString::fromLatin1(s.text));
            // setText() does not emit textEdited, so the signal is sent by hand to act as typing.
            emit e->defaultTaxField()->textEdited(e->defaultTaxField()->text());
            QCOMPARE(rates(e->lines()), s.rates);
            QCOMPARE(rates(e->itemsEditor()->lines()), s.rates);
        }
        QCOMPARE(e->lines()[0].taxAmount, 100);
    }

    void saveChecks() {
        const int before = writes();
        auto e = editor(std::nullopt);
        // The first case has a valid line, so only the vendor is missing; the others have a vendor
        // and fail on their lines. A product id of blanks is treated like a CUSTOM- id.
        struct Case { bool vendor; QList<PurchaseItem> lines; const char* message; };
        const Case cases[] = {
            {false, {line("p-rice", 1, 100, 5)}, "Please select a vendor"},
            {true, {}, "Add at least one stock product"},
            {true, {line("CUSTOM-x", 1, 100, 5)}, "Replace custom items with existing stock products. Record other costs in Expenses."},
            {true, {line("  ", 1, 100, 5)}, "Replace custom items with existing stock products. Record other costs in Expenses."},
        };
        for (const Case& c : cases) {
            e->setVendor(c.vendor ? std::optional<Vendor>(vendor_) : std::nullopt);
            e->setLines(c.lines);
            awaitTask(e->save(false));
            QCOMPARE(ToastHost::of(window_.get())->currentMessage(), QString::fromLatin1(c.message));
        }
        // The checks stop the save before a create or update is sent.
        QCOMPARE(writes(), before);
    }

    // One create, already received; the stock goes up once.
    void saveReceived() {
        const qint64 stock = rig_.stockOf(QStringLiteral("p-rice"));
        int saved = 0;
        auto e = editor(std::nullopt, &saved);
        QSignalSpy closing(e.get(), &AddEditPurchase::closeRequested);
        e->setVendor(vendor_);
        e->setLines({line("p-rice", 4, 150, 5)});
        const int posts = rig_.proxy->count("POST /v1/purchases");
        const int puts = rig_.proxy->count("PUT /v1/purchases");
        e->receivedButton()->click();
        // The click returns before the server has answered, so the test waits for the form to ask
        // to close.
        QVERIFY(waitFor([&] { return closing.count() == 1; }));
        QCOMPARE(saved, 1);
        QCOMPARE(rig_.proxy->count("POST /v1/purchases"), posts + 1);
        // No PUT follows, so the purchase is not created as pending and then received in a second
        // request.
        QCOMPARE(rig_.proxy->count("PUT /v1/purchases"), puts);
        const QJsonObject body = lastBody("POST /v1/purchases");
        QCOMPARE(body.value("status").toString(), QStringLiteral("received"));
        QVERIFY(!body.value("receivedAt").toString().isEmpty());
        // The 5 % travels on the line; the purchase's own rate stays 0.
        QCOMPARE(body.value("taxRate").toDouble(), 0.0);
        QCOMPARE(rig_.stockOf(QStringLiteral("p-rice")), stock + 4);
    }

    // An update keeps number, creation time and status; a purchase-level rate moves to the lines.
    void update() {
        Purchase p = stored({line("p-oil", 2, 150, 0)}, 15);
        p.vendorId = vendor_.id;
        p.vendorName = vendor_.name;
        p.purchaseNo = rig_.purchases->generatePurchaseNo();
        // A fixed time of day, so an update that stamped the current time would not match.
        p.createdAt = QDateTime(QDate::currentDate(), QTime(8, 30));
        awaitTask(rig_.purchases->addPurchase(p.recalculate()));
        const Purchase held = *rig_.purchases->getPurchase(p.id);
        auto e = editor(held);
        // The vendor arrives some time after the editor opens, and a save without one is refused.
        QVERIFY(waitFor([&] { return e->vendor().has_value(); }));
        e->notesField()->setPlainText(QStringLiteral("second delivery"));
        QSignalSpy closing(e.get(), &AddEditPurchase::closeRequested);
        e->updateButton()->click();
        QVERIFY(waitFor([&] { return closing.count() == 1; }));
        const QJsonObject body = lastBody("PUT /v1/purchases/");
        QCOMPARE(body.value("purchaseNo").toString(), held.purchaseNo);
        QCOMPARE(body.value("createdAt").toString(), lastBody("POST /v1/purchases").value("createdAt").toString());
        QCOMPARE(body.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(body.value("taxRate").toDouble(), 0.0);
        QCOMPARE(body.value("items").toArray()[0].toObject().value("taxRate").toDouble(), 15.0);
        QCOMPARE(body.value("notes").toString(), QStringLiteral("second delivery"));
        // 2 × 150 = 300 plus 15 % is 345, the same total as before the rate moved to the line.
        QCOMPARE(rig_.purchases->getPurchase(p.id)->totalAmount, 345);
    }

    // A lost reply, then the same press again: one purchase. A failed reload after a create still
    // closes the form.
    void lostReplies() {
        int saved = 0;
        auto e = editor(std::nullopt, &saved);
        QSignalSpy closing(e.get(), &AddEditPurchase::closeRequested);
        e->setVendor(vendor_);
        e->setLines({line("p-rice", 1, 150, 5)});
        // The request still reaches the server and only its answer is lost, so the purchase exists
        // although the save looks failed.
        rig_.proxy->dropNextReply("POST /v1/purchases");
        awaitTask(e->save(false));
        QCOMPARE(closing.count(), 0);
        QVERIFY(!e->isSaving());
        const int posts = rig_.proxy->count("POST /v1/purchases");
        awaitTask(e->save(false));
        QCOMPARE(closing.count(), 1);
        QCOMPARE(saved, 1);
        // The second press closes the form without another POST, so it recognised the purchase the
        // first press had created.
        QCOMPARE(rig_.proxy->count("POST /v1/purchases"), posts);
        QCOMPARE(purchasesOnServer(), 1);

        auto next = editor(std::nullopt, &saved);
        QSignalSpy nextClosing(next.get(), &AddEditPurchase::closeRequested);
        next->setVendor(vendor_);
        next->setLines({line("p-oil", 1, 150, 5)});
        // The refresh before the create is answered, the one after it is lost.
        rig_.proxy->dropNextReply("GET /v1/purchases ", 1);
        awaitTask(next->save(false));
        QCOMPARE(nextClosing.count(), 1);
        // Both editors count into the same variable, so this is the second save.
        QCOMPARE(saved, 2);
        QCOMPARE(purchasesOnServer(), 2);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(PurchaseEditorTest)
#include "purchase_editor_test.moc"
