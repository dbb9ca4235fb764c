// Payments on orders through the order routes: what a payment writes (the entry, the drawer, the
// wallet, the stock, the tickets, the shift totals), what it refuses, and orders created with their
// first payments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "payment_fixture.h"
#include "service/order_settlement.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

// Sends JSON bodies through the order routes and checks the reply against what reached the
// database. Most tests create an order with the fixture's helpers, pay it, and then compare the
// payment entry, the drawer movements, the shift totals, the wallet or the stock. The refusal
// tests look for the opposite: the exact message, and tables that hold no more than before. Cases
// within one test share a database, so a loop resets what an earlier case would leave behind, or
// creates a new order for each case.
class Payments : public PaymentFixture {};

TEST_F(Payments, CashWithTenderSettlesTheOrderAndBooksTheDrawerStockTicketsAndTotals) {
    const std::string id = NewOrder("p-bun");
    OrderReply paid = Pay(id, Payment("cash", 80, 100));
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    const json& o = paid.data();
    EXPECT_EQ(o["paymentStatus"], "paid");
    EXPECT_EQ(o["status"], "completed");
    EXPECT_EQ(o["changeAmount"], 20);
    EXPECT_EQ(o["paidAmount"], 80);
    EXPECT_EQ(o["balanceAmount"], 0);
    ASSERT_EQ(o["payments"].size(), 1u);
    EXPECT_EQ(o["payments"][0]["changeAmount"], 20);
    EXPECT_EQ(o["payments"][0]["tenderAmount"], 100);

    // The whole tender goes in as the sale; the change goes back out as the order's change.
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 100", "cash_out order_change 20"}));
    // The change movement refers to the order by its id, not to the payment entry.
    EXPECT_EQ(Text("SELECT reference_id FROM cash_movements WHERE purpose = 'order_change'"), id);
    srv::model::Shift shift = StoredShift();
    EXPECT_EQ(shift.totalCashIn, 100);
    EXPECT_EQ(shift.totalCashOut, 20);
    EXPECT_EQ(shift.totalSales, 80);
    // Opening cash 1000, plus 100 in, less 20 out: the drawer gains the amount paid, not the
    // tender.
    EXPECT_EQ(shift.expectedCash, 1000 + 80);

    // One bun of the 10 in stock is booked once the order is settled.
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "9");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM kitchen_tickets WHERE order_id = '" + id + "'"), 1);
    // Creating the order does not signal the report, so this one touch comes from the payment.
    EXPECT_EQ(salesReport.touches(), 1);
}

TEST_F(Payments, MethodsTenderAndChange) {
    struct Case {
        const char* name;
        json payment;
        const char* storedMethod;
        // nullopt means that the reply must have no tenderAmount key at all, which is different
        // from a tender of 0.
        std::optional<int64_t> tender;
        int64_t change;
        std::vector<std::string> drawer;
        const char* paymentStatus;
    };
    // In "cash beyond the balance" the amount itself is 100 for an order of 80. The entry reports
    // a change of 0, since no tender was given, yet the drawer still pays the surplus of 20 out.
    // Card and wallet payments expect an empty drawer.
    const std::vector<Case> cases = {
        {"method trimmed and lower-cased", Payment(" CASH ", 80, 80), "cash", 80, 0, {"sale sale 80"}, "paid"},
        {"cash without tender", Payment("cash", 80), "cash", std::nullopt, 0, {"sale sale 80"}, "paid"},
        {"cash beyond the balance", Payment("cash", 100), "cash", std::nullopt, 0,
         {"sale sale 100", "cash_out order_change 20"}, "paid"},
        {"card keeps no tender", Payment("card", 80, 100), "card", std::nullopt, 0, {}, "paid"},
        {"part by wallet method", Payment("Wallet", 30), "wallet", std::nullopt, 0, {}, "partially_paid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases use the same shift and Drawer lists the whole shift, so movements of earlier
        // cases would show up in later ones.
        db->exec("DELETE FROM cash_movements");
        const std::string id = NewOrder("p-bun");
        OrderReply r = Pay(id, c.payment);
        ASSERT_EQ(r.status, 200) << r.body.dump();
        const json& p = r.data()["payments"][0];
        EXPECT_EQ(p["paymentMethod"], c.storedMethod);
        // A missing key is turned into nullopt first, so that one comparison covers both an absent
        // and a present tender.
        EXPECT_EQ(p.contains("tenderAmount") ? std::optional<int64_t>(p["tenderAmount"].get<int64_t>()) : std::nullopt,
                  c.tender);
        EXPECT_EQ(p["changeAmount"], c.change);
        EXPECT_EQ(p["kind"], "payment");
        EXPECT_EQ(p["status"], "completed");
        EXPECT_EQ(r.data()["paymentStatus"], c.paymentStatus);
        EXPECT_EQ(Drawer(), c.drawer);
    }
}

TEST_F(Payments, RefusalsWriteNothing) {
    // This order is paid in full by card and so becomes completed. It serves the case that tries
    // to pay a finished order.
    const std::string done = NewOrder("p-box");
    ASSERT_EQ(Pay(done, Payment("card", 1000)).status, 200);
    struct Case {
        const char* name;
        std::string order;  // "" for a new order of 1000
        json body;
        std::string message;
    };
    // The payment is taken by value, so a case gets its own changed copy with one field replaced.
    auto with = [](json p, const char* key, json value) {
        p[key] = std::move(value);
        return p;
    };
    const std::vector<Case> cases = {
        {"card beyond the balance", "", Payment("card", 1001),
         "non-cash payment amount cannot exceed the remaining balance"},
        {"completed order", done, Payment("cash", 10), "cannot add payment to order in 'completed' status"},
        {"amount 0", "", Payment("cash", 0), "payment amount must be greater than 0"},
        {"negative amount", "", Payment("cash", -5), "payment amount must be greater than 0"},
        {"no method", "", Payment("", 10), "payment method is required"},
        {"blank method", "", Payment("   ", 10), "invalid payment method"},
        {"unknown method", "", Payment("cheque", 10), "invalid payment method"},
        {"no shift", "", with(Payment("cash", 10), "shiftId", ""), "shift ID is required"},
        {"closed shift", "", with(Payment("cash", 10), "shiftId", "sh-closed"), "shift is not open"},
        {"unknown shift", "", with(Payment("cash", 10), "shiftId", "sh-none"), "record not found"},
        {"tender below amount", "", Payment("cash", 80, 50),
         "cash tender amount cannot be less than the payment amount"},
        {"credit without customer", "", Payment("credit", 100), "select a customer to use their wallet"},
        {"unknown order", "o-none", Payment("cash", 10), "record not found"},
        {"amount as text", "", with(Payment("cash", 10), "amount", "10"), "Invalid request body"},
    };
    // The counts are taken after the completed order was paid, so its entry is part of the
    // baseline and a single extra row from the cases below would show.
    const int64_t entries = Count("SELECT COUNT(*) FROM payments");
    const int64_t movements = Count("SELECT COUNT(*) FROM cash_movements");
    const int touches = salesReport.touches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.order.empty() ? NewOrder("p-box") : c.order;
        OrderReply r = Pay(id, c.body);
        // An unknown order or shift is answered with 400 as well, not with 404.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    // Pay dumps a json value and can only send well-formed text, so the broken body goes through
    // Call directly.
    OrderReply broken = Call("POST", "/v1/orders/" + done + "/payments", "{not json");
    EXPECT_EQ(broken.message(), "Invalid request body");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), entries);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM cash_movements"), movements);
    EXPECT_EQ(salesReport.touches(), touches);
    // The order paid at the start is left out; the orders created by the cases must all still be
    // unpaid.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM orders WHERE payment_status <> 'unpaid' AND id <> '" + done + "'"), "0");
}

TEST_F(Payments, ARepeatedTransactionReferenceLeavesNoSecondRow) {
    const std::string id = NewOrder("p-box");
    // 300 of 1000 leaves 700 open, so the repeat would fit the balance and can be refused for its
    // reference alone.
    json card = Payment("card", 300);
    card["transactionRef"] = "TX-1";
    ASSERT_EQ(Pay(id, card).status, 200);
    OrderReply again = Pay(id, card);
    EXPECT_EQ(again.status, 400);
    // The message is searched rather than compared whole, so other text may surround the phrase.
    EXPECT_NE(again.message().find("this transaction reference is already used"), std::string::npos) << again.message();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE order_id = '" + id + "'"), 1);
    // The order's own paid amount is checked too: a repeat that was added to it without a second
    // entry would give 600.
    EXPECT_EQ(Text("SELECT paid_amount FROM orders WHERE id = '" + id + "'"), "300");

    // Blank references are no references: two of them do not collide.
    json blank = Payment("card", 100);
    blank["transactionRef"] = "";
    // 300 + 100 + 100 stays below 1000, so the balance cannot refuse either of the two blank
    // payments.
    ASSERT_EQ(Pay(id, blank).status, 200);
    ASSERT_EQ(Pay(id, blank).status, 200);
}

TEST_F(Payments, CreditDrawsOnTheCustomersWallet) {
    struct Case {
        const char* name;
        bool creditSales;
        int64_t amount;
        int status;
        std::string message;
        int64_t balanceAfter;
    };
    // The wallet starts at 500: 300 leaves 200, and 600 is refused unless credit sales are
    // allowed, when it leaves -100. Both amounts are below the order's 1000, so the limit reached
    // is the wallet's and not the order's.
    const std::vector<Case> cases = {
        {"within the wallet", false, 300, 200, "", 200},
        {"beyond the wallet", false, 600, 400, "insufficient wallet balance; enable Allow Credit Sales to use credit",
         500},
        {"beyond the wallet on credit", true, 600, 200, "", -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The balance and the setting are written anew for each case; otherwise the 200 left by
        // the first case would carry over into the second.
        db->exec("UPDATE customers SET balance = 500 WHERE id = 'c-1'");
        Setting("allow_credit_sales", c.creditSales ? "true" : "false");
        const std::string id = NewOrder("p-box", 1, "c-1");
        OrderReply r = Pay(id, Payment("credit", c.amount));
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        EXPECT_EQ(r.message(), c.message);
        EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), std::to_string(c.balanceAfter));
        // A refused payment has no entry in the reply to read, so the case ends after checking
        // that the table has none either.
        if (c.status != 200) {
            EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE order_id = '" + id + "'"), 0);
            continue;
        }
        // The wallet's ledger row is found by an id built from the payment's id, which links the
        // two.
        const std::string entry = "order-payment:" + r.data()["payments"][0]["id"].get<std::string>();
        // The three columns are joined into one text. For the first case it reads "-300 payment
        // 200": the amount is negative because it leaves the wallet, and the balance is the one
        // after the booking.
        EXPECT_EQ(Text("SELECT amount || ' ' || kind || ' ' || balance_after FROM balance_entries WHERE id = '" +
                       entry + "'"),
                  std::to_string(-c.amount) + " payment " + std::to_string(c.balanceAfter));
        EXPECT_EQ(Drawer().size(), 0u) << "credit never touches the drawer";
    }
}

TEST_F(Payments, ADrawerMovementWithoutTakerIsTheOpenersAndATakerIsKept) {
    const std::string a = NewOrder("p-bun");
    ASSERT_EQ(Pay(a, Payment("cash", 80, 100)).status, 200);
    // The payment names no taker. The id appears twice because a tender of 100 for 80 makes two
    // movements, the sale and the change.
    EXPECT_EQ(Text("SELECT group_concat(created_by_id) FROM cash_movements"), "s-1,s-1");
    // Without this, the movements of the first order would be part of the second list.
    db->exec("DELETE FROM cash_movements");
    const std::string b = NewOrder("p-bun");
    json byBen = Payment("cash", 80, 100);
    byBen["takenByUserId"] = "s-2";
    ASSERT_EQ(Pay(b, byBen).status, 200);
    EXPECT_EQ(Text("SELECT group_concat(created_by_id) FROM cash_movements"), "s-2,s-2");
}

TEST_F(Payments, AnOrderCreatedWithItsPaymentsIsSettledInOneGo) {
    json body = Pickup(json::array({Item("p-bun")}));
    // Written out by hand because the Payment helper always adds a shiftId, and this test needs a
    // payment without one.
    body["payments"] = json::array({{{"paymentMethod", "cash"}, {"amount", 80}, {"tenderAmount", 100}}});
    OrderReply r = Post(body);
    ASSERT_EQ(r.status, 201) << r.body.dump();
    EXPECT_EQ(r.data()["paymentStatus"], "paid");
    EXPECT_EQ(r.data()["status"], "completed");
    EXPECT_EQ(r.data()["changeAmount"], 20);
    EXPECT_EQ(r.data()["payments"][0]["shiftId"], "sh-open") << "a first payment takes the order's shift";
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 100", "cash_out order_change 20"}));
    // 1000 + 100 - 20, the same result as paying the order in a separate request.
    EXPECT_EQ(StoredShift().expectedCash, 1080);
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-bun'"), "9");
    EXPECT_EQ(salesReport.touches(), 0) << "creation does not signal the sales report";
}

TEST_F(Payments, ACreationWhosePaymentIsRefusedLeavesNothingBehind) {
    struct Case {
        const char* name;
        json payments;
        std::string message;
    };
    // The payments of one request are applied in order, each against what the ones before it left.
    // With two cards of 600, the first leaves 400 and the second is refused; after 1000 in cash
    // the order is already completed, so the next 10 meets the status check. In the last case a
    // valid cash payment comes first, and its drawer movement has to disappear as well.
    const std::vector<Case> cases = {
        {"card beyond the total", json::array({Payment("card", 1001)}),
         "non-cash payment amount cannot exceed the remaining balance"},
        {"second card beyond what is left", json::array({Payment("card", 600), Payment("card", 600)}),
         "non-cash payment amount cannot exceed the remaining balance"},
        {"a payment after it was paid", json::array({Payment("cash", 1000), Payment("cash", 10)}),
         "cannot add payment to order in 'completed' status"},
        {"a zero payment", json::array({Payment("cash", 0)}), "payment amount must be greater than 0"},
        {"credit without customer", json::array({Payment("cash", 100), Payment("credit", 100)}),
         "select a customer to use their wallet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json body = Pickup(json::array({Item("p-box")}));
        body["payments"] = c.payments;
        OrderReply r = Post(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
        // No order is created successfully before this point, so the tables must be completely
        // empty and not just unchanged. The tickets count too, because the fixture writes them
        // inside the order's transaction.
        for (const char* table : {"orders", "order_items", "order_counters", "payments", "cash_movements",
                                  "kitchen_tickets", "balance_entries"}) {
            EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
        }
    }
    // No number was used up.
    OrderReply first = Post(Pickup(json::array({Item("p-box")})));
    // Five creations were refused before this one, and the order and token numbers still start at
    // 1.
    EXPECT_EQ(first.data()["orderNumber"], 1);
    EXPECT_EQ(first.data()["tokenNumber"], 1);
}

// Nothing to pay is not paid: an order of grand total 0 stays unpaid and open through creation
// and edits (in the active list, on its table, its stock untouched) until it is completed, which
// books its stock and frees its table; an order without lines cannot be completed.
TEST_F(Payments, AnOrderOfGrandTotalZeroStaysOpenUntilItIsCompleted) {
    json body = Pickup(json::array({Item("p-free", 2)}));
    // The order is placed on a table, so the test can follow when the table is taken and when it
    // is freed.
    body["orderType"] = "in_shop";
    body["orderContext"] = "table";
    body["tableId"] = "tb-1";
    OrderReply r = Post(body);
    ASSERT_EQ(r.status, 201) << r.body.dump();
    const std::string id = r.data()["id"];
    EXPECT_EQ(r.data()["grandTotal"], 0);
    EXPECT_EQ(r.data()["paymentStatus"], "unpaid");
    EXPECT_EQ(r.data()["status"], "open");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "occupied");
    // Asks the route again on each call, so the same check works before and after the order is
    // completed.
    auto active = [&] {
        OrderReply list = Call("GET", "/v1/orders/active");
        for (const auto& o : list.data()) {
            if (o["id"] == id) return true;
        }
        return false;
    };
    EXPECT_TRUE(active());

    // Adding a priced line makes it an order like any other: paid in full, it completes and books
    // the stock of every line.
    const json withBun = {{"items", json::array({Item("p-free", 2), Item("p-bun", 1)})}};
    // The items sent replace the order's lines: 2 x 0 + 1 x 80 = 80.
    OrderReply edited = Call("PUT", "/v1/orders/" + id, withBun.dump());
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
    EXPECT_EQ(edited.data()["grandTotal"], 80);
    EXPECT_EQ(edited.data()["paymentStatus"], "unpaid");
    // Taken back to 0, it is still open, and a rewrite without lines does not finish it either.
    const json back = {{"items", json::array({Item("p-free", 2)})}};
    ASSERT_EQ(Call("PUT", "/v1/orders/" + id, back.dump()).data()["status"], "open");
    const json empty = {{"items", json::array()}};
    OrderReply emptied = Call("PUT", "/v1/orders/" + id, empty.dump());
    ASSERT_EQ(emptied.status, 200) << emptied.body.dump();
    EXPECT_EQ(emptied.data()["status"], "open");
    EXPECT_EQ(emptied.data()["paymentStatus"], "unpaid");
    const json complete = {{"status", "completed"}};
    // Without lines the order is refused with the message for unpaid orders, although its total is
    // 0 just like that of the order completed below.
    EXPECT_EQ(Call("PATCH", "/v1/orders/" + id + "/status", complete.dump()).message(),
              "cannot complete an order that is not fully paid");
    // The free line has to be put back before the order can be completed. The stock is still 10
    // after these edits, so none of them booked anything.
    ASSERT_EQ(Call("PUT", "/v1/orders/" + id, back.dump()).status, 200);
    EXPECT_TRUE(active());
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-free'"), "10");

    // Completed, it owes nothing: its stock is booked and its table freed.
    OrderReply done = Call("PATCH", "/v1/orders/" + id + "/status", complete.dump());
    ASSERT_EQ(done.status, 200) << done.body.dump();
    EXPECT_EQ(Text("SELECT status FROM orders WHERE id = '" + id + "'"), "completed");
    // Both units of the free product are booked: 10 - 2 = 8. A price of 0 does not exempt a
    // tracked product from stock.
    EXPECT_EQ(Text("SELECT stock FROM inventories WHERE id = 'i-free'"), "8");
    EXPECT_EQ(Text("SELECT status FROM tables WHERE id = 'tb-1'"), "available");
    EXPECT_FALSE(active());
}

// Change handed back leaves the drawer with the payment, settled or not: a part cash payment books
// its tender and its change at once, and settling the order later books no change again.
TEST_F(Payments, APartCashPaymentPaysItsChangeOutAtOnce) {
    const std::string id = NewOrder("p-box", 9);  // 9000
    // The tender exceeds the amount by 6875 - 5000 = 1875, although 4000 of the order is still
    // open. The surplus is change and is not counted towards the balance.
    OrderReply part = Pay(id, Payment("cash", 5000, 6875));
    ASSERT_EQ(part.status, 200) << part.body.dump();
    EXPECT_EQ(part.data()["paymentStatus"], "partially_paid");
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 6875", "cash_out order_change 1875"}));
    // 1000 + 6875 - 1875 = 6000, so the expected cash is right before the order is settled.
    EXPECT_EQ(StoredShift().expectedCash, 1000 + 5000);
    // 9000 - 5000 = 4000, so the card pays exactly the rest. Card payments make no drawer
    // movement, which is why the two rows and the expected cash must stay as they were.
    ASSERT_EQ(Pay(id, Payment("card", 4000)).data()["paymentStatus"], "paid");
    EXPECT_EQ(Drawer(), (std::vector<std::string>{"sale sale 6875", "cash_out order_change 1875"}));
    EXPECT_EQ(StoredShift().expectedCash, 1000 + 5000);
}
}  // namespace
}  // namespace kelvora::test
