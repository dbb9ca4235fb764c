// A review run of the Orders tab's Online view (not a test and not a feature): starts the devcloud
// with online orders in every status and the real local server relaying them, shows the asked-for
// view and saves its picture. scripts/screenshot.sh runs it under Xvfb.
//   online_review <online-orders|online-popup> <output.png>
#include <QApplication>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/ulid.h"
#include "screens/orders/online_orders_context.h"
#include "screens/orders/online_orders_view.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_index.h"
#include "screens/orders/orders_list_view.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"
#include "services/pos_shifts.h"
#include "support/order_permissions.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "test_support.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using nlohmann::json;

namespace {

// Runs a nested event loop for ms milliseconds, so timers, network replies and repaints go on
// while main() reads as a straight list of steps. A plain sleep would block the GUI thread, and
// the view would neither load nor paint.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The line total is quantity times unit price and leaves the add-ons out: 2 at 1350 gives 2700,
// whatever addons holds.
json item(const char* name, const char* variant, int quantity, int unit, json addons = json::array()) {
    return {{"productId", "p-tea"}, {"variantId", "v-tea"}, {"productName", name}, {"variantName", variant},
            {"quantity", quantity}, {"unitPriceMinor", unit}, {"lineTotalMinor", quantity * unit}, {"addons", addons}};
}

// Builds one cloud order from its running number n: n = 5 gives an id ending in 000000000005,
// order number 1045 and a phone ending in 4015. The minute argument is really hours and minutes,
// so "09:05" becomes 2024-05-04T09:05:00Z. The total is written as passed and is not summed from
// the items. Amounts are in minor units with a multiplier of 1000, so 7000 stands for 7.000 OMR.
json order(int n, const char* status, json actions, const char* customer, const char* fulfillment, json items, int total,
           const char* minute) {
    char id[64];
    // %012d pads n with zeros to the twelve digits of a UUID's last group, so the id keeps its
    // usual 36 characters and fits the buffer.
    std::snprintf(id, sizeof id, "c0000000-0000-4000-8000-%012d", n);
    return {{"id", id},
            {"orderNumber", 1040 + n},
            {"status", status},
            {"paymentStatus", "unpaid"},
            {"fulfillmentType", fulfillment},
            {"customerName", customer},
            {"customerPhone", "+968 9123 40" + std::to_string(10 + n)},
            {"totalMinor", total},
            {"currency", "OMR"},
            {"currencyMultiplier", 1000},
            {"createdAt", std::string("2024-05-04T") + minute + ":00Z"},
            {"availableActions", actions},
            {"items", items}};
}

}  // namespace

// Runs in a fixed order: cloud, local server, proxy, signed-in session, open shift, window,
// picture. Each stage needs an address or object from the ones before it. Returns 2 for a wrong
// argument count, 1 when a stage or the save fails and 0 once the picture is written.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: online_review <online-orders|online-popup> <output.png>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    json extraShot = json::array({{{"id", "ad1"}, {"name", "Extra shot"}, {"priceMinor", 250}},
                                  {{"id", "ad2"}, {"name", "Oat milk"}, {"priceMinor", 300}}});
    json delivery = order(1, "pending", {"reject", "accept"}, "Mira Sato", "delivery",
                          json::array({item("Karak Tea", "Large", 2, 1350, extraShot), item("Date Cake", "Default", 1, 2750)}), 7000, "09:05");
    // The address, fee and note are set on this order alone, so its details have more to show than
    // those of the plain orders below.
    delivery["deliveryAddress"] = {{"name", "Home"}, {"firstAddress", "Way 2411, Villa 18"}, {"city", "Al Khuwair"},
                                   {"state", "Muscat"}, {"contact1", "+968 9123 4011"}};
    delivery["deliveryFeeMinor"] = 1500;
    delivery["customerNote"] = "Please ring the bell twice.";
    // The actions follow the status: pending and processing offer reject and accept, accepted
    // offers ready, ready offers complete. Finished orders pass json::array() because empty braces
    // would turn into a JSON null instead of an empty list.
    json orders = json::array(
        {delivery,
         order(2, "pending", {"reject", "accept"}, "Omar Al Harthy", "pickup", json::array({item("Karak Tea", "Cup", 1, 450)}), 450, "09:12"),
         order(3, "processing", {"reject", "accept"}, "Lina Haddad", "pickup", json::array({item("Saffron Latte", "Cup", 2, 1900)}), 3800,
               "09:20"),
         order(4, "accepted", {"ready"}, "Yusuf Rahman", "delivery", json::array({item("Date Cake", "Slice", 3, 2750)}), 9750, "09:31"),
         order(5, "accepted", {"ready"}, "Sara Nasser", "pickup", json::array({item("Karak Tea", "Cup", 1, 450)}), 450, "09:40"),
         order(6, "ready", {"complete"}, "Hana Kim", "pickup", json::array({item("Gift Hamper", "Large", 1, 12345)}), 12345, "09:52"),
         order(7, "completed", json::array(), "Ali Said", "delivery", json::array({item("Karak Tea", "Cup", 4, 450)}), 3300, "08:10"),
         order(8, "rejected", json::array(), "Noor Aziz", "pickup", json::array({item("Date Cake", "Slice", 1, 2750)}), 2750, "08:30")});

    kelvora::test::TempDir cloudDir;
    int cloudPort = 0;
    // The cloud comes up first because its port goes into the local server's environment below.
    // The device token has to be the same text in both places.
    auto cloud = kelvora::test::StartDevCloud(
        cloudDir, json{{"onlineOrders", {{"licenseId", 42}, {"deviceToken", "review-device"}, {"orders", orders}}}}.dump(), cloudPort);
    test::RealPosServer server;
    server.env["CLOUD_API_URL"] = "http://127.0.0.1:" + std::to_string(cloudPort);
    server.env["POS_DEVICE_TOKEN"] = "review-device";
    std::string why;
    // A port of 0 ends the condition early, so the local server is not started without a cloud to
    // relay from.
    if (cloudPort == 0 || !server.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana Lima", "cashier", "314159"}},
                                        {{"branch_currency", "OMR"}, {"currency_multiplier", "1000"}}, &why)) {
        std::fprintf(stderr, "online_review: %s\n", why.c_str());
        return 1;
    }
    // The session gets the proxy's address besides the server's own origin; that puts the proxy in
    // the path where a reply can be held back later.
    test::ReplyDroppingProxy proxy(server.api().port());
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    // Has to agree with the currency_multiplier passed to the server above, or the screen and the
    // server would scale the same amount differently.
    configs->put(QStringLiteral("currency_multiplier"), 1000);
    test::ReviewSession session(*main, server.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
    AuthRepository& auth = *session.auth;
    POSServerService& client = *session.server;
    // The id and PIN are those of the staff entry given to start(); a change there has to be
    // repeated here.
    awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("314159")));
    main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    PosOrders posOrders(client);
    PosShifts shifts(client);
    std::optional<ShiftModel> shift = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
    // The lambdas capture shift and auth by reference, so both must outlive the view. The callback
    // that takes a QString is a coroutine that finishes at once and does nothing.
    OrdersDependencies deps{posOrders, *main, *configs, [&] { return shift; }, [](QString) -> QCoro::Task<void> { co_return; },
                            [&auth] { return auth.currentStaff(); }, [] { return newUlid(); }};

    QWidget window;
    window.resize(1440, 860);
    window.setStyleSheet(QStringLiteral("QWidget#rail { background: #0D6646; }"));
    auto* rail = new QWidget(&window);
    rail->setObjectName(QStringLiteral("rail"));
    rail->setGeometry(0, 0, 104, 860);
    // Lives on the stack although window is its parent. Being declared after window, it is
    // destroyed first and detaches itself, so the window does not delete it a second time. The
    // rail is on the heap and is left to its parent.
    OrdersIndex index(deps, {}, onlineOrdersViewFactory(client, deps, nullptr, [](const OrderModel&) {}), &window);
    index.setGeometry(104, 0, 1440 - 104, 860);
    index.selectTab(OrdersIndex::Tab::online);
    window.show();
    // Gives the orders time to come from the cloud through the local server before the view is
    // examined.
    settle(2500);
    auto* view = qobject_cast<OnlineOrdersView*>(index.currentContent());
    if (!view) {
        std::fprintf(stderr, "online_review: no online view\n");
        return 1;
    }
    QWidget* shot = &window;
    // Any name other than online-orders takes the popup branch.
    if (screen == QLatin1String("online-orders")) {
        // One row busy: its status change is held on the way back.
        proxy.dropNextReply("PATCH /v1/online-orders/");
        for (const OnlineOrder& o : view->orders()) {
            // Number 1045 is order 5, which is accepted and lists ready among its actions. The
            // proxy is armed before this call, as the reply could otherwise slip through and end
            // the busy state.
            if (o.orderNumber == 1045) view->act(o, online_order_rules::Action::ready);
        }
        settle(600);
    } else {
        // front() needs at least one loaded order, which is what the long wait above is for.
        shot = view->openDetails(view->orders().front().onlineOrderId);
        settle(800);
        shot = &window;
    }
    // grab() renders the widget with its children, and save() picks the image format from the file
    // suffix. A path that can't be written gives false, which becomes exit code 1.
    const bool saved = shot->grab().save(output);
    std::printf("online_review: %s %s (%d rows)\n", qPrintable(screen), saved ? "saved" : "NOT saved",
                static_cast<int>(view->orders().size()));
    std::fflush(stdout);
    return saved ? 0 : 1;
}
