// Order creation with its lines priced before the write and its reply made from what it wrote: the
// reply is the order as a later read gives it, and what was read ahead never outlives a change of
// the catalogue, the taxes, the settings or the kitchen routing.
#include <gtest/gtest.h>

#include "db/read_pool.h"
#include "repository/kitchen_repository.h"
#include "service/kitchen_ticket_sync.h"
#include "service/order_pricing_ahead.h"
#include "order_fixture.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

class OrderWriteFixture : public OrderFixture {
  protected:
    void SetUp() override {
        OrderFixture::SetUp();
        db->exec(R"sql(
INSERT INTO kitchen_stations (id, license_id, name) VALUES ('st-bar', 7, 'Bar'), ('st-hot', 7, 'Hot');
INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id, priority, created_at) VALUES
  ('r-coffee', 7, 'st-bar', 'p-coffee', 100, '2026-03-01 08:00:00+00:00');
)sql");
        kitchenStore = std::make_unique<srv::repository::SqlKitchenRepository>(*db);
        tickets = std::make_unique<srv::service::KitchenTicketSync>(*orderStore, *refundStore, *kitchenStore);
        orders->SetKitchenTickets(tickets.get());
        payments->SetKitchenTickets(tickets.get());
        reads = std::make_unique<srv::db::ReadPool>(*db, 2);
        pricer = std::make_unique<srv::service::AheadPricer>(*db, *reads);
        orders->SetAheadPricer(pricer.get());
        MountAudited();
    }

    // The reply's bytes as they go out.
    std::string Raw(const std::string& method, const std::string& target, const std::string& body = "") {
        srv::api::Request req;
        req.method = method;
        req.path = target;
        req.headers.emplace("Authorization", "Bearer s-1");
        req.body = body;
        return ReplyBytes(router->Handle(req));
    }

    srv::model::Order OrderOf(const json& body) {
        srv::model::Order o;
        o.orderType = body["orderType"];
        o.orderChannel = body["orderChannel"];
        o.orderContext = body["orderContext"];
        o.openedByUserId = body["openedByUserId"];
        o.shiftId = body["shiftId"];
        o.licenseId = srv::model::FlexibleInt(7);
        for (const auto& in : body["items"]) {
            srv::model::OrderItem item;
            item.productId = in["productId"];
            item.quantity = in["quantity"];
            item.price = in["price"];
            o.items.push_back(item);
        }
        return o;
    }

    std::unique_ptr<srv::repository::SqlKitchenRepository> kitchenStore;
    std::unique_ptr<srv::service::KitchenTicketSync> tickets;
    std::unique_ptr<srv::db::ReadPool> reads;
    std::unique_ptr<srv::service::AheadPricer> pricer;
};

TEST_F(OrderWriteFixture, CreationRepliesWithTheOrderAsALaterReadGivesIt) {
    json addons = Pickup({Item("p-coffee", 2), Item("p-split", 3)});
    addons["items"][0]["variantId"] = "v-large";
    addons["items"][0]["addons"] = {{{"addonId", "a-milk"}, {"quantity", 2}}};
    json discounted = Pickup({Item("p-vat", 2), Item("p-dead")});
    discounted["discountAmount"] = 300;
    discounted["roundingAmount"] = -3;
    json table = Pickup({Item("p-vat")});
    table["orderType"] = "in_shop";
    table["orderContext"] = "table";
    table["tableId"] = "tb-1";
    table["guestCount"] = 3;
    table["orderNotes"] = "window seat";
    json paid = Pickup({Item("p-vat"), Item("p-coffee")});
    paid["payments"] = {{{"amount", 1000}, {"tenderAmount", 2000}, {"paymentMethod", "cash"}, {"shiftId", "sh-open"}}};
    json keyed = Pickup({Item("p-split", 2)});
    keyed["idempotencyKey"] = "till-key-1";

    struct Case {
        const char* name;
        json body;
        const char* taxMethod;
    };
    const Case cases[] = {
        {"add-ons and a variant", addons, "exclusive"},
        {"discount and rounding", discounted, "exclusive"},
        {"inclusive tax", addons, "inclusive"},
        {"on a table", table, "exclusive"},
        {"with a payment", paid, "exclusive"},
        {"keyed", keyed, "exclusive"},
        {"keyed, repeated", keyed, "exclusive"},
    };
    for (const auto& c : cases) {
        Setting("tax_method", c.taxMethod);
        const std::string created = Raw("POST", "/v1/orders", c.body.dump());
        const json reply = json::parse(created);
        ASSERT_TRUE(reply["success"].get<bool>()) << c.name << ": " << created;
        const std::string id = reply["data"]["id"];
        EXPECT_EQ(created, Raw("GET", "/v1/orders/" + id)) << c.name;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders WHERE creation_idempotency_key = 'till-key-1'"), 1);
}

TEST_F(OrderWriteFixture, NewOrderTicketsAreThoseAFullSyncKeeps) {
    db->exec("INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id, priority, created_at) VALUES "
             "('r-vat', 7, 'st-hot', 'p-vat', 100, '2026-03-01 08:00:00+00:00')");
    auto r = Post(Pickup({Item("p-vat", 2), Item("p-coffee", 3), Item("p-split")}));
    ASSERT_EQ(r.status, 201) << r.body.dump();
    const std::string id = r.data()["id"];
    const std::string ticketsSql =
        "SELECT group_concat(station_id || ':' || product_id || ':' || quantity || ':' || status || ':' || "
        "product_name || ':' || order_type || ':' || fired_at, ',') FROM (SELECT * FROM kitchen_tickets "
        "WHERE order_id = '" + id + "' ORDER BY product_id)";
    auto before = db->scalar(ticketsSql);
    ASSERT_TRUE(before && std::holds_alternative<std::string>(*before));
    EXPECT_NE(std::get<std::string>(*before).find("st-hot:p-vat:2:new"), std::string::npos);
    EXPECT_NE(std::get<std::string>(*before).find("st-bar:p-coffee:3:new"), std::string::npos);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets WHERE order_id = '" + id + "'"), 2);

    srv::db::Transaction tx(*db);
    tickets->SyncOrderTicketsTx(7, orders->GetByID(id));
    EXPECT_EQ(db->scalar(ticketsSql), before);
    tx.rollback();
}

TEST_F(OrderWriteFixture, LinesPricedAheadGiveWayToAChangeMadeBeforeTheWrite) {
    const json body = Pickup({Item("p-vat"), Item("p-coffee")});
    struct Case {
        const char* name;
        std::string change;  // made between the pricing ahead and the write
        int64_t grandTotal;
        const char* ticketFor;  // the product of the order's one ticket; "" for none
    };
    const Case cases[] = {
        {"nothing changed", "", 1103 + 300, "p-coffee"},
        {"a price", "UPDATE products SET base_price = 2000 WHERE id = 'p-vat'", 2100 + 300, "p-coffee"},
        {"a tax rate", "UPDATE taxes SET rate = 10 WHERE id = 't-5'", 1155 + 300, "p-coffee"},
        {"a setting", "INSERT OR REPLACE INTO configs (key, value) VALUES ('tax_method', 'inclusive')", 1050 + 300,
         "p-coffee"},
        {"a routing rule", "UPDATE kitchen_routing_rules SET product_id = 'p-vat' WHERE id = 'r-coffee'", 1103 + 300,
         "p-vat"},
        {"a routing rule ended", "UPDATE kitchen_routing_rules SET is_active = 0 WHERE id = 'r-coffee'", 1103 + 300,
         ""},
    };
    const std::string restore =
        "UPDATE products SET base_price = 1050 WHERE id = 'p-vat';"
        "UPDATE taxes SET rate = 5 WHERE id = 't-5';"
        "DELETE FROM configs WHERE key = 'tax_method';"
        "UPDATE kitchen_routing_rules SET product_id = 'p-coffee', is_active = 1 WHERE id = 'r-coffee';";
    auto ticketOf = [&](const std::string& orderId) {
        auto rows = db->query("SELECT product_id FROM kitchen_tickets WHERE order_id = ?", {orderId});
        return rows.size() == 1 ? rows[0].text("product_id") : rows.empty() ? "" : "several";
    };
    for (const auto& c : cases) {
        // The change either ended before the write, or is an earlier part of the same write not yet
        // committed (as when orders share one commit).
        for (const bool committed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (committed ? ", committed before" : ", earlier in the same write"));
            auto ahead = orders->PriceAhead(OrderOf(body));
            ASSERT_TRUE(ahead.has_value());
            if (committed && !c.change.empty()) db->exec(c.change);
            srv::db::Transaction tx(*db);
            if (!committed && !c.change.empty()) db->exec(c.change);
            auto created = orders->CreateWithPayments(OrderOf(body), {}, &*ahead);
            EXPECT_EQ(created.order.grandTotal, c.grandTotal);
            EXPECT_EQ(ticketOf(created.order.id), c.ticketFor);
            // The same lines priced inside the write.
            auto inside = orders->CreateWithPayments(OrderOf(body), {});
            EXPECT_EQ(inside.order.grandTotal, created.order.grandTotal);
            EXPECT_EQ(inside.order.taxAmount, created.order.taxAmount);
            ASSERT_EQ(inside.order.items.size(), created.order.items.size());
            for (size_t i = 0; i < inside.order.items.size(); ++i) {
                EXPECT_EQ(inside.order.items[i].total, created.order.items[i].total);
                EXPECT_EQ(inside.order.items[i].taxAmount, created.order.items[i].taxAmount);
                EXPECT_EQ(inside.order.items[i].productName, created.order.items[i].productName);
            }
            EXPECT_EQ(ticketOf(inside.order.id), c.ticketFor);
            tx.rollback();
            if (committed && !c.change.empty()) db->exec(restore);
        }
    }
}

}  // namespace
}  // namespace kelvora::test
