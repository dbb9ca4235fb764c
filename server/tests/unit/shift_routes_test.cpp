// The shift routes through the router: a shift's life from opening to closing, the refusals with
// their statuses, and who may act in whose name.
#include <gtest/gtest.h>

#include "till_route_fixture.h"

using nlohmann::json;

namespace {

// The suite adds nothing of its own: the request helpers, the database and the flush counter used
// below come from the base class, and the class exists to give these tests their own suite name.
class ShiftRoutes : public kelvora::test::TillRoutes {};

// One shift is carried through the whole test, so each step relies on the amounts left by the one
// before: 5000 at opening, 1000 taken out, 3900 counted against an expected 4000.
TEST_F(ShiftRoutes, AShiftFromOpeningToClosing) {
    auto open = Post("/v1/shifts/open", {{"staffId", "s-1"}, {"openingCash", 5000}, {"deviceId", "till-1"}});
    ASSERT_EQ(open.status, 201) << open.body.dump();
    EXPECT_EQ(open.data()["status"], "open");
    EXPECT_EQ(open.data()["expectedCash"], 5000);
    EXPECT_EQ(open.data()["deviceId"], "till-1");
    const std::string id = open.data()["id"];
    const std::string base = "/v1/shifts/" + id;

    // Neither the different cash amount nor the missing deviceId makes this a new request: the
    // open shift of the same member is what refuses it, and with 400 rather than a conflict
    // status.
    auto again = Post("/v1/shifts/open", {{"staffId", "s-1"}, {"openingCash", 100}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.message(), "staff already has an active shift");

    // The type is sent in upper case and no purpose is given, so the answer shows both settled by
    // the server: cash_out and drawer_withdrawal.
    auto out = Post(base + "/cash-movements", {{"type", "CASH_OUT"}, {"amount", 1000}, {"note", "bank run"}});
    ASSERT_EQ(out.status, 201) << out.body.dump();
    EXPECT_EQ(out.data()["type"], "cash_out");
    EXPECT_EQ(out.data()["purpose"], "drawer_withdrawal");
    EXPECT_EQ(out.data()["createdById"], "s-1");  // no creator given: the caller
    EXPECT_EQ(out.data()["shiftId"], id);
    // The shift is read again because its expected cash has to follow the movement: 5000 - 1000 =
    // 4000.
    EXPECT_EQ(Call("GET", base).data()["expectedCash"], 4000);
    auto active = Call("GET", "/v1/shifts/active?staffId=s-1");
    EXPECT_EQ(active.data()["id"], id);
    EXPECT_EQ(active.data()["cashMovements"].size(), 1u);

    // A refused movement must leave no row behind, which is why the list is counted again right
    // after and still holds just the withdrawal.
    auto zero = Post(base + "/cash-movements", {{"type", "cash_in"}, {"amount", 0}});
    EXPECT_EQ(zero.status, 400);
    EXPECT_EQ(zero.message(), "amount must be greater than zero");
    EXPECT_EQ(Call("GET", base + "/cash-movements").data().size(), 1u);

    // Opening, moving cash and the refusals so far have flushed no report. Checking this first
    // ties the single flush counted further down to the close.
    EXPECT_EQ(trigger.flushes(), 0);
    // The difference is the count minus the expected cash, 3900 - 4000 = -100, so a drawer that is
    // short gives a negative figure.
    auto closed = Post(base + "/close", {{"closingCash", 3900}, {"closingNotes", "counted twice"}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.data()["status"], "closed");
    EXPECT_EQ(closed.data()["difference"], -100);
    EXPECT_EQ(closed.data()["expectedCash"], 4000);
    EXPECT_TRUE(closed.data().contains("closedAt"));
    EXPECT_EQ(trigger.flushes(), 1);

    // Closing again must neither change the shift nor flush the report a second time, hence the
    // counter staying at 1.
    auto twice = Post(base + "/close", {{"closingCash", 3900}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.message(), "shift is already closed");
    EXPECT_EQ(trigger.flushes(), 1);
    auto list = Call("GET", "/v1/shifts?status=closed");
    ASSERT_EQ(list.data().size(), 1u);
    EXPECT_EQ(list.data()[0]["staff"]["name"], "Ana");
    // The staff member is embedded in each listed shift, so the credentials have to be left out
    // here as well as on the staff routes.
    EXPECT_FALSE(list.data()[0]["staff"].contains("pin"));
}

TEST_F(ShiftRoutes, RefusalsAnswerWithStatusAndMessage) {
    // This shift gives the cases a valid id to aim at. It belongs to s-1, which leaves s-2 without
    // an active shift for the 404 case.
    const std::string id = Post("/v1/shifts/open", {{"staffId", "s-1"}, {"openingCash", 0}}).data()["id"];
    // Amounts must be whole JSON numbers: both the string "50.5" and the number 1.5 are refused as
    // a bad body. The negative opening cash is sent for s-1, who already has a shift, so its
    // message also shows that the amount is checked before the search for an active shift.
    struct Case {
        std::string method, target, body;
        int status;
        std::string message;
    } cases[] = {
        {"GET", "/v1/shifts/active", "", 400, "staffId query parameter is required"},
        {"GET", "/v1/shifts/active?staffId=s-2", "", 404, "active shift not found"},
        {"GET", "/v1/shifts/nope", "", 404, "shift not found"},
        {"GET", "/v1/shifts/nope/cash-movements", "", 404, "shift not found"},
        {"POST", "/v1/shifts/open", "[]", 400, "invalid request body"},
        {"POST", "/v1/shifts/open", R"({"staffId":"s-2","openingCash":"50.5"})", 400, "invalid request body"},
        {"POST", "/v1/shifts/open", R"({"openingCash":5})", 400, "staffId is required"},
        {"POST", "/v1/shifts/open", R"({"staffId":"s-1","openingCash":-1})", 400, "opening cash cannot be negative"},
        {"POST", "/v1/shifts/" + id + "/close", "", 400, "invalid request body"},
        {"POST", "/v1/shifts/" + id + "/close", R"({"closingCash":-5})", 400, "closing cash cannot be negative"},
        {"POST", "/v1/shifts/nope/close", R"({"closingCash":5})", 404, "shift not found"},
        {"POST", "/v1/shifts/" + id + "/cash-movements", R"({"type":"cash_in","amount":1.5})", 400,
         "invalid request body"},
        {"POST", "/v1/shifts/" + id + "/cash-movements", R"({"amount":5})", 400, "movement type is required"},
        {"POST", "/v1/shifts/nope/cash-movements", R"({"type":"cash_in","amount":5})", 404, "shift not found"},
    };
    for (const auto& c : cases) {
        // Many cases share a status and a message, so the trace names the request that failed.
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        auto r = Call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        EXPECT_EQ(r.message(), c.message);
    }
}

// The last argument of Post says who is calling, while staffId and createdById say in whose name
// the call is made. Here s-1 is the cashier and s-2 the manager.
TEST_F(ShiftRoutes, ActingForSomeoneElseNeedsAShiftWideRight) {
    // The cashier may neither open the manager's shift nor write a movement in the manager's name.
    auto forOther = Post("/v1/shifts/open", {{"staffId", "s-2"}, {"openingCash", 0}}, "s-1");
    EXPECT_EQ(forOther.status, 403);
    EXPECT_EQ(forOther.message(), "Forbidden");
    auto managers = Post("/v1/shifts/open", {{"staffId", "s-2"}, {"openingCash", 0}}, "s-2");
    ASSERT_EQ(managers.status, 201);
    const std::string managerShift = managers.data()["id"];

    // The manager already has an open shift at this point. The call still succeeds because the
    // limit of one counts the member the shift is for, not the caller.
    auto cashiers = Post("/v1/shifts/open", {{"staffId", "s-1"}, {"openingCash", 0}}, "s-2");
    ASSERT_EQ(cashiers.status, 201) << cashiers.body.dump();  // the manager opens it for the cashier
    EXPECT_EQ(cashiers.data()["staffId"], "s-1");
    const std::string cashierShift = cashiers.data()["id"];

    // The first two rows differ just in the creator, so the 403 comes from the name used and not
    // from the shift. The third shows the manager writing in the cashier's name.
    struct Case {
        std::string token, shift, creator;
        int status;
    } movements[] = {
        {"s-1", cashierShift, "s-2", 403},
        {"s-1", cashierShift, "s-1", 201},
        {"s-2", cashierShift, "s-1", 201},
    };
    for (const auto& c : movements) {
        SCOPED_TRACE(c.token + " as " + c.creator);
        auto r = Post("/v1/shifts/" + c.shift + "/cash-movements",
                      {{"type", "cash_in"}, {"amount", 5}, {"createdById", c.creator}}, c.token);
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        if (c.status == 201) {
            EXPECT_EQ(r.data()["createdById"], c.creator);
        }
    }

    // The refused close has to leave the manager's shift open, or the manager's own close two
    // lines down would answer 400. The cashier's drawer is counted at 10 because two movements of
    // 5 were accepted.
    EXPECT_EQ(Post("/v1/shifts/" + managerShift + "/close", {{"closingCash", 0}}, "s-1").status, 403);
    EXPECT_EQ(Post("/v1/shifts/" + cashierShift + "/close", {{"closingCash", 10}}, "s-2").status, 200);
    EXPECT_EQ(Post("/v1/shifts/" + managerShift + "/close", {{"closingCash", 0}}, "s-2").status, 200);
}

TEST_F(ShiftRoutes, DeliveryStaffAreListed) {
    // The row carries a recognisable password so that its value can be searched for in the answer.
    db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) "
             "VALUES ('d-1', 7, 'Dan', 'secret', 'delivery_person', 'active')");
    auto r = Call("GET", "/v1/staff/delivery");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.data().size(), 1u);
    EXPECT_EQ(r.data()[0]["id"], "d-1");
    // Searching the whole serialized row for the value catches a leak under any field name, which
    // a check for one key would miss.
    EXPECT_EQ(r.data()[0].dump().find("secret"), std::string::npos);
}

}  // namespace
