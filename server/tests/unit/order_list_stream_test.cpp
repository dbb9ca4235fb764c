// The order lists at scale: read a batch at a time from one snapshot beside the writer, in the
// order and with the loading set of the whole list, and sent as the bytes of the JSON envelope
// (gzipped to clients that ask).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "api/reply_stream.h"
#include "api/response.h"
#include "db/read_pool.h"
#include "gunzip.h"
#include "order_fixture.h"
#include "route_fakes.h"

namespace srv = kelvora::server;
using kelvora::test::OrderFixture;
using nlohmann::json;

namespace {

constexpr int kSeeded = 700;

// The orders of a list as their JSON texts, in list order.
std::vector<std::string> Texts(const std::vector<srv::model::Order>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(srv::api::DumpJson(srv::model::ToJson(o)));
    return out;
}

// More orders than one batch holds: a few taken through the route (with lines, a table, a
// customer and a delivery person's absence), the rest seeded straight into the table with
// creation times shared by three orders each, one of them deleted and one of another store.
class OrderListAtScale : public OrderFixture {
  protected:
    void SetUp() override {
        OrderFixture::SetUp();
        db->exec("INSERT INTO customers (id, license_id, name) VALUES ('c-9', 7, 'Carla')");
        auto table = Pickup({Item("p-coffee", 2), Item("p-vat")});
        table["orderType"] = "in_shop";
        table["orderContext"] = "table";
        table["tableId"] = "tb-1";
        ASSERT_EQ(Post(table).status, 201);
        auto delivery = Pickup({Item("p-split", 3)});
        delivery["orderType"] = "delivery";
        delivery["customerId"] = "c-9";
        ASSERT_EQ(Post(delivery).status, 201);
        ASSERT_EQ(Post(Pickup({Item("p-coffee")})).status, 201);
        db->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kSeeded) + ")"
            " INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status,"
            " subtotal_amount, grand_total, net_total_amount, paid_amount, start_time, license_id, shift_id,"
            " opened_by_user_id, created_at, updated_at)"
            " SELECT 'seed-' || i, 1000 + i, CASE i % 3 WHEN 0 THEN 'delivery' WHEN 1 THEN 'pickup' ELSE 'in_shop' END,"
            " 'pos', 'counter', CASE i % 4 WHEN 0 THEN 'open' ELSE 'closed' END, CASE i % 5 WHEN 0 THEN 'unpaid' ELSE 'paid' END,"
            " 100, 100, 100, 100, '2026-01-01 08:00:00+00:00', CASE i WHEN 13 THEN 8 ELSE 7 END, 'sh-closed', 's-1',"
            " strftime('%Y-%m-%d %H:%M:%S+00:00', '2026-01-01 08:00:00', '+' || (i / 3) || ' seconds'),"
            " '2026-01-01 08:00:00+00:00' FROM n");
        db->exec("UPDATE orders SET deleted_at = '2026-02-01 00:00:00+00:00' WHERE id = 'seed-21'");
    }
};

TEST_F(OrderListAtScale, AListInProgressLeavesTheWriterFreeAndReadsOneSnapshot) {
    const std::vector<std::string> before = Texts(orderStore->GetFilteredOrders(7, {}));
    ASSERT_EQ(before.size(), static_cast<size_t>(kSeeded - 2 + 3));
    srv::db::ReadPool pool(*db, 2);
    srv::repository::SqlOrderRepository reading(*db, &pool);
    std::vector<std::string> listed;
    size_t batches = 0;
    std::future<void> write;
    reading.ForEachFiltered(7, {}, 256, [&](std::vector<srv::model::Order>& batch) {
        if (batches++ == 0) {
            // The list is held here, between its batches: an order write must still go through,
            // and the list goes on as it stood when it began.
            write = std::async(std::launch::async, [this] {
                ASSERT_EQ(Post(Pickup({Item("p-vat")})).status, 201);
                db->exec("UPDATE orders SET status = 'voided' WHERE id = 'seed-1'");
            });
            ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write waited for the list";
        }
        EXPECT_LE(batch.size(), 256u);
        for (const auto& t : Texts(batch)) listed.push_back(t);
    });
    write.get();
    EXPECT_EQ(batches, 3u);
    EXPECT_EQ(listed, before);  // the same orders, order and loading set, each once
    EXPECT_EQ(reading.GetFilteredOrders(7, {}).size(), before.size() + 1);
}

TEST_F(OrderListAtScale, EveryFilterListsWhatTheWholeListHolds) {
    struct Case {
        const char* name;
        srv::repository::OrderFilter filter;
    };
    const std::vector<Case> cases = {
        {"none", {}},
        {"status", {{"open"}, {}, "", {}, std::nullopt, std::nullopt}},
        {"payment", {{}, {"paid", "refunded"}, "", {}, std::nullopt, std::nullopt}},
        {"active", {{"open", "in_progress"}, {}, "paid", {}, std::nullopt, std::nullopt}},
        {"type", {{}, {}, "", {"delivery"}, std::nullopt, std::nullopt}},
        {"dates", {{}, {}, "", {}, "2026-01-01 08:01:00+00:00", "2026-01-01 08:02:00+00:00"}},
        {"nothing", {{"no-such"}, {}, "", {}, std::nullopt, std::nullopt}},
    };
    srv::db::ReadPool pool(*db, 1);
    srv::repository::SqlOrderRepository reading(*db, &pool);
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        reading.ForEachFiltered(7, c.filter, 100, [&](std::vector<srv::model::Order>& batch) {
            EXPECT_FALSE(batch.empty()) << c.name;
            for (const auto& t : Texts(batch)) listed.push_back(t);
        });
        EXPECT_EQ(listed, Texts(orderStore->GetFilteredOrders(7, c.filter))) << c.name;
    }
}

TEST_F(OrderListAtScale, TheListRoutesSendTheEnvelopeOfTheTreeAndGzipWhenAsked) {
    srv::repository::OrderFilter delivery;
    delivery.orderType = {"delivery"};
    const std::vector<std::pair<std::string, srv::repository::OrderFilter>> routes = {{"/v1/orders", {}},
                                                                                 {"/v1/orders/delivery", delivery}};
    for (const auto& [path, filter] : routes) {
        json expected = json::array();
        for (const auto& o : orderStore->GetFilteredOrders(7, filter)) expected.push_back(srv::model::ToJson(o));
        const std::string tree = srv::api::DumpJson(json{{"success", true}, {"data", std::move(expected)}});
        for (const char* accept : {"", "gzip, deflate"}) {
            srv::api::Request req;
            req.method = "GET";
            req.path = path;
            req.headers.emplace("Authorization", "Bearer s-1");
            if (*accept) req.headers.emplace("Accept-Encoding", accept);
            auto reply = router->Handle(std::move(req));
            ASSERT_EQ(reply.status, 200) << path;
            const bool gzip = *accept != '\0';
            EXPECT_EQ(reply.headers.count("Content-Encoding"), gzip ? 1u : 0u) << path << accept;
            std::string bytes = kelvora::test::ReplyBytes(reply);
            if (gzip) bytes = kelvora::test::Gunzip(bytes, tree.size() + 16);
            EXPECT_EQ(bytes.size(), tree.size()) << path << accept;
            EXPECT_TRUE(bytes == tree) << path << accept;
        }
    }
}

}  // namespace
