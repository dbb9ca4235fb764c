// The report routes through the router: query checks and their messages, and the staff scope the
// server decides from the signed-in member.
#include "api/handlers/report_handler.h"
#include "api/router_builder.h"
#include "report_fixture.h"
#include "route_fakes.h"
#include "router_call.h"

namespace kelvora::test {
namespace {

// "cashier" signs in Ana (s-1, cashier), "manager" Ben (s-2, manager).
class TwoMembers : public srv::service::AuthService {
  public:
    // Only the two known tokens sign a member in; any other, the empty one included, throws
    // Unauthorized.
    srv::model::AuthPrincipal Authenticate(const std::string& token) override {
        srv::model::AuthPrincipal p;
        p.licenseId = 7;
        p.staff.licenseId = 7;
        p.staff.status = srv::model::kStaffActive;
        if (token == "cashier") {
            p.staff.id = "s-1";
            p.staff.role = "cashier";
        } else if (token == "manager") {
            p.staff.id = "s-2";
            p.staff.role = "manager";
        } else {
            throw srv::Error(srv::ErrorKind::Unauthorized, "invalid or expired token");
        }
        return p;
    }
};

class ReportRoutes : public ReportFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first because it creates the service and the database that the
        // handler and the router are wired to below.
        ReportFixture::SetUp();
        handler = std::make_unique<srv::api::ReportHandler>(*service, perms);
        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back(srv::api::ReportRoutes(*handler, perms));
        router = srv::api::BuildRouter(deps);
    }
    // Signs in as the manager unless a token is given, so the query checks run with a member whose
    // figures are not narrowed to their own.
    ApiReply Get(const std::string& target, const std::string& token = "manager") {
        return ToApiReply(router->Handle(RouterRequest("GET", target, "", token)));
    }

    // The router is declared last and so destroyed first, before the handler, permissions and
    // authentication objects it was built on.
    TwoMembers auth;
    AllPermissions perms;
    std::unique_ptr<srv::api::ReportHandler> handler;
    std::unique_ptr<srv::api::Router> router;
};

// Each target breaks one rule and must answer with that rule's own message. The dashboard case
// from 2025-01-01 to 2026-01-03 spans 367 days between its dates, one more than is accepted.
TEST_F(ReportRoutes, QueryChecksAnswer400WithTheirMessages) {
    struct Case {
        const char* target;
        const char* message;
    } cases[] = {
        {"/v1/reports/daily?date=2026-13-01", "invalid date"},
        {"/v1/reports/daily?date=2026-3-1", "invalid date"},
        {"/v1/reports/monthly?month=2026-13", "invalid month"},
        {"/v1/reports/dashboard?from=2025-01-01&to=2026-01-03", "choose a range of a year or less"},
        {"/v1/reports/dashboard?to=2026-01-03", "from must be a date (YYYY-MM-DD)"},
        {"/v1/reports/profit-loss?from=2026-01-03&to=2026-01-02", "to must be on or after from"},
        {"/v1/reports/stock?days=6", "days must be between 7 and 365"},
        {"/v1/reports/stock?cover=181", "cover must be between 1 and 180"},
        {"/v1/reports/vat?year=2026&month=13", "year/month or startDate/endDate is required"},
        {"/v1/reports/vat?startDate=2026-03-01&endDate=2026-03-31T00:00:00Z", "invalid startDate"},
        {"/v1/reports/reconciliation?startDate=2026-03-01T00:00:00Z", "startDate and endDate are required"},
        {"/v1/reports/products/p-1/stats?to=2026-03-01", "invalid from date"},
        {"/v1/reports/products/p-1/stats?from=2026-03-02&to=2026-03-01", "invalid to date"},
    };
    for (const auto& c : cases) {
        auto r = Get(c.target);
        EXPECT_EQ(r.status, 400) << c.target;
        EXPECT_EQ(r.message(), c.message) << c.target;
    }
    // One day shorter than the refused range above: 366 days between the dates is the longest that
    // passes.
    EXPECT_EQ(Get("/v1/reports/dashboard?from=2025-01-01&to=2026-01-02").status, 200);
    // A value that is not a number falls back to the default of 30 days, whereas a number out of
    // range, such as 6 above, is refused. The cover left out takes its default of 14.
    auto stock = Get("/v1/reports/stock?days=abc");
    ASSERT_EQ(stock.status, 200);
    EXPECT_EQ(stock.data()["days"], 30);
    EXPECT_EQ(stock.data()["coverDays"], 14);
    auto missing = Get("/v1/reports/products/nope/stats?range=all");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message(), "product not found");
    EXPECT_EQ(Get("/v1/reports/daily", "").status, 401);
}

TEST_F(ReportRoutes, OneDayDashboardHas24HourlyPoints) {
    Sale(At(D(2026, 3, 10), 9), 1, 1000);
    auto r = Get("/v1/reports/dashboard?from=2026-03-10&to=2026-03-10");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.data()["hourly"].get<bool>());
    EXPECT_EQ(r.data()["series"].size(), 24u);
    EXPECT_EQ(r.data()["current"]["netSales"], 1000);
    EXPECT_TRUE(r.data()["byStaff"].is_array());
    auto empty = Get("/v1/reports/dashboard?from=2026-01-10&to=2026-01-10");
    // A day without sales gives null for the payment list, not an empty array, so a client has to
    // accept both.
    EXPECT_TRUE(empty.data()["byPayment"].is_null());
}

TEST_F(ReportRoutes, TheServerDecidesWhoseFiguresACallerSees) {
    Sale(At(D(2026, 3, 10), 10), 1, 100);  // Ana's
    auto bens = Sale(At(D(2026, 3, 10), 11), 1, 2000);
    // Sale() opens its orders as s-1, so the second order is handed to Ben directly in the
    // database.
    db->exec("UPDATE orders SET opened_by_user_id = 's-2' WHERE id = '" + bens.id + "'");
    auto net = [&](const std::string& target, const std::string& token) {
        auto r = Get(target, token);
        EXPECT_EQ(r.status, 200) << r.body;
        // The fallback of -1 keeps a reply without netSales from passing as a figure.
        return r.data().value("netSales", int64_t{-1});
    };
    const std::string daily = "/v1/reports/daily?date=2026-03-10";
    EXPECT_EQ(net(daily + "&staffId=s-2", "cashier"), 100);  // own figures, whatever is asked
    EXPECT_EQ(net(daily, "cashier"), 100);
    // For the manager the staffId is honoured and narrows the report to Ana's 100; without it both
    // orders count, 100 + 2000 = 2100.
    EXPECT_EQ(net(daily + "&staffId=s-1", "manager"), 100);
    EXPECT_EQ(net(daily, "manager"), 2100);
    EXPECT_EQ(net("/v1/reports/monthly?month=2026-03&staffId=s-2", "cashier"), 100);
    EXPECT_EQ(net("/v1/reports/shift?date=2026-03-10&staffId=s-2", "cashier"), 100);

    // No staffId is sent: the member comes from the token. 15 March is a Sunday, so its week began
    // on Monday the 9th, and index 1 of the daily figures is Tuesday the 10th, the day of the
    // sale.
    auto weekly = Get("/v1/reports/weekly/current-user?date=2026-03-15", "cashier");
    ASSERT_EQ(weekly.status, 200) << weekly.body;
    EXPECT_EQ(weekly.data()["staff"]["id"], "s-1");
    EXPECT_EQ(weekly.data()["startDate"], "2026-03-09");
    EXPECT_EQ(weekly.data()["endDate"], "2026-03-15");
    EXPECT_EQ(weekly.data()["netSales"], 100);
    EXPECT_EQ(weekly.data()["dailySales"][1]["label"], "Tue 10");
}

}  // namespace
}  // namespace kelvora::test
