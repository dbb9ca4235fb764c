// The deliveries module against the real local server, its order traffic through a recording
// pass-through that can hold a reply back: which held orders each tab shows, the history
// figures and days, and marking an order delivered (the sale it makes, the update-then-create
// rule, a lost reply, no shift, a double press).
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/widgets/action_dialog.h"
#include "screens/more/delivery/card_grid.h"
#include "screens/more/delivery/delivery_index.h"
#include "screens/more/delivery/delivery_rules.h"
#include "support/holding_pass_through.h"
#include "support/sale_till.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::HoldingPassThrough;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::SaleTill;

namespace {

// An upper limit in milliseconds for the polling checks, not a fixed delay: a QTRY check goes on
// as soon as its condition holds.
constexpr int kWait = 8000;

// Builds the instant in the machine's local time zone, so the day limits checked below are local
// midnights rather than UTC ones.
qint64 at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch(); }

// The product and variant ids must match the rows that initTestCase inserts, because orders made
// of these lines are sent to the real server as sales.
OrderItemModel line(double price, double quantity, double unitTax = 0) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QStringLiteral("Tea"), QStringLiteral("p-tea"), {}, QStringLiteral("cup"),
                                                   price, unitTax, QStringLiteral("v-tea"));
    l.quantity = quantity;
    return l;
}

// The single line costs the whole total, so lines and total agree. Tests that replace the items
// afterwards leave total as it was passed, even when that is 0.
TableOrder held(const QString& id, OrderType type, double total, qint64 start, bool settled = false) {
    TableOrder o;
    o.id = id;
    o.type = type;
    o.total = total;
    o.startTime = start;
    o.isSettled = settled;
    o.items = {line(total, 1)};
    return o;
}

// Searches all descendants by object name, so labels nested inside cards are found too.
QStringList texts(QWidget* w, const QString& name) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>(name)) out << l->text();
    return out;
}

}  // namespace

// The slots share one server, proxy, till and window, and Qt Test runs them in declaration order.
// Each slot therefore uses fresh order ids, compares request counts with a baseline where earlier
// traffic could count, and deletes the orders it leaves open.
class DeliveriesScreenTest : public QObject {
    Q_OBJECT
    RealPosServer real_;
    // Held by pointer because each can be built only once the server is running. real_ is declared
    // first, so it is destroyed last.
    std::unique_ptr<HoldingPassThrough> proxy_;
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<QWidget> window_;
    int draft_ = 0;

    DeliveryDeps deps() { return DeliveryDeps{*till_->tableOrders, *till_->staff, *till_->submission, *till_->configs}; }
    // The counter is never reset, so ids stay unique across the whole run: the first is
    // 1740000000001, the next 1740000000002.
    QString draftId() { return QString::number(1740000000000LL + ++draft_); }
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }
    // A body that is not a JSON object gives an empty object, so a bad request shows up as a
    // failed field comparison.
    static QJsonObject bodyOf(const HoldingPassThrough::Seen& s) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(s.body)).object();
    }
    // Marks the order delivered on a fresh Active Orders tab: the confirmation and its button.
    ActionDialog* confirmOn(ActiveOrdersTab& tab, const QString& id) {
        // Goes through the orders the tab shows, not the store, so an order the tab filters out
        // gives a null dialog.
        for (const TableOrder& o : tab.shownOrders()) {
            if (o.id == id) return tab.markAsDelivered(o);
        }
        return nullptr;
    }
    // False both for an order that is gone from the store and for one that is still there but no
    // longer active.
    bool isActive(const QString& id) {
        const auto o = till_->tableOrders->getOrder(id);
        return o && o->isActive();
    }

  private slots:
    // The order matters: the proxy needs the port of a started server, and the till needs the
    // origins of both. If a check fails here, Qt Test runs none of the test slots.
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kelvora::app::test::kSaleCatalog, kelvora::app::test::kSaleRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kelvora::app::test::kSalePin},
                              {"driver-1", "Dan", "delivery_person", kelvora::app::test::kSalePin}},
                             {}, &why),
                 why.c_str());
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1);"));
        proxy_ = std::make_unique<HoldingPassThrough>(real_.api().port());
        till_ = std::make_unique<SaleTill>(real_.origin(), QString::fromStdString(proxy_->origin()));
        till_->signIn(QStringLiteral("cashier-1"));
        till_->staff->clear();  // no staff list loaded: a driver id is not found
        window_ = std::make_unique<QWidget>();
        window_->resize(1300, 860);
        window_->show();
        ToastHost::setAppWindow(window_.get());
    }

    // The cap comes from the lines and their tax, not from the order's total, which is 0 here. A
    // discount of 9000 is cut to 2600, while 300 is under the cap and stays as it is.
    void cappedDiscountAndHistoryDays() {
        TableOrder o = held(QStringLiteral("1"), OrderType::Delivery, 0, 0);
        o.items = {line(1000, 2, 50), line(500, 1)};  // 2500 + tax 100
        o.discount = 9000;
        QCOMPARE(delivery_rules::cappedDiscount(o), 2600.0);
        o.discount = 300;
        QCOMPARE(delivery_rules::cappedDiscount(o), 300.0);
        // Two deliveries one minute apart on either side of midnight, and a takeaway at noon. For
        // 5 March only "late" may remain: "midnight" already belongs to the 6th, and the takeaway
        // is no delivery although its day fits.
        const QList<TableOrder> all{held(QStringLiteral("late"), OrderType::Delivery, 1, at(2025, 3, 5, 23, 59)),
                                    held(QStringLiteral("midnight"), OrderType::Delivery, 1, at(2025, 3, 6, 0, 0)),
                                    held(QStringLiteral("pickup"), OrderType::Takeaway, 1, at(2025, 3, 5, 12, 0))};
        QCOMPARE(delivery_rules::historyOrders(all, QDate(2025, 3, 5)).size(), 1);
        QCOMPARE(delivery_rules::historyOrders(all, QDate(2025, 3, 5)).first().id, QStringLiteral("late"));
        QCOMPARE(delivery_rules::historyOrders(all, QDate(2025, 3, 6)).first().id, QStringLiteral("midnight"));
    }

    void tabsShowTheirOrdersAndHistoryFigures() {
        const QString a = draftId(), b = draftId(), c = draftId(), pickup = draftId(), dine = draftId();
        for (const TableOrder& o : {held(a, OrderType::Delivery, 4000, at(2025, 3, 1, 10, 0)),
                                    held(b, OrderType::Delivery, 2500, at(2025, 3, 1, 11, 0), true),
                                    held(c, OrderType::Delivery, 3500, at(2025, 3, 1, 12, 0)),
                                    held(pickup, OrderType::Takeaway, 900, at(2025, 3, 1, 13, 0)),
                                    held(dine, OrderType::DineIn, 700, at(2025, 3, 1, 14, 0))}) {
            till_->tableOrders->saveOrder(o);
        }
        // Gives the oldest delivery a driver id that the empty staff list cannot resolve. Both
        // tabs must then present it as having no driver.
        TableOrder withDriver = *till_->tableOrders->getOrder(a);
        withDriver.deliveryPersonId = QStringLiteral("driver-1");
        till_->tableOrders->saveOrder(withDriver);

        // The tab has a parent but lives on the stack. It is destroyed when the slot ends and
        // takes itself off the window's children, so the window does not delete it again.
        DeliveryHistoryTab history(deps(), window_.get());
        history.resize(1200, 700);
        history.setDate(QDate(2025, 3, 1));
        // Amounts are held in hundredths. The three deliveries give 4000 + 2500 + 3500 = 10000,
        // shown as 100.00; the settled one is 25.00 and the other two make 75.00. The takeaway's
        // 900 and the dine-in's 700 must not be counted.
        QTRY_COMPARE_WITH_TIMEOUT(history.statValues(), (QStringList{"3", "100.00", "25.00", "75.00"}), kWait);
        QCOMPARE(history.shownOrders().first().id, c);  // newest first
        QCOMPARE(texts(&history, QStringLiteral("historyDriver")).count(QStringLiteral("\U0001F464 No Driver")), 3);

        ActiveOrdersTab active(deps(), window_.get());
        active.resize(1200, 700);
        // The count covers all traffic since the proxy was built, not just this tab's. The list is
        // read only after these requests have been seen.
        QTRY_VERIFY_WITH_TIMEOUT(proxy_->count("GET /v1/orders/active") >= 2, kWait);
        QStringList ids;
        for (const TableOrder& o : active.shownOrders()) ids << o.id;
        // The start hours are 13, 12, 11 and 10. The settled delivery b is still listed, and the
        // dine-in is left out although it is the newest.
        QCOMPARE(ids, (QStringList{pickup, c, b, a}));  // no dine-in, newest first
        QWidget* pickupCard = active.grid()->cards().first();
        QCOMPARE(pickupCard->findChild<QLabel*>(QStringLiteral("takeawayCaption"))->text(), QStringLiteral("Takeaway Order"));
        QVERIFY(pickupCard->findChild<QPushButton*>(QStringLiteral("markDelivered"))->text().endsWith(QStringLiteral("Mark as Done")));
        QWidget* driverCard = active.grid()->cards().last();
        QVERIFY(driverCard->findChild<QPushButton*>(QStringLiteral("driverButton"))->text().endsWith(QStringLiteral("Assign Driver")));
        // The store outlives this slot, so orders left here would also appear in the tabs of later
        // tests.
        for (const QString& id : {a, b, c, pickup, dine}) till_->tableOrders->deleteOrder(id);
    }

    void noShiftKeepsTheOrder() {
        const QString id = draftId();
        till_->tableOrders->saveOrder(held(id, OrderType::Delivery, 600, at(2025, 3, 1, 10, 0)));
        ActiveOrdersTab tab(deps(), window_.get());
        const QString shift = till_->shiftId;
        till_->shiftId.clear();
        // Taken before the click, so that an unchanged count afterwards proves the order was
        // refused before any update was sent.
        const int puts = proxy_->count("PUT /v1/orders/");
        QSignalSpy finished(&tab, &ActiveOrdersTab::submissionFinished);
        ActionDialog* dialog = confirmOn(tab, id);
        QVERIFY(dialog);
        dialog->confirmButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        // Restored before the comparisons below, since a failing QCOMPARE leaves the slot at once
        // and later tests would then run without a shift.
        till_->shiftId = shift;
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(toast(), QStringLiteral("No active shift found"));
        QCOMPARE(proxy_->count("PUT /v1/orders/"), puts);
        QVERIFY(isActive(id));
        // A failed submission leaves the confirmation open, so the test has to dismiss it itself.
        QVERIFY(dialog->isVisible());
        dialog->dismiss();
        till_->tableOrders->deleteOrder(id);
    }

    void takeawayDraftIsCreatedAsPickupWithACappedDiscount() {
        const QString id = draftId();
        TableOrder o = held(id, OrderType::Takeaway, 0, at(2025, 3, 1, 10, 0));
        o.items = {line(300, 2)};
        o.discount = 1000;  // above the 600 of the lines
        till_->tableOrders->saveOrder(o);
        ActiveOrdersTab tab(deps(), window_.get());
        QSignalSpy finished(&tab, &ActiveOrdersTab::submissionFinished);
        // The trailing space ends the path, so requests to longer paths under the same prefix are
        // not counted.
        const int posts = proxy_->count("POST /v1/orders ");
        ActionDialog* dialog = confirmOn(tab, id);
        dialog->confirmButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        // The draft is unknown to the server: its update is answered 404, then one create.
        QCOMPARE(proxy_->count(("PUT /v1/orders/" + id.toStdString() + " ").c_str()), 1);
        const auto created = proxy_->matching("POST /v1/orders ");
        QCOMPARE(int(created.size()), posts + 1);
        const QJsonObject body = bodyOf(created.back());
        QCOMPARE(body.value(QStringLiteral("orderType")).toString(), QStringLiteral("pickup"));
        // The lines make 2 x 300 = 600, so the discount of 1000 is sent as 600.
        QCOMPARE(body.value(QStringLiteral("discountAmount")).toInteger(), 600);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(toast(), QStringLiteral("Order marked as Delivered & Sale Created"));
        QVERIFY(!isActive(id));
        // Counts over the whole database, so it holds only while no other test here creates a
        // pickup sale.
        QCOMPARE(kelvora::app::test::queryNumber(real_, "SELECT count(*) FROM orders WHERE order_type = 'pickup'"), 1);
    }

    // With the reply held back, the till cannot know whether the update took effect. Creating a
    // sale at that point could record the order twice, so the submission must fail with no create
    // and the order must stay active.
    void heldUpdateSendsNoCreate() {
        const QString id = draftId();
        till_->tableOrders->saveOrder(held(id, OrderType::Delivery, 300, at(2025, 3, 1, 10, 0)));
        ActiveOrdersTab tab(deps(), window_.get());
        QSignalSpy finished(&tab, &ActiveOrdersTab::submissionFinished);
        const int posts = proxy_->count("POST /v1/orders ");
        const int refreshes = proxy_->count("GET /v1/orders/active");
        // Must be armed before the click, or the update could pass through unheld.
        proxy_->holdNext("PUT /v1/orders/" + id.toStdString());
        ActionDialog* dialog = confirmOn(tab, id);
        dialog->confirmButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        // Released only after the submission has reported its result, so the reply cannot arrive
        // in time to turn the failure into a success.
        proxy_->releaseHeld();
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(toast(), QStringLiteral("Order update failed"));
        QCOMPARE(proxy_->count("POST /v1/orders "), posts);
        QVERIFY(proxy_->count("GET /v1/orders/active") > refreshes);  // the held orders read again
        QVERIFY(isActive(id));
        dialog->dismiss();
        till_->tableOrders->deleteOrder(id);
    }

    void confirmTwiceMakesOneSaleWithTheUnlistedDriver() {
        const QString id = draftId();
        TableOrder o = held(id, OrderType::Delivery, 600, at(2025, 3, 1, 10, 0));
        o.items = {line(300, 2)};
        o.deliveryPersonId = QStringLiteral("driver-1");
        till_->tableOrders->saveOrder(o);
        ActiveOrdersTab tab(deps(), window_.get());
        QSignalSpy finished(&tab, &ActiveOrdersTab::submissionFinished);
        const int posts = proxy_->count("POST /v1/orders ");
        ActionDialog* dialog = confirmOn(tab, id);
        dialog->confirmButton()->click();
        // No events are processed between the two clicks, so the second one arrives before the
        // first submission can have finished.
        dialog->confirmButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(proxy_->count(("PUT /v1/orders/" + id.toStdString() + " ").c_str()), 1);
        const auto created = proxy_->matching("POST /v1/orders ");
        QCOMPARE(int(created.size()), posts + 1);
        const QJsonObject body = bodyOf(created.back());
        // The driver is missing from the staff list, yet the id stored on the order must still
        // reach the sale.
        QCOMPARE(body.value(QStringLiteral("deliveryPersonId")).toString(), QStringLiteral("driver-1"));
        QCOMPARE(body.value(QStringLiteral("orderType")).toString(), QStringLiteral("delivery"));
        QCOMPARE(body.value(QStringLiteral("payments")).toArray().first().toObject().value(QStringLiteral("amount")).toInteger(), 600);
        // Lets pending events run once more, so a second result that is already queued would be
        // caught by the next check.
        QTest::qWait(0);
        QCOMPARE(finished.size(), 1);
    }

    void cleanupTestCase() {
        // Taken down in reverse order of creation: the window first, then the till that talks
        // through the proxy, then the proxy itself, while the server is still alive.
        window_.reset();
        till_.reset();
        proxy_.reset();
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(DeliveriesScreenTest)
#include "deliveries_screen_test.moc"
