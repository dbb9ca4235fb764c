// Refunds and voids through the order routes: how a refund is taken from the newest payments, the
// lines of returned items, each operation once per key, payment and order voids with their drawer,
// wallet and stock effects, and the rights they need.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "payment_fixture.h"
#include "service/refund_service.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

// Drives orders through creation, payment and reversal by route calls, then compares the replies
// with the stored rows, the shift totals and the drawer movements. Refund, Return and Void build
// complete request bodies, which a test may alter before RefundCall, VoidPaymentCall or
// VoidOrderCall sends them. An order has to be paid before a refund can succeed, and a repeated
// key means a replay, so a new operation on an order needs a new key. The allocation rule is also
// tested without the fixture, by calling the service functions on payment entries built in memory.
class Refunds : public PaymentFixture {
  protected:
    // The base SetUp has to run first: it provides db, and the tax group g-5 used below is not
    // inserted here.
    void SetUp() override {
        PaymentFixture::SetUp();
        // p-100 gives a round total with no tax group, so splits over several payments are easy to
        // read. p-999 costs 333 with tax, so three of them come to 999 and the tax cannot be
        // shared evenly between the units.
        db->exec(R"sql(
INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-100', 7, 'Hundred', 100, 'ignore');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES
  ('v-100', 7, 'p-100', 'Hundred', 100, 1);
INSERT INTO products (id, license_id, name, base_price, tax_group_id, inventory_mode) VALUES
  ('p-999', 7, 'P999', 333, 'g-5', 'ignore');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES
  ('v-999', 7, 'p-999', 'P999', 333, 1);
)sql");
    }
    // The defaults form a request that is accepted for a paid order, so a test for a refusal has
    // to change just one field.
    static json Refund(const std::string& key, int64_t amount) {
        return {{"mode", "amount_only"}, {"amount", amount},  {"shiftId", "sh-open"},
                {"createdByUserId", "s-1"}, {"reason", "return"}, {"idempotencyKey", key}};
    }
    // Takes no amount: the refunded sum is worked out from the order item ids and quantities in
    // the lines.
    static json Return(const std::string& key, json lines) {
        return {{"mode", "item_return"},   {"items", std::move(lines)}, {"shiftId", "sh-open"},
                {"createdByUserId", "s-1"}, {"reason", "return"},       {"idempotencyKey", key}};
    }
    // Names s-2 while Refund names s-1. The actor test relies on this difference to show that the
    // recorded staff member does not come from the body.
    static json Void(const std::string& key) {
        return {{"shiftId", "sh-open"}, {"voidedByUserId", "s-2"}, {"reason", "mistake"}, {"idempotencyKey", key}};
    }
    OrderReply RefundCall(const std::string& id, const json& body) {
        return Call("POST", "/v1/orders/" + id + "/refunds", body.dump());
    }
    OrderReply VoidPaymentCall(const std::string& id, const std::string& payment, const json& body) {
        return Call("POST", "/v1/orders/" + id + "/payments/" + payment + "/void", body.dump());
    }
    OrderReply VoidOrderCall(const std::string& id, const json& body) {
        return Call("POST", "/v1/orders/" + id + "/void", body.dump());
    }
    // The order's reversal entries as "kind method amount", oldest first.
    std::vector<std::string> Reversals(const json& order) {
        // The order is const, so reading a missing "payments" key is not allowed in
        // nlohmann::json. Check that the call succeeded before passing its data here.
        std::vector<std::string> out;
        for (const auto& p : order["payments"]) {
            if (p["kind"] != "payment") {
                out.push_back(p["kind"].get<std::string>() + " " + p["paymentMethod"].get<std::string>() + " " +
                              std::to_string(p["amount"].get<int64_t>()));
            }
        }
        return out;
    }
};

TEST_F(Refunds, AmountGoesBackFromTheNewestPaymentsOncePerKey) {
    const std::string id = NewOrder("p-100");
    // The card payment has to come first: the refund order checked below depends on cash being the
    // newer of the two.
    ASSERT_EQ(Pay(id, Payment("card", 60)).status, 200);
    ASSERT_EQ(Pay(id, Payment("cash", 40)).data()["paymentStatus"], "paid");

    // The refund of 50 uses up the newest payment, cash 40, and takes the other 10 from the card.
    // Only the 40 in cash moves through the drawer, but the shift's totalRefunds counts the full
    // 50.
    OrderReply r = RefundCall(id, Refund("k1", 50));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.data()["refundStatus"], "partial");
    EXPECT_EQ(r.data()["refundedAmount"], 50);
    EXPECT_EQ(r.data()["netTotalAmount"], 50);
    EXPECT_EQ(Reversals(r.data()), (std::vector<std::string>{"refund cash 40", "refund card 10"}));
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 40", "refund refund 40"}));
    EXPECT_EQ(StoredShift().totalRefunds, 50);
    // Taken after the first refund, so the comparison below shows that a replay does not touch the
    // sales report again.
    const int touches = salesReport.touches();

    // The spaces around the key are trimmed, so " k1 " matches k1 and the call is a replay. It
    // answers 200 with the same refunded amount and adds no row: there is still one refund, with
    // its two payment entries.
    OrderReply again = RefundCall(id, Refund(" k1 ", 50));
    ASSERT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(again.data()["refundedAmount"], 50);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE kind = 'refund'"), 2);
    EXPECT_EQ(Drawer().size(), 2u);
    EXPECT_EQ(salesReport.touches(), touches);

    // After the first refund 50 is left, so 51 is one too many. The refusal does not use up k2,
    // which is why the next call can send the same key with 50 and succeed.
    EXPECT_EQ(RefundCall(id, Refund("k2", 51)).message(), "refund amount exceeds refundable balance");
    OrderReply rest = RefundCall(id, Refund("k2", 50));
    ASSERT_EQ(rest.status, 200) << rest.body.dump();
    EXPECT_EQ(rest.data()["refundStatus"], "full");
    EXPECT_EQ(rest.data()["paymentStatus"], "refunded");
    // With nothing left the message differs from the one for an amount that is too large, even for
    // a refund of 1.
    EXPECT_EQ(RefundCall(id, Refund("k3", 1)).message(), "order has no refundable balance");
}

TEST_F(Refunds, ReturnedItemsRefundTheirShareAndTheLastReturnTheRest) {
    const std::string id = NewOrder("p-999", 3);
    // Three units at 333 make 999, and tax brings the total to 1049, so 50 of tax has to be
    // divided among three units.
    OrderReply paid = Pay(id, Payment("card", 1049));
    ASSERT_EQ(paid.data()["paymentStatus"], "paid") << paid.body.dump();
    const std::string item = paid.data()["items"][0]["id"];

    OrderReply one = RefundCall(id, Return("r1", json::array({{{"orderItemId", item}, {"quantity", 1}}})));
    ASSERT_EQ(one.status, 200) << one.body.dump();
    const json& refund = one.data()["refunds"][0];
    ASSERT_EQ(refund["lines"].size(), 1u);
    const json& line = refund["lines"][0];
    // One unit of three carries a third of the 50 tax, 16.67, which is cut to 16. The line total
    // is therefore 333 + 16 = 349.
    EXPECT_EQ(line["subtotalAmount"], 333);
    EXPECT_EQ(line["taxAmount"], 16);
    EXPECT_EQ(line["totalAmount"], 349);
    EXPECT_EQ(line["productName"], "P999");
    EXPECT_EQ(refund["totalAmount"], 349);

    // Two lines for the same item are added together before the check. Two units are left and each
    // line alone would fit, but 1 + 2 = 3 does not.
    EXPECT_EQ(RefundCall(id, Return("r2", json::array({{{"orderItemId", item}, {"quantity", 1}},
                                                       {{"orderItemId", item}, {"quantity", 2}}})))
                  .message(),
              "refund quantity exceeds sold quantity for P999");
    OrderReply rest = RefundCall(id, Return("r2", json::array({{{"orderItemId", item}, {"quantity", 2}}})));
    ASSERT_EQ(rest.status, 200) << rest.body.dump();
    // The last return takes what is left of the order instead of twice the unit share: 1049 - 349
    // = 700, while 2 x 349 would give 698 and leave 2 that could not be returned by item.
    EXPECT_EQ(rest.data()["refunds"][1]["totalAmount"], 1049 - 349);
    EXPECT_EQ(rest.data()["refundStatus"], "full");
    EXPECT_EQ(RefundCall(id, Return("r3", json::array({{{"orderItemId", item}, {"quantity", 1}}}))).message(),
              "order has no refundable balance");
}

TEST_F(Refunds, RefusedRefunds) {
    const std::string unpaid = NewOrder("p-box");
    const std::string paid = NewOrder("p-box");
    ASSERT_EQ(Pay(paid, Payment("card", 1000)).status, 200);
    const std::string item = Call("GET", "/v1/orders/" + paid).data()["items"][0]["id"];
    // The body is taken by value, so erasing the key changes only the copy that is returned.
    auto without = [](json body, const char* key) {
        body.erase(key);
        return body;
    };
    // Differs from the accepted mode only in its capitals, which shows that the mode is matched by
    // exact case.
    json otherMode = Refund("x", 10);
    otherMode["mode"] = "Amount_Only";
    json closedShift = Refund("x", 10);
    closedShift["shiftId"] = "sh-closed";
    struct Case {
        std::string order;
        json body;
        const char* message;
    };
    // Each body breaks one rule, so the expected message identifies the check that refused it. The
    // amount 1001 is one above the 1000 paid. All the rows can share the key "x" because a refused
    // request leaves no refund behind for a later one to replay.
    const std::vector<Case> cases = {
        {paid, without(Refund("x", 10), "createdByUserId"), "created by user ID is required"},
        {paid, without(Refund("x", 10), "shiftId"), "shift ID is required"},
        {paid, without(Refund("x", 10), "idempotencyKey"), "idempotency key is required"},
        {paid, without(Refund("x", 10), "reason"), "reason is required"},
        {unpaid, Refund("x", 10), "unpaid orders should be edited instead of refunded"},
        {paid, closedShift, "shift is not open"},
        {paid, Refund("x", 0), "refund amount must be greater than zero"},
        {paid, Refund("x", 1001), "refund amount exceeds refundable balance"},
        {paid, otherMode, "unsupported refund mode"},
        {paid, Return("x", json::array()), "at least one item is required for item return refunds"},
        {paid, Return("x", json::array({{{"orderItemId", "nope"}, {"quantity", 1}}})), "order item nope not found"},
        {paid, Return("x", json::array({{{"orderItemId", item}, {"quantity", 0}}})),
         "refund quantity must be greater than zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        OrderReply r = RefundCall(c.order, c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    // The literal converts to a JSON string, so dump sends a quoted string: well-formed JSON, but
    // not the object the route needs.
    EXPECT_EQ(RefundCall(paid, "[1]").message(), "Invalid request body");
    // Counted once after all the refusals, so a row left by any of them would fail here. The setup
    // payment has the kind 'payment' and is not counted.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE kind <> 'payment'"), 0);
}

TEST_F(Refunds, PaymentVoidReopensTheOrderAndReversesTheDrawer) {
    const std::string id = NewOrder("p-bun");
    // 80 is due and 100 is handed over, so the drawer records the 100 coming in and 20 of change
    // going out.
    OrderReply paid = Pay(id, Payment("cash", 80, 100));
    ASSERT_EQ(paid.data()["status"], "completed");
    const std::string payment = paid.data()["payments"][0]["id"];

    OrderReply v = VoidPaymentCall(id, payment, Void("v1"));
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(v.data()["status"], "open");
    EXPECT_EQ(v.data()["paymentStatus"], "unpaid");
    // The whole 80 is owed again and the change is back to 0, as if the order had not been paid.
    EXPECT_EQ(v.data()["balanceAmount"], 80);
    EXPECT_EQ(v.data()["changeAmount"], 0);
    EXPECT_EQ(Reversals(v.data()), (std::vector<std::string>{"void cash 80"}));
    // The void mirrors both cash movements instead of booking the net 80: the 100 tendered goes
    // out and the 20 of change comes back in. The four movements add up to zero, which leaves
    // expectedCash at the opening 1000.
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 100", "cash_out order_change 20",
                                                  "cash_out payment_void 100", "cash_in payment_void 20"}));
    EXPECT_EQ(StoredShift().expectedCash, 1000);

    EXPECT_EQ(VoidPaymentCall(id, payment, Void("v1")).status, 200);  // the same key: nothing new
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE kind = 'void'"), 1);
    // A new key is a new request, and it is refused because a payment can be reversed only once.
    EXPECT_EQ(VoidPaymentCall(id, payment, Void("v2")).message(), "payment already has a refund or void reversal");
    // The void entry is listed after the payment it reverses. It is itself in the payments list,
    // so its id can be sent to the route, but a reversal cannot be voided in turn.
    const std::string voidRow = v.data()["payments"][1]["id"];
    EXPECT_EQ(VoidPaymentCall(id, voidRow, Void("v3")).message(), "only completed original payments can be voided");
    const std::string other = NewOrder("p-bun");
    EXPECT_EQ(VoidPaymentCall(other, payment, Void("v4")).message(), "payment does not belong to order");
    json noStaff = Void("v5");
    noStaff.erase("voidedByUserId");
    EXPECT_EQ(VoidPaymentCall(id, payment, noStaff).message(), "voided by user ID is required");
}

TEST_F(Refunds, VoidedCreditPaymentGoesBackToTheWallet) {
    const std::string id = NewOrder("p-bun", 1, "c-1");
    OrderReply paid = Pay(id, Payment("credit", 80));
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    // The wallet starts at 500, so paying 80 by credit leaves 420, and the void has to add back
    // exactly those 80.
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), "420");
    ASSERT_EQ(VoidPaymentCall(id, paid.data()["payments"][0]["id"], Void("w1")).status, 200);
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), "500");
}

TEST_F(Refunds, OrderVoids) {
    // A paid order: everything paid goes back, the stock returns, the table is freed.
    json body = Pickup(json::array({Item("p-bun", 2)}));
    // The table is set so that the void has one to free. Without these fields the check of the
    // table's status would prove nothing.
    body["orderType"] = "in_shop";
    body["orderContext"] = "table";
    body["tableId"] = "tb-1";
    const std::string id = Post(body).data().value("id", "");
    ASSERT_EQ(Pay(id, Payment("cash", 160)).data()["status"], "completed");
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "8");

    OrderReply v = VoidOrderCall(id, Void("o1"));
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(v.data()["status"], "voided");
    EXPECT_EQ(v.data()["paymentStatus"], "voided");
    EXPECT_EQ(v.data()["refundStatus"], "full");
    EXPECT_EQ(v.data()["voidReason"], "mistake");
    // Voiding a paid order writes entries of kind refund, while voiding a single payment writes
    // kind void. The money leaves the drawer as a refund too.
    EXPECT_EQ(Reversals(v.data()), (std::vector<std::string>{"refund cash 160"}));
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 160", "refund refund 160"}));
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "10");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "available");
    EXPECT_EQ(Text("SELECT mode FROM order_refunds WHERE order_id = '" + id + "'"), "order_void");
    EXPECT_EQ(VoidOrderCall(id, Void("o1")).status, 200);  // the same key: nothing new
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 1);
    // The replay above answers 200, but a different key on the voided order is refused. Refunds
    // and further payments are refused as well, so voided is an end state for these routes.
    EXPECT_EQ(VoidOrderCall(id, Void("o2")).message(), "order already voided");
    EXPECT_EQ(RefundCall(id, Refund("o3", 1)).message(), "cannot refund order in 'voided' status");
    EXPECT_EQ(Pay(id, Payment("cash", 1)).status, 400);

    // An unpaid order: a void record and nothing given back.
    const std::string unpaid = NewOrder("p-box");
    // The body names nobody, yet the order void is accepted and recorded under s-1. A payment void
    // without the same field is refused.
    json anonymous = Void("o4");
    anonymous.erase("voidedByUserId");
    OrderReply u = VoidOrderCall(unpaid, anonymous);
    ASSERT_EQ(u.status, 200) << u.body.dump();
    EXPECT_EQ(u.data()["status"], "voided");
    EXPECT_TRUE(Reversals(u.data()).empty());
    EXPECT_EQ(Text("SELECT created_by_user_id FROM order_refunds WHERE order_id = '" + unpaid + "'"), "s-1");

    // An order with a refund cannot be voided.
    const std::string refunded = NewOrder("p-box");
    ASSERT_EQ(Pay(refunded, Payment("card", 1000)).status, 200);
    // A refund of just 100 out of 1000 is enough to block the void, so the order does not have to
    // be fully refunded.
    ASSERT_EQ(RefundCall(refunded, Refund("o5", 100)).status, 200);
    OrderReply refused = VoidOrderCall(refunded, Void("o6"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "cannot void an order that already has refunds");
}

// A refund or void made from another staff member's shift goes back through the drawer the money
// went into, while that shift is open: its entries, drawer movements and totals are that shift's;
// the requesting shift takes it only once the payment's shift is closed.
TEST_F(Refunds, ReversalsGoOnTheShiftThatTookThePayment) {
    // The second shift opens with no cash, so any movement wrongly booked on it would show at once
    // in expectedCash.
    db->exec("INSERT INTO shifts (id, staff_id, license_id, opened_at, status, opening_cash) VALUES "
             "('sh-2', 's-2', 7, '2026-03-01 09:00:00+00:00', 'open', 0);");
    const std::string cash = NewOrder("p-box");
    ASSERT_EQ(Pay(cash, Payment("cash", 1000, 1200)).data()["paymentStatus"], "paid");
    const std::string card = NewOrder("p-box");
    ASSERT_EQ(Pay(card, Payment("card", 1000)).data()["paymentStatus"], "paid");
    // The opening 1000 plus the net 1000 from the cash order: the 200 of change cancels out of the
    // 1200 tendered, and the card payment adds no cash.
    EXPECT_EQ(StoredShift().expectedCash, 1000 + 1000);

    json refund = Refund("x1", 400);
    refund["shiftId"] = "sh-2";
    ASSERT_EQ(RefundCall(cash, refund).status, 200);
    json voided = Void("x2");
    voided["shiftId"] = "sh-2";
    ASSERT_EQ(VoidOrderCall(card, voided).status, 200);

    // The two entries are the cash refund of 400 and the card reversal of 1000. Both sit on the
    // shift that took the payments, although the requests named sh-2.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM payments WHERE kind <> 'payment' AND shift_id = 'sh-open'"), "2");
    const srv::model::Shift cashier = StoredShift();
    EXPECT_EQ(cashier.expectedCash, 1000 + 1000 - 400);
    // The cash sale counts for 1000 less the 400 refunded. The voided card sale is left out
    // altogether, but its 1000 still counts in totalRefunds, which gives 1400.
    EXPECT_EQ(cashier.totalSales, 1000 - 400);  // the voided card sale no longer counts
    EXPECT_EQ(cashier.totalCardPayments, 0);
    EXPECT_EQ(cashier.totalRefunds, 400 + 1000);
    const srv::model::Shift other = StoredShift("sh-2");
    EXPECT_EQ(other.expectedCash, 0);
    EXPECT_EQ(other.totalRefunds, 0);
    EXPECT_TRUE(Drawer("sh-2").empty());

    // Once the cashier's shift is closed, the requesting shift's drawer pays it out.
    db->exec("UPDATE shifts SET status = 'closed' WHERE id = 'sh-open';");
    // Gives the drawer 500 to pay from, so the refund of 100 should leave 400.
    db->exec("UPDATE shifts SET opening_cash = 500 WHERE id = 'sh-2';");
    // The body still names sh-2, but it needs a new key: with x1 it would replay the first refund
    // and move no money. The cash order has 600 left, so 100 fits.
    refund["idempotencyKey"] = "x3";
    refund["amount"] = 100;
    ASSERT_EQ(RefundCall(cash, refund).status, 200);
    EXPECT_EQ(Drawer("sh-2"), (std::vector<std::string>{"refund refund 100"}));
    EXPECT_EQ(StoredShift("sh-2").expectedCash, 500 - 100);
}

// A retired (deleted) product's sales can still be voided and refunded: its stock comes back.
TEST_F(Refunds, AVoidGivesBackTheStockOfADeletedProduct) {
    const std::string id = NewOrder("p-bun", 2);
    ASSERT_EQ(Pay(id, Payment("cash", 160)).data()["status"], "completed");
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "8");
    // Both the product and its variant are marked deleted after the sale, so the void has to find
    // the stock row without depending on either being active.
    db->exec("UPDATE products SET deleted_at = '2026-03-02 10:00:00+00:00' WHERE id = 'p-bun';"
             "UPDATE product_variants SET deleted_at = '2026-03-02 10:00:00+00:00' WHERE id = 'v-bun';");
    OrderReply v = VoidOrderCall(id, Void("d1"));
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(v.data()["status"], "voided");
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "10");
}

TEST_F(Refunds, RefundsAndVoidsNeedTheirRights) {
    const std::string id = NewOrder("p-box");
    OrderReply paid = Pay(id, Payment("card", 1000));
    const std::string payment = paid.data()["payments"][0]["id"];
    perms.denied = {"orders.refund"};
    // Both calls are made while the list is built, before the loop checks either reply. Voiding a
    // payment needs the refund right, not the order void right.
    for (const OrderReply& r : {RefundCall(id, Refund("f1", 10)), VoidPaymentCall(id, payment, Void("f2"))}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.message(), "Forbidden");
    }
    EXPECT_EQ(VoidOrderCall(id, Void("f3")).status, 200);  // a void of the order needs orders.void
    // This replaces the list, so the refund right is granted again and only the order void right
    // is missing.
    perms.denied = {"orders.void"};
    EXPECT_EQ(VoidOrderCall(NewOrder("p-box"), Void("f4")).message(), "Forbidden");
    // The one row comes from the order void that was allowed. The forbidden calls left none.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 1);
}

TEST(RefundAllocation, NewestFirstWithinWhatEachPaymentStillHolds) {
    namespace model = srv::model;
    // An entry with no reverses argument leaves reversedPaymentId unset, which marks it as an
    // original payment rather than a reversal of one.
    auto entry = [](std::string id, std::string kind, int64_t amount, std::string paidAt, std::string reverses = "") {
        model::Payment p;
        p.id = std::move(id);
        p.kind = std::move(kind);
        p.status = model::kPaymentCompleted;
        p.amount = amount;
        p.paymentMethod = "card";
        p.paidAt = std::move(paidAt);
        if (!reverses.empty()) p.reversedPaymentId = std::move(reverses);
        return p;
    };
    std::vector<model::Payment> entries = {
        entry("a", "payment", 60, "2026-03-01 10:00:00+00:00"),
        entry("b", "payment", 40, "2026-03-01 10:05:00+00:00"),
        entry("c", "payment", 30, "2026-03-01 10:05:00+00:00"),
        entry("rb", "refund", 25, "2026-03-01 10:06:00+00:00", "b"),
    };
    entries[3].status = model::kPaymentCompleted;
    // Payment b holds 40 - 25 = 15 after its earlier refund, so the balance is 105 and not the 130
    // that was paid.
    EXPECT_EQ(srv::service::RefundableBalance(entries), 60 + 15 + 30);
    // The 50 is filled as 15 from b, 30 from c and the last 5 from a, the oldest, which keeps 55.
    auto parts = srv::service::AllocateRefundPayments(entries, 50);
    ASSERT_EQ(parts.size(), 3u);  // equal times keep their listed order: b, then c
    EXPECT_EQ(parts[0].original.id, "b");
    EXPECT_EQ(parts[0].amount, 15);
    EXPECT_EQ(parts[1].original.id, "c");
    EXPECT_EQ(parts[1].amount, 30);
    EXPECT_EQ(parts[2].original.id, "a");
    EXPECT_EQ(parts[2].amount, 5);
    // One more than the balance of 105 throws instead of returning parts that cover only some of
    // the amount.
    EXPECT_THROW(srv::service::AllocateRefundPayments(entries, 106), srv::InvalidError);
}


// Refunds and voids are recorded under the staff member the token belongs to, whatever actor the
// body names.
TEST_F(Refunds, ActorIsTheSignedInStaffMember) {
    const std::string refunded = NewOrder("p-bun", 2);
    ASSERT_EQ(Pay(refunded, Payment("cash", 160)).status, 200);
    json refund = Refund("t1", 50);
    // Names someone other than the signed-in s-1. Both the refund row and its payment entry have
    // to ignore it, since each stores its own actor.
    refund["createdByUserId"] = "s-2";
    OrderReply r = RefundCall(refunded, refund);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(Text("SELECT created_by_user_id FROM order_refunds WHERE order_id = '" + refunded + "'"), "s-1");
    EXPECT_EQ(Text("SELECT taken_by_user_id FROM payments WHERE order_id = '" + refunded + "' AND kind = 'refund'"), "s-1");

    const std::string voided = NewOrder("p-bun");
    OrderReply paid = Pay(voided, Payment("cash", 80));
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    OrderReply vp = VoidPaymentCall(voided, paid.data()["payments"][0]["id"], Void("t2"));  // names s-2
    ASSERT_EQ(vp.status, 200) << vp.body.dump();
    EXPECT_EQ(Text("SELECT taken_by_user_id FROM payments WHERE order_id = '" + voided + "' AND kind = 'void'"), "s-1");

    const std::string whole = NewOrder("p-box");
    OrderReply vo = VoidOrderCall(whole, Void("t3"));  // names s-2
    ASSERT_EQ(vo.status, 200) << vo.body.dump();
    EXPECT_EQ(Text("SELECT voided_by_user_id FROM orders WHERE id = '" + whole + "'"), "s-1");
}

// A disk that has no room left refuses every money write alike: the order, the payment, the refund
// and the voids answer 503 with the words the other writes use, as the routes run behind the audit
// step and its shared commit, and nothing of them is kept.
TEST_F(Refunds, AFullDiskRefusesMoneyWritesWithTheFullDiskReply) {
    // Comes before the first order so that every call in this test, setup included, goes through
    // the audited routes.
    MountAudited();
    const std::string paidOrder = NewOrder("p-bun", 2);
    OrderReply paid = Pay(paidOrder, Payment("cash", 160));
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    const std::string openOrder = NewOrder("p-box");
    const std::string payment = paid.data()["payments"][0]["id"];

    // The database may not grow, and each write brings a note too long for the room left.
    db->exec("PRAGMA max_page_count = " + Text("PRAGMA page_count"));
    const std::string note(256 * 1024, 'n');
    const int64_t ordersBefore = Count("SELECT COUNT(*) FROM orders");
    const int64_t paymentsBefore = Count("SELECT COUNT(*) FROM payments");

    struct Case {
        const char* what;
        std::string method, target;
        json body;
    };
    // The cases share orders: the payment and the order void both use openOrder, and the refund
    // and the payment void both use paidOrder. This works only because each write is refused and
    // leaves its order as it was.
    std::vector<Case> cases = {
        {"order", "POST", "/v1/orders", Pickup(json::array({Item("p-bun", 1)}))},
        {"payment", "POST", "/v1/orders/" + openOrder + "/payments", Payment("cash", 1000)},
        {"refund", "POST", "/v1/orders/" + paidOrder + "/refunds", Refund("full-1", 50)},
        {"payment void", "POST", "/v1/orders/" + paidOrder + "/payments/" + payment + "/void", Void("full-2")},
        {"order void", "POST", "/v1/orders/" + openOrder + "/void", Void("full-3")},
    };
    // An order takes its note under another field name than the rest. Building a std::string makes
    // the comparison go by content, not by pointer.
    for (auto& c : cases) c.body[c.what == std::string("order") ? "orderNotes" : "note"] = note;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrderReply r = Call(c.method, c.target, c.body.dump());
        EXPECT_EQ(r.status, 503) << r.body.dump();
        EXPECT_EQ(r.message(), "the disk is full; nothing was saved");
        EXPECT_FALSE(r.body.contains("data"));
    }
    // The setup orders and payment are already in these counts, so they are compared with the
    // values read earlier. No refund was made before the limit, so that count has to be zero.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), ordersBefore);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), paymentsBefore);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 0);
}

}  // namespace
}  // namespace kelvora::test
