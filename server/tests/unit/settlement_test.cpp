// Settlement of orders: the payment state an order takes from its payment entries, the automatic
// refund of a non-cash surplus, and the drawer's change adjustment (counted once, also after a
// payment void).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "payment_fixture.h"
#include "service/order_credit.h"
#include "service/order_settlement.h"
#include "service/shift_totals.h"

namespace kelvora::test {
namespace {

using nlohmann::json;
namespace svc = srv::service;

// The defaults describe a completed entry with no recorded tender and no change. Amounts are
// positive for voids and refunds too; it is the kind that makes them count against the paid sum.
srv::model::Payment Entry(const char* kind, const char* method, int64_t amount, std::optional<int64_t> tender = {},
                          int64_t change = 0, const char* status = "completed") {
    srv::model::Payment p;
    p.kind = kind;
    p.paymentMethod = method;
    p.amount = amount;
    p.tenderAmount = tender;
    p.changeAmount = change;
    p.status = status;
    return p;
}

TEST(OrderPaymentState, FollowsThePaymentEntries) {
    struct Case {
        const char* name;
        int64_t grandTotal;
        int64_t refunded;
        const char* statusBefore;
        std::vector<srv::model::Payment> entries;
        const char* status;
        const char* paymentStatus;
        int64_t paid, balance, change;
        bool ended;
    };
    // Change is measured on the cash handed over, not on the booked amount. In the two cases with
    // recorded change, card 500 plus tender 700 is 1200, which is 200 over the total of 1000: a
    // recorded 300 is cut to 200, while a recorded 100 stands. Without a tender the amount itself
    // counts, so 600 against 500 gives 100.
    const std::vector<Case> cases = {
        {"cash with change", 1000, 0, "open", {Entry("payment", "cash", 1000, 1500, 500)}, "completed", "paid", 1000,
         0, 500, true},
        {"cash paid before the total was cut", 500, 0, "open", {Entry("payment", "cash", 600)}, "completed", "paid",
         600, 0, 100, true},
        {"recorded change above the excess is cut", 1000, 0, "open",
         {Entry("payment", "card", 500), Entry("payment", "cash", 600, 700, 300)}, "completed", "paid", 1100, 0, 200,
         true},
        {"recorded change below the excess stands", 1000, 0, "open",
         {Entry("payment", "card", 500), Entry("payment", "cash", 600, 700, 100)}, "completed", "paid", 1100, 0, 100,
         true},
        {"part paid", 1000, 0, "open", {Entry("payment", "card", 300)}, "open", "partially_paid", 300, 700, 0, false},
        {"entries not completed do not count", 1000, 0, "open", {Entry("payment", "card", 1000, {}, 0, "pending")},
         "open", "unpaid", 0, 1000, 0, false},
        {"a voided payment reopens a completed order", 1000, 0, "completed",
         {Entry("payment", "cash", 1000, 1200, 200), Entry("void", "cash", 1000, 1200, 200)}, "open", "unpaid", 0,
         1000, 0, false},
        {"refunded in full", 1000, 1000, "completed", {Entry("payment", "card", 1000), Entry("refund", "card", 1000)},
         "completed", "refunded", 0, 0, 0, true},
        {"voided order", 1000, 0, "voided", {Entry("payment", "cash", 1000)}, "voided", "voided", 1000, 0, 0, false},
        // An order of grand total 0 owes nothing but is not paid: it keeps its status, unpaid, until
        // it is completed; cash handed over for it all goes back as change.
        {"grand total 0", 0, 0, "open", {}, "open", "unpaid", 0, 0, 0, true},
        {"grand total 0 handed cash", 0, 0, "open", {Entry("payment", "cash", 100)}, "open", "unpaid", 100, 0, 100,
         true},
        {"grand total 0 handed a tender", 0, 0, "open", {Entry("payment", "cash", 100, 150, 50)}, "open", "unpaid",
         100, 0, 150, true},
        {"refunded to 0 keeps no change", 1000, 1000, "completed",
         {Entry("payment", "cash", 1000, 1200, 200), Entry("refund", "cash", 1000)}, "completed", "refunded", 0, 0, 0,
         true},
        {"grand total 0 cancelled", 0, 0, "cancelled", {}, "cancelled", "unpaid", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv::model::Order o;
        o.grandTotal = c.grandTotal;
        o.refundedAmount = c.refunded;
        // What the order still has to cover after refunds, held at 0 or above. A full refund of
        // 1000 gives 0 here, just like a grand total of 0, yet the two must end as "refunded" and
        // "unpaid".
        o.netTotalAmount = std::max<int64_t>(0, c.grandTotal - c.refunded);
        o.status = c.statusBefore;
        // Completed orders start with an end time, so the reopening case shows that it is cleared
        // again. The open cases start without one, so there it has to be set by the code under
        // test.
        if (o.status == "completed") o.endTime = "2026-03-01 10:00:00+00:00";
        svc::ApplyOrderPaymentState(o, svc::SummarizeCompletedPayments(c.entries));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.paymentStatus, c.paymentStatus);
        EXPECT_EQ(o.paidAmount, c.paid);
        EXPECT_EQ(o.balanceAmount, c.balance);
        EXPECT_EQ(o.changeAmount, c.change);
        EXPECT_EQ(o.endTime.has_value(), c.ended);
    }
}

TEST(OrderPaymentState, LatestCashPaymentAndSumsOutOfRange) {
    std::vector<srv::model::Payment> entries = {Entry("payment", "cash", 10), Entry("payment", "cash", 20),
                                                Entry("payment", "card", 30), Entry("void", "cash", 40)};
    entries[0].paidAt = "2026-03-01 11:00:00+01:00";  // 10:00 UTC, although it reads later as text
    entries[1].paidAt = "2026-03-01 10:30:00+00:00";
    entries[2].paidAt = entries[3].paidAt = "2026-03-01 12:00:00+00:00";  // not cash payments
    // ASSERT stops the test on a null result, because the next line dereferences it.
    ASSERT_NE(svc::LatestCompletedCashPayment(entries), nullptr);
    EXPECT_EQ(svc::LatestCompletedCashPayment(entries)->amount, 20);

    // The sum would be one above INT64_MAX. It has to be refused, since signed overflow is
    // undefined in C++ and a wrapped sum would turn a large payment into a negative one.
    std::vector<srv::model::Payment> huge = {Entry("payment", "card", INT64_MAX), Entry("payment", "card", 1)};
    EXPECT_THROW(svc::SummarizeCompletedPayments(huge), srv::InvalidError);
}

// Adds two order changes to the payment fixture that call the service functions directly, each
// inside its own transaction. The 7 passed throughout is the license id and "sh-open" the shift
// that takes the bookings.
class Settlement : public PaymentFixture {
  protected:
    svc::SettlementStores Stores() { return {*db, *orderStore, *paymentStore, *refundStore, *shiftStore, *customerStore}; }

    // Cuts the order's total by a discount and resettles it with the non-cash reconciliation, as an
    // edit of the order does.
    svc::NonCashReconciliation CutTotal(const std::string& id, int64_t discount) {
        // The discount, the recalculation and the refunds share one transaction. If the
        // reconciliation throws, commit is not reached and the discount is undone along with the
        // rest.
        srv::db::Transaction tx(*db);
        db->execute("UPDATE orders SET discount_amount = ? WHERE id = ?", {discount, id});
        auto stores = Stores();
        // The recalculation has to come first: it returns the order with the new total, and the
        // reconciliation works out the surplus from that.
        auto settled = svc::RecalculateOrderState(*db, *orderStore, *paymentStore, *refundStore, 7, id);
        auto out = svc::ReconcileOrderNonCashRefundsTx(stores, 7, settled);
        tx.commit();
        return out;
    }

    // Voids a cash payment the way the till's payment void books it: a void entry copying the
    // payment, its tender out of the drawer and its change back in, then the order resettled.
    void VoidCashPayment(const std::string& orderId, const json& payment) {
        srv::db::Transaction tx(*db);
        srv::model::Payment v;
        v.orderId = orderId;
        v.licenseId = 7;
        v.amount = payment["amount"];
        v.tenderAmount = payment["tenderAmount"].get<int64_t>();
        v.changeAmount = payment["changeAmount"];
        v.paymentMethod = "cash";
        v.status = "completed";
        v.kind = "void";
        v.reversedPaymentId = payment["id"].get<std::string>();
        v.paidAt = "2026-03-01 12:00:00+00:00";
        v.shiftId = "sh-open";
        v.idempotencyKey = "void-1";
        // Create runs before the movements are filled in, because they refer to the void entry by
        // v.id.
        paymentStore->Create(v);
        srv::model::CashMovement out, back;
        out.shiftId = back.shiftId = "sh-open";
        out.licenseId = back.licenseId = 7;
        out.purpose = back.purpose = "payment_void";
        out.referenceId = back.referenceId = v.id;
        out.createdById = back.createdById = "s-1";
        out.type = "cash_out";
        out.amount = *v.tenderAmount;
        back.type = "cash_in";
        back.amount = v.changeAmount;
        shiftStore->AddCashMovement(out);
        shiftStore->AddCashMovement(back);
        // The void cancels the payment, so the order is open again with nothing paid. The shift
        // totals are synchronised after all entries and movements are written, and before the
        // commit, so that the stored expected cash matches them.
        auto settled = svc::RecalculateOrderState(*db, *orderStore, *paymentStore, *refundStore, 7, orderId);
        EXPECT_EQ(settled.status, "open");
        svc::SyncShiftAggregates(*shiftStore, *paymentStore, 7, "sh-open");
        tx.commit();
    }
};

TEST_F(Settlement, ANonCashSurplusIsRefundedToTheNewestPayments) {
    struct Case {
        const char* name;
        std::vector<int64_t> cards;  // oldest first
        int64_t discount;
        std::vector<int64_t> refunds;  // per card, same order
    };
    // The order costs 1000. In the second case a discount of 800 leaves 200 against 600 paid, a
    // surplus of 400: the newer card gets its full 300 back and the older one the remaining 100.
    // In the last case 300 paid is still below the new total of 500, so nothing is refunded.
    const std::vector<Case> cases = {
        {"one card over the cut total", {600}, 500, {100}},
        {"the newer card first", {300, 300}, 800, {100, 300}},
        {"no surplus", {300}, 500, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = NewOrder("p-box");
        std::vector<std::string> cardIds;
        for (int64_t amount : c.cards) {
            OrderReply r = Pay(id, Payment("card", amount));
            ASSERT_EQ(r.status, 200) << r.body.dump();
            cardIds.push_back(r.data()["payments"].back()["id"]);
            // Payments made in quick succession could share a timestamp, so each gets its own
            // minute, 10:01 and then 10:02. That makes it certain which card is the newer one.
            db->execute("UPDATE payments SET paid_at = ? WHERE id = ?",
                        {"2026-03-01 10:0" + std::to_string(cardIds.size()) + ":00+00:00", cardIds.back()});
        }
        auto out = CutTotal(id, c.discount);
        int64_t refunded = 0;
        for (size_t i = 0; i < cardIds.size(); ++i) {
            EXPECT_EQ(Count("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE kind = 'refund' AND "
                            "reversed_payment_id = '" + cardIds[i] + "'"),
                      c.refunds[i]);
            refunded += c.refunds[i];
        }
        // A shift is listed once however many refunds it took: the second case books two refunds
        // and still returns a single id.
        EXPECT_EQ(out.shiftIds, refunded ? std::vector<std::string>{"sh-open"} : std::vector<std::string>{});
        if (refunded) {
            EXPECT_EQ(out.order.paymentStatus, "paid");
            EXPECT_EQ(out.order.status, "completed");
            // What stays paid equals the new total: 1000 - 500 = 500 in the first case and 1000 -
            // 800 = 200 in the second.
            EXPECT_EQ(out.order.paidAmount, 1000 - c.discount);
            EXPECT_EQ(Text("SELECT note FROM payments WHERE kind = 'refund' LIMIT 1"),
                      "Automatic refund after order total update");
        }
        EXPECT_EQ(Count("SELECT COUNT(*) FROM order_refunds"), 0) << "automatic refunds are entries only";
        // The query for the note does not filter by order, so entries of this case must not remain
        // for the next one.
        db->exec("DELETE FROM payments");
    }
}

// The payment takes 400 of the wallet's 500. The order then moves to another customer before the
// cut, so that the order's current customer and the wallet that paid are different; the refund
// must follow the payment.
TEST_F(Settlement, ACreditSurplusGoesBackToTheWalletItCameFrom) {
    const std::string id = NewOrder("p-box", 1, "c-1");
    ASSERT_EQ(Pay(id, Payment("credit", 400)).status, 200);
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), "100");
    db->exec("INSERT INTO customers (id, license_id, name, balance) VALUES ('c-2', 7, 'Dan', 0)");
    db->execute("UPDATE orders SET customer_id = 'c-2' WHERE id = ?", {id});
    CutTotal(id, 700);  // total 300: 100 of the credit goes back
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), "200");
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-2'"), "0");
}

TEST_F(Settlement, ACreditPaymentIsBookedOnTheWalletOnce) {
    const std::string id = NewOrder("p-box", 1, "c-1");
    OrderReply r = Pay(id, Payment("credit", 100));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // The stored payment is read back so that the second booking refers to the very entry that was
    // already booked.
    srv::model::Payment booked = paymentStore->GetByID(7, r.data()["payments"][0]["id"]);
    srv::model::Order order = orderStore->GetByID(7, id);
    // Booking the same payment again must throw and change nothing: the balance stays at 500 - 100
    // = 400, with a single balance entry. The type of the exception is left open.
    EXPECT_ANY_THROW(svc::RecordOrderCreditTx(*customerStore, order, booked));
    EXPECT_EQ(Text("SELECT balance FROM customers WHERE id = 'c-1'"), "400");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM balance_entries"), 1);
}

TEST_F(Settlement, ARefundIntoAClosedShiftFailsTheWholeChange) {
    const std::string id = NewOrder("p-box");
    ASSERT_EQ(Pay(id, Payment("card", 600)).status, 200);
    // Closing the shift after the payment leaves the refund of 600 - 500 = 100 without an open
    // shift to go into.
    db->exec("UPDATE shifts SET status = 'closed' WHERE id = 'sh-open'");
    EXPECT_THROW(CutTotal(id, 500), srv::InvalidError);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM payments WHERE kind = 'refund'"), 0);
    // The discount was written before the refund failed, so a value of 0 shows that the whole
    // transaction was rolled back and not just the refund.
    EXPECT_EQ(Text("SELECT discount_amount FROM orders WHERE id = '" + id + "'"), "0");
}

// After a cash payment with change is voided, the change that the void took back into the drawer
// is not booked a second time when the order is paid again.
TEST_F(Settlement, ChangeIsCountedOnceAfterAPaymentVoid) {
    struct Case {
        const char* name;
        std::optional<int64_t> tender;  // of the second payment of 80
        std::vector<std::string> afterVoid;
    };
    // The second case is the telling one: an exact payment has no change, so a cash_out line after
    // the sale could only be change of the voided payment booked again.
    const std::vector<Case> cases = {
        {"paid again with change", 100, {"sale sale 100", "cash_out order_change 20"}},
        {"paid again exactly", 80, {"sale sale 80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round with an empty drawer list and no payments. Movements of an earlier
        // round would shift the positions checked below and add to the expected cash.
        db->exec("DELETE FROM cash_movements; DELETE FROM payments;");
        const std::string id = NewOrder("p-bun");
        OrderReply first = Pay(id, Payment("cash", 80, 100));
        ASSERT_EQ(first.status, 200) << first.body.dump();
        VoidCashPayment(id, first.data()["payments"][0]);
        // Back at the opening 1000: the payment brought in 100 and gave out 20, and the void gave
        // out 100 and took back 20.
        EXPECT_EQ(StoredShift().expectedCash, 1000);

        OrderReply again = Pay(id, Payment("cash", 80, c.tender));
        ASSERT_EQ(again.status, 200) << again.body.dump();
        EXPECT_EQ(again.data()["status"], "completed");
        EXPECT_EQ(again.data()["changeAmount"], *c.tender - 80);
        std::vector<std::string> drawer = Drawer();
        // The first four lines belong to the first payment and its void, two each. The size check
        // must stop the test if there are fewer, as begin() + 4 would then lie past the end.
        ASSERT_GE(drawer.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(drawer.begin() + 4, drawer.end()), c.afterVoid);
        // 1000 opening + 80 kept: exactly what the drawer holds.
        EXPECT_EQ(StoredShift().expectedCash, 1080);
    }
}

}  // namespace
}  // namespace kelvora::test
