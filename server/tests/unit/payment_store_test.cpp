// The payment and refund stores on a migrated database file: idempotency keys, sums and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "sales_store_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kOtherStore;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// Exercises the payment and refund stores directly, with no route or service in between. The
// set-up stores one order with a line of three units, and the two builders return unsaved records
// that point at it, so a test can still change fields before it calls Create. What was stored is
// then read back through lookups, lists and sums. Store ids are part of most checks: the same
// order, shift or key is used under a second store to show where the store separates entries and
// where it does not.
class PaymentStoreTest : public SalesStoreFixture {
  protected:
    void SetUp() override {
        // The base set-up has to run first, because the order is created through its stores right
        // after.
        SalesStoreFixture::SetUp();
        auto o = NewOrder({Line("p-1", 3)});
        orders->Create(o);
        orderId = o.id;
        itemId = o.items[0].id;
    }

    // Nothing is stored here, and the idempotency key and the reversed payment are left unset. The
    // shift is "sh-1" unless the test changes it.
    model::Payment Entry(int64_t amount, const std::string& method, const std::string& kind = model::kPaymentKindPayment,
                         int64_t store = kStore) {
        model::Payment p;
        p.orderId = orderId;
        p.amount = amount;
        p.paymentMethod = method;
        p.status = model::kPaymentCompleted;
        p.kind = kind;
        p.paidAt = timetext::NowStorage();
        p.licenseId = store;
        p.shiftId = "sh-1";
        return p;
    }

    // The total is taken as given and not derived from the lines: a total of 200 with one line of
    // 2 units gives a refund of 200 whose line says 600. The status and the creation times of the
    // lines are left to defaults.
    model::OrderRefund Refund(const std::string& key, const std::string& createdAt, int64_t total,
                              std::vector<int64_t> lineQuantities = {}) {
        model::OrderRefund r;
        r.orderId = orderId;
        r.licenseId = kStore;
        r.shiftId = "sh-1";
        r.createdByUserId = "s-1";
        r.mode = model::kRefundModeItemReturn;
        r.reason = "wrong item";
        r.idempotencyKey = key;
        r.totalAmount = total;
        r.subtotalAmount = total;
        r.createdAt = createdAt;
        for (int64_t q : lineQuantities) {
            model::OrderRefundLine l;
            l.orderItemId = itemId;
            l.licenseId = kStore;
            l.quantity = q;
            l.totalAmount = q * 300;
            r.lines.push_back(l);
        }
        return r;
    }

    std::string orderId, itemId;
};

// A payment key is unique across stores, but looking it up is limited to the store asked for. The
// second store can therefore not find the key and still cannot use it.
TEST_F(PaymentStoreTest, UsedPaymentKeyIsRefusedInEveryStore) {
    auto first = Entry(100, model::kPaymentCash);
    first.idempotencyKey = "pay-1";
    payments->Create(first);
    EXPECT_EQ(payments->FindByIdempotencyKey(kStore, "pay-1").id, first.id);

    for (int64_t store : {kStore, kOtherStore}) {
        SCOPED_TRACE(store);
        auto again = Entry(100, model::kPaymentCash, model::kPaymentKindPayment, store);
        again.idempotencyKey = "pay-1";
        try {
            payments->Create(again);
            // FAIL records the failure and returns from the test without throwing, so the catch
            // below cannot swallow it.
            FAIL() << "a second entry with the key was stored";
        } catch (const db::SqlError& e) {
            // An SqlError alone could also come from another broken constraint; isUnique ties the
            // refusal to a duplicate.
            EXPECT_TRUE(e.isUnique());
        }
    }
    EXPECT_THROW(payments->FindByIdempotencyKey(kOtherStore, "pay-1"), NotFoundError);
    EXPECT_EQ(Count("payments"), 1);
}

TEST_F(PaymentStoreTest, UsedRefundKeyIsRefusedInItsStoreAndLeavesNoLines) {
    auto r = Refund("ref-1", "2026-03-01 10:00:00+00:00", 300, {1});
    refunds->Create(r);
    auto again = Refund("ref-1", "2026-03-01 10:05:00+00:00", 300, {1});
    // The repeat differs in its creation time, so the key is what collides. The counts below stay
    // at 1, which shows that the refused refund left neither its header nor its line.
    EXPECT_THROW(refunds->Create(again), db::SqlError);
    EXPECT_EQ(Count("order_refunds"), 1);
    EXPECT_EQ(Count("order_refund_lines"), 1);
    EXPECT_EQ(refunds->FindByIdempotencyKey(kStore, "ref-1").id, r.id);
    EXPECT_THROW(refunds->FindByIdempotencyKey(kOtherStore, "ref-1"), NotFoundError);
}

TEST_F(PaymentStoreTest, SumsByOrderAndShiftFollowKindStatusAndMethod) {
    for (auto p : {Entry(500, model::kPaymentCash), Entry(300, model::kPaymentCard), Entry(200, model::kPaymentCash),
                   Entry(150, model::kPaymentCash, model::kPaymentKindRefund)}) {
        payments->Create(p);
    }
    // This entry has the same order and shift as the others, so the store id alone keeps its 999
    // out of the sums.
    auto other = Entry(999, model::kPaymentCash, model::kPaymentKindPayment, kOtherStore);
    payments->Create(other);
    struct Case {
        std::vector<std::string> methods;
        int64_t expected;
    };
    // An empty method list means no filter: 500 + 300 + 200 = 1000. Cash gives 500 + 200 = 700,
    // and a listed method without entries, here "bank", adds nothing to the card's 300.
    for (const auto& c : std::vector<Case>{{{}, 1000}, {{"cash"}, 700}, {{"card", "bank"}, 300}}) {
        EXPECT_EQ(payments->SumByShift(kStore, "sh-1", "payment", "completed", c.methods), c.expected);
    }
    EXPECT_EQ(payments->SumByShift(kStore, "sh-1", "refund", "completed"), 150);
    EXPECT_EQ(payments->SumByOrder(kStore, orderId, "payment", "completed"), 1000);
    EXPECT_EQ(payments->SumByOrder(kStore, "no-such-order", "payment", "completed"), 0);
    EXPECT_EQ(payments->ListByOrder(kStore, orderId).size(), 4u);

    // By shift, method and kind in one query: only the store's entries of the status asked for.
    auto refunded = Entry(40, model::kPaymentCard);
    // With another status, this 40 must not raise the card sum of "sh-1" above 300.
    refunded.status = "refunded";
    payments->Create(refunded);
    auto elsewhere = Entry(60, model::kPaymentWallet);
    elsewhere.shiftId = "sh-2";
    payments->Create(elsewhere);
    std::vector<std::tuple<std::string, std::string, std::string, int64_t>> sums;
    for (const auto& r : payments->SumByShiftMethodAndKind(kStore, {"sh-1", "sh-2", "sh-none"}, "completed")) {
        sums.emplace_back(r.shiftId, r.paymentMethod, r.kind, r.total);
    }
    // Sorting makes the comparison independent of the order in which the query returns its groups.
    std::sort(sums.begin(), sums.end());
    // A shift without entries, "sh-none", yields no row rather than one with a total of 0.
    EXPECT_EQ(sums, (decltype(sums){{"sh-1", "card", "payment", 300},
                                    {"sh-1", "cash", "payment", 700},
                                    {"sh-1", "cash", "refund", 150},
                                    {"sh-2", "wallet", "payment", 60}}));
    // Unlike the empty method list above, an empty shift list selects nothing.
    EXPECT_TRUE(payments->SumByShiftMethodAndKind(kStore, {}, "completed").empty());
}

TEST_F(PaymentStoreTest, ReversalsAreListedOldestFirst) {
    auto paid = Entry(500, model::kPaymentCash);
    payments->Create(paid);
    auto late = Entry(500, model::kPaymentCash, model::kPaymentKindVoid);
    late.reversedPaymentId = paid.id;
    late.paidAt = "2026-03-02 10:00:00+00:00";
    // Copied before late is stored, so the two differ in paidAt alone. The later one is then
    // stored first, so listing in order of insertion would fail.
    auto early = late;
    early.paidAt = "2026-03-01 10:00:00+00:00";
    payments->Create(late);
    payments->Create(early);
    auto list = payments->ListByReversedPayment(kStore, paid.id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, early.id);
    EXPECT_THROW(payments->GetByID(kOtherStore, paid.id), NotFoundError);
}

TEST_F(PaymentStoreTest, RefundSumsLinesAndRefundedQuantities) {
    auto a = Refund("ref-a", "2026-03-01 09:00:00+00:00", 300, {1, 1, 1});
    // The line times run 3, 1, 2 seconds, so reading the lines back as 1, 2, 3 proves that they
    // are sorted by time and not by insertion.
    a.lines[0].createdAt = "2026-03-01 09:00:03+00:00";
    a.lines[1].createdAt = "2026-03-01 09:00:01+00:00";
    a.lines[2].createdAt = "2026-03-01 09:00:02+00:00";
    refunds->Create(a);
    auto b = Refund("ref-b", "2026-03-01 12:00:00+00:00", 200, {2});
    refunds->Create(b);
    // The status is changed by SQL after Create, which leaves one completed refund of 300 and one
    // pending refund of 200 on the same order.
    Exec("UPDATE order_refunds SET status = 'pending' WHERE id = '" + b.id + "'");

    auto got = refunds->FindByID(kStore, a.id);
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[0].createdAt, "2026-03-01 09:00:01+00:00");
    EXPECT_EQ(got.lines[2].createdAt, "2026-03-01 09:00:03+00:00");
    EXPECT_EQ(got.status, "completed");

    EXPECT_EQ(refunds->SumByOrder(kStore, orderId).totalAmount, 300);  // completed only
    EXPECT_EQ(refunds->SumByDateRange(kStore, "2026-03-01 00:00:00+00:00", "2026-03-01 09:00:00+00:00").totalAmount,
              300);  // a refund made exactly at the end counts
    EXPECT_EQ(refunds->SumByDateRange(kStore, "2026-03-02 00:00:00+00:00", "2026-03-03 00:00:00+00:00").totalAmount, 0);
    // The pending refund counts here, 1 + 1 + 1 + 2 = 5, while the next sum leaves out its 2
    // units.
    EXPECT_EQ(refunds->SumRefundedQuantityByOrderItem(kStore, itemId), 5);  // every refund
    EXPECT_EQ(refunds->SumCompletedRefundedQuantity(kStore, itemId), 3);    // completed ones
    EXPECT_EQ(refunds->ListByOrder(kStore, orderId).size(), 2u);
    // The order itself loads both refunds, the pending one included.
    EXPECT_EQ(orders->GetByID(kStore, orderId).refunds.size(), 2u);
}

}  // namespace
