// Orders edited after creation through the order routes: status changes and what they refuse,
// rewrites (header, lines, payments) with their settlement, the automatic card refund of a lowered
// total, added lines, and the table a rewrite moves the order to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "payment_fixture.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

class OrderEdits : public PaymentFixture {
  protected:
    OrderReply Status(const std::string& id, const std::string& status) {
        return Call("PATCH", "/v1/orders/" + id + "/status", json{{"status", status}}.dump());
    }
    OrderReply Rewrite(const std::string& method, const std::string& id, const json& body) {
        return Call(method, "/v1/orders/" + id, body.dump());
    }
    json Stored(const std::string& id) { return Call("GET", "/v1/orders/" + id).data(); }
};

TEST_F(OrderEdits, StatusChangesAndTheirRefusals) {
    struct Case {
        const char* name;
        json payment;  // taken first when not null
        const char* status;
        int code;
        const char* message;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"completing an unpaid order", nullptr, "completed", 400, "cannot complete an order that is not fully paid",
         "open"},
        {"completing a partly paid order", Payment("card", 500), "completed", 400,
         "cannot complete an order that is not fully paid", "open"},
        {"cancelling with payments", Payment("card", 500), "cancelled", 400,
         "cannot cancel an order with payments; use the void order endpoint", "open"},
        {"voiding here", nullptr, "voided", 400,
         "use the void order endpoint for voiding so payments and movements stay consistent", "open"},
        {"no status", nullptr, "", 400, "status is required", "open"},
        {"unknown status", nullptr, "done", 400, "invalid order status", "open"},
        {"in progress", nullptr, "in_progress", 200, "", "in_progress"},
        {"cancelling an unpaid order", nullptr, "cancelled", 200, "", "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = NewOrder("p-box");
        if (!c.payment.is_null()) {
            ASSERT_EQ(Pay(id, c.payment).status, 200);
        }
        OrderReply r = Status(id, c.status);
        EXPECT_EQ(r.status, c.code) << r.body.dump();
        if (c.code == 200) EXPECT_EQ(r.data()["message"], "Order status updated successfully");
        else EXPECT_EQ(r.message(), c.message);
        EXPECT_EQ(Stored(id)["status"], c.stored);
    }
}

TEST_F(OrderEdits, FinishedOrdersNeitherChangeStatusNorTakeEdits) {
    const std::string cancelled = NewOrder("p-box");
    ASSERT_EQ(Status(cancelled, "cancelled").status, 200);
    EXPECT_EQ(Status(cancelled, "open").message(), "cannot change status of a cancelled order");
    EXPECT_EQ(Rewrite("PUT", cancelled, {{"discountAmount", 1}}).message(),
              "cannot modify order in 'cancelled' status");
    EXPECT_EQ(Call("POST", "/v1/orders/" + cancelled + "/items", json::array({Item("p-bun")}).dump()).message(),
              "cannot modify order in 'cancelled' status");

    const std::string paid = NewOrder("p-box");
    ASSERT_EQ(Pay(paid, Payment("card", 1000)).data()["status"], "completed");
    EXPECT_EQ(Status(paid, "open").message(), "cannot change status of a completed order");

    // An open order with a refund cannot be edited either.
    const std::string refunded = NewOrder("p-box");
    ASSERT_EQ(Pay(refunded, Payment("card", 500)).data()["status"], "open");
    OrderReply back = Call("POST", "/v1/orders/" + refunded + "/refunds",
                           json{{"mode", "amount_only"}, {"amount", 100}, {"shiftId", "sh-open"},
                                {"createdByUserId", "s-1"}, {"reason", "late"}, {"idempotencyKey", "r-1"}}
                               .dump());
    ASSERT_EQ(back.status, 200) << back.body.dump();
    EXPECT_EQ(Rewrite("PATCH", refunded, {{"orderNotes", "x"}}).message(), "cannot modify a refunded order");
}

TEST_F(OrderEdits, OpenAgainClearsTheEndTimeAndCancellingReleasesTheTableAndStock) {
    json body = Pickup(json::array({Item("p-bun", 2)}));
    body["orderType"] = "in_shop";
    body["orderContext"] = "table";
    body["tableId"] = "tb-1";
    const std::string id = Post(body).data().value("id", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "occupied");

    db->exec("UPDATE orders SET end_time = '2026-03-01 09:00:00+00:00', status = 'in_progress' WHERE id = '" + id + "'");
    ASSERT_EQ(Status(id, "open").status, 200);
    EXPECT_FALSE(Stored(id).contains("endTime") && !Stored(id)["endTime"].is_null());

    ASSERT_EQ(Status(id, "cancelled").status, 200);
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "available");
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "10");
    EXPECT_FALSE(Text("SELECT end_time FROM orders WHERE id = '" + id + "'").empty());
}

TEST_F(OrderEdits, PutAndPatchWithOneBodyGiveOneResult) {
    const json body = {{"discountAmount", 100}, {"orderNotes", "no onions"}, {"customerId", "c-1"}};
    std::vector<json> results;
    for (const char* method : {"PUT", "PATCH"}) {
        const std::string id = NewOrder("p-box");
        OrderReply r = Rewrite(method, id, body);
        ASSERT_EQ(r.status, 200) << method << r.body.dump();
        results.push_back(r.data());
    }
    for (const json& o : results) {
        EXPECT_EQ(o["grandTotal"], 900);
        EXPECT_EQ(o["balanceAmount"], 900);
        EXPECT_EQ(o["discountAmount"], 100);
        EXPECT_EQ(o["orderNotes"], "no onions");
        EXPECT_EQ(o["customerId"], "c-1");
        ASSERT_EQ(o["items"].size(), 1u);  // lines kept when none are given
        EXPECT_EQ(o["paymentStatus"], "unpaid");
    }
}

TEST_F(OrderEdits, RewriteChecksAndLines) {
    const std::string id = NewOrder("p-box");
    struct Case {
        json body;
        const char* message;
    };
    const std::vector<Case> refused = {
        {{{"orderType", "dine"}}, "invalid order type"},
        {{{"orderChannel", "fax"}}, "invalid order channel"},
        {{{"orderContext", "roof"}}, "invalid order context"},
        {{{"tableId", "tb-none"}}, "table not found"},
        {{{"items", json::array({Item("p-missing")})}}, ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body.dump());
        OrderReply r = Rewrite("PUT", id, c.body);
        EXPECT_EQ(r.status, 400);
        if (*c.message) {
            EXPECT_EQ(r.message(), c.message);
        }
    }
    EXPECT_EQ(Rewrite("PUT", id, {{"items", "x"}}).message().rfind("Invalid request body: ", 0), 0u);
    json unchanged = Stored(id);
    EXPECT_EQ(unchanged["grandTotal"], 1000);
    EXPECT_EQ(unchanged["orderType"], "pickup");

    // New lines replace the old ones; an empty list removes them all.
    OrderReply two = Rewrite("PUT", id, {{"items", json::array({Item("p-bun", 2)})}});
    ASSERT_EQ(two.status, 200) << two.body.dump();
    EXPECT_EQ(two.data()["grandTotal"], 160);
    ASSERT_EQ(two.data()["items"].size(), 1u);
    EXPECT_EQ(two.data()["items"][0]["productId"], "p-bun");
    OrderReply none = Rewrite("PUT", id, {{"items", json::array()}});
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.data()["items"].size(), 0u);
    EXPECT_EQ(none.data()["subtotalAmount"], 0);
}

TEST_F(OrderEdits, LoweredTotalRefundsTheCardSurplusAndCompletesTheOrder) {
    Setting("allow_manual_price_change", "true");
    const std::string id = NewOrder("p-box");
    OrderReply card = Pay(id, Payment("card", 600));
    ASSERT_EQ(card.data()["paymentStatus"], "partially_paid");
    const std::string cardId = card.data()["payments"][0]["id"];

    OrderReply r = Rewrite("PUT", id, {{"items", json::array({Item("p-box", 1, 500)})}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const json& o = r.data();
    EXPECT_EQ(o["grandTotal"], 500);
    EXPECT_EQ(o["paymentStatus"], "paid");
    EXPECT_EQ(o["status"], "completed");
    EXPECT_EQ(o["paidAmount"], 500);
    EXPECT_EQ(o["refundStatus"], "none");
    ASSERT_EQ(o["payments"].size(), 2u);
    const json& back = o["payments"][1];
    EXPECT_EQ(back["kind"], "refund");
    EXPECT_EQ(back["amount"], 100);
    EXPECT_EQ(back["paymentMethod"], "card");
    EXPECT_EQ(back["reversedPaymentId"], cardId);
    EXPECT_EQ(back["note"], "Automatic refund after order total update");
    EXPECT_EQ(StoredShift().totalRefunds, 100);
}

TEST_F(OrderEdits, PaymentsOfARewriteTakeTheOrdersShiftAndTheNewBalance) {
    const std::string id = NewOrder("p-box");
    json pay = Payment("card", 900);
    pay["shiftId"] = "  ";
    OrderReply r = Rewrite("PATCH", id, {{"discountAmount", 100}, {"payments", json::array({pay})}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.data()["paymentStatus"], "paid");
    EXPECT_EQ(r.data()["payments"][0]["shiftId"], "sh-open");

    // A refused payment fails the whole rewrite.
    const std::string other = NewOrder("p-box");
    OrderReply refused = Rewrite("PUT", other, {{"discountAmount", 500}, {"payments", json::array({Payment("card", 600)})}});
    EXPECT_EQ(refused.message(), "non-cash payment amount cannot exceed the remaining balance");
    EXPECT_EQ(Stored(other)["grandTotal"], 1000);
}

TEST_F(OrderEdits, AddedLinesResettleTheOrderAndFollowTheKitchen) {
    const std::string id = NewOrder("p-box");
    OrderReply r = Call("POST", "/v1/orders/" + id + "/items", json::array({Item("p-bun", 2)}).dump());
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.data()["message"], "Items added successfully");
    json o = Stored(id);
    EXPECT_EQ(o["grandTotal"], 1160);
    EXPECT_EQ(o["items"].size(), 2u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets WHERE order_id = '" + id + "'"), 2);
    EXPECT_EQ(Call("POST", "/v1/orders/" + id + "/items", "[]").message(), "at least one item is required");
    EXPECT_EQ(Call("POST", "/v1/orders/" + id + "/items", "{}").message().rfind("Invalid request body: ", 0), 0u);
}

TEST_F(OrderEdits, MovingToAnotherTableFreesTheOldOne) {
    db->exec("INSERT INTO tables (id, license_id, table_number, capacity, status) VALUES ('tb-2', 7, 'T2', 2, 'available')");
    json body = Pickup(json::array({Item("p-box")}));
    body["orderType"] = "in_shop";
    body["orderContext"] = "table";
    body["tableId"] = "tb-1";
    const std::string id = Post(body).data().value("id", "");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(Rewrite("PUT", id, {{"tableId", "tb-2"}}).status, 200);
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "available");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-2'"), "occupied");
}

}  // namespace
}  // namespace kelvora::test
