// The stock purchases screen against the real local server: the month's figures and table, the
// status filter and its count, the month picker's bounds, stale loads, receiving from a row, the
// failures with "Try again", and the table's widths under the font scale.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/month_picker.h"
#include "components/common/toast.h"
#include "screens/purchase/purchase_editor.h"
#include "screens/purchase/purchase_index.h"
#include "screens/purchase/purchase_ui.h"
#include "screens/purchase/purchases_table.h"
#include "screens/purchase/stock_purchase_items.h"
#include "support/holding_pass_through.h"
#include "support/purchase_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::HoldingPassThrough;
using kelvora::app::test::PurchaseRig;

namespace {

// Runs the event loop until `done`. A plain nested loop keeps posted events in order (qWait
// flushes deferred deletes first, ahead of queued signal deliveries the side panel's waiters need).
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    // The loop is also the timer's receiver, so a timer cannot fire into a loop that is gone. Each
    // round ends after about 10 ms and the condition is asked again; on timeout the result is
    // false.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The first of the month, so addMonths() on it never has to shorten the day, as it would from the
// 31st to a 30-day month.
QDate thisMonth() { return QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1); }

}  // namespace

// The tests work on one window, vendor and server, and each builds its own screen. Purchases are
// usually put on the server through the rig's store, so a screen that is already open shows them
// only after another load.
class PurchaseIndexTest : public QObject {
    Q_OBJECT

    PurchaseRig rig_;
    // Declared after rig_, so the window goes first when the members are destroyed.
    std::unique_ptr<QWidget> window_;
    Vendor vendor_;
    // Runs on through all tests and is not reset by init(), so purchase numbers do not repeat
    // within a run: 001, 002 and so on.
    int numbers_ = 0;

    // A purchase stored on the server: one line of 2 rice at 150 and 5 %.
    Purchase store(QDateTime createdAt, PurchaseStatus status = PurchaseStatus::Pending) {
        // The sums are 2 × 150 = 300 plus 5 %, 15, so 315; the figures checked in monthAndFilter()
        // rest on this.
        Purchase p = Purchase::create({PurchaseItem::create(QStringLiteral("p-rice"), QStringLiteral("Rice"), 150, 2, 5)}, {},
                                      QStringLiteral("PO-20200101-%1").arg(++numbers_, 3, 10, QLatin1Char('0')), vendor_.id,
                                      vendor_.name);
        // Set after create() and before sending, because this time decides the month in which the
        // screen lists the purchase.
        p.createdAt = createdAt;
        p.status = status;
        if (status == PurchaseStatus::Received) p.receivedAt = createdAt;
        p = p.recalculate();
        awaitTask(rig_.purchases->addPurchase(p));
        return p;
    }
    std::unique_ptr<PurchaseIndex> screen(double fontScale = 1.0) {
        PurchaseDeps deps = rig_.deps();
        // Changes a local copy of the dependencies, so the scale of one screen does not carry over
        // to the next.
        deps.fontScale = fontScale;
        auto s = std::make_unique<PurchaseIndex>(deps, window_.get());
        window_->layout()->addWidget(s.get());
        s->show();
        return s;
    }
    // True once no load is running, whether it succeeded or failed, so a test that cares must look
    // at error() too. It returns at once if no load has begun, and so belongs after the call that
    // starts one.
    static bool loaded(PurchaseIndex* s) { return waitFor([s] { return !s->isLoading(); }); }
    QString toast() { return ToastHost::of(window_.get())->currentMessage(); }

  private slots:
    void initTestCase() {
        rig_.requestTimeout = std::chrono::milliseconds(1500);
        std::string why;
        QVERIFY2(rig_.start(&why), why.c_str());
        QVERIFY(rig_.addProduct("p-rice", "Rice", "track", "", 150, 5));
        vendor_ = Vendor::create(QStringLiteral("Rice Traders"), {}, {}, {}, {}, {}, {});
        awaitTask(rig_.vendors->addVendor(vendor_));
        window_ = std::make_unique<QWidget>();
        window_->setLayout(new QVBoxLayout);
        window_->resize(1400, 860);
        window_->show();
    }
    // Runs before each test and each data row. Stock that was received stays, which is why
    // receive() reads it first.
    void init() { QVERIFY(rig_.real.exec("DELETE FROM purchase_items; DELETE FROM purchases;")); }

    // The month's figures, the table's message and the count; the filter hides rows, not figures.
    void monthAndFilter() {
        auto s = screen();
        QVERIFY(loaded(s.get()));
        // With no purchases the cards show a plain 0 and not an empty text.
        for (int card = 0; card < 2; ++card) QCOMPARE(s->figureText(card), QStringLiteral("0"));
        for (const char* key : {"totalPurchases", "pendingCount", "totalAmount", "pendingAmount"})
            QCOMPARE(s->figure(QString::fromLatin1(key)), 0);
        QCOMPARE(s->table()->messageText(), QStringLiteral("No stock purchases found"));
        QCOMPARE(s->table()->countText(), QStringLiteral("0 stock purchases"));

        const Purchase pending = store(QDateTime::currentDateTime().addSecs(-60));
        store(QDateTime(thisMonth().addMonths(-1), QTime(12, 0)), PurchaseStatus::Received);  // another month
        awaitTask(s->loadPurchases());
        QCOMPARE(s->figure(QStringLiteral("totalPurchases")), 1);
        QCOMPARE(s->figure(QStringLiteral("pendingCount")), 1);
        // The one purchase of 315 is still pending, so both amounts are equal. The received one
        // from last month would double the total if the month were ignored.
        QCOMPARE(s->figure(QStringLiteral("totalAmount")), 315);
        QCOMPARE(s->figure(QStringLiteral("pendingAmount")), 315);
        QCOMPARE(s->table()->countText(), QStringLiteral("1 stock purchase"));
        QVERIFY(s->table()->receiveButton(pending.id));

        // The pending purchase is hidden by chips 3 and 2 and shown by 1 and 0. An empty message
        // means the table has rows. Going from 3 down to 0 also checks that a hidden row comes
        // back.
        struct Case { int chip; QString message; QString count; };
        const Case cases[] = {{3, QStringLiteral("No stock purchases found"), QStringLiteral("0 stock purchases")},
                              {2, QStringLiteral("No stock purchases found"), QStringLiteral("0 stock purchases")},
                              {1, QString(), QStringLiteral("1 stock purchase")},
                              {0, QString(), QStringLiteral("1 stock purchase")}};
        for (const Case& c : cases) {
            s->table()->chip(c.chip)->click();
            QVERIFY(s->table()->chip(c.chip)->isChecked());
            QCOMPARE(s->table()->messageText(), c.message);
            QCOMPARE(s->table()->countText(), c.count);
            QCOMPARE(s->figure(QStringLiteral("totalPurchases")), 1);
        }
        // The filter survives a reload.
        s->table()->chip(3)->click();
        awaitTask(s->loadPurchases());
        QVERIFY(s->table()->chip(3)->isChecked());
        QCOMPARE(s->table()->messageText(), QStringLiteral("No stock purchases found"));
    }

    // 00:30 on the first belongs to that month and shows that day.
    void earlyOnTheFirst() {
        // Two months back, so setMonth() below really leaves the month the screen opens on.
        const QDate first = thisMonth().addMonths(-2);
        const Purchase early = store(QDateTime(first, QTime(0, 30)), PurchaseStatus::Received);
        // The neighbour lies half an hour earlier, in the month before. If the bounds were taken
        // in UTC instead of local time, one of the two could fall on the wrong side: 00:30 two
        // hours east of UTC is still 22:30 of the previous day there.
        store(QDateTime(first.addDays(-1), QTime(23, 59, 59)), PurchaseStatus::Received);
        auto s = screen();
        QVERIFY(loaded(s.get()));
        // Given the 10th, the screen keeps the first of that month.
        s->setMonth(first.addDays(9));
        QCOMPARE(s->month(), first);
        // setMonth() starts a load of its own, and the list is checked only when that one has
        // ended.
        QVERIFY(loaded(s.get()));
        QCOMPARE(s->purchases().size(), 1);
        QCOMPARE(s->purchases()[0].id, early.id);
        QVERIFY(!s->table()->receiveButton(early.id));  // received: edit only
        QVERIFY(s->table()->editButton(early.id));
        const auto dates = s->findChildren<QLabel*>(QStringLiteral("purchaseDate"));
        // Labels that are hidden are passed over. The expected text is built from noon while the
        // purchase was made at 00:30, so the match depends on the day and not on the hour.
        QVERIFY(std::any_of(dates.begin(), dates.end(), [&](QLabel* l) {
            return !l->isHidden() && l->text() == purchase_texts::date(QDateTime(first, QTime(12, 0)));
        }));
    }

    // January 2020 is the earliest month offered and this month the latest; a pick loads it.
    void monthPicker() {
        auto s = screen();
        QVERIFY(loaded(s.get()));
        s->table()->monthButton()->click();
        MonthPickerDialog* picker = nullptr;
        // The dialog is looked for until it appears, and the search stores it in picker as it
        // succeeds.
        QVERIFY(waitFor([&] { return (picker = window_->findChild<MonthPickerDialog*>()) != nullptr; }));
        QCOMPARE(picker->yearOnShow(), QDate::currentDate().year());
        QVERIFY(!picker->isMonthDisabled(QDate::currentDate().month()));
        // In December the year has no later month to check, and month 13 must not be asked for.
        if (QDate::currentDate().month() < 12) QVERIFY(picker->isMonthDisabled(QDate::currentDate().month() + 1));
        QVERIFY(!picker->nextYearButton()->isEnabled());
        while (picker->yearOnShow() > 2020) picker->changeYear(-1);
        // The loop above stops at 2020, where there is no way further back, yet January itself can
        // still be picked.
        QVERIFY(!picker->previousYearButton()->isEnabled());
        QVERIFY(!picker->isMonthDisabled(1));
        picker->monthButton(1)->click();
        // The pick reaches the screen through the event loop, so the month is awaited before its
        // load.
        QVERIFY(waitFor([&] { return s->month() == QDate(2020, 1, 1); }));
        QVERIFY(loaded(s.get()));
    }

    // A load overtaken by a month change changes nothing, even when it ends last.
    void staleLoad() {
        // This purchase exists to be noticed if it goes wrong: should the overtaken load win, the
        // list would hold its id instead of the earlier one's.
        const Purchase now = store(QDateTime::currentDateTime().addSecs(-60));
        const Purchase earlier = store(QDateTime(thisMonth().addMonths(-1), QTime(10, 0)));
        // The screen gets a store and connection of its own, through a pass-through that can keep
        // back an answer. These objects are declared in the order they depend on each other, so
        // the screen is destroyed first and the pass-through last.
        HoldingPassThrough holding(rig_.real.api().port());
        ServerClientSettings settings{QString::fromStdString(holding.origin())};
        POSServerService server(settings);
        // Uses the rig's sign-in hooks, so this second connection works with the same login.
        server.setAuthHooks(rig_.auth->serverHooks());
        PurchaseDB purchases(server);
        PurchaseDeps deps = rig_.deps();
        PurchaseDeps held(deps.server, deps.cache, deps.auth, deps.configs, purchases, deps.vendors);
        // Set before the screen is built, because building it starts the first load. The space
        // after the path limits the match to the plain list request; a path that goes on to a
        // single purchase does not match.
        holding.holdNext("GET /v1/purchases ");
        auto s = std::make_unique<PurchaseIndex>(held, window_.get());
        // The first load must be under way and held before the month changes, or nothing would be
        // overtaken.
        QVERIFY(waitFor([&] { return holding.holding(); }));
        s->setMonth(thisMonth().addMonths(-1));
        QVERIFY(loaded(s.get()));
        QCOMPARE(s->purchases().size(), 1);
        QCOMPARE(s->purchases()[0].id, earlier.id);
        const int before = holding.count("GET /v1/purchases ");
        // Created after the second load has ended, so the one signal awaited below comes from the
        // released answer.
        QSignalSpy stored(&purchases, &PurchaseDB::changed);
        holding.releaseHeld();
        // The released answer reaches the store but not the screen.
        QVERIFY(waitFor([&] { return stored.count() == 1; }));
        QCOMPARE(s->purchases().size(), 1);
        QCOMPARE(s->purchases()[0].id, earlier.id);
        QVERIFY(!s->isLoading());
        // The late answer does not make the screen ask the server again.
        QCOMPARE(holding.count("GET /v1/purchases "), before);
        Q_UNUSED(now);
    }

    // One press receives; a lost reply shows its message in red and leaves the row usable.
    void receive() {
        const qint64 stock = rig_.stockOf(QStringLiteral("p-rice"));
        const Purchase first = store(QDateTime::currentDateTime().addSecs(-120));
        const Purchase second = store(QDateTime::currentDateTime().addSecs(-60));
        auto s = screen();
        QVERIFY(loaded(s.get()));

        // The count is taken here because earlier tests may have sent updates through the same
        // proxy.
        const int puts = rig_.proxy->count("PUT /v1/purchases/");
        s->table()->receiveButton(first.id)->click();
        QVERIFY(waitFor([&] { return toast() == QStringLiteral("Stock purchase received. Stock updated."); }));
        QCOMPARE(rig_.proxy->count("PUT /v1/purchases/"), puts + 1);
        QVERIFY(!s->table()->receiveButton(first.id));
        QVERIFY(!s->table()->isBusy(first.id));
        // begin() and end() come from two calls to purchases(), which works only as long as it
        // returns a reference to one list.
        const auto it = std::find_if(s->purchases().begin(), s->purchases().end(), [&](const Purchase& p) { return p.id == first.id; });
        QCOMPARE(it->status, PurchaseStatus::Received);
        // The purchase holds 2 rice, so the stock rises by exactly that.
        QCOMPARE(rig_.stockOf(QStringLiteral("p-rice")), stock + 2);

        rig_.proxy->dropNextReply("PUT /v1/purchases/");
        QPushButton* button = s->table()->receiveButton(second.id);
        button->click();
        QVERIFY(s->table()->isBusy(second.id));
        // The button is looked up again instead of using the pointer from before the click, so the
        // check covers whichever button the table shows while busy.
        QVERIFY(!s->table()->receiveButton(second.id)->isEnabled());
        awaitTask(s->receive(second.id));  // a second press while busy does nothing
        QVERIFY(waitFor([&] { return !s->table()->isBusy(second.id); }));
        QCOMPARE(ToastHost::of(window_.get())->currentColor(), purchase_ui::kFailureToast);
        QVERIFY(!toast().isEmpty());
        QVERIFY(s->table()->receiveButton(second.id)->isEnabled());
        // One PUT for each purchase: the press made while the row was busy sent nothing, and the
        // failed one was not repeated by itself.
        QCOMPARE(rig_.proxy->count("PUT /v1/purchases/"), puts + 2);
    }

    // A failed load shows "Try again" and keeps the figures; a create whose reload fails closes
    // the panel and the table offers "Try again".
    void failures() {
        store(QDateTime::currentDateTime().addSecs(-60));
        auto s = screen();
        QVERIFY(loaded(s.get()));
        rig_.proxy->dropNextReply("GET /v1/purchases ");
        awaitTask(s->loadPurchases());
        QVERIFY(s->error().has_value());
        QCOMPARE(s->figure(QStringLiteral("totalPurchases")), 1);
        // The count is empty and not "0 stock purchases", so a failed load cannot be taken for an
        // empty month.
        QCOMPARE(s->table()->countText(), QString());
        auto* retry = s->findChild<QPushButton*>(QStringLiteral("purchasesRetry"));
        QVERIFY(retry && retry->text() == QStringLiteral("Try again"));
        retry->click();
        // Waits for the error to go as well, since a load that fails again would also end.
        QVERIFY(waitFor([&] { return !s->isLoading() && !s->error(); }));
        QCOMPARE(s->table()->countText(), QStringLiteral("1 stock purchase"));

        s->newPurchase();
        AddEditPurchase* editor = nullptr;
        QVERIFY(waitFor([&] { return (editor = window_->findChild<AddEditPurchase*>()) != nullptr; }));
        // Becomes null when the side panel deletes the editor, which a plain pointer would not
        // show.
        QPointer<AddEditPurchase> watched(editor);
        QVERIFY(waitFor([&] { return !editor->itemsEditor()->isLoading(); }));
        editor->setVendor(vendor_);
        editor->setLines({PurchaseItem::create(QStringLiteral("p-rice"), QStringLiteral("Rice"), 150, 1, 5)});
        // The refresh before the create is answered; the store's reload and the screen's load are lost.
        rig_.proxy->dropNextReplies("GET /v1/purchases ", 2, 1);
        editor->pendingButton()->click();
        // The purchase is stored, so the panel closes although both later list requests fail; the
        // error then appears on the screen behind it.
        QVERIFY(waitFor([&] { return !watched; }));
        QVERIFY(waitFor([&] { return !s->isLoading() && s->error().has_value(); }));
        QVERIFY(s->findChild<QPushButton*>(QStringLiteral("purchasesRetry")));
        // The store's own reload was lost, so it is refreshed before counting: the purchase made
        // at the start and the new one.
        awaitTask(rig_.purchases->refresh());
        QCOMPARE(rig_.purchases->getAllPurchases().size(), 2);
    }

    // New opens the editor in the side panel; its save reloads the month and says so. A row's
    // edit opens the same editor on that purchase.
    void newAndEdit() {
        auto s = screen();
        QVERIFY(loaded(s.get()));
        s->newButton()->click();
        AddEditPurchase* editor = nullptr;
        QVERIFY(waitFor([&] { return (editor = window_->findChild<AddEditPurchase*>()) != nullptr; }));
        // The buttons present tell the two forms apart: a new purchase has a pending button and no
        // update button, an existing one the reverse.
        QVERIFY(editor->pendingButton() && !editor->updateButton());
        QPointer<AddEditPurchase> watched(editor);
        QVERIFY(waitFor([&] { return !editor->itemsEditor()->isLoading(); }));
        editor->setVendor(vendor_);
        editor->setLines({PurchaseItem::create(QStringLiteral("p-rice"), QStringLiteral("Rice"), 150, 2, 5)});
        editor->pendingButton()->click();
        // The wait ends only when the screen has reloaded the month by itself; the test does not
        // ask for a load.
        QVERIFY(waitFor([&] { return !s->isLoading() && s->purchases().size() == 1; }));
        QCOMPARE(toast(), QStringLiteral("Stock purchase saved"));
        QCOMPARE(s->table()->countText(), QStringLiteral("1 stock purchase"));
        // The first editor must be gone before the row's edit is pressed, or findChild() below
        // could return it instead of the new one.
        QVERIFY(waitFor([&] { return !watched; }));

        const QString id = s->purchases()[0].id;
        QCOMPARE(s->table()->editButton(id)->toolTip(), QStringLiteral("Edit ") + s->purchases()[0].purchaseNo);
        s->table()->editButton(id)->click();
        QVERIFY(waitFor([&] { return (editor = window_->findChild<AddEditPurchase*>()) != nullptr; }));
        QVERIFY(editor->updateButton() && !editor->pendingButton());
        QCOMPARE(editor->lines().size(), 1);
        // The vendor is filled in after the editor opens, so it is awaited along with the items.
        QVERIFY(waitFor([&] { return !editor->itemsEditor()->isLoading() && editor->vendor().has_value(); }));
        // Asks the panel to close without saving, the same signal a finished save sends.
        emit editor->closeRequested();
        watched = editor;
        QVERIFY(waitFor([&] { return !watched; }));
    }

    void widthsFollowTheFontScale_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("actions");
        // The table is 1000 wide at scale 1 and follows the scale both ways: 1500 at 1.5, 800 at
        // 0.8. The actions column grows to 180 × 1.5 = 270 but does not shrink below 180, where
        // 0.8 would give 144.
        QTest::newRow("1.5") << 1.5 << 1500 << 270;
        QTest::newRow("1") << 1.0 << 1000 << 180;
        QTest::newRow("0.8") << 0.8 << 800 << 180;
    }
    void widthsFollowTheFontScale() {
        QFETCH(double, scale);
        QFETCH(int, table);
        QFETCH(int, actions);
        auto s = screen(scale);
        QVERIFY(loaded(s.get()));
        QCOMPARE(s->table()->tableMinimumWidth(), table);
        QCOMPARE(s->table()->actionsWidth(), actions);
        // Checks that the width is applied to the widget itself and not just reported by the
        // getter.
        QCOMPARE(s->findChild<QWidget*>(QStringLiteral("purchasesTable"))->minimumWidth(), table);
    }
};

// Provides main() with the QApplication that the widgets need.
QTEST_MAIN(PurchaseIndexTest)
#include "purchase_index_test.moc"
