// A companion device's financial commits against the real server binary: a shift opened on the
// handheld reaches the shift store once, a repeat gets the same receipt, and a till session is
// turned away. The companion session is written as a companion sign-in leaves it (the sign-in
// itself, with the cloud's confirmation, is covered by the auth tests).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_session.h"
#include "json_schema_check.h"
#include "store_seed.h"
#include "model/financial.h"
#include "service/financial_commit.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

const std::string kCatalog = kelvora::test::PermissionCatalog({"shifts.open.self", "shifts.close.self"});
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"cashier", {"shifts.open.self", "shifts.close.self"}}});
constexpr const char* kPin = "530817";
constexpr const char* kCompanionToken = "at-companion-handheld-7";

TEST(LanFinancialE2E, AHandheldOpensAShiftThroughItsCommit) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start(
        {kCatalog, kRoleDefaults, {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin)}},
        &why))
        << why;
    kelvora::test::AddCompanionSession(server, kCompanionToken);

    srv::model::FinancialCommitEnvelope e;
    e.schemaVersion = 1;
    e.commitId = "handheld-7-c1";
    e.idempotencyKey = "handheld-7-k1";
    e.eventType = "shift_opened";
    e.originDeviceSequence = 1;
    e.businessDate = "2025-03-01";
    e.occurredAt = "2025-03-01T08:00:00Z";
    const json payload = {{"shiftId", "sh-h7"},        {"licenseId", 42},     {"originDeviceId", "handheld-7"},
                          {"staffId", "cashier-1"},    {"openingCash", 2500}, {"openedAt", "2025-03-01T08:00:00Z"}};
    e.payload = payload.dump();
    const json body = {{"schemaVersion", 1},
                       {"commitId", e.commitId},
                       {"idempotencyKey", e.idempotencyKey},
                       {"payloadHash", srv::service::FinancialCommitHash(e)},
                       {"eventType", e.eventType},
                       {"originDeviceSequence", 1},
                       {"previousCommitHash", ""},
                       {"businessDate", e.businessDate},
                       {"occurredAt", e.occurredAt},
                       {"payload", payload}};

    server.UseToken(kCompanionToken);
    auto first = server.Post("/v1/companion/financial/commits", body);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.data()["status"], "accepted");
    auto again = server.Post("/v1/companion/financial/commits", body);
    ASSERT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(again.data()["status"], "alreadyAccepted");
    EXPECT_EQ(again.data()["serverSequence"], first.data()["serverSequence"]);
    EXPECT_EQ(again.data()["acceptedAt"], first.data()["acceptedAt"]);
    EXPECT_EQ(server.Scalar("SELECT status || '/' || device_id || '/' || opening_cash FROM shifts WHERE id = 'sh-h7'"),
              "open/handheld-7/2500");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM financial_origin_ledgers"), "1");

    // The receipts, first and repeated, and a refused commit are what the API document names.
    const json doc = server.Get("/v1/swagger/doc.json").body;
    json refusedBody = body;
    refusedBody["schemaVersion"] = 9;
    auto refused = server.Post("/v1/companion/financial/commits", refusedBody);
    EXPECT_EQ(refused.status / 100, 4) << refused.body.dump();
    for (const auto* reply : {&first, &again, &refused}) {
        for (const auto& m : kelvora::test::ReplyMismatches(doc, "POST", "/v1/companion/financial/commits",
                                                            reply->status, reply->body)) {
            ADD_FAILURE() << m;
        }
    }

    ASSERT_FALSE(server.SignIn("cashier-1", kPin).empty());
    auto till = server.Post("/v1/companion/financial/commits", body);
    EXPECT_EQ(till.status, 401);
    EXPECT_EQ(till.body.value("code", ""), "LAN_DEVICE_SESSION_REQUIRED");
}

}  // namespace
