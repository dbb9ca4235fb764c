// Online orders against the real local server relaying the devcloud's online orders: the live
// notifier (sounds, revisions, reconnect waits on a fake clock, stop and start), the Online view
// (labels by status and actions, billing hand-over, completion, accept with its price check and
// retry, debounced reloads, a late answer of another tab, a failed silent reload), the details
// popup's amounts and an id that tries to step out of its route.
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/orders/online_order_details.h"
#include "screens/orders/online_order_rules.h"
#include "screens/orders/online_orders_context.h"
#include "screens/orders/online_orders_view.h"
#include "screens/orders/orders_dependencies.h"
#include "services/online_order_notification_service.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"
#include "services/pos_shifts.h"
#include "support/fake_platform.h"
#include "support/order_permissions.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"
#include "test_support.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;
using nlohmann::json;
using Action = online_order_rules::Action;

namespace {

constexpr const char* kPin = "314159";
// The same token stands in three places that must agree: the devcloud's fixture, the environment
// of the local server, and the header with which Cloud::order reads orders back.
constexpr const char* kDeviceToken = "online-device-token";

// Online order ids (the server relays only UUIDs).
const QString kPending1 = QStringLiteral("a0000000-0000-4000-8000-000000000001");
// The first two orders are in the fixture, so they wait in the cloud before the notifier first
// lists anything. The others are put there by the tests that need them.
const QString kPending2 = QStringLiteral("a0000000-0000-4000-8000-000000000002");
const QString kProcessing = QStringLiteral("a0000000-0000-4000-8000-000000000003");
const QString kAcceptedDelivery = QStringLiteral("a0000000-0000-4000-8000-000000000004");
const QString kAcceptedPickup = QStringLiteral("a0000000-0000-4000-8000-000000000005");
const QString kReadyUnpaid = QStringLiteral("a0000000-0000-4000-8000-000000000006");
const QString kReadyPaid = QStringLiteral("a0000000-0000-4000-8000-000000000007");
const QString kReadyUnlinked = QStringLiteral("a0000000-0000-4000-8000-000000000008");
const QString kCompleted = QStringLiteral("a0000000-0000-4000-8000-000000000009");
const QString kElsewhere = QStringLiteral("a0000000-0000-4000-8000-00000000000a");
const QString kThousandths = QStringLiteral("a0000000-0000-4000-8000-00000000000b");
const QString kMismatch = QStringLiteral("a0000000-0000-4000-8000-00000000000c");
const QString kRetry = QStringLiteral("a0000000-0000-4000-8000-00000000000d");
// Appended to "online-orders/", this id would resolve to the route configs/refresh. The last test
// searches the server's log for that route.
const QString kStepOut = QStringLiteral("../configs/refresh");

// Priced as the catalogue has them: Tea at 300, the Hamper at 1250.
json item(int quantity, int unitPrice, json addons = json::array()) {
    // The unit price picks the product: 1250 gives the Hamper's ids, any other price the Tea's.
    // The shown names stay "Tea" and "Cup" in both cases, and the line total leaves the add-ons
    // out, so item(2, 300) gives 600.
    const bool big = unitPrice == 1250;
    return {{"productId", big ? "p-big" : "p-tea"}, {"variantId", big ? "v-big" : "v-tea"}, {"productName", "Tea"}, {"variantName", "Cup"},
            {"quantity", quantity}, {"unitPriceMinor", unitPrice}, {"lineTotalMinor", quantity * unitPrice}, {"addons", addons}};
}

// The total is passed in and not summed from the items, so a test can make the two disagree or
// state the total at another scale. Item prices stay as given whatever the multiplier is.
json onlineOrder(const QString& id, int number, const char* status, json actions, json items, int64_t total,
                 const char* fulfillment = "pickup", int64_t multiplier = 100) {
    // The payment status reads "unpaid" for every order made here. A "Paid" chip in the view must
    // therefore come from the linked POS order.
    return {{"id", id.toStdString()}, {"orderNumber", number}, {"status", status}, {"paymentStatus", "unpaid"},
            {"fulfillmentType", fulfillment}, {"customerName", "Mira Sato"}, {"customerPhone", "+968 9000 1234"},
            {"totalMinor", total}, {"currency", "OMR"}, {"currencyMultiplier", multiplier},
            {"createdAt", "2024-05-04T10:15:00Z"}, {"availableActions", actions}, {"items", items}};
}

// A macro and not a function, because the Qt check inside returns from the function it stands in:
// a time-out after ten seconds ends the test itself and reports its line.
#define waitFor(done, ...) QTRY_VERIFY_WITH_TIMEOUT((done)(), 10000)

// The devcloud beside the server: its control routes for the tests.
struct Cloud {
    QTemporaryDir dir;
    kelvora::test::TempDir temp;
    std::unique_ptr<kelvora::test::Process> process;
    // Zero until start has run; initTestCase checks that it was filled, and url, put, send and
    // order all need it.
    int port = 0;

    void start(const json& fixture) { process = kelvora::test::StartDevCloud(temp, fixture.dump(), port); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // The tests also use this to change an order: putting a known id again replaces what the cloud
    // holds under it.
    void put(const json& order) const {
        httplib::Client c("127.0.0.1", port);
        auto r = c.Post("/__online/orders", order.dump(), "application/json");
        // The result is empty when no connection was made, so it is tested before the status is
        // read. A failure is recorded but returns only from this helper; the calling test goes on.
        QVERIFY(r && r->status == 200);
    }
    void send(const char* event, const json& data) const {
        httplib::Client c("127.0.0.1", port);
        auto r = c.Post("/__online/events", json{{"event", event}, {"data", data}}.dump(), "application/json");
        QVERIFY(r && r->status == 200);
    }
    // Reads the order straight from the cloud, past the local server and the view, so a test sees
    // what was really stored. It asks for every status because the tests look orders up after
    // their status has changed. A null result means not reached, not readable or not listed.
    json order(const QString& id) const {
        httplib::Client c("127.0.0.1", port);
        c.set_default_headers({{"Authorization", std::string("Bearer ") + kDeviceToken}});
        auto r = c.Get("/pos/42/online-orders?status=all");
        if (!r) return nullptr;
        // With false as the last argument a malformed body throws nothing; it gives a discarded
        // value, which is not an object.
        const json listed = json::parse(r->body, nullptr, false);
        if (!listed.is_object()) return nullptr;
        for (const auto& o : listed["data"]) {
            if (o.value("id", "") == id.toStdString()) return o;
        }
        return nullptr;
    }
};

}  // namespace

// The tests build on each other through the cloud's orders. For example, kPending1 must still be
// pending in viewLabelsAndActions before acceptWithTheRealServer accepts it, and the "ready" rows
// of reloadsAndLateAnswers are left by viewLabelsAndActions. Moving or running a test alone can
// change what it finds.
class OnlineOrdersTest : public QObject {
    Q_OBJECT

    Cloud cloud_;
    RealPosServer real_;
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_, configs_;
    std::unique_ptr<HiveTokenStore> tokens_;
    std::unique_ptr<AuthRepository> auth_;
    std::unique_ptr<POSServerService> server_;  // through the proxy
    std::unique_ptr<PosOrders> orders_;
    // Set near the end of initTestCase. The dependencies read it through a function at each call,
    // while createPos dereferences it and so needs it set.
    std::optional<ShiftModel> shift_;
    // Declared after the clients and boxes it refers to, so it is destroyed before them.
    std::unique_ptr<OrdersDependencies> deps_;
    QString unpaidPos_, paidPos_;

    // Makes a POS order for one Tea at 300. A paid one carries a cash payment of the full 300; for
    // an unpaid one the payments key is left out altogether. The server gives the id that links an
    // online order to it.
    QString createPos(bool paid) {
        QJsonObject line{{"productId", "p-tea"}, {"variantId", "v-tea"}, {"quantity", 1}, {"addons", QJsonArray{}}, {"price", 300}};
        QJsonObject body{{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"}, {"openedByUserId", "cashier-1"},
                         {"shiftId", shift_->id}, {"items", QJsonArray{line}}};
        if (paid)
            body.insert("payments", QJsonArray{QJsonObject{
                                        {"amount", 300}, {"paymentMethod", "cash"}, {"takenByUserId", "cashier-1"}, {"shiftId", shift_->id}}});
        return awaitTask(orders_->createOrder(body)).id;
    }

    // The origin given here is only that of the stream; the listing goes through server_ whatever
    // it is. A test can thus replace the parts it wants to control, such as the wait. The sound
    // player is a plain pointer and must outlive the notifier.
    OnlineOrderNotifierDeps notifierDeps(const QString& origin, testing::FakeSoundPlayer* sound) {
        // Held by a shared pointer inside listOrders, so the client lives as long as the copies of
        // that function do.
        auto online = std::make_shared<PosOnlineOrders>(*server_, *orders_, OnlineAcceptSession{});
        const ServerAuthHooks hooks = auth_->serverHooks();
        OnlineOrderNotifierDeps d;
        d.listOrders = [online](QString status) { return online->list(std::move(status)); };
        d.ensureFreshAccessToken = hooks.ensureFreshAccessToken;
        d.accessToken = hooks.currentAccessToken;
        d.stream.origin = origin;
        d.sound = sound;
        d.soundSource = QUrl(QStringLiteral("file:///order-notification.wav"));
        d.debug = [](const QString&) {};
        return d;
    }

    // Counts a text in the server's output since it was started. The output only grows, so most
    // checks compare with a count taken before the action.
    int logged(const std::string& needle) {
        const std::string out = real_.api().process().output();
        int n = 0;
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
        return n;
    }

    // Builds the view and runs the event loop until its first load has ended, for at most ten
    // seconds. Without a notifier nothing but the view itself starts a reload.
    std::unique_ptr<OnlineOrdersView> view(std::function<void(const OrderModel&)> onBill = [](const OrderModel&) {},
                                           OnlineOrderNotificationService* notifier = nullptr) {
        auto v = std::make_unique<OnlineOrdersView>(OnlineOrdersViewDeps{makeOnlineOrdersClient(*server_, *deps_), *orders_, notifier},
                                                    std::move(onBill));
        v->resize(1400, 800);
        QTest::qWaitFor([&] { return !v->isLoading(); }, 10000);
        return v;
    }

  private slots:
    void initTestCase() {
        // Totals equal the sums of the lines, 1250 and 300 + 300 = 600, so neither order would
        // fail the price check when accepted.
        json fixtureOrders = json::array(
            {onlineOrder(kPending1, 101, "pending", {"reject", "accept"}, json::array({item(1, 1250)}), 1250),
             onlineOrder(kPending2, 102, "pending", {"reject", "accept"}, json::array({item(1, 300), item(1, 300)}), 600)});
        // The cloud has to run first: its port goes into the environment of the local server, and
        // that has to be set before the server starts.
        cloud_.start({{"onlineOrders", {{"licenseId", 42}, {"deviceToken", kDeviceToken}, {"orders", fixtureOrders}}}});
        QVERIFY(cloud_.port > 0);
        real_.env["CLOUD_API_URL"] = cloud_.url();
        real_.env["POS_DEVICE_TOKEN"] = kDeviceToken;
        std::string why;
        QVERIFY2(real_.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}},
                             {{"currency_multiplier", "100"}}, &why),
                 why.c_str());
        // These prices must match the ones used by item, because accepting an online order
        // compares its total with that of the POS order made from this catalogue.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-tea', 42, 'Tea', 300, 'ignore'),"
            " ('p-big', 42, 'Hamper', 1250, 'ignore');"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 1), ('v-big', 42, 'p-big', 'Box', 1250, 1);"));
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
        configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
        configs_->put(QStringLiteral("currency_multiplier"), 100);
        ServerClientSettings client{QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port())};
        // Short, so that a request whose reply is dropped fails well within the ten seconds of
        // waitFor.
        client.requestTimeout = std::chrono::milliseconds(1500);
        test::wireSessionClients(*main_, real_.origin(), client, tokens_, auth_, server_);
        orders_ = std::make_unique<PosOrders>(*server_);
        awaitTask(auth_->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        main_->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        PosShifts shifts(*server_);
        // The order of the last steps matters: the sign-in comes before the shift, and the shift
        // before the two POS orders, which carry its id.
        shift_ = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
        deps_ = std::make_unique<OrdersDependencies>(OrdersDependencies{
            *orders_, *main_, *configs_, [this] { return shift_; }, [](QString) -> QCoro::Task<void> { co_return; },
            [this]() -> std::optional<AppUser> { return auth_->currentStaff(); }, [] { return QStringLiteral("KEY"); }, {}});
        unpaidPos_ = createPos(false);
        paidPos_ = createPos(true);
    }

    // Two pending at start: no sound; new, repeated, accepted, sync and message events; start
    // while running; stop while the stream is read.
    void notifierEvents() {
        testing::FakeSoundPlayer sound;
        QList<std::chrono::milliseconds> waits;
        OnlineOrderNotifierDeps d = notifierDeps(real_.origin(), &sound);
        // The wait records its length and returns at once, so a reconnect would leave an entry
        // here and cost the test no time.
        d.wait = [&waits](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            waits << ms;
            co_return;
        };
        OnlineOrderNotificationService notifier(d);
        QList<std::pair<int, qsizetype>> seen;  // revision, sounds so far
        // The number of sounds is taken at the moment of the signal. This shows that the first
        // revision came before any sound, which a later look at the player could not.
        connect(&notifier, &OnlineOrderNotificationService::revisionChanged, this,
                [&](int r) { seen << std::pair{r, sound.played.size()}; });
        notifier.start();
        // The first reconcile learns both pending orders; the stream's opening sync finds no new one.
        waitFor([&] { return notifier.revision() == 2; });
        QCOMPARE(seen.front(), (std::pair<int, qsizetype>{1, 0}));
        QCOMPARE(sound.played.size(), 0);

        // This id is only named in events and never put into the cloud, so the sound for it must
        // come from the event and not from a listing.
        const std::string fresh = "b0000000-0000-4000-8000-000000000001";
        struct Step {
            const char* event;
            json data;
            int revision;
            qsizetype sounds;
        };
        // The first event announces an unknown pending order, so the sounds go from 0 to 1. Its
        // repeat and the accepted status of a known order raise only the revision, to 4 and 5.
        const QList<Step> steps{
            {"order", {{"orderId", fresh}, {"status", "pending"}}, 3, 1},
            {"order", {{"orderId", fresh}, {"status", "pending"}}, 4, 1},
            {"order", {{"orderId", kPending1.toStdString()}, {"status", "accepted"}}, 5, 1},
        };
        for (const Step& s : steps) {
            cloud_.send(s.event, s.data);
            waitFor([&] { return notifier.revision() == s.revision; });
            QCOMPARE(sound.played.size(), s.sounds);
        }
        // A sync whose inbox holds a pending order never announced: one sound, one revision.
        const QString quiet = QStringLiteral("b0000000-0000-4000-8000-000000000002");
        // The order is stored before the sync is sent, because the notifier lists the inbox in
        // answer to the sync and has to find it there.
        cloud_.put(onlineOrder(quiet, 150, "pending", {"reject", "accept"}, json::array({item(1, 300)}), 300));
        cloud_.send("sync", json::object());
        waitFor([&] { return notifier.revision() == 6; });
        QCOMPARE(sound.played.size(), 2);
        QCOMPARE(sound.played.front(), QUrl(QStringLiteral("file:///order-notification.wav")));
        // A "message" changes nothing: the next event takes the revision to 7, not 8.
        notifier.start();  // running: nothing
        cloud_.send("message", {{"orderId", "x"}, {"status", "pending"}});
        cloud_.send("order", {{"orderId", fresh}, {"status", "ready"}});
        waitFor([&] { return notifier.revision() == 7; });
        // The wait above ends as soon as 7 is reached. This pause lets a surplus revision arrive
        // and be seen.
        QTest::qWait(50);
        QCOMPARE(notifier.revision(), 7);
        QCOMPARE(sound.played.size(), 2);
        // One loop and one stream request show that the second start did nothing.
        QCOMPARE(notifier.activeLoops(), 1);
        QCOMPARE(real_.requestCount("GET", "/v1/online-orders/stream"), 1);

        // Stop while the stream is read: the loop ends, with no wait and no reconnect.
        notifier.stop();
        waitFor([&] { return notifier.activeLoops() == 0; });
        QVERIFY(waits.isEmpty());
        QCOMPARE(real_.requestCount("GET", "/v1/online-orders/stream"), 1);
        // The order is closed under the same id so that it does not stay pending in the inbox for
        // the tests that follow.
        cloud_.put(onlineOrder(quiet, 150, "rejected", json::array(), json::array({item(1, 300)}), 300));
    }

    // The server out of reach: the waits grow 1, 2, 4, 8, 16, 30, 30 s, each plus under 0.5 s.
    void notifierBackoffWhileUnreachable() {
        testing::FakeSoundPlayer sound;
        QList<std::chrono::milliseconds> waits;
        OnlineOrderNotifierDeps d = notifierDeps(QStringLiteral("http://127.0.0.1:1"), &sound);
        // The listing must fail as well, so it gets a client of its own at the unreachable origin.
        // Failed listings do not count as revisions, which is why the revision is still 0 at the
        // end.
        auto closed = std::make_shared<POSServerService>(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        auto orders = std::make_shared<PosOrders>(*closed);
        auto online = std::make_shared<PosOnlineOrders>(*closed, *orders, OnlineAcceptSession{});
        // The client refers to the other two objects, so the function keeps all three alive.
        d.listOrders = [closed, orders, online](QString s) { return online->list(std::move(s)); };
        // The wait function is made before the notifier exists, so it reaches it through this
        // pointer, which is set before start.
        OnlineOrderNotificationService* self = nullptr;
        d.wait = [&waits, &self](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            waits << ms;
            // Stopping inside the seventh wait ends the loop, which would otherwise go on trying.
            if (waits.size() == 7) self->stop();
            co_return;
        };
        OnlineOrderNotificationService notifier(d);
        self = &notifier;
        notifier.start();
        waitFor([&] { return notifier.activeLoops() == 0; });
        QCOMPARE(waits.size(), 7);
        // The base doubles from 1 to 16; the next doubling would be 32 and is held at 30. For the
        // fourth entry, a wait from 8000 ms up to but not including 8500 ms passes.
        const int base[] = {1, 2, 4, 8, 16, 30, 30};
        for (int i = 0; i < 7; ++i) {
            const auto extra = waits[i] - std::chrono::seconds(base[i]);
            QVERIFY2(extra >= std::chrono::milliseconds(0) && extra < std::chrono::milliseconds(500), qPrintable(QString::number(i)));
        }
        QCOMPARE(notifier.revision(), 0);
        QCOMPARE(sound.played.size(), 0);
    }

    // Two failed opens (no staff session), then a connection that delivers its sync event and goes
    // quiet until it times out: the wait after it is 1 s again.
    void notifierWaitAfterAnEvent() {
        testing::FakeSoundPlayer sound;
        QList<std::chrono::milliseconds> waits;
        OnlineOrderNotifierDeps d = notifierDeps(real_.origin(), &sound);
        // The stream stays open after its sync event, so only this time-out ends it.
        d.stream.idleTimeout = std::chrono::milliseconds(300);
        // A fixed extra of 7 ms makes the waits exact: 1000 + 7 and 2000 + 7.
        d.jitterMs = [] { return 7; };
        int opens = 0;
        // The original function is copied before it is replaced; the new one calls it from the
        // third open on.
        auto fresh = d.ensureFreshAccessToken;
        d.ensureFreshAccessToken = [&opens, fresh]() -> QCoro::Task<bool> {
            // Two refusals give the waits 1007 and 2007. The third open connects and receives an
            // event, which sets the base back to 1 s, so the next wait is 1007 and not 4007.
            if (++opens <= 2) co_return false;
            QCoro::Task<bool> ensuring = fresh();
            co_return co_await ensuring;
        };
        OnlineOrderNotificationService* self = nullptr;
        d.wait = [&waits, &self](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            waits << ms;
            if (waits.size() == 3) self->stop();
            co_return;
        };
        OnlineOrderNotificationService notifier(d);
        self = &notifier;
        notifier.start();
        waitFor([&] { return notifier.activeLoops() == 0; });
        QCOMPARE(waits, (QList<std::chrono::milliseconds>{std::chrono::milliseconds(1007), std::chrono::milliseconds(2007),
                                                          std::chrono::milliseconds(1007)}));
        QCOMPARE(notifier.revision(), 2);  // the first reconcile and the sync's
    }

    // Each status and its actions: the buttons' labels, the idle texts, the payment chips and
    // the item counts; billing an unpaid linked order, completing a paid one, and no link at all.
    void viewLabelsAndActions() {
        json linkedUnpaid = onlineOrder(kReadyUnpaid, 206, "ready", {"complete"}, json::array({item(1, 300)}), 300);
        // The link to a POS order is what sets the three ready orders apart: one is linked to an
        // unpaid order, one to a paid order, and one has no link.
        linkedUnpaid["posOrderId"] = unpaidPos_.toStdString();
        json linkedPaid = onlineOrder(kReadyPaid, 207, "ready", {"complete"}, json::array({item(1, 300)}), 300);
        linkedPaid["posOrderId"] = paidPos_.toStdString();
        for (const json& o : {onlineOrder(kProcessing, 203, "processing", {"reject", "accept"}, json::array({item(1, 300)}), 300),
                              onlineOrder(kAcceptedDelivery, 204, "accepted", {"ready"}, json::array({item(2, 300)}), 600, "delivery"),
                              onlineOrder(kAcceptedPickup, 205, "accepted", {"ready"}, json::array({item(1, 300)}), 300), linkedUnpaid,
                              linkedPaid, onlineOrder(kReadyUnlinked, 208, "ready", {"complete"}, json::array({item(1, 300)}), 300),
                              onlineOrder(kCompleted, 209, "completed", json::array(), json::array({item(1, 300)}), 300),
                              onlineOrder(kElsewhere, 210, "pending", json::array(), json::array({item(1, 300)}), 300)})
            cloud_.put(o);

        QList<OrderModel> billed;
        auto v = view([&](const OrderModel& o) { billed << o; });
        // Two orders of the fixture and the eight put above; earlier tests may have left more.
        QVERIFY(v->orders().size() >= 10);
        // An empty main or idle text means that the row has no such part.
        struct Case {
            QString id;
            bool decline;
            QString main, idle, payment, items;
        };
        // The main label follows the offered action first, then the order. Accept reads "Retry
        // confirmation" once processing, and ready reads "Ready to deliver" for a delivery.
        // Complete becomes "Bill Now" unless the linked POS order is paid. Without actions a
        // completed order is "Closed", a pending one "Managed elsewhere". The item count adds
        // quantities: two lines of one and one line of two both give "2 items".
        const QList<Case> cases{
            {kPending1, true, "Accept order", "", "Pay at pickup", "1 item"},
            {kPending2, true, "Accept order", "", "Pay at pickup", "2 items"},
            {kProcessing, true, "Retry confirmation", "", "Pay at pickup", "1 item"},
            {kAcceptedDelivery, false, "Ready to deliver", "", "Pay on delivery", "2 items"},
            {kAcceptedPickup, false, "Mark ready", "", "Pay at pickup", "1 item"},
            {kReadyUnpaid, false, "Bill Now", "", "Pay at pickup", "1 item"},
            {kReadyPaid, false, "Mark completed", "", "Paid", "1 item"},
            {kReadyUnlinked, false, "Bill Now", "", "Pay at pickup", "1 item"},
            {kCompleted, false, "", "Closed", "Pay at pickup", "1 item"},
            {kElsewhere, false, "", "Managed elsewhere", "Pay at pickup", "1 item"},
        };
        for (const Case& c : cases) {
            const auto parts = v->rowParts(c.id);
            QVERIFY2(parts.row, qPrintable(c.id));
            QCOMPARE(parts.decline != nullptr, c.decline);
            QCOMPARE(parts.main ? parts.main->label() : QString(), c.main);
            QCOMPARE(parts.idle ? parts.idle->text() : QString(), c.idle);
            QCOMPARE(parts.paymentChip, c.payment);
            QCOMPARE(parts.items->text(), c.items);
            if (c.decline) QCOMPARE(parts.decline->label(), QStringLiteral("Decline"));
        }
        QCOMPARE(v->rowParts(kAcceptedDelivery).statusChip, QStringLiteral("Confirmed"));

        // Unpaid: the POS order goes to billing, with no reload.
        const int loads = v->loadsStarted();
        v->rowParts(kReadyUnpaid).main->click();
        // Both conditions are needed: the hand-over may come before the row is released, and the
        // load count below is only final after that.
        waitFor([&] { return !billed.isEmpty() && !v->busyOrderId(); });
        QCOMPARE(billed.front().id, unpaidPos_);
        QCOMPARE(v->loadsStarted(), loads);

        // No linked POS order.
        v->rowParts(kReadyUnlinked).main->click();
        waitFor([&] { return !v->busyOrderId(); });
        QCOMPARE(v->errorText().value_or(QString()), QStringLiteral("Could not load the linked POS order"));
        // The view is never shown, so isVisible would be false for its children. isVisibleTo tells
        // whether the label would be seen if the view were.
        QVERIFY(v->errorLabel()->isVisibleTo(v.get()));

        // Paid: completed on the cloud and reloaded.
        const int before = v->loadsStarted();
        v->rowParts(kReadyPaid).main->click();
        waitFor([&] { return !v->busyOrderId(); });
        QCOMPARE(cloud_.order(kReadyPaid).value("status", ""), std::string("completed"));
        // Exactly one reload, in contrast to the billing case, because completing changes the
        // order's status on the cloud. The error of the previous step has to be gone too.
        QCOMPARE(v->loadsStarted(), before + 1);
        QVERIFY(!v->errorText());
        QVERIFY(!v->errorLabel()->isVisibleTo(v.get()));
    }

    // Accept: the POS order is made and the online order reads accepted with its id; a retry of
    // an order left processing gives the same POS order; totals compared at one scale; a real
    // mismatch voids and declines.
    void acceptWithTheRealServer() {
        // A second client for accepting without the view, where the test needs the POS order that
        // accept returns.
        auto online = makeOnlineOrdersClient(*server_, *deps_);
        auto v = view();
        v->rowParts(kPending1).main->click();
        // Checked straight after the click, before the event loop runs: the button must already be
        // gone or disabled, so that a second click cannot accept the order again.
        QVERIFY(v->rowParts(kPending1).main == nullptr || !v->rowParts(kPending1).main->isEnabled());
        waitFor([&] { return !v->busyOrderId(); });
        QVERIFY2(!v->errorText(), qPrintable(v->errorText().value_or(QString())));
        const json accepted = cloud_.order(kPending1);
        QCOMPARE(accepted.value("status", ""), std::string("accepted"));
        const QString posId = QString::fromStdString(accepted.value("posOrderId", ""));
        const auto pos = awaitTask(orders_->getOrder(posId));
        QVERIFY(pos);
        QCOMPARE(pos->grandTotal(), 1250.0);

        cloud_.put(onlineOrder(kRetry, 301, "pending", {"reject", "accept"}, json::array({item(1, 300)}), 300));
        const OrderModel first = awaitTask(online->accept(OnlineOrder::fromMap(QJsonDocument::fromJson(QByteArray::fromStdString(
                                                                                   cloud_.order(kRetry).dump())).object())));
        // Puts the cloud back to the state in which the POS order exists but the confirmation
        // never arrived: processing, with no POS order id. Accepting from there must find the
        // earlier POS order and not make a second one.
        json left = cloud_.order(kRetry);
        left["status"] = "processing";
        left.erase("posOrderId");
        cloud_.put(left);
        const OrderModel again = awaitTask(
            online->accept(OnlineOrder::fromMap(QJsonDocument::fromJson(QByteArray::fromStdString(left.dump())).object())));
        QCOMPARE(again.id, first.id);
        QCOMPARE(QString::fromStdString(cloud_.order(kRetry).value("posOrderId", "")), first.id);

        // 12500 at x1000 is 1250 at x100: accepted, not voided.
        cloud_.put(onlineOrder(kThousandths, 302, "pending", {"reject", "accept"}, json::array({item(1, 1250)}), 12500, "pickup", 1000));
        const OrderModel scaled = awaitTask(online->accept(
            OnlineOrder::fromMap(QJsonDocument::fromJson(QByteArray::fromStdString(cloud_.order(kThousandths).dump())).object())));
        QCOMPARE(cloud_.order(kThousandths).value("status", ""), std::string("accepted"));
        // The cloud's status alone does not show whether the POS order survived the price check,
        // so it is read back from the local server.
        QVERIFY(awaitTask(orders_->getOrder(scaled.id))->status != QStringLiteral("voided"));

        // 12345 at x1000 against 1250 at x100 is a real mismatch.
        cloud_.put(onlineOrder(kMismatch, 303, "pending", {"reject", "accept"}, json::array({item(1, 1250)}), 12345, "pickup", 1000));
        // The view loaded before this order was put, and it has no notifier, so it has to be told
        // to load again.
        v->refresh();
        waitFor([&] { return !v->isLoading() && v->rowParts(kMismatch).main; });
        v->rowParts(kMismatch).main->click();
        waitFor([&] { return !v->busyOrderId(); });
        QCOMPARE(v->errorText().value_or(QString()), QStringLiteral("Price changed. Ask the customer to place a new order."));
        QCOMPARE(cloud_.order(kMismatch).value("status", ""), std::string("rejected"));
    }

    // Amounts with the order's own decimals; the popup of a delivery order with add-ons.
    void amountsAndPopup() {
        struct Case {
            qint64 multiplier, amount;
            QString text;
        };
        // The multiplier sets the number of decimals: 100 gives two, 1000 three and 1 none. Zero
        // is treated like 100, so 5 reads 0.05. A negative amount keeps its sign in front of the
        // padded zeros: -5 at 1000 is -0.005.
        for (const Case& c : QList<Case>{{100, 12345, "OMR 123.45"}, {1000, 12345, "OMR 12.345"}, {1, 12345, "OMR 12345"},
                                         {0, 5, "OMR 0.05"}, {1000, -5, "OMR -0.005"}}) {
            OnlineOrder o;
            o.currency = QStringLiteral("OMR");
            o.currencyMultiplier = c.multiplier;
            QCOMPARE(o.formatMinor(c.amount), c.text);
        }
        json o = onlineOrder(QStringLiteral("a0000000-0000-4000-8000-0000000000ee"), 404, "pending", {"reject", "accept"},
                             json::array({item(1, 12345, json::array({{{"id", "ad1"}, {"name", "Extra shot"}, {"priceMinor", 500}},
                                                                     {{"id", "ad2"}, {"name", ""}, {"priceMinor", 0}}}))}),
                             12345, "delivery", 1000);
        // The expected text shows how the address is put together: the name on its own line, the
        // street and city joined by a comma, then the phone number. The fee of 1500 uses the
        // order's multiplier of 1000 and reads 1.500.
        o["deliveryAddress"] = {{"name", "Home"}, {"firstAddress", "Way 12"}, {"city", "Muscat"}, {"contact1", "+968 9000 1234"}};
        o["deliveryFeeMinor"] = 1500;
        o["customerNote"] = "Ring twice";
        QWidget window;
        window.resize(1200, 800);
        // The window is declared before the dialog, so the dialog is destroyed first. The other
        // way round, the window would delete its child, which lives on the stack.
        OnlineOrderDetailsDialog dialog(&window, OnlineOrder::fromMap(QJsonDocument::fromJson(QByteArray::fromStdString(o.dump())).object()));
        QCOMPARE(dialog.title(), QStringLiteral("Online order #404"));
        const QStringList texts = dialog.texts();
        for (const char* t : {"OMR 12.345", "Delivery fee: OMR 1.500", "Extra shot", "Home\nWay 12, Muscat\n+968 9000 1234", "Ring twice",
                              "Customer note", "1 \u00D7 Tea", "Cup"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    }

    // Three revisions within a moment: one silent reload after the last; a late answer of the
    // tab left behind is dropped; a failed silent reload keeps the rows under a red message.
    void reloadsAndLateAnswers() {
        // This notifier is never started and has no dependencies; it serves only as the source of
        // the signals that the test emits itself.
        OnlineOrderNotificationService notifier(OnlineOrderNotifierDeps{});
        auto v = view({}, &notifier);
        const int loads = v->loadsStarted();
        const qsizetype rows = v->orders().size();
        // Created after the first load has ended, so it counts only the reloads that follow.
        QSignalSpy loaded(v.get(), &OnlineOrdersView::loaded);
        for (int i = 1; i <= 3; ++i) emit notifier.revisionChanged(i);
        QVERIFY(v->reloadTimer().isActive());
        QCOMPARE(v->reloadTimer().interval(), 200);
        // Nothing is loaded until the 200 ms timer fires, and then three revisions have led to a
        // single load.
        QCOMPARE(v->loadsStarted(), loads);
        waitFor([&] { return loaded.count() == 1; });
        QCOMPARE(v->loadsStarted(), loads + 1);
        QVERIFY(!v->reloadTimer().isActive());
        QVERIFY(!v->isLoading());  // silent: the rows stay
        QCOMPARE(v->orders().size(), rows);

        // Two tabs are chosen without running the event loop in between, so the inbox answer
        // arrives when "ready" is already selected. It must be counted as dropped and must not
        // fill the list, which is why the status of every row is checked.
        v->selectTab(QStringLiteral("inbox"));
        v->selectTab(QStringLiteral("ready"));
        waitFor([&] { return v->droppedAnswers() == 1 && !v->isLoading(); });
        QVERIFY(!v->orders().isEmpty());
        for (const OnlineOrder& o : v->orders()) QCOMPARE(o.status, QStringLiteral("ready"));
        QCOMPARE(v->countText(), QString::number(v->orders().size()) + QStringLiteral(" ready"));

        // The list's reply lost on the way: the silent reload fails, the rows stay.
        proxy_->dropNextReply("GET /v1/online-orders?status=ready");
        const int before = v->loadsStarted();
        emit notifier.revisionChanged(4);
        // The error alone would not show which load it belongs to, so the wait also asks that
        // exactly one more was started.
        waitFor([&] { return v->loadsStarted() == before + 1 && v->errorText(); });
        QCOMPARE(v->errorText().value_or(QString()), QStringLiteral("Could not load online orders"));
        QVERIFY(!v->orders().isEmpty());
        QVERIFY(v->errorLabel()->isVisibleTo(v.get()));
        // An empty title means that no full-page message has taken the place of the rows.
        QCOMPARE(v->stateTitle(), QString());
        v->refresh();
        waitFor([&] { return !v->isLoading() && !v->errorText(); });
        QVERIFY(!v->errorLabel()->isVisibleTo(v.get()));

        // An empty tab, and its chip chosen again loads with the spinner.
        v->selectTab(QStringLiteral("rejected"));
        v->selectTab(QStringLiteral("accepted"));
        // A chosen tab shows the loading state at once, unlike the silent reload after a revision.
        QVERIFY(v->isLoading());
        waitFor([&] { return !v->isLoading(); });
        // The content keeps a minimum width, so a narrow window scrolls the table sideways and
        // does not squeeze its columns.
        QVERIFY(v->horizontalScroller()->widget()->minimumWidth() >= OnlineOrdersView::kMinTableWidth);
    }

    // An id from the cloud that tries to step into another route is refused before any request.
    void idThatStepsOutIsRefused() {
        cloud_.put(onlineOrder(kStepOut, 500, "pending", {"reject", "accept"}, json::array({item(1, 300)}), 300));
        auto v = view();
        const auto parts = v->rowParts(kStepOut);
        QVERIFY(parts.decline);
        // Taken before the actions; the same counts afterwards show that neither a status change
        // nor a POS order was sent to the server. The second count matters for accept, which makes
        // a POS order.
        const int patches = logged("| PATCH |");
        const int orders = logged("| POST | /v1/orders |");
        for (Action a : {Action::reject, Action::accept}) {
            OnlineOrder o;
            for (const OnlineOrder& x : v->orders()) {
                if (x.onlineOrderId == kStepOut) o = x;
            }
            // Called directly instead of through the button, so the test can await its end before
            // it reads the error.
            awaitTask(v->act(o, a));
            QCOMPARE(v->errorText().value_or(QString()), QStringLiteral("Invalid online order id"));
        }
        // A backslash, a line break and the bare parent step are refused too, not just an id with
        // slashes in it.
        for (const QString& bad : {QStringLiteral("a\\b"), QStringLiteral("a\nb"), QStringLiteral("..")}) {
            try {
                (void)PosOnlineOrders::onlineOrderPath(bad);
                // Reached only if the path was built without an exception.
                QFAIL("accepted");
            } catch (const PosApiException& e) {
                QCOMPARE(e.message(), QStringLiteral("Invalid online order id"));
            }
        }
        // An id with merely unusual characters is accepted and encoded: the space becomes %20 and
        // the percent sign itself %25, so the id stays a single part of the path.
        QCOMPARE(PosOnlineOrders::onlineOrderPath(QStringLiteral("a b%")), QStringLiteral("online-orders/a%20b%25"));
        QCOMPARE(logged("| PATCH |"), patches);
        QCOMPARE(logged("| POST | /v1/orders |"), orders);
        // A plain zero and not a comparison: the route must not appear in the log of the whole
        // run, so a test added to this class must not call it either.
        QCOMPARE(logged("configs/refresh"), 0);
    }
};

QTEST_MAIN(OnlineOrdersTest)
#include "online_orders_test.moc"
