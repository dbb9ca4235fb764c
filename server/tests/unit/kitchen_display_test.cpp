// Kitchen tickets that follow their orders (routing by product before category, quantities net of
// refunds, cancellation and revival), the bump of a ticket through its statuses, and the station,
// rule and ticket routes.
#include <gtest/gtest.h>

#include "api/handlers/kds_handler.h"
#include "order_fixture.h"
#include "repository/kitchen_repository.h"
#include "service/kds_service.h"
#include "service/kitchen_ticket_sync.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

class KitchenDisplayTest : public OrderFixture {
  protected:
    void SetUp() override {
        OrderFixture::SetUp();
        db->exec(R"sql(
INSERT INTO categories (id, license_id, name) VALUES ('c-hot', 7, 'Hot'), ('c-cold', 7, 'Cold');
UPDATE products SET category_id = 'c-hot' WHERE id IN ('p-vat', 'p-coffee');
INSERT INTO kitchen_stations (id, license_id, name, is_active, created_at, updated_at) VALUES
  ('st-grill', 7, 'Grill', 1, '2026-03-01 08:00:00+00:00', '2026-03-01 08:00:00+00:00'),
  ('st-bar', 7, 'Bar', 1, '2026-03-01 08:00:00+00:00', '2026-03-01 08:00:00+00:00');
)sql");
        kitchenStore = std::make_unique<srv::repository::SqlKitchenRepository>(*db);
        sync = std::make_unique<srv::service::KitchenTicketSync>(*orderStore, *refundStore, *kitchenStore);
        orders->SetKitchenTickets(sync.get());
        kds = std::make_unique<srv::service::KDSService>(*db, *kitchenStore, [] { return std::optional<int64_t>(7); });
        kdsHandler = std::make_unique<srv::api::KDSHandler>(*kds);

        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterOrderRoutes(g, *handler, perms); });
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterKDSRoutes(g, *kdsHandler, perms); });
        router = srv::api::BuildRouter(deps);
    }

    void Rule(const std::string& id, const std::string& station, const std::string& product,
              const std::string& category, int64_t priority, const std::string& created = "2026-03-01 08:00:00+00:00") {
        db->execute(
            "INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id, category_id, priority, "
            "is_active, created_at, updated_at) VALUES (?, 7, ?, ?, ?, ?, 1, ?, ?)",
            {id, station, product.empty() ? srv::db::Null() : srv::db::Text(product),
             category.empty() ? srv::db::Null() : srv::db::Text(category), priority, created, created});
    }

    // A created order's id, with one line per (product, quantity).
    std::string Order(const std::vector<std::pair<std::string, int64_t>>& lines) {
        json items = json::array();
        for (const auto& [p, q] : lines) items.push_back(Item(p, q));
        OrderReply r = Post(Pickup(items));
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r.data().value("id", "");
    }

    std::vector<srv::model::KitchenTicket> Tickets(const std::string& orderId) {
        return kitchenStore->ListTicketsByOrder(7, orderId);
    }

    // A completed refund of `quantity` units of the order's line.
    void Refund(const std::string& orderId, const std::string& itemId, int64_t quantity, const std::string& key) {
        db->execute(
            "INSERT INTO order_refunds (id, order_id, license_id, shift_id, created_by_user_id, mode, status, reason, "
            "idempotency_key, total_amount) VALUES (?, ?, 7, 'sh-open', 's-1', 'items', 'completed', 'r', ?, 0)",
            {"rf-" + key, orderId, key});
        db->execute(
            "INSERT INTO order_refund_lines (id, refund_id, order_item_id, license_id, quantity, total_amount) "
            "VALUES (?, ?, ?, 7, ?, 0)",
            {"rl-" + key, "rf-" + key, itemId, quantity});
    }

    void Resync(const std::string& orderId) {
        srv::db::Transaction tx(*db);
        srv::model::Order ref;
        ref.id = orderId;
        sync->SyncOrderTicketsTx(7, ref);
        tx.commit();
    }

    OrderReply Bump(const std::string& ticketId, const json& body) {
        return Call("PUT", "/v1/kds/tickets/" + ticketId + "/status", body.dump());
    }

    std::unique_ptr<srv::repository::SqlKitchenRepository> kitchenStore;
    std::unique_ptr<srv::service::KitchenTicketSync> sync;
    std::unique_ptr<srv::service::KDSService> kds;
    std::unique_ptr<srv::api::KDSHandler> kdsHandler;
};

TEST_F(KitchenDisplayTest, NoRulesMakeNoTickets) {
    EXPECT_TRUE(Tickets(Order({{"p-vat", 1}})).empty());
}

TEST_F(KitchenDisplayTest, ProductRuleBeatsCategoryRuleWhateverItsPriority) {
    Rule("r-cat", "st-bar", "", "c-hot", 10);
    Rule("r-prod", "st-grill", "p-vat", "", 500);
    const std::string id = Order({{"p-vat", 3}, {"p-coffee", 1}});
    auto tickets = Tickets(id);
    ASSERT_EQ(tickets.size(), 2u);
    const auto& p1 = tickets[0].productId == "p-vat" ? tickets[0] : tickets[1];
    const auto& coffee = tickets[0].productId == "p-vat" ? tickets[1] : tickets[0];
    EXPECT_EQ(p1.stationId, "st-grill");
    EXPECT_EQ(p1.status, "new");
    EXPECT_EQ(p1.quantity, 3);
    EXPECT_EQ(p1.productName, "P1");
    EXPECT_EQ(p1.orderType, "pickup");
    EXPECT_FALSE(p1.firedAt.empty());
    EXPECT_EQ(coffee.stationId, "st-bar");  // by its category
}

TEST_F(KitchenDisplayTest, CategoryRulesByPriorityThenAge) {
    Rule("r-20", "st-grill", "", "c-hot", 20, "2026-03-01 07:00:00+00:00");
    Rule("r-10", "st-bar", "", "c-hot", 10, "2026-03-01 09:00:00+00:00");
    EXPECT_EQ(Tickets(Order({{"p-vat", 1}}))[0].stationId, "st-bar");
    db->execute("UPDATE kitchen_routing_rules SET priority = 10 WHERE id = 'r-20'");
    EXPECT_EQ(Tickets(Order({{"p-vat", 1}}))[0].stationId, "st-grill");  // the older rule
}

TEST_F(KitchenDisplayTest, RefundsLowerTheQuantityAndAFullRefundCancels) {
    Rule("r-prod", "st-grill", "p-vat", "", 500);
    const std::string id = Order({{"p-vat", 3}});
    const std::string item = Tickets(id)[0].orderItemId;

    Refund(id, item, 1, "k1");
    Resync(id);
    auto t = Tickets(id);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].quantity, 2);
    EXPECT_EQ(t[0].status, "new");

    // A refund that is not completed does not count.
    Refund(id, item, 2, "k2");
    db->execute("UPDATE order_refunds SET status = 'pending' WHERE id = 'rf-k2'");
    Resync(id);
    EXPECT_EQ(Tickets(id)[0].quantity, 2);

    db->execute("UPDATE order_refunds SET status = 'completed' WHERE id = 'rf-k2'");
    Resync(id);
    t = Tickets(id);
    EXPECT_EQ(t[0].status, "cancelled");
    EXPECT_TRUE(t[0].cancelledAt.has_value());
    EXPECT_EQ(t[0].quantity, 2);  // a cancelled ticket keeps what it last showed
}

TEST_F(KitchenDisplayTest, CancelledOrderCancelsAllButServedAndRevivalComesBackNew) {
    Rule("r-cat", "st-bar", "", "c-hot", 10);
    const std::string id = Order({{"p-vat", 1}, {"p-coffee", 2}});
    auto t = Tickets(id);
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(Bump(t[0].id, {{"status", "served"}}).status, 200);

    db->execute("UPDATE orders SET status = 'cancelled' WHERE id = ?", {id});
    Resync(id);
    t = Tickets(id);
    EXPECT_EQ(t[0].status, "served");
    EXPECT_EQ(t[1].status, "cancelled");

    db->execute("UPDATE orders SET status = 'open' WHERE id = ?", {id});
    Resync(id);
    t = Tickets(id);
    EXPECT_EQ(t[0].status, "served");
    EXPECT_EQ(t[1].status, "new");
    EXPECT_FALSE(t[1].cancelledAt.has_value());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets"), 2);  // never a second ticket per line
}

TEST_F(KitchenDisplayTest, RemovedLineAndDeletedStation) {
    Rule("r-prod", "st-grill", "p-vat", "", 1);
    Rule("r-cat", "st-bar", "", "c-hot", 10);
    const std::string id = Order({{"p-vat", 1}, {"p-coffee", 1}});
    ASSERT_EQ(Call("DELETE", "/v1/kds/stations/st-grill").status, 200);
    Resync(id);
    auto t = Tickets(id);
    EXPECT_EQ(t[0].stationId, "st-bar");  // the category rule now matches

    db->execute("DELETE FROM order_items WHERE product_id = 'p-coffee' AND order_id = ?", {id});
    Resync(id);
    t = Tickets(id);
    EXPECT_EQ(t[1].status, "cancelled");
    EXPECT_EQ(t[0].status, "new");
}

TEST_F(KitchenDisplayTest, BumpStatusesAndNotes) {
    Rule("r-prod", "st-grill", "p-vat", "", 1);
    const std::string id = Order({{"p-vat", 1}});
    const std::string ticket = Tickets(id)[0].id;

    OrderReply ready = Bump(ticket, {{"status", " READY "}});
    ASSERT_EQ(ready.status, 200) << ready.body.dump();
    EXPECT_EQ(ready.data()["status"], "ready");
    EXPECT_TRUE(ready.data().contains("readyAt"));
    EXPECT_TRUE(ready.data().contains("startedAt"));
    EXPECT_FALSE(ready.data().contains("station"));

    struct Case {
        std::string ticket;
        json body;
        int status;
        std::string message;
    } cases[] = {
        {ticket, {{"status", "done"}}, 400, "invalid ticket status"},
        {"no-such", {{"status", "done"}}, 400, "invalid ticket status"},
        {"no-such", {{"status", "ready"}}, 400, "record not found"},
        {ticket, {{"status", 5}}, 400, "invalid request body"},
    };
    for (const auto& c : cases) {
        OrderReply r = Bump(c.ticket, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.message(), c.message) << c.body.dump();
    }

    // The note names the actor without control characters and at most 64 characters of it.
    const std::string actor = "disp\x01lay\n-" + std::string(100, 'x');
    OrderReply served = Bump(ticket, {{"status", "served"}, {"actorId", actor}});
    ASSERT_EQ(served.status, 200);
    const std::string expectedActor = "display-" + std::string(56, 'x');
    EXPECT_EQ(served.data()["orderNotes"], "[KDS:" + expectedActor + "] served");
    EXPECT_TRUE(served.data().contains("servedAt"));
    OrderReply again = Bump(ticket, {{"status", "preparing"}, {"actorId", "kds-2"}});
    EXPECT_EQ(again.data()["orderNotes"], "[KDS:" + expectedActor + "] served\n[KDS:kds-2] preparing");
    EXPECT_FALSE(again.data().contains("readyAt"));
    EXPECT_FALSE(again.data().contains("servedAt"));

    // A blank actor leaves no note; a resync puts the order's notes back.
    EXPECT_EQ(Bump(ticket, {{"status", "new"}, {"actorId", " \t"}}).data()["orderNotes"],
              again.data()["orderNotes"]);
    Resync(id);
    EXPECT_FALSE(Tickets(id)[0].orderNotes.has_value());
    EXPECT_EQ(Tickets(id)[0].status, "new");
}

TEST_F(KitchenDisplayTest, StationAndRuleRoutes) {
    OrderReply created = Call("POST", "/v1/kds/stations", json{{"name", "  Pastry "}, {"isActive", false}}.dump());
    ASSERT_EQ(created.status, 201) << created.body.dump();
    EXPECT_EQ(created.data()["name"], "Pastry");
    EXPECT_EQ(created.data()["isActive"], false);
    EXPECT_EQ(Call("POST", "/v1/kds/stations", json{{"name", " "}}.dump()).message(), "station name is required");
    EXPECT_EQ(Call("POST", "/v1/kds/stations", "nope").message(), "invalid request body");

    EXPECT_EQ(Call("PUT", "/v1/kds/stations/missing", "nope").message(), "invalid request body");
    OrderReply missing = Call("PUT", "/v1/kds/stations/missing", json{{"name", "X"}}.dump());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message(), "Kitchen station not found");
    OrderReply renamed = Call("PUT", "/v1/kds/stations/st-bar", json{{"displayOrder", 5}}.dump());
    EXPECT_EQ(renamed.data()["name"], "Bar");
    EXPECT_EQ(renamed.data()["displayOrder"], 5);

    OrderReply rule = Call("POST", "/v1/kds/routes",
                           json{{"stationId", " st-bar "}, {"categoryId", "c-cold"}, {"priority", 0}}.dump());
    ASSERT_EQ(rule.status, 201) << rule.body.dump();
    EXPECT_EQ(rule.data()["stationId"], "st-bar");
    EXPECT_EQ(rule.data()["priority"], 0);
    EXPECT_EQ(Call("POST", "/v1/kds/routes", json{{"stationId", "st-bar"}, {"productId", " "}}.dump()).message(),
              "either productId or categoryId is required");
    // A rule to a station that does not exist: the station is missing, nothing failed.
    OrderReply nowhere =
        Call("POST", "/v1/kds/routes", json{{"stationId", "st-none"}, {"categoryId", "c-cold"}}.dump());
    EXPECT_EQ(nowhere.status, 404);
    EXPECT_EQ(nowhere.message(), "station not found");
    EXPECT_EQ(Call("PUT", "/v1/kds/routes/" + rule.data()["id"].get<std::string>(),
                   json{{"stationId", "st-none"}, {"categoryId", "c-cold"}}.dump())
                  .status,
              404);
    EXPECT_EQ(Call("PUT", "/v1/kds/routes/missing", "nope").status, 404);
    EXPECT_EQ(Call("GET", "/v1/kds/routes").data()[0]["station"]["name"], "Bar");

    EXPECT_EQ(Call("DELETE", "/v1/kds/stations/nothing").data()["message"], "Kitchen station deleted");
    EXPECT_EQ(Call("DELETE", "/v1/kds/routes/nothing").data()["message"], "Kitchen routing rule deleted");
}

TEST_F(KitchenDisplayTest, TicketListFilters) {
    Rule("r-cat", "st-bar", "", "c-hot", 10);
    const std::string id = Order({{"p-vat", 1}, {"p-coffee", 1}});
    ASSERT_EQ(Bump(Tickets(id)[0].id, {{"status", "ready"}}).status, 200);
    EXPECT_EQ(Call("GET", "/v1/kds/tickets").data().size(), 2u);
    EXPECT_EQ(Call("GET", "/v1/kds/tickets?status=ready").data().size(), 1u);
    EXPECT_EQ(Call("GET", "/v1/kds/tickets?status=Ready").data().size(), 0u);
    EXPECT_EQ(Call("GET", "/v1/kds/tickets?stationId=st-grill").data().size(), 0u);
    json listed = Call("GET", "/v1/kds/tickets?stationId=st-bar").data();
    EXPECT_EQ(listed[0]["status"], "new");  // by status text
    EXPECT_EQ(listed[0]["station"]["name"], "Bar");
}

}  // namespace
}  // namespace kelvora::test
