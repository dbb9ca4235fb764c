// The main window: its tabs by the signed-in member's rights, the life of the tab screens, the
// hand-over of orders to the sale tab, and the sync, backup and staff chips.
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QtTest>

#include "await_task.h"
#include "controllers/session_controller.h"
#include "screens/home/index_page.h"
#include "screens/billing/layout/billing_layout_resolver.h"
#include "screens/home/tab_pages.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"
#include "support/signed_in_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;
using kelvora::app::test::SignedInRig;

namespace {

// initTestCase gives this PIN to both staff members, so a data row needs to carry only the staff
// id.
constexpr const char* kPin = "2468";

// The deps hold raw pointers into the rig, which stays their owner. The tests therefore declare
// the rig before the page, so that the page is destroyed first.
IndexPageDeps depsOf(SignedInRig& rig) {
    ShiftViewDeps shift{*rig.shifts, rig.staff.get(), {rig.boxes.configs.get(), rig.boxes.main.get(), {}}, {}};
    return IndexPageDeps{*rig.session, shift, *rig.boxes.configs, {}, {}, {}};
}

}  // namespace

// The real server is started once and shared by the test functions, while each test builds its own
// rig and page. A sign-in or a stored setting of one test therefore does not reach the page of the
// next.
class MainWindowTest : public QObject {
    Q_OBJECT

    RealPosServer real_;

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kelvora::app::test::kShiftCatalog, kelvora::app::test::kShiftRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kPin},
                              {"waiter-1", "Walt", "waiter", kPin}},
                             {}, &why),
                 why.c_str());
    }

    // An empty staff id marks the row that signs in at the scripted server; the other rows use the
    // real one.
    void sideMenuFollowsTheRights_data() {
        QTest::addColumn<QString>("staffId");
        QTest::addColumn<QStringList>("tabs");
        const QStringList all{"Billing", "Tables", "Orders", "Products", "Customers", "Wallet", "Reports", "More", "Settings"};
        // Removing the entry keeps the order of the rest, and the order counts because the test
        // compares whole lists. Reports stands at index 6 of nine, so More moves from 7 to 6 when
        // it goes.
        QStringList noReports = all;
        noReports.removeAll(QStringLiteral("Reports"));
        QTest::newRow("a report key") << "cashier-1" << all;
        QTest::newRow("entries without the five keys") << "waiter-1" << noReports;
        // The real server resolves an entry for every key of its catalogue; a member without
        // any entries comes from a scripted sign-in.
        QTest::newRow("no entries at all") << "" << all;
    }
    void sideMenuFollowsTheRights() {
        QFETCH(QString, staffId);
        QFETCH(QStringList, tabs);
        ScriptedHttpServer scripted;
        // This answers whatever path is asked with the same sign-in reply. Its staff object
        // carries no permission entries, which is the case the real server cannot produce.
        scripted.script([](const ScriptedRequest&) -> ScriptedAnswer {
            return {200, R"({"success":true,"data":{"accessToken":"at_1","refreshToken":"rt_1",
                           "staff":{"id":"cook-1","name":"Cody","role":"cook"}}})"};
        });
        SignedInRig rig(staffId.isEmpty() ? scripted.origin() : real_.origin());
        // The id is filled in only after the rig has picked its server by the empty string. Done
        // earlier, this row would go to the real server, which knows no cook-1.
        if (staffId.isEmpty()) staffId = QStringLiteral("cook-1");
        awaitTask(rig.auth->login(staffId, QString::fromLatin1(kPin)));
        // A failed sign-in stops here, rather than showing up below as a puzzling difference in
        // the tab list.
        QVERIFY(rig.session->currentUser());
        IndexPage page(depsOf(rig));
        QCOMPARE(page.tabLabels(), tabs);
        QCOMPARE(page.menuItems().size(), tabs.size());
        QCOMPARE(page.tabLabels().indexOf(QStringLiteral("More")), tabs.size() == 8 ? 6 : 7);
        QCOMPARE(page.findChild<QWidget*>(QStringLiteral("sideMenu"))->width(), IndexPage::kSideMenuWidth);

        // Signed out: no report tab (nobody holds a right).
        awaitTask(rig.session->logout(true));
        // The page was built while somebody was signed in, so this also shows that an existing
        // page rebuilds its tabs when the session changes.
        QVERIFY(!page.tabLabels().contains(QStringLiteral("Reports")));
    }

    void onlyTheChosenTabHasAScreen() {
        SignedInRig rig(real_.origin());
        awaitTask(rig.auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        IndexPage page(depsOf(rig));
        // A QPointer turns null when its object is destroyed, so it tells a deleted screen from
        // one that is merely hidden.
        QPointer<QWidget> billing = page.currentPage();
        QCOMPARE(qobject_cast<PlaceholderPage*>(billing.data())->title(), QStringLiteral("Billing"));
        QTest::mouseClick(page.menuItems().at(2), Qt::LeftButton);
        QCOMPARE(page.selectedTab(), 2);
        QVERIFY(!billing);  // leaving a tab destroys its screen
        QCOMPARE(qobject_cast<PlaceholderPage*>(page.currentPage())->title(), QStringLiteral("Orders"));
        // findChildren searches the whole subtree, hidden widgets included, so an old screen left
        // in the area would raise the count above one.
        QCOMPARE(page.contentArea()->findChildren<PlaceholderPage*>().size(), 1);
        QCOMPARE(page.menuItems().at(2)->isSelected(), true);
        QCOMPARE(page.menuItems().at(0)->isSelected(), false);

        // Hand-over: a server order replaces a pending table order and selects Billing.
        TableOrder held;
        page.openTableOrder(held);
        QCOMPARE(page.selectedTab(), 0);
        QVERIFY(page.pendingTableOrder());
        // Back to Orders first: with Billing still selected, the check that openOrder selects tab
        // 0 would hold even if it selected nothing.
        QTest::mouseClick(page.menuItems().at(2), Qt::LeftButton);
        OrderModel order;
        order.id = QStringLiteral("o-1");
        page.openOrder(order);
        QCOMPARE(page.selectedTab(), 0);
        QVERIFY(!page.pendingTableOrder());
        QCOMPARE(page.pendingOrder()->id, QStringLiteral("o-1"));
        // The order stays pending after Billing is selected, until the receiver reports it as
        // consumed.
        page.orderConsumed();
        QVERIFY(!page.pendingOrder());
    }

    // The first argument is the stored layout and the second the shop kind. With "default" the
    // shop kind decides, so a cafe gets the overlay and a grocery does not. A named layout wins
    // over the shop kind: the drawer applies even in a grocery, and retail even in a restaurant.
    void theCafeteriaLayoutFillsTheArea() {
        QVERIFY(BillingLayoutResolver::resolve(QStringLiteral("default"), QStringLiteral("cafe")).hasOverlay);
        QVERIFY(BillingLayoutResolver::resolve(QStringLiteral("cafeteria_drawer"), QStringLiteral("grocery")).hasOverlay);
        QVERIFY(!BillingLayoutResolver::resolve(QStringLiteral("retail"), QStringLiteral("restaurant")).hasOverlay);
        QVERIFY(!BillingLayoutResolver::resolve(QStringLiteral("default"), QStringLiteral("grocery")).hasOverlay);
        SignedInRig rig(real_.origin());
        // Only the shop kind is stored, before the page is built, so its first screen, Billing,
        // already resolves to the overlay layout and loses its margins. Tab 1 gets them back: 16
        // at the left, right and bottom, none at the top.
        rig.boxes.configs->put(QStringLiteral("shop_type"), QStringLiteral("restaurant"));
        IndexPage page(depsOf(rig));
        QCOMPARE(page.contentArea()->parentWidget()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        page.selectTab(1);
        QCOMPARE(page.contentArea()->parentWidget()->layout()->contentsMargins(), QMargins(16, 0, 16, 16));
    }

    void chipsShowTheSyncAndBackupState() {
        ScriptedHttpServer scripted;
        // The text is kept in one place because it is used twice: the server sends it, and the
        // tool tip must repeat it unchanged while the label shows a short wording.
        const std::string syncError = "cloud refused: Invalid or expired POS device token";
        scripted.script([&](const ScriptedRequest& r) -> ScriptedAnswer {
            if (r.path == "/v1/auth/login")
                return {200, R"({"success":true,"data":{"accessToken":"at_1","refreshToken":"rt_1",
                               "staff":{"id":"cashier-1","name":"Ana","role":"cashier"}}})"};
            // Both paths give the same answer, so the test does not depend on which one the
            // refresh asks. The error text is spliced into the JSON unescaped, which works only
            // while it holds no quote or backslash.
            if (r.path == "/v1/configs/refresh" || r.path == "/v1/configs")
                return {200, R"({"success":true,"data":{"configs":{"backup_enabled":"false","branch_name":"Harbour"},
                               "sync":{"lastSuccessAt":"2025-03-01T09:05:00Z","lastError":")" + syncError + R"("}}})"};
            return {404, R"({"success":false,"error":{"message":"not here"}})"};
        });
        SignedInRig rig(scripted.origin());
        awaitTask(rig.auth->login(QStringLiteral("cashier-1"), QStringLiteral("2468")));
        IndexPage page(depsOf(rig));
        // The refresh runs after the page is built, so the chips have to follow a change of the
        // session's state and not just read it once.
        awaitTask(rig.session->manualRefreshConfigs());
        QCOMPARE(page.syncChip()->label(), QStringLiteral("Device session expired"));
        QCOMPARE(page.syncChip()->toolTip(), QString::fromStdString(syncError));
        QVERIFY(page.syncChip()->isReactive());

        QCOMPARE(page.backupChip()->label(), QStringLiteral("Backup disabled"));
        QCOMPARE(page.backupChip()->iconColor(), QColor(0x9E, 0x9E, 0x9E));
        QVERIFY(!page.backupChip()->isReactive());
        page.backupChip()->click();
        // A request would need a moment to reach the scripted server; counting straight after the
        // click would give 0 even if one had been sent.
        QTest::qWait(100);
        QCOMPARE(scripted.count("/v1/backups/run"), 0);
        QCOMPARE(scripted.count("/v1/backups/latest"), 0);

        // The staff chip: the name and the role in capitals.
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("staffName"))->text(), QStringLiteral("Ana"));
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("staffRole"))->text(), QStringLiteral("CASHIER"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
