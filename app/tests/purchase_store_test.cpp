// The purchase store and the vendor store with their screens: purchase numbers, month ranges and
// figures as tables of cases; receiving, and the vendor list, form and picker against the real
// local server behind a recording pass-through that shows what the app sent.
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "await_task.h"
#include "components/common/toast.h"
#include "components/widgets/submit_button.h"
#include "screens/purchase/vendor_selection_dialog.h"
#include "screens/purchase/vendors_sidebar.h"
#include "support/purchase_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::PurchaseRig;

namespace {

// The creation time is now unless given, even for a number that carries another day's date, so
// only the text of the number can rule a purchase out in purchaseNumbers.
Purchase numbered(const QString& no, const QDateTime& at = QDateTime::currentDateTime()) {
    Purchase p;
    p.id = no;
    p.purchaseNo = no;
    p.createdAt = at;
    return p;
}

// The id comes from the time alone, so purchases made for the same instant share it. monthFigures
// uses three such purchases and expects all of them to be counted.
Purchase made(QDateTime at, PurchaseStatus status = PurchaseStatus::Pending, qint64 total = 0) {
    Purchase p;
    p.id = at.toString(Qt::ISODateWithMs);
    p.createdAt = at;
    p.status = status;
    p.totalAmount = total;
    return p;
}

// Turns the expected error into its message for comparison. Success gives a marker that matches
// none of the expected messages, and exceptions of other types pass through and fail the test.
template <typename Task>
QString failureOf(Task&& task) {
    try {
        awaitTask(std::forward<Task>(task));
    } catch (const UserFacingError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Keeps the event loop running while it polls, which the screens need to receive replies. A
// timeout is just a false result, so callers have to check it with QVERIFY.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Text that is not a JSON object gives an empty object, so a bad body shows up as a failed
// comparison of its fields.
QJsonObject bodyOf(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

}  // namespace

// One server and one set of stores serve all the tests. The tests that write vendors begin with
// clearVendors. The proxy's record keeps growing, so they take a count before a step and compare
// it with the count after.
class PurchaseStoreTest : public QObject {
    Q_OBJECT

    PurchaseRig rig_;
    // Declared after rig_ and so destroyed before it, while the stores used by its widgets still
    // exist.
    std::unique_ptr<QWidget> window_;

    // The end of the prefix matters: "POST /v1/vendors " with the space ends the path there, while
    // "PUT /v1/vendors/" takes in whatever id follows.
    int requests(const std::string& prefix) { return rig_.proxy->count(prefix); }
    // The body of the newest request whose line begins with the prefix.
    QJsonObject lastBody(const std::string& prefix) {
        // Searched from the newest request back. With no match the result is an empty object, in
        // which a looked-up field is undefined.
        const auto sent = rig_.proxy->seen();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->requestLine.rfind(prefix, 0) == 0) return bodyOf(it->body);
        return {};
    }
    Vendor addVendor(const QString& name, const QString& phone = {}, const QString& email = {}, const QString& contact = {}) {
        // The order changes here: this helper takes phone, e-mail and contact, while create wants
        // the contact before the phone. The vendor's id is set before it is sent, so the returned
        // copy can be used to look it up.
        Vendor v = Vendor::create(name, contact, phone, email, {}, {}, {});
        awaitTask(rig_.vendors->addVendor(v));
        return v;
    }
    Purchase pendingPurchase(const Vendor& vendor, const QString& productId, double quantity, PurchaseStatus status) {
        const PurchaseItem line = PurchaseItem::create(productId, QStringLiteral("Rice"), 250, quantity, 5);
        // The next number is worked out from the purchases in the store, so the store is brought
        // up to date first. Without this, rows deleted by clearVendors could still count.
        awaitTask(rig_.purchases->refresh());
        Purchase p = Purchase::create({line}, {}, rig_.purchases->generatePurchaseNo(), vendor.id, vendor.name);
        // In spite of the helper's name the status is the caller's choice; receiving also uses it
        // to make a cancelled purchase.
        p.status = status;
        awaitTask(rig_.purchases->addPurchase(p));
        return p;
    }
    void clearVendors() {
        // Rows that refer to others go first: items, then purchases, then suppliers. The SQL goes
        // past the stores, so the vendor store has to be refreshed afterwards to drop its old
        // list.
        QVERIFY(rig_.real.exec("DELETE FROM purchase_items; DELETE FROM purchases; DELETE FROM suppliers;"));
        awaitTask(rig_.vendors->refresh());
    }
    VendorsSidebarContent* openSidebar() {
        // The window owns the panel. A test that is done with it may delete it earlier, as
        // vendorScreens does.
        auto* content = new VendorsSidebarContent(*rig_.vendors, window_.get());
        window_->layout()->addWidget(content);
        content->show();
        [&] { QVERIFY(waitFor([&] { return !content->isLoading() && requests("GET /v1/vendors ") > 0; })); }();
        // A panel that is not loading may simply not have begun its next load. The short wait lets
        // queued work start, and the second check then waits for it to end.
        QTest::qWait(20);
        [&] { QVERIFY(waitFor([&] { return !content->isLoading(); })); }();
        return content;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(rig_.start(&why), why.c_str());
        QVERIFY(rig_.addProduct("p-rice", "Rice", "track", "", 200, 5));
        window_ = std::make_unique<QWidget>();
        window_->setLayout(new QVBoxLayout);
        window_->resize(1200, 800);
        window_->show();
    }

    // The suffixes get today's prefix in the test, while the others are used as they stand.
    void purchaseNumbers_data() {
        QTest::addColumn<QStringList>("suffixes");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("expected");
        const QString y = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
        const QString t = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        QTest::newRow("none today") << QStringList{} << QStringList{} << QStringLiteral("001");
        QTest::newRow("001 and 002") << QStringList{"001", "002"} << QStringList{} << QStringLiteral("003");
        // Counting would repeat 003 after a deletion: the highest number goes on.
        QTest::newRow("a gap") << QStringList{"001", "003"} << QStringList{} << QStringLiteral("004");
        // None of these counts for today: yesterday's date, a longer prefix, a missing last dash
        // and a suffix that is no number. The sequence therefore starts at 001.
        QTest::newRow("other days and prefixes")
            << QStringList{} << QStringList{"PO-" + y + "-007", "XPO-" + t + "-009", "PO-" + t + "009", "PO-" + t + "-abc"}
            << QStringLiteral("001");
        // Three digits are the least width, not a limit, so 999 is followed by 1000.
        QTest::newRow("past a thousand") << QStringList{"999"} << QStringList{} << QStringLiteral("1000");
    }
    void purchaseNumbers() {
        QFETCH(QStringList, suffixes);
        QFETCH(QStringList, others);
        QFETCH(QString, expected);
        const QDate today = QDate::currentDate();
        const QString prefix = "PO-" + today.toString(QStringLiteral("yyyyMMdd")) + "-";
        QList<Purchase> list;
        for (const QString& s : suffixes) list << numbered(prefix + s);
        for (const QString& o : others) list << numbered(o);
        // The day is passed in and the list is built by hand, so this checks the numbering rule
        // without the store or the server.
        QCOMPARE(PurchaseDB::nextPurchaseNo(list, today), prefix + expected);
    }

    void monthRanges_data() {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QDate>("month");
        QTest::addColumn<bool>("belongs");
        // A day in the middle of the month, so both bounds have to be worked out from it.
        const QDate march(2024, 3, 15);
        // These four rows fix both ends to the millisecond: the first and last instants of March
        // belong, and their outer neighbours do not.
        QTest::newRow("first instant") << QDateTime(QDate(2024, 3, 1), QTime(0, 0)) << march << true;
        QTest::newRow("last instant") << QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999)) << march << true;
        QTest::newRow("a millisecond later") << QDateTime(QDate(2024, 4, 1), QTime(0, 0)) << march << false;
        QTest::newRow("a millisecond before") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)) << march << false;
        QTest::newRow("leap day") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)) << QDate(2024, 2, 1) << true;
        // The same instant as the first row, written in UTC. In a zone three hours ahead it reads
        // 21:00 on 29 February, yet it belongs to March, so instants have to be compared and not
        // the written dates.
        QTest::newRow("given in UTC") << QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toUTC() << march << true;
    }
    void monthRanges() {
        QFETCH(QDateTime, createdAt);
        QFETCH(QDate, month);
        QFETCH(bool, belongs);
        const auto [first, last] = PurchaseDB::monthBounds(month);
        // The list holds one purchase, so the size is 1 when it is in range and 0 when it is not.
        QCOMPARE(PurchaseDB::inDateRange({made(createdAt)}, first, last).size(), belongs ? 1 : 0);
    }

    void monthFigures() {
        // The last day follows the calendar: 29 in the leap year 2024 and 28 in 2023.
        QCOMPARE(PurchaseDB::monthBounds(QDate(2024, 2, 10)).second, QDate(2024, 2, 29));
        QCOMPARE(PurchaseDB::monthBounds(QDate(2023, 2, 10)).second, QDate(2023, 2, 28));
        const QMap<QString, qint64> empty = PurchaseDB::buildStatistics({});
        // With no purchases all seven figures are still present and zero, so a reader of the map
        // does not meet a missing key.
        QCOMPARE(empty.size(), 7);
        for (qint64 v : empty) QCOMPARE(v, 0);
        const QDateTime at(QDate(2024, 3, 2), QTime(9, 0));
        const auto s = PurchaseDB::buildStatistics({made(at, PurchaseStatus::Pending, 100), made(at, PurchaseStatus::Received, 200),
                                                    made(at, PurchaseStatus::Cancelled, 50)});
        QCOMPARE(s.value("totalPurchases"), 3);
        QCOMPARE(s.value("pendingCount"), 1);
        QCOMPARE(s.value("receivedCount"), 1);
        QCOMPARE(s.value("cancelledCount"), 1);
        // The cancelled 50 is part of this total: 100 + 200 + 50 = 350. Pending and received
        // amounts are also given on their own, so these two need not add up to the total.
        QCOMPARE(s.value("totalAmount"), 350);
        QCOMPARE(s.value("pendingAmount"), 100);
        QCOMPARE(s.value("receivedAmount"), 200);
    }

    // Received once, with one PUT that raises the stock; never again; only pending ones.
    void receiving() {
        clearVendors();
        const Vendor vendor = addVendor(QStringLiteral("Rice Traders"));
        // Taken before the purchase exists, so the next comparison shows that a pending purchase
        // leaves the stock alone.
        const qint64 before = rig_.stockOf(QStringLiteral("p-rice"));
        const Purchase pending = pendingPurchase(vendor, QStringLiteral("p-rice"), 3, PurchaseStatus::Pending);
        QCOMPARE(rig_.stockOf(QStringLiteral("p-rice")), before);
        const int puts = requests("PUT /v1/purchases/");
        awaitTask(rig_.purchases->markAsReceived(pending.id));
        QCOMPARE(requests("PUT /v1/purchases/"), puts + 1);
        const auto sent = rig_.proxy->seen();
        // Finds the newest PUT. The result is used below without a check against the end, which
        // holds because the count above has already shown that there is one.
        const auto put = std::find_if(sent.rbegin(), sent.rend(), [](const auto& s) { return s.requestLine.rfind("PUT /v1/purchases/", 0) == 0; });
        QVERIFY(put->requestLine.find(pending.id.toStdString()) != std::string::npos);
        const QJsonObject body = bodyOf(put->body);
        QCOMPARE(body.value("status").toString(), QStringLiteral("received"));
        QVERIFY(!body.value("receivedAt").toString().isEmpty());
        // The number travels with the new status, so the PUT carries more of the purchase than the
        // fields that changed.
        QCOMPARE(body.value("purchaseNo").toString(), pending.purchaseNo);
        // The stock rises by the line's quantity of 3. It is read back through the rig, while the
        // next check looks at the store's own copy.
        QCOMPARE(rig_.stockOf(QStringLiteral("p-rice")), before + 3);
        QCOMPARE(rig_.purchases->getPurchase(pending.id)->status, PurchaseStatus::Received);

        // Receiving again ends without an error, since a thrown one would fail the test here. No
        // second PUT is sent, so the stock is not raised twice.
        awaitTask(rig_.purchases->markAsReceived(pending.id));
        QCOMPARE(requests("PUT /v1/purchases/"), puts + 1);
        QCOMPARE(rig_.stockOf(QStringLiteral("p-rice")), before + 3);

        const Purchase cancelled = pendingPurchase(vendor, QStringLiteral("p-rice"), 2, PurchaseStatus::Cancelled);
        QCOMPARE(failureOf(rig_.purchases->markAsReceived(cancelled.id)), QStringLiteral("Only pending stock purchases can be received"));
        QCOMPARE(failureOf(rig_.purchases->markAsReceived(QStringLiteral("no-such-id"))), QStringLiteral("Stock purchase not found"));
        // Both refusals come before a request is made, so the count is still that of the first
        // receipt.
        QCOMPARE(requests("PUT /v1/purchases/"), puts + 1);
        // The second purchase of the day follows the first.
        QVERIFY(cancelled.purchaseNo.endsWith(QStringLiteral("-002")));
    }

    // The store: soft delete, the name check, the sort order and the two searches.
    void vendorStore() {
        clearVendors();
        const Vendor zeta = addVendor(QStringLiteral("Zeta Foods"), QStringLiteral("0501234567"));
        const Vendor alpha = addVendor(QStringLiteral("alpha traders"), {}, QStringLiteral("orders@mailbox.example"));
        const Vendor acme = addVendor(QStringLiteral("ACME"), QStringLiteral("0559876543"), {}, QStringLiteral("Omar"));
        QStringList sorted;
        for (const Vendor& v : rig_.vendors->getVendorsSorted()) sorted << v.name;
        // The sort goes by character code, so capitals come before small letters and "alpha
        // traders" is last.
        QCOMPARE(sorted, (QStringList{"ACME", "Zeta Foods", "alpha traders"}));
        // Names are compared without regard to case. The second form leaves out the given id, so a
        // vendor does not clash with its own name while being edited.
        QVERIFY(rig_.vendors->vendorNameExists(QStringLiteral("acme")));
        QVERIFY(!rig_.vendors->vendorNameExists(QStringLiteral("acme"), acme.id));
        // The store's search also covers e-mail and contact, and ignores case: these two words
        // occur in no vendor's name or phone.
        QCOMPARE(rig_.vendors->searchVendors(QStringLiteral("MAILBOX")).size(), 1);
        QCOMPARE(rig_.vendors->searchVendors(QStringLiteral("omar")).size(), 1);
        // The picker searches names and phones only.
        QVERIFY(VendorSelectionDialog::filter(rig_.vendors->getAllVendors(), QStringLiteral("mailbox")).isEmpty());
        QCOMPARE(VendorSelectionDialog::filter(rig_.vendors->getAllVendors(), QStringLiteral("0559")).size(), 1);

        const int deletes = requests("DELETE ");
        const int puts = requests("PUT /v1/vendors/");
        awaitTask(rig_.vendors->deleteVendor(acme.id));
        // Deleting is an update: one PUT with isActive false and the name still in it, and no
        // DELETE request.
        QCOMPARE(requests("PUT /v1/vendors/"), puts + 1);
        QCOMPARE(requests("DELETE "), deletes);
        QCOMPARE(lastBody("PUT /v1/vendors/").value("isActive"), QJsonValue(false));
        QCOMPARE(lastBody("PUT /v1/vendors/").value("name"), QJsonValue("ACME"));
        // The record can still be found by its id, but the full list, the search and the name
        // check below pass over it.
        QVERIFY(rig_.vendors->getVendor(acme.id).has_value());
        QVERIFY(!rig_.vendors->getVendor(acme.id)->isActive);
        QCOMPARE(rig_.vendors->getAllVendors().size(), 2);
        QVERIFY(rig_.vendors->searchVendors(QStringLiteral("acme")).isEmpty());
        QVERIFY(!rig_.vendors->vendorNameExists(QStringLiteral("Acme")));
        // An unknown id sends nothing.
        awaitTask(rig_.vendors->deleteVendor(QStringLiteral("missing")));
        QCOMPARE(requests("PUT /v1/vendors/"), puts + 1);
        Q_UNUSED(zeta);
        Q_UNUSED(alpha);
    }

    // The form's checks, one press one vendor, the panel's search and delete.
    void vendorScreens() {
        clearVendors();
        addVendor(QStringLiteral("ACME"), QStringLiteral("0559876543"));
        addVendor(QStringLiteral("alpha traders"), {}, QStringLiteral("orders@mailbox.example"));
        VendorsSidebarContent* panel = openSidebar();
        QCOMPARE(panel->shown().size(), 2);
        // The subtitle is the phone, or the e-mail for a vendor without one. The panel lists ACME
        // first.
        QCOMPARE(panel->subtitles(), (QStringList{"0559876543", "orders@mailbox.example"}));

        panel->addButton()->click();
        QVERIFY(panel->isEditing());
        VendorForm* form = panel->form();
        QCOMPARE(form->title(), QStringLiteral("Add Vendor"));
        // Taken before the invalid entries, so one number serves both checks: no POST for them,
        // and exactly one for the valid vendor.
        const int posts = requests("POST /v1/vendors ");
        struct Case { const char* name; const char* phone; const char* nameError; const char* phoneError; };
        // Both messages are compared in each row, so the name error must be gone once the third
        // name is valid. "acme" clashes with ACME in spite of its case, an empty phone is
        // accepted, and five characters are too few.
        const Case cases[] = {
            {"", "", "Please enter vendor name", ""},
            {"acme", "", "Vendor name already exists", ""},
            {"Bolt Supplies", "12345", "", "Please enter a valid phone number"},
        };
        for (const Case& c : cases) {
            form->nameField()->setText(QString::fromUtf8(c.name));
            form->phoneField()->setText(QString::fromUtf8(c.phone));
            awaitTask(form->save());
            QCOMPARE(form->nameError(), QString::fromUtf8(c.nameError));
            QCOMPARE(form->phoneError(), QString::fromUtf8(c.phoneError));
        }
        QCOMPARE(requests("POST /v1/vendors "), posts);

        // Seven characters once trimmed pass; two quick presses make one vendor.
        form->phoneField()->setText(QStringLiteral(" 1234567 "));
        // The name is still "Bolt Supplies" from the last case; just the phone has changed. Its
        // nine characters are seven once trimmed.
        form->submitButton()->click();
        // The saving state has to be set before the click returns. It makes the second click do
        // nothing, and the direct call to save as well, so the guard does not rest on the button
        // alone.
        QVERIFY(form->isSaving());
        form->submitButton()->click();
        form->save();
        QVERIFY(waitFor([&] { return !panel->isEditing() && !panel->isLoading(); }));
        QCOMPARE(requests("POST /v1/vendors "), posts + 1);
        // The phone is sent with its spaces: trimming is used for the length check and does not
        // change the value.
        QCOMPARE(lastBody("POST /v1/vendors ").value("phone").toString(), QStringLiteral(" 1234567 "));
        QCOMPARE(ToastHost::of(window_.get())->currentMessage(), QStringLiteral("Vendor added"));
        QCOMPARE(panel->shown().size(), 3);

        // An e-mail-only match is found here, not in the picker.
        panel->searchField()->setText(QStringLiteral("mailbox"));
        // The search runs asynchronously, so the wait asks for the expected size as well as an
        // idle panel. An idle panel alone could still be showing the old list.
        QVERIFY(waitFor([&] { return !panel->isLoading() && panel->shown().size() == 1; }));
        QCOMPARE(panel->shown().first().name, QStringLiteral("alpha traders"));
        panel->searchField()->setText(QStringLiteral("nothing like it"));
        QVERIFY(waitFor([&] { return !panel->isLoading() && panel->shown().isEmpty(); }));
        QCOMPARE(panel->emptyText(), QStringLiteral("No vendors found"));
        panel->searchField()->clear();
        QVERIFY(waitFor([&] { return !panel->isLoading() && panel->shown().size() == 3; }));

        // Delete asks first; then the vendor is gone from the panel.
        const Vendor acme = panel->shown().first();
        QCOMPARE(acme.name, QStringLiteral("ACME"));
        panel->confirmDelete(acme);
        ModalCard* ask = nullptr;
        // The question is found by its object name, and the wait ends when it is visible. The
        // vendor is deleted after its button is pressed, not by confirmDelete itself.
        QVERIFY(waitFor([&] { ask = window_->findChild<ModalCard*>(QStringLiteral("vendor-delete-confirm")); return ask && ask->isVisible(); }));
        QCOMPARE(ask->findChild<QPushButton*>(QStringLiteral("vendor-delete-confirm-button"))->text(), QStringLiteral("Delete"));
        ask->findChild<QPushButton*>(QStringLiteral("vendor-delete-confirm-button"))->click();
        // The panel drops the vendor by itself once the delete is done, with no new search or
        // reload from the test.
        QVERIFY(waitFor([&] { return panel->shown().size() == 2; }));
        QCOMPARE(ToastHost::of(window_.get())->currentMessage(), QStringLiteral("Vendor deleted"));
        // As in the store test, the vendor is hidden and not erased, so it can still be looked up
        // by id.
        QVERIFY(rig_.vendors->getVendor(acme.id).has_value());

        // Its name is free again at once.
        panel->addButton()->click();
        panel->form()->nameField()->setText(QStringLiteral("acme"));
        awaitTask(panel->form()->save());
        // The inactive ACME does not block the new "acme". The panel shows three again: the new
        // vendor, alpha traders and Bolt Supplies.
        QVERIFY(waitFor([&] { return !panel->isEditing() && panel->shown().size() == 3; }));
        // Taken out by hand, so the panel does not stay in the shared window after this test.
        delete panel;
    }
};

QTEST_MAIN(PurchaseStoreTest)
#include "purchase_store_test.moc"
