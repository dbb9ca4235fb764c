// Expenses through their routes: cash expenses drawn from an open shift's drawer in one write with
// the expense, the payment source rules, and the report that merges the manual drawer withdrawals.
#include <functional>

#include "back_office_route_fixture.h"
#include "util/wire_time.h"

using kelvora::test::BackOfficeRoutes;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// Both counters read their whole table without a filter, so a test either compares them with 0 on
// a fresh database or takes the difference around a request.
class ExpenseRoutes : public BackOfficeRoutes {
  protected:
    int64_t Expenses() { return Int("SELECT COUNT(*) FROM expenses"); }
    int64_t CashMovements() { return Int("SELECT COUNT(*) FROM cash_movements"); }
};

// The request goes through the route, the rows are then read straight from the database, and the
// report is asked last. That way a movement that was written wrongly cannot be hidden by how the
// routes present it.
TEST_F(ExpenseRoutes, CashExpenseOnAnOpenShiftDrawsTheDrawerOnce) {
    const std::string shift = MakeShift("open", 1000);
    // No paymentSource is sent. With a shift and a payer in the body the expense still resolves to
    // cash, which is what makes it draw from the drawer.
    auto r = Send("POST", "/v1/expenses",
                  {{"shiftId", shift},
                   {"category", "supplies"},
                   {"description", "Paper rolls"},
                   {"amount", 500},
                   {"paidBy", "s-1"},
                   {"attachments", {"r-1.jpg"}}});
    ASSERT_EQ(r.status, 201) << r.body;
    const auto& e = r.data();
    EXPECT_EQ(e["paymentSource"], "cash");
    EXPECT_EQ(e["paymentStatus"], "paid");
    EXPECT_EQ(e["entryType"], "expense");
    EXPECT_EQ(e["paidByStaff"]["name"], "Ana");
    EXPECT_EQ(e["shift"]["status"], "open");
    EXPECT_EQ(e["attachments"], json::array({"r-1.jpg"}));
    EXPECT_FALSE(e["paidAt"].is_null()) << "a cash expense is paid when recorded";

    // There is no WHERE clause on purpose: the size check below then proves that the request wrote
    // a single movement in the whole table, not just one for this expense.
    auto moves =
        db->query("SELECT type, purpose, amount, reference_id, note, created_by_id FROM cash_movements");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].text("type"), "expense");
    EXPECT_EQ(moves[0].text("purpose"), "expense");
    EXPECT_EQ(moves[0].integer("amount"), 500);
    // The movement points back at the expense through reference_id, so the id the route returned
    // must be the one stored here.
    EXPECT_EQ(moves[0].text("reference_id"), e["id"]);
    EXPECT_EQ(moves[0].text("note"), "Paper rolls");
    EXPECT_EQ(moves[0].text("created_by_id"), "s-1");
    // The shift was made with 1000, and the expense of 500 leaves 1000 - 500 = 500 expected in the
    // drawer, while total_expenses rises from nothing to 500.
    auto totals = db->queryOne("SELECT total_expenses, expected_cash FROM shifts WHERE id = ?", {shift});
    EXPECT_EQ(totals->integer("total_expenses"), 500);
    EXPECT_EQ(totals->integer("expected_cash"), 500);

    // The expense movement is no drawer withdrawal: the report lists the expense once.
    auto report = Call("GET", "/v1/expenses/report");
    ASSERT_EQ(report.status, 200) << report.body;
    ASSERT_EQ(report.data()["items"].size(), 1u);
    EXPECT_EQ(report.data()["summary"]["withdrawalAmount"], 0);

    auto one = Call("GET", "/v1/expenses/" + e["id"].get<std::string>());
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(one.data()["amount"], 500);
    // An unknown id in the path answers 404. The same "record not found" text comes back with 400
    // when the unknown id is a shift named in a posted body.
    auto missing = Call("GET", "/v1/expenses/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message(), "record not found");
}

// Each case turns a complete body into a refused one. The row counts are taken once at the end, so
// a case that stored something shows up there without its name.
TEST_F(ExpenseRoutes, RefusedExpensesStoreNothing) {
    const std::string closed = MakeShift("closed");
    // The unknown payer case needs a shift that is not itself a reason for refusal, so that the
    // payer is what the request fails on.
    const std::string open = MakeShift("open", 1000, "s-2");
    const json base = {{"category", "repairs"}, {"description", "Door"}, {"amount", 500}, {"paidBy", "s-1"}};
    struct Case {
        const char* name;
        // A std::function rather than a plain function pointer, because some of the lambdas
        // capture the shift ids made above.
        std::function<void(json&)> edit;
        int status;
        // Null means that only the status is checked for the case.
        const char* message;
    };
    // The zero and the fractional amount fail at different points: 0 is a readable integer that
    // breaks the amount rule, while 1.5 does not fit the integer field and the body as a whole is
    // called invalid.
    const std::vector<Case> cases = {
        {"closed shift", [&](json& b) { b["shiftId"] = closed; }, 400,
         "cannot record expense on a closed shift"},
        {"unknown shift", [](json& b) { b["shiftId"] = "no-such"; }, 400, "record not found"},
        {"no description", [](json& b) { b["description"] = ""; }, 400, "expense description is required"},
        {"no category", [](json& b) { b.erase("category"); }, 400, "expense category is required"},
        {"zero amount", [](json& b) { b["amount"] = 0; }, 400, "expense amount must be greater than zero"},
        {"fractional amount", [](json& b) { b["amount"] = 1.5; }, 400, "invalid request body"},
        {"unknown payer",
         [&](json& b) {
             // Naming the open shift as well makes this a would-be cash expense with a drawer
             // movement, so the counts at the end also cover a refusal on that path.
             b["shiftId"] = open;
             b["paidBy"] = "ghost";
         },
         400, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case; editing base itself would carry one case's fault into the
        // next.
        json body = base;
        c.edit(body);
        auto r = Send("POST", "/v1/expenses", body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.message) EXPECT_EQ(r.message(), c.message) << c.name;
    }
    EXPECT_EQ(Expenses(), 0);
    EXPECT_EQ(CashMovements(), 0);
}

// The drawer movement of a cash expense fails after the expense row is written.
class FailingMovements : public srv::repository::ShiftRepository {
  public:
    // Keeps a reference without owning it, so the wrapped repository has to outlive this object.
    explicit FailingMovements(srv::repository::ShiftRepository& inner) : inner_(inner) {}
    // The one method that does not forward. Reads and shift updates still reach the real
    // repository, so a request gets as far as the drawer movement before it fails.
    void AddCashMovement(srv::model::CashMovement&) override { throw srv::Error("disk full"); }
    void Create(srv::model::Shift& s) override { inner_.Create(s); }
    srv::model::Shift GetActiveShift(int64_t l, const std::string& s) override {
        return inner_.GetActiveShift(l, s);
    }
    std::vector<srv::model::Shift> GetAll(int64_t l, const std::optional<std::string>& s) override {
        return inner_.GetAll(l, s);
    }
    srv::model::Shift GetByID(int64_t l, const std::string& id) override { return inner_.GetByID(l, id); }
    std::vector<srv::model::CashMovement> GetCashMovements(const std::string& id) override {
        return inner_.GetCashMovements(id);
    }
    std::vector<srv::model::CashMovement> ListCashMovements(int64_t l, const std::optional<std::string>& t,
                                                            const std::optional<std::string>& f,
                                                            const std::optional<std::string>& to) override {
        return inner_.ListCashMovements(l, t, f, to);
    }
    int64_t SumCashMovementsByType(const std::string& id, const std::string& t) override {
        return inner_.SumCashMovementsByType(id, t);
    }
    void Update(int64_t l, srv::model::Shift& s) override { inner_.Update(l, s); }

  private:
    srv::repository::ShiftRepository& inner_;
};

class ExpenseWithFailingDrawer : public ExpenseRoutes {
  protected:
    // Replaces the repository that the fixture uses for movements with the failing wrapper around
    // the real one. It dereferences shiftStore, which must therefore exist by then, and a further
    // call would destroy the wrapper that an earlier call returned.
    srv::repository::ShiftRepository& movementShifts() override {
        failing = std::make_unique<FailingMovements>(*shiftStore);
        return *failing;
    }
    // Owns the wrapper that is handed out as a plain reference, which keeps it alive for the rest
    // of the test.
    std::unique_ptr<FailingMovements> failing;
};

// The count of expenses is the telling one: that row is written before the movement throws, so 0
// means the write was rolled back. The count of movements would be 0 in any case, as the wrapper
// never stores one.
TEST_F(ExpenseWithFailingDrawer, AFailedDrawerMovementLeavesNoExpense) {
    // Shift and payer are both needed here. Without either of them no movement is attempted and
    // the failure would not be reached.
    const std::string shift = MakeShift("open");
    auto r = Send("POST", "/v1/expenses",
                  {{"shiftId", shift},
                   {"category", "supplies"},
                   {"description", "Tape"},
                   {"amount", 500},
                   {"paidBy", "s-1"}});
    EXPECT_EQ(r.status, 400);
    // The text of the thrown error reaches the client unchanged, with status 400.
    EXPECT_EQ(r.message(), "disk full");
    EXPECT_EQ(Expenses(), 0);
    EXPECT_EQ(CashMovements(), 0);
}

// The cases pin two separate decisions. The source is credit for the exact text "credit", cash for
// the other given texts, and when absent or null it is cash with a shift and credit without one. A
// movement is added when the source is cash and both shift and payer are present.
TEST_F(ExpenseRoutes, PaymentSourceAndDrawerMovementRules) {
    const std::string shift = MakeShift("open");
    struct Case {
        const char* name;
        // Merged over the common body; an empty object leaves that body as it is.
        json extra;
        const char* source;
        const char* status;
        int64_t movements;  // added by this expense
    };
    // "Credit" with a capital is not "credit" and so falls to cash, but without a shift there is
    // no drawer to draw from and no movement is added.
    const std::vector<Case> cases = {
        {"card counts as cash",
         {{"paymentSource", "card"}, {"shiftId", shift}, {"paidBy", "s-1"}},
         "cash",
         "paid",
         1},
        {"letter case counts", {{"paymentSource", "Credit"}}, "cash", "paid", 0},
        {"credit in a shift",
         {{"paymentSource", "credit"}, {"shiftId", shift}, {"paidBy", "s-1"}},
         "credit",
         "credit",
         0},
        {"absent without shift", json::object(), "credit", "credit", 0},
        {"absent with shift, no payer", {{"shiftId", shift}}, "cash", "paid", 0},
        {"null with shift and payer",
         {{"paymentSource", nullptr}, {"shiftId", shift}, {"paidBy", "s-1"}},
         "cash",
         "paid",
         1},
    };
    for (const auto& c : cases) {
        json body = {
            {"category", "misc"}, {"description", c.name}, {"amount", 100}, {"expenseDate", "yesterday"}};
        // A null in extra is kept as a null member, so the last case really sends "paymentSource":
        // null instead of leaving the key out.
        body.update(c.extra);
        // Movements pile up over the loop, since the cases share one database and one shift. The
        // difference shows what this case alone added.
        const int64_t before = CashMovements();
        auto r = Send("POST", "/v1/expenses", body);
        ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
        EXPECT_EQ(r.data()["paymentSource"], c.source) << c.name;
        EXPECT_EQ(r.data()["paymentStatus"], c.status) << c.name;
        EXPECT_EQ(CashMovements() - before, c.movements) << c.name;
        EXPECT_NE(r.data()["expenseDate"], "yesterday") << "an unreadable date becomes the time of recording";
    }
    auto listed = Call("GET", "/v1/expenses?paymentSource=credit");
    ASSERT_EQ(listed.status, 200);
    // The two are "credit in a shift" and "absent without shift". The one sent as "Credit" was
    // stored as cash and is not listed.
    EXPECT_EQ(listed.data().size(), 2u);
    auto byStaff = Call("GET", "/v1/expenses?staffId=s-1");
    // Counts the card, credit and null cases, so the staff filter works on the payer whatever the
    // payment source is.
    EXPECT_EQ(byStaff.data().size(), 3u) << "only expenses paid by s-1";
}

TEST_F(ExpenseRoutes, ReportMergesManualDrawerWithdrawals) {
    const std::string shift = MakeShift("open");
    // cash_out rows as the drawer keeps them; an empty purpose is read from the reference.
    auto at = [](const char* rfc3339) {
        // The rows below are inserted by SQL, so their times must be put into the stored form here
        // to compare correctly with times the server writes. The result of the parse is
        // dereferenced unchecked, so only well-formed times may be passed.
        return srv::timetext::ToStorage(*srv::timetext::ParseRfc3339(rfc3339));
    };
    struct Row {
        const char *id, *purpose;
        int64_t amount;
        std::optional<std::string> reference, note;
        const char *creator, *time;
    };
    // Two of the four rows count as withdrawals: w-1 says so in its purpose, and w-2 has neither
    // purpose nor reference. w-3 has no purpose either, but its reference to an order keeps it
    // out, and w-4 is kept out by its own purpose.
    for (const Row& m : std::vector<Row>{
             {"w-1", "drawer_withdrawal", 300, std::nullopt, std::nullopt, "s-2", "2026-03-01T09:00:00Z"},
             {"w-2", "", 200, std::nullopt, "Bank run", "ghost", "2026-03-01T10:00:00Z"},
             {"w-3", "", 900, "order-9", std::nullopt, "s-1", "2026-03-01T11:00:00Z"},
             {"w-4", "order_change", 50, std::nullopt, std::nullopt, "s-1", "2026-03-01T12:00:00Z"}}) {
        db->execute(
            "INSERT INTO cash_movements (id, shift_id, license_id, type, purpose, amount, reference_id, "
            "note, "
            "created_by_id, created_at) VALUES (?, ?, 7, 'cash_out', ?, ?, ?, ?, ?, ?)",
            {m.id, shift, m.purpose, m.amount, srv::db::Opt(m.reference), srv::db::Opt(m.note), m.creator,
             at(m.time)});
    }
    // Sent without shift or payment source, so it is recorded as credit and adds no drawer
    // movement. That puts it on the credit side of the summary and under "No shift".
    auto made = Send("POST", "/v1/expenses",
                     {{"category", "rent"},
                      {"description", "March"},
                      {"amount", 300},
                      {"expenseDate", "2026-03-02T08:00:00Z"}});
    ASSERT_EQ(made.status, 201) << made.body;

    auto report = Call("GET", "/v1/expenses/report");
    ASSERT_EQ(report.status, 200) << report.body;
    const auto& items = report.data()["items"];
    // The rent expense plus w-1 and w-2.
    ASSERT_EQ(items.size(), 3u) << items;
    EXPECT_EQ(items[0]["id"], made.data()["id"]) << "newest expense date first";
    EXPECT_EQ(items[1]["id"], "w-2");
    // The note of a movement serves as its description; w-1 has no note and gets the fixed text
    // checked below.
    EXPECT_EQ(items[1]["description"], "Bank run");
    EXPECT_FALSE(items[1].contains("paidByStaff")) << "the creator no longer exists";
    EXPECT_EQ(items[2]["id"], "w-1");
    EXPECT_EQ(items[2]["entryType"], "drawer_withdrawal");
    EXPECT_EQ(items[2]["category"], "drawer_withdrawal");
    EXPECT_EQ(items[2]["description"], "Drawer withdrawal");
    EXPECT_EQ(items[2]["paymentSource"], "cash");
    // A withdrawal is dated by the created_at of its movement. The expected text is built from the
    // same stored form, so the check does not depend on how the two formats write a time.
    EXPECT_EQ(items[2]["expenseDate"], srv::timetext::StoredTimeToRfc3339Millis(at("2026-03-01T09:00:00Z")));
    // Two different people: the payer is the creator of the movement, the shift's staff is the
    // cashier who holds the shift.
    EXPECT_EQ(items[2]["paidByStaff"]["name"], "Ben");
    EXPECT_EQ(items[2]["shift"]["staff"]["name"], "Ana");
    // A withdrawal has the same members as an expense, with null or an empty array where a
    // movement has nothing to offer.
    EXPECT_TRUE(items[2]["supplierId"].is_null());
    EXPECT_EQ(items[2]["attachments"], json::array());

    const auto& s = report.data()["summary"];
    EXPECT_EQ(s["totalCount"], 3);
    // 300 (w-1) + 200 (w-2) + 300 (rent) = 800. The withdrawals make up the cash part of 500 and
    // the rent the credit part of 300.
    EXPECT_EQ(s["totalAmount"], 800);
    EXPECT_EQ(s["cashAmount"], 500);
    EXPECT_EQ(s["creditAmount"], 300);
    EXPECT_EQ(s["withdrawalAmount"], 500);
    EXPECT_EQ(s["expenseAmount"], 300);
    EXPECT_EQ(s["byEntryType"],
              json::parse(R"([{"key":"drawer_withdrawal","label":"drawer_withdrawal","amount":500,"count":2},
                                                {"key":"expense","label":"expense","amount":300,"count":1}])"));
    // Equal amounts go by label: "Ben" (300), "ghost" (200) ... and the payer-less rent is "Unknown staff".
    EXPECT_EQ(s["byStaff"], json::parse(R"([{"key":"s-2","label":"Ben","amount":300,"count":1},
                                            {"key":"unknown","label":"Unknown staff","amount":300,"count":1},
                                            {"key":"ghost","label":"ghost","amount":200,"count":1}])"));
    ASSERT_EQ(s["byShift"].size(), 2u);
    EXPECT_EQ(s["byShift"][0]["key"], shift);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // What follows the bullet is left open.
    EXPECT_EQ(s["byShift"][0]["label"].get<std::string>().rfind("Ana \u2022 ", 0), 0u);
    EXPECT_EQ(s["byShift"][1],
              json::parse(R"({"key":"no-shift","label":"No shift","amount":300,"count":1})"));
    // March 1 holds 500 and March 2 holds 300, so this day comes first both by date and by amount.
    EXPECT_EQ(s["byDay"][0]["key"], "2026-03-01");

    struct Filter {
        const char* query;
        size_t entries;
    };
    // The filters apply to expenses and withdrawals alike. The date window from 09:30 to 23:00
    // keeps w-2 at 10:00 and drops w-1 at 09:00 and the rent of the next day. A start date that
    // cannot be read is ignored, which leaves all 3 entries. The shift filter relies on MakeShift
    // having named its first shift "shift-1".
    for (const Filter& f :
         std::vector<Filter>{{"category=drawer_withdrawal", 2},
                             {"paymentSource=credit", 1},
                             {"staffId=s-2", 1},
                             {"shiftId=shift-1", 2},
                             {"startDate=2026-03-01T09:30:00Z&endDate=2026-03-01T23:00:00Z", 1},
                             {"startDate=garbage", 3}}) {
        auto r = Call("GET", std::string("/v1/expenses/report?") + f.query);
        ASSERT_EQ(r.status, 200) << f.query;
        EXPECT_EQ(r.data()["items"].size(), f.entries) << f.query << ": " << r.data()["items"];
    }
}

}  // namespace
