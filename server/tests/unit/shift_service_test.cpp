// The shift service, its totals and the till helpers on a migrated database file: opening (once
// per staff member, also under concurrent calls), manual movements, the totals from drawer
// movements and payment entries, closing against the count, and the shift guard and drawer
// movement writer the money operations share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "repository/staff_repository.h"
#include "sales_store_fixture.h"
#include "service/shift_guard.h"
#include "service/shift_service.h"
#include "service/shift_totals.h"
#include "counting_sales_report_trigger.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// The service runs on the real SQL repositories of the fixture; just the report trigger is
// replaced, by one that counts its flushes.
class ShiftServiceTest : public SalesStoreFixture {
  protected:
    // The base has to run first, since it provides the database and the repositories dereferenced
    // here. The staff repository must in turn exist before the service that is built on it.
    void SetUp() override {
        SalesStoreFixture::SetUp();
        staff = std::make_unique<repository::SqlStaffRepository>(*db);
        // The store number is passed as a callback that reads the member on each call, so a test
        // can clear it after the service has been built.
        service = std::make_unique<service::ShiftServiceImpl>(*db, *shifts, *staff, *payments,
                                                              [this] { return store; });
        service->SetSalesReportTrigger(&trigger);
    }

    // A refusal is passed on as the exception thrown by the service, so callers that expect one
    // wrap this in MessageOf.
    model::Shift OpenFor(const std::string& staffId, int64_t cash) {
        service::OpenShiftRequest req;
        req.staffId = staffId;
        req.openingCash = cash;
        return service->OpenShift(req);
    }

    // A completed payment entry of an order on the shift.
    void Pay(const std::string& shiftId, const std::string& kind, const std::string& method, int64_t amount) {
        // The counter is static, so keys keep rising across tests and no two payments share an
        // idempotency key: pay-1, pay-2 and so on.
        static int n = 0;
        // Each entry gets an order of its own, stored first because the payment refers to its id.
        // The shift's totals are not recomputed here, so they stay stale until the service next
        // reads or closes the shift.
        auto order = NewOrder();
        order.shiftId = shiftId;
        orders->Create(order);
        model::Payment p;
        p.orderId = order.id;
        p.amount = amount;
        p.paymentMethod = method;
        p.kind = kind;
        p.status = model::kPaymentCompleted;
        p.paidAt = timetext::NowStorage();
        p.licenseId = kStore;
        p.shiftId = shiftId;
        p.idempotencyKey = "pay-" + std::to_string(++n);
        payments->Create(p);
    }

    // A drawer movement as the money operations write it, with the totals recomputed in the same
    // transaction.
    void Drawer(const std::string& shiftId, const std::string& type, const std::string& purpose, int64_t amount) {
        db::Transaction tx(*db);
        // The guard comes first so that a closed shift throws before a movement is written.
        service::EnsureShiftOpen(*shifts, kStore, shiftId);
        service::RecordShiftMovement(*shifts, Movement(shiftId, type, purpose, amount, std::nullopt, "s-1"));
        // The recompute has to follow the write, since it sums what is stored, and precede the
        // commit, so that movement and totals become visible together.
        service::SyncShiftAggregates(*shifts, *payments, kStore, shiftId);
        tx.commit();
    }

    // Fills the request as given, without lower-casing the type or choosing between taker and
    // fallback; both are left to the writer under test.
    static service::DrawerMovement Movement(const std::string& shiftId, const std::string& type,
                                            const std::string& purpose, int64_t amount,
                                            std::optional<std::string> taker, const std::string& fallback) {
        service::DrawerMovement m;
        m.shiftId = shiftId;
        m.licenseId = kStore;
        m.type = type;
        m.purpose = purpose;
        m.amount = amount;
        m.takerId = std::move(taker);
        m.fallbackCreatorId = fallback;
        return m;
    }

    // The shift id is left unset because AddCashMovement fills it in. An empty purpose asks the
    // service to choose one from the type.
    model::CashMovement Manual(const std::string& type, int64_t amount, const std::string& purpose = "") {
        model::CashMovement m;
        m.type = type;
        m.purpose = purpose;
        m.amount = amount;
        m.createdById = "s-1";
        return m;
    }

    // Tests may reset this to act as a server whose store number is not configured.
    std::optional<int64_t> store = kStore;
    std::unique_ptr<repository::SqlStaffRepository> staff;
    std::unique_ptr<service::ShiftServiceImpl> service;
    kelvora::test::CountingSalesReportTrigger trigger;
};

// An empty result means that nothing was thrown. A call that wrongly succeeds therefore fails the
// comparison with its expected message, and the concurrent test can count empty results as
// successes.
std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(ShiftServiceTest, OpensOncePerStaffMemberAndRefusesBadInput) {
    auto shift = OpenFor("s-1", 5000);
    EXPECT_EQ(shift.status, "open");
    EXPECT_EQ(shift.expectedCash, 5000);
    EXPECT_EQ(shift.totalCashIn, 0);
    ASSERT_TRUE(shift.staff);
    EXPECT_EQ(shift.staff->name, "Ana");
    EXPECT_EQ(OpenFor("s-2", 0).status, "open");  // another member may be on shift at the same time

    struct Case {
        std::string staffId;
        int64_t cash;
        std::string message;
    } cases[] = {
        {"s-1", 100, "staff already has an active shift"},
        {"", 100, "staff ID is required"},
        {"s-3", -1, "opening cash cannot be negative"},
        {"nobody", 0, "staff not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(MessageOf([&] { OpenFor(c.staffId, c.cash); }), c.message);
    }
    // Just the two accepted openings are stored; the four refused ones left no row.
    EXPECT_EQ(Count("shifts"), 2);

    // With no store number, reading is refused as well as opening. The member s-1 still has an
    // open shift, so getting this message rather than the one about an active shift shows that the
    // store is checked first.
    store.reset();
    EXPECT_EQ(MessageOf([&] { OpenFor("s-1", 0); }), "store account number is not configured");
    EXPECT_EQ(MessageOf([&] { service->GetShiftByID(shift.id); }), "store account number is not configured");
}

TEST_F(ShiftServiceTest, ConcurrentOpensGiveOneShift) {
    constexpr int kCallers = 6;
    // The vector is sized before the threads start and each thread writes just its own element, so
    // no lock is needed. The results are read after the joins.
    std::vector<std::string> results(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest may be
        // captured by reference since it outlives the joins.
        callers.emplace_back([&, i] {
            // An exception leaving a thread function would end the whole process, so each refusal
            // is turned into a string here.
            results[i] = MessageOf([&] { OpenFor("s-1", 100); });
        });
    }
    for (auto& t : callers) t.join();
    int opened = 0;
    for (const auto& r : results) {
        if (r.empty()) {
            ++opened;
        } else {
            // The callers that lose the race must get the same message as in a sequential second
            // opening, not a raw database error about a lock or a constraint.
            EXPECT_EQ(r, "staff already has an active shift");
        }
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(Count("shifts"), 1);
}

TEST_F(ShiftServiceTest, DatabaseRefusesASecondOpenShiftOfOneMember) {
    auto shift = OpenFor("s-1", 0);
    // The rows are written past the service, so what refuses them is the schema itself. The status
    // is left off the end to let one statement serve both attempts, and the id 'x' can be used
    // twice because the first insert fails.
    const std::string insert =
        "INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES ('x', 's-1', 7, '2026-03-01', ";
    EXPECT_THROW(Exec(insert + "'open')"), db::SqlError);
    Exec(insert + "'closed')");  // closed shifts are not limited
    service->CloseShift(shift.id, 0, std::nullopt);
    EXPECT_EQ(OpenFor("s-1", 0).status, "open");  // once closed, the member may open again
}

// Cash in the drawer comes from movements, while sales, refunds and card figures come from payment
// entries. The 500 of change therefore appears in cash in and cash out but not in the sales.
TEST_F(ShiftServiceTest, TotalsFollowDrawerAndPaymentsAndCloseAgainstTheCount) {
    auto shift = OpenFor("s-1", 5000);
    // A cash sale of 2000 paid with 2500 (500 change), a card sale of 1500, a cash refund of 300, a
    // card refund of 200 and a withdrawal of 1000.
    Pay(shift.id, "payment", "cash", 2000);
    Drawer(shift.id, "sale", "sale", 2500);
    Drawer(shift.id, "CASH_OUT", "order_change", 500);
    Pay(shift.id, "payment", "card", 1500);
    Pay(shift.id, "refund", "cash", 300);
    Drawer(shift.id, "refund", "refund", 300);
    Pay(shift.id, "refund", "card", 200);
    auto withdrawal = Manual("cash_out", 1000);
    service->AddCashMovement(shift.id, withdrawal);

    auto got = service->GetShiftByID(shift.id);
    // The sale movement counts as cash in with the full 2500 handed over. Cash out is the change
    // plus the withdrawal, 500 + 1000 = 1500; the cash refund is not part of it.
    EXPECT_EQ(got.totalCashIn, 2500);
    EXPECT_EQ(got.totalCashOut, 1500);
    // Refunds cover both methods, 300 + 200 = 500, while the card figure is already net of its own
    // refund: 1500 - 200 = 1300.
    EXPECT_EQ(got.totalRefunds, 500);
    EXPECT_EQ(got.totalCardPayments, 1300);
    // Sales are the payments less the refunds: 2000 + 1500 - 300 - 200 = 3000.
    EXPECT_EQ(got.totalSales, 3000);
    // The card refund left no cash drawer: 5000 + 2500 - 1500 - 300.
    EXPECT_EQ(got.expectedCash, 5700);
    // Sale, change, cash refund and withdrawal; the card entries write no drawer movement.
    ASSERT_EQ(got.cashMovements.size(), 4u);
    EXPECT_EQ(got.cashMovements[1].type, "cash_out");  // the writer lower-cases the type

    EXPECT_EQ(trigger.flushes(), 0);
    auto closed = service->CloseShift(shift.id, 5600, std::string("short"));
    EXPECT_EQ(closed.status, "closed");
    EXPECT_TRUE(closed.closedAt);
    EXPECT_EQ(closed.closingCash, 5600);
    EXPECT_EQ(closed.expectedCash, 5700);
    // The count minus the expected cash: 5600 - 5700 = -100.
    EXPECT_EQ(closed.difference, -100);
    EXPECT_EQ(closed.closingNotes, "short");
    EXPECT_EQ(trigger.flushes(), 1);

    EXPECT_EQ(MessageOf([&] { service->CloseShift(shift.id, 5600, std::nullopt); }), "shift is already closed");
    // Once closed, the shift refuses a manual movement and one from the money operations, each
    // with its own message because they pass through different checks.
    auto late = Manual("cash_in", 10);
    EXPECT_EQ(MessageOf([&] { service->AddCashMovement(shift.id, late); }),
              "cannot add cash movement to a closed shift");
    EXPECT_EQ(MessageOf([&] { Drawer(shift.id, "sale", "sale", 10); }), "shift is not open");
    EXPECT_EQ(trigger.flushes(), 1);
    EXPECT_EQ(service->GetCashMovements(shift.id).size(), 4u);
}

// Taking the card refund off the drawer would give 800 instead of 1000 in the first case and -500
// instead of 0 in the second.
TEST_F(ShiftServiceTest, RefundsByCardNeverLowerTheExpectedCash) {
    struct Case {
        int64_t opening, cardRefund, expected;
    } cases[] = {
        {1000, 200, 1000},
        {0, 500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opening);
        auto shift = OpenFor("s-1", c.opening);
        Pay(shift.id, "payment", "card", 800);
        Pay(shift.id, "refund", "card", c.cardRefund);
        // The close is needed for the loop as well: each round opens a shift for the same member,
        // which would be refused while the last one is open. The count equals the opening cash, so
        // the difference must come out as 0.
        auto closed = service->CloseShift(shift.id, c.opening, std::nullopt);
        EXPECT_EQ(closed.totalRefunds, c.cardRefund);
        EXPECT_EQ(closed.expectedCash, c.expected);
        EXPECT_EQ(closed.difference, c.opening - c.expected);
    }
}

TEST_F(ShiftServiceTest, ManualMovementsSettleTheirPurposeAndRefuseBadInput) {
    auto shift = OpenFor("s-1", 0);
    // A cash_out keeps payment_void but has the free text "tip jar" replaced by drawer_withdrawal.
    // A sale or an expense takes its own type as purpose, even over a given "general". A cash_in
    // keeps free text, and an empty purpose becomes general for it and for tip.
    struct Case {
        std::string type, purpose;
        std::string storedType, storedPurpose;
    } kept[] = {
        {"CASH_OUT", "tip jar", "cash_out", "drawer_withdrawal"},
        {"cash_out", "payment_void", "cash_out", "payment_void"},
        {"sale", "general", "sale", "sale"},
        {"Expense", "", "expense", "expense"},
        {"cash_in", "", "cash_in", "general"},
        {"cash_in", "float top-up", "cash_in", "float top-up"},
        {"tip", "", "tip", "general"},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.type + "/" + c.purpose);
        auto m = Manual(c.type, 10, c.purpose);
        // The movement is passed by reference and completed in place, so the id, shift, type and
        // purpose checked next are those the service settled on.
        service->AddCashMovement(shift.id, m);
        EXPECT_FALSE(m.id.empty());
        EXPECT_EQ(m.shiftId, shift.id);
        EXPECT_EQ(m.type, c.storedType);
        EXPECT_EQ(m.purpose, c.storedPurpose);
    }

    struct Refusal {
        std::string shiftId, type;
        int64_t amount;
        std::string creator, message;
    } refused[] = {
        {shift.id, "cash_in", 0, "s-1", "amount must be greater than zero"},
        {shift.id, "cash_in", -5, "s-1", "amount must be greater than zero"},
        {"", "cash_in", 5, "s-1", "shift ID is required"},
        {shift.id, "", 5, "s-1", "movement type is required"},
        {shift.id, "cash_in", 5, "", "created by ID is required"},
        {"missing", "cash_in", 5, "s-1", "record not found"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        auto m = Manual(c.type, c.amount);
        m.createdById = c.creator;
        m.shiftId = c.shiftId;
        EXPECT_EQ(MessageOf([&] { service->AddCashMovement(c.shiftId, m); }), c.message);
    }
    // One row for each accepted case above; the refusals stored none.
    EXPECT_EQ(Count("cash_movements"), 7);
}

// The trigger makes each update of a shift fail while inserts into cash_movements still work. The
// count of 0 therefore shows that the movement is undone together with its failed totals.
TEST_F(ShiftServiceTest, AMovementWhoseTotalsCannotBeSavedStoresNothing) {
    auto shift = OpenFor("s-1", 100);
    Exec("CREATE TRIGGER refuse_shift_save BEFORE UPDATE ON shifts BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto m = Manual("cash_in", 50);
    EXPECT_THROW(service->AddCashMovement(shift.id, m), db::SqlError);
    EXPECT_EQ(Count("cash_movements"), 0);
    // A read still answers with the stored totals when they cannot be refreshed.
    EXPECT_EQ(service->GetShiftByID(shift.id).expectedCash, 100);
    Exec("DROP TRIGGER refuse_shift_save");
    // The same object is sent again after the failure and counts once: 100 + 50 = 150.
    service->AddCashMovement(shift.id, m);
    EXPECT_EQ(service->GetShiftByID(shift.id).expectedCash, 150);
}

TEST_F(ShiftServiceTest, DrawerWriterNamesItsCreator) {
    auto shift = OpenFor("s-1", 0);
    // The taker is named as creator when there is one. An empty string is treated like an absent
    // taker, and both give way to the fallback.
    struct Case {
        std::optional<std::string> taker;
        std::string fallback, creator;
    } cases[] = {
        {std::string("s-2"), "s-1", "s-2"},
        {std::string(""), "s-1", "s-1"},
        {std::nullopt, "s-1", "s-1"},
    };
    for (const auto& c : cases) {
        auto in = Movement(shift.id, "SALE", "sale", 5, c.taker, c.fallback);
        in.referenceId = "pay-1";
        auto m = service::RecordShiftMovement(*shifts, in);
        EXPECT_EQ(m.createdById, c.creator);
        EXPECT_EQ(m.type, "sale");
        EXPECT_EQ(m.referenceId, "pay-1");
    }
    // With taker and fallback both empty there is nobody to name, so the writer refuses and the
    // count stays at the three rows from the loop.
    EXPECT_EQ(MessageOf([&] { service::RecordShiftMovement(*shifts, Movement(shift.id, "sale", "sale", 5, "", "")); }),
              "created by ID is required for cash movement");
    EXPECT_EQ(Count("cash_movements"), 3);

    // The guard compares the status exactly.
    Exec("UPDATE shifts SET status = 'Open' WHERE id = '" + shift.id + "'");
    EXPECT_EQ(MessageOf([&] { service::EnsureShiftOpen(*shifts, kStore, shift.id); }), "shift is not open");
    // A shift that does not exist is told apart from one that is not open by the type of the
    // exception.
    EXPECT_THROW(service::EnsureShiftOpen(*shifts, kStore, "missing"), NotFoundError);
}

// The card payments figure stays the sum of every method but cash; the payment totals split it by
// method, on every read and on the close, each shift with its own entries.
TEST_F(ShiftServiceTest, PaymentTotalsSplitTheNonCashFigureByMethod) {
    auto mine = OpenFor("s-1", 0);
    auto other = OpenFor("s-2", 0);
    Pay(mine.id, "payment", "cash", 2000);  // the drawer's: not among them
    Pay(mine.id, "payment", "card", 1500);
    Pay(mine.id, "refund", "card", 200);
    Pay(mine.id, "payment", "wallet", 700);
    Pay(mine.id, "payment", "bank", 900);
    Pay(mine.id, "payment", "gift_card", 300);
    Pay(mine.id, "void", "gift_card", 300);  // voided in full: listed at 0
    Pay(other.id, "payment", "third_party", 400);
    Pay(other.id, "refund", "credit", 250);  // paid back more than it took: below 0

    using Totals = std::vector<std::pair<std::string, int64_t>>;
    // Reduces the totals to pairs so that whole lists can be compared, which checks their order
    // and the absence of further methods too.
    const auto totalsOf = [](const model::Shift& s) {
        Totals out;
        for (const auto& t : s.paymentTotals) out.emplace_back(t.paymentMethod, t.netTotal);
        return out;
    };
    const Totals expected = {{"card", 1300}, {"wallet", 700}, {"bank", 900}, {"gift_card", 0}};
    auto got = service->GetShiftByID(mine.id);
    // The gift card was voided in full and adds nothing, so the figure is 2900, the sum of the
    // listed net totals.
    EXPECT_EQ(got.totalCardPayments, 1300 + 700 + 900);
    EXPECT_EQ(totalsOf(got), expected);
    EXPECT_EQ(totalsOf(service->GetActiveShift("s-1")), expected);

    const nlohmann::json sent = model::ToJson(got)["paymentTotals"];
    ASSERT_TRUE(sent.is_array());
    ASSERT_EQ(sent.size(), 4u);
    // Comparing the whole object also fails if a further key is sent along.
    EXPECT_EQ(sent[1], (nlohmann::json{{"paymentMethod", "wallet"}, {"netTotal", 700}}));

    const Totals others = {{"third_party", 400}, {"credit", -250}};
    EXPECT_EQ(totalsOf(service->CloseShift(other.id, 0, std::nullopt)), others);
    // The negative method lowers the figure rather than being cut off at 0: 400 - 250 = 150.
    EXPECT_EQ(service->GetShiftByID(other.id).totalCardPayments, 150);
    for (const auto& s : service->GetAllShifts(std::nullopt)) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(totalsOf(s), s.id == mine.id ? expected : others);  // the closed one too
    }
    // The member's earlier shift is closed, so a new one may be opened, and it must not inherit
    // that shift's totals. With no payments the JSON still carries an array, so a client can loop
    // over it without a check.
    auto fresh = OpenFor("s-2", 0);
    EXPECT_TRUE(fresh.paymentTotals.empty());
    EXPECT_TRUE(model::ToJson(fresh)["paymentTotals"].is_array());
}

TEST_F(ShiftServiceTest, ReadsRecomputeOpenShifts) {
    auto mine = OpenFor("s-1", 100);
    auto other = OpenFor("s-2", 0);
    service->CloseShift(other.id, 0, std::nullopt);
    // Pay does not recompute the shift, so the figures expected below can come just from the reads
    // themselves.
    Pay(mine.id, "payment", "card", 700);  // written behind the service's back

    EXPECT_EQ(service->GetActiveShift("s-1").totalCardPayments, 700);
    EXPECT_THROW(service->GetActiveShift("s-2"), NotFoundError);
    // Added between the two reads so that the list cannot pass on totals saved by the first one:
    // 700 + 300 = 1000.
    Pay(mine.id, "payment", "card", 300);
    auto all = service->GetAllShifts(std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& s : all) {
        if (s.id == mine.id) {
            EXPECT_EQ(s.totalCardPayments, 1000);
        }
    }
    EXPECT_EQ(service->GetAllShifts(std::string("closed")).size(), 1u);

    // The two rows differ in their license, so the single result shows that riders of another
    // store are left out.
    Exec("INSERT INTO staffs (id, license_id, name, password, role, status) "
         "VALUES ('d-1', 7, 'Dan', '', 'delivery_person', 'active'), ('d-2', 8, 'Eve', '', 'delivery_person', 'active')");
    auto riders = service->GetDeliveryPersonnel();
    ASSERT_EQ(riders.size(), 1u);
    EXPECT_EQ(riders[0].id, "d-1");
}

}  // namespace
