// Waiter handhelds' table orders over their own routes: the device-bound session, strict bodies,
// the codes of refused requests, retries that replay, revision conflicts, and the order-side
// effects of each change (lines, prices, tickets, table, stock).
#include <gtest/gtest.h>

#include "api/handlers/lan_waiter_handler.h"
#include "order_fixture.h"
#include "repository/kitchen_repository.h"
#include "security/security.h"
#include "service/kitchen_ticket_sync.h"
#include "service/lan_waiter_service.h"
#include "service/waiter_order_service.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

// "w-1": a waiter handheld (device dev-1, companion store 99); "w-2": another handheld; "s-1": the
// till's own session; "w-bare": a companion session without a device.
struct WaiterTokens : srv::service::AuthService {
    // The till and the handhelds resolve to the same staff member s-1 of store 7, so what differs
    // between their answers comes from the client kind and the device. The till's branch returns
    // before companionLicenseId is set.
    srv::model::AuthPrincipal Authenticate(const std::string& token) override {
        srv::model::AuthPrincipal p;
        p.licenseId = 7;
        p.staff.id = "s-1";
        p.staff.licenseId = 7;
        p.staff.status = srv::model::kStaffActive;
        if (token == "s-1") {
            p.clientKind = srv::model::kClientKindPOS;
            p.deviceId = "till-A";
            return p;
        }
        // An unknown token throws instead of giving a half-filled principal, so a mistyped token
        // in a test shows up as a refused session.
        if (token != "w-1" && token != "w-2" && token != "w-bare") {
            throw srv::Error(srv::ErrorKind::Unauthorized, "invalid token");
        }
        p.clientKind = srv::model::kClientKindCompanionLAN;
        // w-bare has a handheld's client kind but no device id. That keeps two rules apart: s-1
        // has a device but the wrong kind, w-bare the right kind but no device.
        p.deviceId = token == "w-1" ? "dev-1" : token == "w-2" ? "dev-2" : "";
        p.companionLicenseId = 99;
        return p;
    }
};

// Refuses the single key orders.write and grants the rest, so a test can show that creating needs
// that right while listing does not.
struct NoWrite : srv::service::PermissionService {
    bool HasPermission(int64_t, const std::string&, const std::string& key) override { return key != "orders.write"; }
};

// Puts the kitchen, waiter and LAN services on top of the order fixture's database and sends
// requests through a router, so a test can compare a reply with the rows it left behind.
class LanWaiterTest : public OrderFixture {
  protected:
    // The base SetUp comes first because db, orders and the stores are used right after it. Then
    // each object is built before the one that takes it: kitchen store, ticket sync, waiter
    // service, LAN service, handler, router.
    void SetUp() override {
        OrderFixture::SetUp();
        // tb-2 gives the table move a free destination. The two routing rules send p-vat and
        // p-coffee to the grill, so both lines of the usual order get a kitchen ticket.
        db->exec(R"sql(
INSERT INTO tables (id, license_id, table_number, capacity, status) VALUES ('tb-2', 7, 'T2', 4, 'available');
INSERT INTO kitchen_stations (id, license_id, name, is_active) VALUES ('st-grill', 7, 'Grill', 1);
INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id, priority, is_active)
  VALUES ('r-1', 7, 'st-grill', 'p-vat', 1, 1), ('r-2', 7, 'st-grill', 'p-coffee', 1, 1);
)sql");
        kitchenStore = std::make_unique<srv::repository::SqlKitchenRepository>(*db);
        sync = std::make_unique<srv::service::KitchenTicketSync>(*orderStore, *refundStore, *kitchenStore);
        // The order service and the waiter service are given the same ticket sync, so neither
        // works with a kitchen state of its own.
        orders->SetKitchenTickets(sync.get());
        waiter = std::make_unique<srv::service::WaiterOrderService>(*db, *orders, *orderStore, *productStore,
                                                                   *refundStore, *tableStore, *taxStore,
                                                                   *kitchenStore, [] { return std::optional<int64_t>(7); });
        waiter->SetKitchenTickets(sync.get());
        // The waiter's rights are decided by the permission object passed here.
        // MissingRightIsRefused swaps this one and leaves the router's alone.
        lan = std::make_unique<srv::service::LANWaiterService>(*orders, *waiter, perms);
        lanHandler = std::make_unique<srv::api::LANWaiterHandler>(*lan);
        router = Build(waiterAuth, perms);
    }

    // Registers the till's order routes next to the waiter's, so one router serves both counter
    // orders and table orders. A router made from an earlier lanHandler has to be built again
    // after that handler is replaced.
    std::unique_ptr<srv::api::Router> Build(srv::service::AuthService& a, srv::service::PermissionService& p) {
        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &a;
        deps.permissionService = &p;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterOrderRoutes(g, *handler, perms); });
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterLANWaiterRoutes(g, *lanHandler); });
        return srv::api::BuildRouter(deps);
    }

    // The path is only what follows the collection's address: nothing for a create, a slash and
    // the order id for metadata, and further parts for items and cancelling.
    OrderReply Lan(const std::string& path, const json& body, const std::string& token = "w-1") {
        return Call("POST", "/v1/companion/lan/orders" + path, body.dump(), token);
    }

    // Two lines: 2 x p-vat, and 1 x p-coffee with one a-milk. Changing only the guest count gives
    // a different request under the same key.
    static json CreateBody(const std::string& key, int64_t guests = 2) {
        return {{"idempotencyKey", key},
                {"tableId", "tb-1"},
                {"guestCount", guests},
                {"shiftId", "sh-open"},
                {"items", json::array({{{"productId", "p-vat"}, {"quantity", 2}},
                                       {{"productId", "p-coffee"},
                                        {"quantity", 1},
                                        {"addons", json::array({{{"addonId", "a-milk"}, {"quantity", 1}}})}}})}};
    }

    // A new waiter order at table 1; its id.
    std::string NewOrder(const std::string& key = "create-1") {
        // EXPECT is used because gtest's ASSERT macros return without a value and do not compile
        // in a function that returns a string. A failed create is recorded, and the helper still
        // goes on to read the reply.
        OrderReply r = Lan("", CreateBody(key));
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.data()["order"].value("id", "");
    }

    // The query yields one id, so the product should be on the order only once.
    std::string ItemOf(const std::string& orderId, const std::string& product) {
        auto v = db->scalar("SELECT id FROM order_items WHERE order_id = ? AND product_id = ?", {orderId, product});
        return v ? std::get<std::string>(*v) : "";
    }

    // Turns the one selected value into text so that numbers and strings compare alike. A NULL
    // column and an absent row give the same marker, and a value that is neither integer nor text
    // makes std::get throw.
    std::string Text(const std::string& sql, const std::string& param) {
        auto v = db->scalar(sql, {param});
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "<null>";
        if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
        return std::get<std::string>(*v);
    }

    WaiterTokens waiterAuth;
    // Members are destroyed from last to first, so the handler goes before the services it was
    // built from, and those before the ticket sync and the kitchen store. Keep that order when
    // adding one.
    std::unique_ptr<srv::repository::SqlKitchenRepository> kitchenStore;
    std::unique_ptr<srv::service::KitchenTicketSync> sync;
    std::unique_ptr<srv::service::WaiterOrderService> waiter;
    std::unique_ptr<srv::service::LANWaiterService> lan;
    std::unique_ptr<srv::api::LANWaiterHandler> lanHandler;
};

// Two refusals in a set order: a body that cannot be parsed gets 400 even from these sessions, and
// a readable one gets as far as the session check and its 401. The order made first gives the
// paths a real id, so the refusal cannot come from an unknown order.
TEST_F(LanWaiterTest, TillSessionIsRefusedOnEveryRouteButMalformedBodiesFirst) {
    const std::string id = NewOrder();
    // The bodies are well formed, but some have content of doubtful use, such as an empty item
    // list or an item x that does not exist. The expected 401 shows that the session is checked
    // before such content. A null body marks the GET.
    struct Route {
        std::string method, path;
        json body;
    } routes[] = {
        {"GET", "", nullptr},
        {"POST", "", CreateBody("k")},
        {"POST", "/" + id, {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"guestCount", 3}}},
        {"POST", "/" + id + "/items", {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"items", json::array()}}},
        {"POST", "/" + id + "/items/x", {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"quantity", 1}}},
        {"POST", "/" + id + "/cancel", {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"reason", "r"}}},
    };
    for (const auto& token : {"s-1", "w-bare"}) {
        for (const auto& r : routes) {
            OrderReply reply = Call(r.method, "/v1/companion/lan/orders" + r.path, r.body.is_null() ? "" : r.body.dump(),
                                    token);
            EXPECT_EQ(reply.status, 401) << r.method << r.path;
            EXPECT_EQ(reply.body["code"], "LAN_DEVICE_SESSION_REQUIRED");
            EXPECT_EQ(reply.body["error"], "a device-bound Companion LAN session is required");
            EXPECT_EQ(reply.body["message"], reply.body["error"]);
            // Zero means that there is no revision to report; a revision conflict is where this
            // field carries a real number.
            EXPECT_EQ(reply.body["currentRevision"], 0);
            EXPECT_EQ(reply.body["success"], false);
            if (r.method == "POST") {
                // A lone opening brace is incomplete JSON, so parsing fails before a field can be
                // looked at.
                OrderReply bad = Call("POST", "/v1/companion/lan/orders" + r.path, "{", token);
                EXPECT_EQ(bad.status, 400);
                EXPECT_EQ(bad.message(), "Invalid request body");
            }
        }
    }
}

TEST_F(LanWaiterTest, MissingRightIsRefused) {
    NoWrite noWrite;
    // The handler and the router were built on the service that is replaced here, so both are made
    // anew before a request is sent.
    lan = std::make_unique<srv::service::LANWaiterService>(*orders, *waiter, noWrite);
    lanHandler = std::make_unique<srv::api::LANWaiterHandler>(*lan);
    // The router still gets the perms under which creating works in the other tests, so the 403
    // comes from the waiter service's own check and not from one on the route.
    router = Build(waiterAuth, perms);
    OrderReply r = Lan("", CreateBody("k"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body["code"], "WAITER_PERMISSION_DENIED");
    EXPECT_EQ(Call("GET", "/v1/companion/lan/orders", "", "w-1").status, 200);
}

// One key goes through four outcomes: accepted, replayed, refused with other content, and accepted
// again for another device. The order counts show that the replay and the refusal add no row.
TEST_F(LanWaiterTest, CreateSentTwiceIsAcceptedOnce) {
    // The spaces around the key are trimmed, so the later request with plain create-1 counts as
    // the same one.
    OrderReply first = Lan("", CreateBody("  create-1 "));
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.data()["status"], "accepted");
    const json order = first.data()["order"];
    EXPECT_EQ(order["revision"], 1);
    EXPECT_EQ(order["orderChannel"], "waiter");
    EXPECT_EQ(order["orderContext"], "table");
    // The body names no companion store; 99 comes from the session's principal.
    EXPECT_EQ(order["companionLicenseId"], 99);

    OrderReply second = Lan("", CreateBody("create-1"));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.data()["status"], "alreadyAccepted");
    EXPECT_EQ(second.data()["order"]["id"], order["id"]);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 1);

    // Three guests instead of two under the same key make a different request. Answering it with
    // the stored order would hide from the handheld that its change was not taken.
    OrderReply changed = Lan("", CreateBody("create-1", 3));
    EXPECT_EQ(changed.status, 409);
    EXPECT_EQ(changed.body["code"], "WAITER_ORDER_CONFLICT");
    // The same key from another device is another request.
    EXPECT_EQ(Lan("", CreateBody("create-1"), "w-2").data()["status"], "accepted");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 2);
    // The table is taken, the lines have their tickets.
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = ?", "tb-1"), "occupied");
    // Two accepted orders of two lines each give 4 tickets: one per line, not one per unit, since
    // the p-vat line has quantity 2.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets"), 4);
}

// Each row breaks one rule of an otherwise usable request. A readable value that is not allowed
// gets 422 with a code for the rule; an unknown field or a wrong JSON type gets 400. Nearly all
// rows share the key k, yet none is answered as a reused key.
TEST_F(LanWaiterTest, BadBodiesGetTheirCodes) {
    const std::string id = NewOrder();
    const std::string item = ItemOf(id, "p-vat");
    json items = json::array({{{"productId", "p-vat"}, {"quantity", 1}}});
    // A row without a code has only its status compared, as the 400 rows do.
    struct Case {
        std::string path;
        json body;
        int status;
        std::string code;
    } cases[] = {
        {"", CreateBody(std::string(129, 'k')), 422, "INVALID_WAITER_ORDER"},
        {"", [] { json b = CreateBody("k"); b["guestCount"] = 0; return b; }(), 422, "INVALID_WAITER_ORDER"},
        {"", [] { json b = CreateBody("k"); b["items"][0]["quantity"] = 0; return b; }(), 422, "INVALID_WAITER_ITEM"},
        {"", [] { json b = CreateBody("k"); b["items"][1]["addons"][0]["addonId"] = " "; return b; }(), 422,
         "INVALID_WAITER_ADDON"},
        {"", [] { json b = CreateBody("k"); b["note"] = "x"; return b; }(), 400, ""},
        {"", [] { json b = CreateBody("k"); b["guestCount"] = "2"; return b; }(), 400, ""},
        {"/" + id + "/items", {{"idempotencyKey", "k"}, {"expectedRevision", 0}, {"items", items}}, 422,
         "INVALID_WAITER_MUTATION"},
        {"/" + id, {{"idempotencyKey", "k"}, {"expectedRevision", 1}}, 422, "INVALID_WAITER_MUTATION"},
        {"/" + id, {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"guestCount", 1000}}, 422,
         "INVALID_GUEST_COUNT"},
        {"/" + id, {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"tableId", "  "}}, 422,
         "INVALID_DESTINATION_TABLE"},
        {"/" + id + "/items/" + item, {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"remove", true}, {"reason", " "}},
         422, "ITEM_REMOVAL_REASON_REQUIRED"},
        {"/" + id + "/items/" + item,
         {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"remove", true}, {"reason", "r"}, {"quantity", 1}}, 422,
         "INVALID_WAITER_MUTATION"},
        {"/" + id + "/items/" + item, {{"idempotencyKey", "k"}, {"expectedRevision", 1}}, 422, "INVALID_WAITER_MUTATION"},
        {"/" + id + "/items/" + item, {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"quantity", 1000}}, 422,
         "INVALID_ITEM_QUANTITY"},
        {"/" + id + "/cancel", {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"reason", "  "}}, 422,
         "INVALID_WAITER_CANCELLATION"},
        {"/" + id + "/cancel", {{"idempotencyKey", "k"}, {"expectedRevision", 1}, {"reason", "r"}, {"note", "x"}}, 400,
         ""},
    };
    for (const auto& c : cases) {
        OrderReply r = Lan(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump() << " " << r.body.dump();
        if (!c.code.empty()) {
            EXPECT_EQ(r.body["code"], c.code) << c.body.dump();
            // Rejected input reports 0 even where the path names an order that is at revision 1.
            EXPECT_EQ(r.body["currentRevision"], 0);
        }
    }
    // Two JSON values in a row, and an empty body.
    EXPECT_EQ(Call("POST", "/v1/companion/lan/orders", CreateBody("k").dump() + "{}", "w-1").status, 400);
    EXPECT_EQ(Call("POST", "/v1/companion/lan/orders", "", "w-1").status, 400);
    // A key of 128 bytes with spaces around it fits.
    EXPECT_EQ(Lan("", CreateBody(" " + std::string(128, 'k') + " ")).status, 200);
    EXPECT_EQ(Text("SELECT revision FROM orders WHERE id = ?", id), "1");  // nothing was changed
}

// Follows one order from revision 1 to 3: the add takes it to 2, a request from w-2 built on 1 is
// refused, and the same change sent with 2 takes it to 3. A second handheld may change an order
// that the first one made.
TEST_F(LanWaiterTest, StaleRevisionConflictsWithTheCurrentOne) {
    const std::string id = NewOrder();
    json add = {{"idempotencyKey", "add-1"},
                {"expectedRevision", 1},
                {"items", json::array({{{"productId", "p-split"}, {"quantity", 1}}})}};
    OrderReply added = Lan("/" + id + "/items", add);
    ASSERT_EQ(added.status, 200) << added.body.dump();
    EXPECT_EQ(added.data()["order"]["revision"], 2);
    EXPECT_EQ(added.data()["order"]["items"].size(), 3u);
    // The retry still says revision 1 while the order is at 2, and is answered as a replay, not as
    // a conflict. The key therefore has to win over the revision; otherwise a handheld that lost
    // the first reply could not find out that its change went in.
    EXPECT_EQ(Lan("/" + id + "/items", add).data()["status"], "alreadyAccepted");
    EXPECT_EQ(Text("SELECT revision FROM orders WHERE id = ?", id), "2");

    json stale = {{"idempotencyKey", "meta-1"}, {"expectedRevision", 1}, {"guestCount", 4}};
    OrderReply conflict = Lan("/" + id, stale, "w-2");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body["code"], "ORDER_REVISION_CONFLICT");
    EXPECT_EQ(conflict.body["error"], "order revision conflict: expected 1, current 2");
    EXPECT_EQ(conflict.body["currentRevision"], 2);
    // The accepted add is the one row here. The create, the replay and the conflict leave none.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM companion_order_mutations"), 1);

    // The handheld takes the revision from the conflict reply and sends its change again under a
    // new key.
    stale["expectedRevision"] = 2;
    stale["idempotencyKey"] = "meta-2";
    OrderReply applied = Lan("/" + id, stale, "w-2");
    EXPECT_EQ(applied.data()["order"]["revision"], 3);
    EXPECT_EQ(applied.data()["order"]["guestCount"], 4);
    // The same key for another kind of change is refused.
    OrderReply reused = Lan("/" + id + "/cancel", {{"idempotencyKey", "meta-2"}, {"expectedRevision", 3}, {"reason", "r"}},
                            "w-2");
    // Revision 3 is current, so the revision cannot cause this 409; meta-2 already belongs to the
    // guest count change.
    EXPECT_EQ(reused.status, 409);
    EXPECT_EQ(reused.body["error"], "waiter idempotency key was already used with different content");
}

// The steps share one order, so their revisions depend on each other: i-1, i-3, i-4 and i-6 are
// accepted and take it from 1 to 5, while i-2, i-5 and i-7 are refused and leave it as it was. A
// step added in the middle shifts the numbers after it.
TEST_F(LanWaiterTest, ItemChangesRepriceNeedReasonsAndFollowTheKitchen) {
    const std::string id = NewOrder();
    const std::string coffee = ItemOf(id, "p-coffee");
    const std::string vat = ItemOf(id, "p-vat");
    // The fields are taken by value, so key and revision go into a copy and a caller lists only
    // what it wants changed.
    auto change = [&](const std::string& item, int64_t revision, json fields, const std::string& key) {
        fields["idempotencyKey"] = key;
        fields["expectedRevision"] = revision;
        return Lan("/" + id + "/items/" + item, fields);
    };
    // Raising needs no reason; the add-on follows the line's quantity.
    db->execute("UPDATE product_addons SET price = 70 WHERE id = 'a-milk'");
    OrderReply up = change(coffee, 1, {{"quantity", 3}}, "i-1");
    ASSERT_EQ(up.status, 200) << up.body.dump();
    EXPECT_EQ(Text("SELECT quantity FROM order_item_addons WHERE order_item_id = ?", coffee), "3");
    // 3 coffees at 300 and 3 milks at 70 make 1110. The price of 70 was written after the order
    // was made, so the line is priced again from the product data and not from the price it was
    // first sold at.
    EXPECT_EQ(Text("SELECT total FROM order_items WHERE id = ?", coffee), std::to_string(3 * 300 + 3 * 70));
    EXPECT_EQ(Text("SELECT quantity FROM kitchen_tickets WHERE order_item_id = ?", coffee), "3");

    // Going from 3 to 2 takes back something the kitchen already has, hence the reason. The
    // refusal keeps revision 2, which the next call sends again under a new key.
    OrderReply down = change(coffee, 2, {{"quantity", 2}}, "i-2");
    EXPECT_EQ(down.status, 422);
    EXPECT_EQ(down.body["error"], "a reason is required when reducing a sent item quantity");
    EXPECT_EQ(change(coffee, 2, {{"quantity", 2}, {"reason", "guest changed mind"}}, "i-3").status, 200);
    EXPECT_EQ(Text("SELECT reason FROM companion_order_mutations WHERE idempotency_key = ?", "i-3"),
              "guest changed mind");

    // Notes only.
    EXPECT_EQ(change(vat, 3, {{"itemNotes", " no ice "}}, "i-4").status, 200);
    EXPECT_EQ(Text("SELECT item_notes FROM order_items WHERE id = ?", vat), "no ice");

    // A served line cannot change; removing the other leaves one, which cannot go.
    db->execute("UPDATE kitchen_tickets SET status = 'served' WHERE order_item_id = ?", {vat});
    // The ticket was set to served straight in the database, which leaves the order at revision 4,
    // so the refusal is about the ticket's status alone.
    OrderReply served = change(vat, 4, {{"quantity", 5}}, "i-5");
    EXPECT_EQ(served.body["code"], "WAITER_ORDER_REJECTED");
    EXPECT_EQ(served.body["error"], "a served item cannot be changed; use the return or void workflow");
    OrderReply removed = change(coffee, 4, {{"remove", true}, {"reason", "out of stock"}}, "i-6");
    ASSERT_EQ(removed.status, 200) << removed.body.dump();
    EXPECT_EQ(removed.data()["order"]["items"].size(), 1u);
    // The line is gone from the order, but its ticket row stays and is marked cancelled.
    EXPECT_EQ(Text("SELECT status FROM kitchen_tickets WHERE order_item_id = ?", coffee), "cancelled");
    // Back to new, so that the next refusal comes from the rule on the last item and not from the
    // one on served items.
    db->execute("UPDATE kitchen_tickets SET status = 'new' WHERE order_item_id = ?", {vat});
    EXPECT_EQ(change(vat, 5, {{"remove", true}, {"reason", "x"}}, "i-7").body["error"],
              "the last item cannot be removed; cancel the order instead");
    // Totals follow: one line of 2 x 1050 with 5 % tax.
    EXPECT_EQ(Text("SELECT grand_total FROM orders WHERE id = ?", id), std::to_string(2100 + 105));
    // Nothing has been paid, so the balance has to equal the new total of 2205. A change that
    // updates only one of the two columns fails here.
    EXPECT_EQ(Text("SELECT balance_amount FROM orders WHERE id = ?", id), std::to_string(2100 + 105));
}

// A move has to keep four places in step: the order, the table left, the table taken and the
// kitchen tickets.
TEST_F(LanWaiterTest, MetadataMovesTablesAndValuesAreStoredAsGiven) {
    const std::string id = NewOrder();
    // A value that looks like SQL is stored as text, nothing else changes.
    const std::string notes = "x', status = 'voided' --";
    OrderReply moved = Lan("/" + id, {{"idempotencyKey", "m-1"}, {"expectedRevision", 1}, {"tableId", " tb-2 "},
                                      {"orderNotes", notes}});
    ASSERT_EQ(moved.status, 200) << moved.body.dump();
    EXPECT_EQ(Text("SELECT order_notes FROM orders WHERE id = ?", id), notes);
    EXPECT_EQ(Text("SELECT status FROM orders WHERE id = ?", id), "open");
    EXPECT_EQ(Text("SELECT table_id FROM orders WHERE id = ?", id), "tb-2");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = ?", "tb-1"), "available");
    EXPECT_EQ(Text("SELECT current_order_id FROM tables WHERE id = ?", "tb-2"), id);
    EXPECT_EQ(Text("SELECT table_id FROM kitchen_tickets WHERE order_id = ? LIMIT 1", id), "tb-2");

    // Notes made of spaces only are stored as NULL, not as blank text. This still counts as a
    // change and takes the order to revision 3.
    EXPECT_EQ(Lan("/" + id, {{"idempotencyKey", "m-2"}, {"expectedRevision", 2}, {"orderNotes", "   "}}).status, 200);
    EXPECT_EQ(Text("SELECT order_notes FROM orders WHERE id = ?", id), "<null>");
    // A table that does not exist is a 409, while a blank table id is a 422. The refusals of m-3
    // and m-4 leave revision 3 in place for m-5.
    OrderReply unknown = Lan("/" + id, {{"idempotencyKey", "m-3"}, {"expectedRevision", 3}, {"tableId", "tb-x"}});
    EXPECT_EQ(unknown.status, 409);
    EXPECT_EQ(unknown.body["code"], "WAITER_ORDER_CONFLICT");
    OrderReply longNotes = Lan("/" + id, {{"idempotencyKey", "m-4"}, {"expectedRevision", 3},
                                          {"orderNotes", std::string(1001, 'n')}});
    EXPECT_EQ(longNotes.body["error"], "order notes cannot exceed 1000 characters");
    // 1000 characters fit and 1001 do not. The text is plain ASCII, so characters and bytes count
    // the same here.
    EXPECT_EQ(Lan("/" + id, {{"idempotencyKey", "m-5"}, {"expectedRevision", 3}, {"orderNotes", std::string(1000, 'n')}})
                  .status,
              200);
}

// Three orders refuse a change for three different reasons: one is cancelled, one has a payment,
// and one was taken at the counter.
TEST_F(LanWaiterTest, CancelFreesTheTableAndCancelsTicketsAndPaidOrdersAreLocked) {
    const std::string id = NewOrder();
    OrderReply cancelled =
        Lan("/" + id + "/cancel", {{"idempotencyKey", "c-1"}, {"expectedRevision", 1}, {"reason", " spilled "}});
    ASSERT_EQ(cancelled.status, 200) << cancelled.body.dump();
    EXPECT_EQ(cancelled.data()["order"]["status"], "cancelled");
    EXPECT_EQ(Text("SELECT cancellation_reason FROM orders WHERE id = ?", id), "spilled");
    // Every token known to WaiterTokens belongs to s-1, so this column holds the session's staff
    // member and not the device.
    EXPECT_EQ(Text("SELECT cancelled_by_user_id FROM orders WHERE id = ?", id), "s-1");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = ?", "tb-1"), "available");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets WHERE status <> 'cancelled'"), 0);
    // Revision 2 is the current one after the cancellation, so the order's status is all that
    // stands against the request.
    OrderReply after = Lan("/" + id, {{"idempotencyKey", "c-2"}, {"expectedRevision", 2}, {"guestCount", 3}});
    EXPECT_EQ(after.body["code"], "WAITER_ORDER_REJECTED");
    EXPECT_EQ(after.body["error"], "cannot modify order in 'cancelled' status");

    // A new key is needed, because create-1 would be answered with the cancelled order.
    const std::string paid = NewOrder("create-2");
    // Written directly, the payment does not raise the revision, so c-3 can send 1 and be refused
    // for the payment alone.
    db->execute("UPDATE orders SET paid_amount = 100, payment_status = 'partially_paid' WHERE id = ?", {paid});
    OrderReply locked = Lan("/" + paid, {{"idempotencyKey", "c-3"}, {"expectedRevision", 1}, {"guestCount", 3}});
    EXPECT_EQ(locked.body["error"], "cannot modify a waiter order after a payment has been recorded");

    // The till's own counter orders are no waiter orders.
    OrderReply counter = Post(Pickup(json::array({Item("p-vat")})));
    OrderReply notTable = Lan("/" + counter.data()["id"].get<std::string>(),
                              {{"idempotencyKey", "c-4"}, {"expectedRevision", 1}, {"guestCount", 3}});
    EXPECT_EQ(notTable.body["code"], "WAITER_ORDER_CONFLICT");  // the text names the table
}

TEST_F(LanWaiterTest, ListShowsOpenTableOrdersOfEveryDevice) {
    const std::string a = NewOrder("l-1");
    const std::string b = NewOrder("l-2");
    Post(Pickup(json::array({Item("p-vat")})));  // a counter order is not listed
    // b was created last, but a has to come first once its updated_at is the later one. Both were
    // made by w-1 and are read by w-2.
    db->execute("UPDATE orders SET updated_at = '2030-01-01 00:00:00+00:00' WHERE id = ?", {a});
    OrderReply list = Call("GET", "/v1/companion/lan/orders", "", "w-2");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.data().size(), 2u);
    EXPECT_EQ(list.data()[0]["id"], a);
    EXPECT_EQ(list.data()[1]["id"], b);
}

TEST(WaiterRequestHash, TrimmedFieldsDoNotChangeItButNotesDo) {
    namespace svc = kelvora::server::service;
    svc::LANWaiterCreateRequest a;
    a.idempotencyKey = "k";
    a.tableId = "t";
    a.guestCount = 2;
    a.shiftId = "s";
    // The two nullopt fields are left out of the hashed JSON; they do not appear as null in the
    // expected text below.
    a.items = {{"p", std::nullopt, 1, std::nullopt, std::string("a<b&c>")}};
    svc::LANWaiterCreateRequest b = a;
    b.idempotencyKey = " k ";
    b.tableId = "t\t";
    b.shiftId = " s";
    EXPECT_EQ(svc::WaiterCreateHash(a), svc::WaiterCreateHash(b));
    // SHA-256 gives 32 bytes, written as 64 hex digits.
    EXPECT_EQ(svc::WaiterCreateHash(a).size(), 64u);
    b.items[0].itemNotes = "a<b&c> ";
    EXPECT_NE(svc::WaiterCreateHash(a), svc::WaiterCreateHash(b));
    // The value hashed, written out: keys in their order, <, > and & escaped.
    const std::string expected =
        R"({"idempotencyKey":"k","tableId":"t","guestCount":2,"shiftId":"s","items":[{"productId":"p","quantity":1,)"
        R"("itemNotes":"a\u003cb\u0026c\u003e"}]})";
    // The comparisons above would still hold if key order or escaping changed for both requests.
    // Comparing with the written-out text pins the exact form, so such a change, which would give
    // the same request another hash, fails here.
    EXPECT_EQ(svc::WaiterCreateHash(a), srv::security::Sha256Hex(expected));
}

}  // namespace
}  // namespace kelvora::test
