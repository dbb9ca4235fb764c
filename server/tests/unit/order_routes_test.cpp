// Order creation and reads through the router on the real stores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "order_fixture.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

// Posts orders through the router and checks the JSON reply together with the rows that the post
// left in the database. A test builds a body with Pickup and Item, changes single fields, sends it
// with Post or reads with Call, and counts rows with Count. Order numbers are expected to start at
// 1, so the tests need a store without earlier orders, and the order of posts inside a test
// matters. One test also holds the database lock so that posts from several threads queue up
// behind it.
TEST_F(OrderFixture, PickupOrderIsNumberedPricedAndTaxed) {
    auto r = Post(Pickup({Item("p-vat")}));
    ASSERT_EQ(r.status, 201) << r.body.dump();
    const json& o = r.data();
    EXPECT_EQ(o["orderNumber"], 1);
    EXPECT_EQ(o["tokenNumber"], 1);
    EXPECT_EQ(o["tokenId"], "7-1");
    EXPECT_EQ(o["subtotalAmount"], 1050);
    // The amounts fit a rate of 5 percent added on top: 1050 * 5 / 100 = 52.5, rounded to 53, and
    // 1050 + 53 = 1103.
    EXPECT_EQ(o["taxAmount"], 53);
    EXPECT_EQ(o["grandTotal"], 1103);
    EXPECT_EQ(o["balanceAmount"], 1103);
    EXPECT_EQ(o["netTotalAmount"], 1103);
    EXPECT_EQ(o["status"], "open");
    EXPECT_EQ(o["paymentStatus"], "unpaid");
    EXPECT_EQ(o["refundStatus"], "none");
    EXPECT_EQ(o["revision"], 1);
    EXPECT_EQ(o["businessDate"], srv::model::BusinessDateOf(std::chrono::system_clock::now()));
    ASSERT_EQ(o["items"].size(), 1u);
    EXPECT_EQ(o["items"][0]["productName"], "P1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_item_taxes WHERE amount = 53 AND tax_name = 'VAT'"), 1);
    // Comparing the whole list pins the count as well as the id, so a second kitchen entry for the
    // same order would fail here.
    EXPECT_EQ(kitchen.orders, std::vector<std::string>{o["id"].get<std::string>()});

    // The setting applies to the next order without mounting anything again. The tax is now taken
    // out of the price: 1050 * 5 / 105 = 50, and the total stays at 1050.
    Setting("tax_method", "inclusive");
    auto inclusive = Post(Pickup({Item("p-vat")}));
    ASSERT_EQ(inclusive.status, 201);
    EXPECT_EQ(inclusive.data()["orderNumber"], 2);
    EXPECT_EQ(inclusive.data()["tokenNumber"], 2);
    EXPECT_EQ(inclusive.data()["taxAmount"], 50);
    EXPECT_EQ(inclusive.data()["grandTotal"], 1050);
}

// A refused order must leave no row in orders, order_items or order_counters. The empty counter
// table matters most: a number step that outlived its refusal would give the first accepted order
// a number above 1.
TEST_F(OrderFixture, RefusalsWriteNothingAndLeaveNoNumberGap) {
    auto noShift = Pickup({Item("p-vat")});
    noShift["shiftId"] = "sh-closed";
    auto online = Pickup({Item("p-vat")});
    online["onlineOrderId"] = "9b2c4a1e-7d3f-4c8a-b6e5-1f2a3b4c5d6e";
    // Copied from the body that lacks the online channel. With the channel set, it gets past that
    // rule and reaches the check of the id's form.
    auto badOnline = online;
    badOnline["orderChannel"] = "online";
    badOnline["onlineOrderId"] = "not-a-uuid";
    auto fee = Pickup({Item("p-vat")});
    // Even a fee of zero is refused on a pickup order, so leaving the field out is not the same as
    // sending 0.
    fee["deliveryFee"] = 0;
    // One above the limit of 1000000 that the expected message names.
    auto tooBig = Pickup({Item("p-vat", 1000001)});
    auto typed = Pickup({Item("p-vat")});
    typed["items"][0]["quantity"] = "two";

    struct Case {
        json body;
        const char* message;
    };
    // Messages are compared in full, so rewording one in the server breaks its case here. The last
    // body has a good first line and an unknown second product, which shows that one bad line
    // refuses the whole order.
    const Case cases[] = {
        {Pickup({Item("p-vat", 1, 999)}), "Manual price change is not allowed"},
        {Pickup(json::array()), "at least one item is required"},
        {noShift, "shift is not open"},
        {online, "Online order ID requires an online pickup or delivery order"},
        {badOnline, "Invalid online order ID"},
        {fee, "Delivery fee requires an online delivery order"},
        {tooBig, "quantity must be at most 1000000"},
        {typed, "Invalid request body: items[0].quantity: must be a 64-bit integer"},
        {Pickup({Item("p-vat"), Item("p-nope")}), "failed to fetch product p-nope: record not found"},
    };
    for (const auto& c : cases) {
        auto r = Post(c.body);
        EXPECT_EQ(r.status, 400) << c.message;
        EXPECT_EQ(r.message(), c.message);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_counters"), 0);

    // Now the counter is in use: a refusal between two accepted orders must not use up a number,
    // so the second accepted order is 2 and not 3.
    ASSERT_EQ(Post(Pickup({Item("p-vat")})).data()["orderNumber"], 1);
    EXPECT_EQ(Post(Pickup({Item("p-vat", 1, 5)})).status, 400);
    EXPECT_EQ(Post(Pickup({Item("p-vat")})).data()["orderNumber"], 2);
}

// Commit hook for SQLite, with n being the pointer given at registration. It must return 0,
// because any other value makes SQLite turn the commit into a rollback. The counter is atomic
// since a commit may run on a thread other than the one reading it.
int CountCommit(void* n) {
    ++*static_cast<std::atomic<int>*>(n);
    return 0;
}

// Tills posting at the same moment share one commit. One of them is refused inside the shared
// transaction: its reply is its own refusal and its work (its number step too) is undone, while
// the others are numbered without a gap, answered 201 and on disk, each with its audit row, when
// their replies come back.
TEST_F(OrderFixture, OrdersPostedTogetherShareOneCommitAndARefusalUndoesOnlyItsOwn) {
    MountAudited();
    auto refused = Pickup({Item("p-vat")});
    refused["shiftId"] = "sh-closed";
    const std::vector<json> bodies = {Pickup({Item("p-vat")}), Pickup({Item("p-coffee")}), refused,
                                      Pickup({Item("p-split")})};
    // Sized before the threads start: each till writes only to its own index, so the vectors never
    // grow under them and need no lock.
    std::vector<OrderReply> replies(bodies.size());
    // -1 marks a till that did not look, which keeps it apart from 0, an order that was answered
    // but not found on disk.
    std::vector<int64_t> onDiskWhenAnswered(bodies.size(), -1);
    std::atomic<int> commitsSeen{0};
    sqlite3_commit_hook(db->handle(), CountCommit, &commitsSeen);
    std::vector<std::thread> tills;
    {
        auto held = db->lock();  // the batch forms while the connection is busy
        for (size_t i = 0; i < bodies.size(); ++i) {
            // The index is captured by value because the loop goes on changing i while the threads
            // run; the rest is shared by reference and outlives them through the join below.
            tills.emplace_back([&, i] {
                replies[i] = Post(bodies[i]);
                if (replies[i].status == 201) {
                    // A separate connection sees only committed data. Finding the order here,
                    // straight after the reply, proves that the commit came before the answer.
                    auto other = srv::db::Database::OpenReadOnly(dir.str() + "/pos.db");
                    onDiskWhenAnswered[i] = std::get<int64_t>(*other->scalar(
                        "SELECT COUNT(*) FROM orders WHERE id = ?", {replies[i].data()["id"].get<std::string>()}));
                }
            });
        }
        // Waits until all four posts are queued, giving up after 5000 rounds of at least one
        // millisecond each, so that a stuck queue fails the next check instead of hanging the run.
        for (int spins = 0; commits->Waiting() < bodies.size() && spins < 5000; ++spins) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(commits->Waiting(), bodies.size());
        // Reset while the lock is still held, so commits from before the batch are not counted and
        // those of the batch are.
        commitsSeen = 0;
    }
    // Joined only after the block above has released the lock: the tills wait for work that needs
    // the connection, so joining while holding it would never end.
    for (auto& t : tills) t.join();
    // The hook points at a local variable, so it has to be removed before this function returns.
    sqlite3_commit_hook(db->handle(), nullptr, nullptr);

    EXPECT_EQ(commitsSeen.load(), 1);
    // Which till gets which number depends on thread timing, so the numbers are compared as a set.
    // Three replies giving exactly 1, 2 and 3 rule out both a repeat and a gap.
    std::set<int64_t> numbers;
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        // Index 2 is the body with the closed shift.
        if (i == 2) {
            EXPECT_EQ(replies[i].status, 400);
            EXPECT_EQ(replies[i].message(), "shift is not open");
            continue;
        }
        ASSERT_EQ(replies[i].status, 201) << replies[i].body.dump();
        EXPECT_EQ(onDiskWhenAnswered[i], 1);
        numbers.insert(replies[i].data()["orderNumber"].get<int64_t>());
    }
    EXPECT_EQ(numbers, (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_logs WHERE success = 1"), 3);
    // The audit row of the refused post stays although its order work was undone.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_logs WHERE success = 0 AND status_code = 400"), 1);
}

// A repeat is answered 201 like the first post, but with the stored order. Online orders are
// matched by their online id, till orders by device and idempotency key.
TEST_F(OrderFixture, RepeatedOnlineOrderAndTillKeyReturnTheFirstOrder) {
    auto online = Pickup({Item("p-vat")});
    online["orderChannel"] = "online";
    online["onlineOrderId"] = "9B2C4A1E7D3F4C8AB6E51F2A3B4C5D6E";
    auto first = Post(online);
    ASSERT_EQ(first.status, 201) << first.body.dump();
    EXPECT_EQ(first.data()["sourceBillNumber"], "9B2C4A1E7D3F4C8AB6E51F2A3B4C5D6E");
    auto again = Post(online);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.data()["id"], first.data()["id"]);
    // The same online order whatever way its id is written: other letters, dashes, braces, a URN.
    for (const char* written : {"9b2c4a1e7d3f4c8ab6e51f2a3b4c5d6e", "9b2c4a1e-7D3F-4c8a-b6e5-1f2a3b4c5d6e",
                                "{9B2C4A1E-7D3F-4C8A-B6E5-1F2A3B4C5D6E}", "URN:UUID:9b2c4a1e-7d3f-4c8a-b6e5-1f2a3b4c5d6e"}) {
        SCOPED_TRACE(written);
        online["onlineOrderId"] = written;
        auto same = Post(online);
        EXPECT_EQ(same.status, 201) << same.body.dump();
        EXPECT_EQ(same.data()["id"], first.data()["id"]);
        // The stored spelling comes back, not the one sent with the repeat.
        EXPECT_EQ(same.data()["sourceBillNumber"], "9B2C4A1E7D3F4C8AB6E51F2A3B4C5D6E");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 1);

    auto till = Pickup({Item("p-coffee", 2)});
    till["idempotencyKey"] = "k-1";
    auto a = Post(till);
    ASSERT_EQ(a.status, 201);
    auto b = Post(till);
    EXPECT_EQ(b.status, 201);
    EXPECT_EQ(b.data()["id"], a.data()["id"]);
    EXPECT_EQ(b.data()["orderNumber"], a.data()["orderNumber"]);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 2);
    EXPECT_FALSE(b.data().contains("creationIdempotencyKey"));

    // Another device's key is its own; other content under the same key is refused.
    EXPECT_NE(Post(till, "s-1b").data()["id"], a.data()["id"]);
    // Same device and key as before, but quantity 3 instead of 2. The count stays at three orders:
    // the online one, the till's first and the other device's.
    till["items"][0]["quantity"] = 3;
    auto changed = Post(till);
    EXPECT_EQ(changed.status, 400);
    EXPECT_EQ(changed.message(), "idempotency key was already used with different content");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 3);
    // One character above the limit of 128.
    till["idempotencyKey"] = std::string(129, 'k');
    EXPECT_EQ(Post(till).message(), "idempotencyKey must be at most 128 characters");
}

TEST_F(OrderFixture, InShopOrderOccupiesItsTable) {
    auto body = Pickup({Item("p-coffee")});
    body["orderType"] = "in_shop";
    body["orderContext"] = "table";
    body["tableId"] = "tb-1";
    auto r = Post(body);
    ASSERT_EQ(r.status, 201) << r.body.dump();
    // Read from the table row itself, since the reply alone would not show that the table was
    // taken.
    auto table = db->queryOne("SELECT status, current_order_id FROM tables WHERE id = 'tb-1'");
    EXPECT_EQ(table->text("status"), "occupied");
    EXPECT_EQ(table->text("current_order_id"), r.data()["id"]);
    EXPECT_EQ(r.data()["table"]["tableNumber"], "T1");

    body["tableId"] = "tb-nope";
    auto missing = Post(body);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.message(), "table not found");
}

TEST_F(OrderFixture, ReadsAndLists) {
    db->exec("INSERT INTO customers (id, license_id, name) VALUES ('c-9', 7, 'Carla')");
    auto pickup = Post(Pickup({Item("p-vat")})).data();
    auto delivery = Pickup({Item("p-coffee", 4)});
    delivery["orderType"] = "delivery";
    delivery["customerId"] = "c-9";
    auto del = Post(delivery).data();
    // Only the delivery order becomes paid, and both stay open. This is what separates the lists
    // below: active gives order 1 and sales gives order 2.
    db->exec("UPDATE orders SET payment_status = 'paid' WHERE order_number = 2");

    auto one = Call("GET", "/v1/orders/" + pickup["id"].get<std::string>());
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.data()["grandTotal"], 1103);
    auto unknown = Call("GET", "/v1/orders/00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.message(), "Order not found");

    // Keeps the order of the reply, so the comparisons check newest first as well as membership.
    // It uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    auto numbers = [this](const std::string& target) {
        std::vector<int64_t> out;
        auto r = Call("GET", target);
        EXPECT_EQ(r.status, 200) << target;
        for (const auto& o : r.data()) out.push_back(o["orderNumber"]);
        return out;
    };
    using V = std::vector<int64_t>;
    EXPECT_EQ(numbers("/v1/orders"), (V{2, 1}));
    // The plain list ignores a date it cannot read, while the customer page below answers 400 for
    // one.
    EXPECT_EQ(numbers("/v1/orders?startDate=yesterday"), (V{2, 1}));
    EXPECT_EQ(numbers("/v1/orders?status=nothing"), V{});
    EXPECT_EQ(numbers("/v1/orders?status=open&startDate=2000-01-01T00:00:00Z&endDate=2200-01-01T00:00:00Z"),
              (V{2, 1}));
    EXPECT_EQ(numbers("/v1/orders?endDate=2999-01-01T00:00:00Z"), (V{2, 1}));  // beyond the clock: no bound
    EXPECT_EQ(numbers("/v1/orders?endDate=2000-01-01T00:00:00Z"), V{});
    EXPECT_EQ(numbers("/v1/orders/active"), V{1});
    EXPECT_EQ(numbers("/v1/orders/delivery"), V{2});
    EXPECT_EQ(numbers("/v1/orders/takeaway"), V{1});
    EXPECT_EQ(numbers("/v1/orders/table"), V{});
    EXPECT_EQ(numbers("/v1/orders/sales"), V{2});

    // A negative limit does not empty the list: both products come back, coffee first with 4 units
    // against 1.
    auto most = Call("GET", "/v1/orders/most-ordered?limit=-3");
    ASSERT_EQ(most.data().size(), 2u);
    EXPECT_EQ(most.data()[0]["productId"], "p-coffee");
    EXPECT_EQ(most.data()[0]["totalQuantity"], 4);

    auto page = Call("GET", "/v1/orders/customer/c-9/page?pageSize=1");
    EXPECT_EQ(page.data()["total"], 1);
    EXPECT_EQ(page.data()["items"][0]["id"], del["id"]);
    struct Bad {
        const char* query;
        const char* message;
    };
    // These sit just outside what is accepted: page 0, page size 101, a date without a time, and a
    // window whose two ends are equal.
    for (const auto& c : {Bad{"page=0", "Page must be positive and pageSize must be between 1 and 100"},
                          Bad{"pageSize=101", "Page must be positive and pageSize must be between 1 and 100"},
                          Bad{"from=soon", "Invalid from date"},
                          Bad{"to=2026-01-01", "Invalid to date"},
                          Bad{"from=2026-01-01T00:00:00Z&to=2026-01-01T00:00:00Z", "To date must be after from date"}}) {
        auto r = Call("GET", std::string("/v1/orders/customer/c-9/page?") + c.query);
        EXPECT_EQ(r.status, 400) << c.query;
        EXPECT_EQ(r.message(), c.message);
    }
    // A page far past the last one is still a valid request.
    EXPECT_EQ(Call("GET", "/v1/orders/customer/c-9/page?page=1000000").status, 200);
}

}  // namespace
}  // namespace kelvora::test
