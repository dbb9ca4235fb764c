// A shift and a table against the real server binary: opening, a withdrawal, closing against the
// count (the sales report signal reaches the log), and a table with its defaults.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_session.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::vector<std::string> kCashierRights = {"shifts.read",          "shifts.open.self", "shifts.close.self",
                                                  "cash_movement.manage", "tables.read",      "tables.manage"};
const std::string kCatalog = kelvora::test::PermissionCatalog(kCashierRights);
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"cashier", kCashierRights}});
constexpr const char* kPin = "530817";

using Reply = kelvora::test::ApiReply;

TEST(TillE2E, AShiftFromFloatToCountAndATable) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({kCatalog,
                              kRoleDefaults,
                              {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin),
                               kelvora::test::PinStaff("cashier-2", "Ben", "cashier", kPin)}},
                             &why))
        << why;
    ASSERT_FALSE(server.SignIn("cashier-1", kPin).empty());
    auto send = [&](const char* method, const std::string& path, const json& body = json::object()) {
        return std::string(method) == "GET" ? server.Get(path) : server.Post(path, body);
    };

    Reply open = send("POST", "/v1/shifts/open", {{"staffId", "cashier-1"}, {"openingCash", 5000}});
    ASSERT_EQ(open.status, 201) << open.body.dump();
    EXPECT_EQ(open.data()["status"], "open");
    EXPECT_EQ(open.data()["expectedCash"], 5000);
    const std::string base = "/v1/shifts/" + open.data()["id"].get<std::string>();
    EXPECT_EQ(send("POST", "/v1/shifts/open", {{"staffId", "cashier-1"}, {"openingCash", 5000}}).message(),
              "staff already has an active shift");
    EXPECT_EQ(send("POST", "/v1/shifts/open", {{"staffId", "cashier-2"}, {"openingCash", 0}}).status, 403);

    ASSERT_EQ(send("POST", base + "/cash-movements", {{"type", "CASH_OUT"}, {"amount", 1000}}).status, 201);
    EXPECT_EQ(send("GET", base).data()["expectedCash"], 4000);
    EXPECT_EQ(send("GET", "/v1/shifts/active").message(), "staffId query parameter is required");

    Reply closed = send("POST", base + "/close", {{"closingCash", 3900}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.data()["difference"], -100);
    EXPECT_EQ(send("POST", base + "/close", {{"closingCash", 3900}}).message(), "shift is already closed");
    EXPECT_EQ(server.Scalar("SELECT status FROM shifts WHERE staff_id = 'cashier-1'"), "closed");

    Reply table = send("POST", "/v1/tables", {{"tableNumber", "T1"}, {"capacity", 4}});
    ASSERT_EQ(table.status, 201) << table.body.dump();
    EXPECT_EQ(table.data()["status"], "available");
    EXPECT_EQ(table.data()["shape"], "rectangle");
    EXPECT_EQ(send("POST", "/v1/tables", {{"tableNumber", "T2"}, {"capacity", 0}}).status, 400);

    server.process().terminate();
    // Closing the shift asked the sales report publisher for a sweep at once.
    EXPECT_NE(server.process().output().find("salesReportPublisher: flush sweep starting"), std::string::npos);
}

}  // namespace
