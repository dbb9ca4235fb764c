// The financial sync with a backup server that predates the capability route, against the real
// server binary and the devcloud playing such a server: a handheld's commit taken on the LAN is
// forwarded to the backup server, and the cloud feed's commit is imported, on each kind of answer
// an older server gives to /v1/capabilities.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_session.h"
#include "store_seed.h"
#include "financial_commits.h"
#include "service/financial_commit.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

const std::string kCatalog = kelvora::test::PermissionCatalog({"shifts.open.self"});
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"cashier", {"shifts.open.self"}}});
constexpr const char* kCompanionToken = "at-companion-handheld-7";

json ShiftOpened(const std::string& shiftId, const std::string& deviceId, const std::string& staffId) {
    return {{"shiftId", shiftId},  {"licenseId", 42},     {"originDeviceId", deviceId},
            {"staffId", staffId}, {"openingCash", 2500}, {"openedAt", "2026-03-01T08:00:00Z"}};
}

// The commit as the companion device posts it to the LAN route.
json LanBody(const srv::model::FinancialCommit& c) {
    json body = kelvora::test::FeedCommitJson(c);
    body.erase("originDeviceId");
    body.erase("status");
    body.erase("acceptedAt");
    return body;
}

class OlderBackupServer : public ::testing::TestWithParam<int> {};

TEST_P(OlderBackupServer, GetsTheBridgeAndTheFeedImport) {
    // The cloud feed holds a shift opened on another handheld.
    kelvora::test::CommitChain remote{"handheld-9"};
    const json feedCommit = kelvora::test::FeedCommitJson(remote.Next("shift_opened", ShiftOpened("sh-h9", "handheld-9", "cashier-2")));
    const json fixture = {{"routes", json::object()},
                          {"backup",
                           {{"devices", {{{"deviceId", "term-A"}, {"secret", "secret-A"}, {"licenseId", 42}}}},
                            {"capabilities", "legacy"},
                            {"capabilitiesStatus", GetParam()}}}};
    kelvora::test::TempDir cloudDir;
    int cloudPort = 0;
    const auto cloud = kelvora::test::StartDevCloud(cloudDir, fixture.dump(), cloudPort);
    ASSERT_GT(cloudPort, 0);
    const std::string cloudURL = "http://127.0.0.1:" + std::to_string(cloudPort);
    httplib::Client control("127.0.0.1", cloudPort);
    {
        auto res = control.Post("/__backup/financial/feed", json::array({feedCommit}).dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200);
        auto caps = control.Get("/v1/capabilities");
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->status, GetParam());
    }

    kelvora::test::ApiServer server;
    kelvora::test::SeededStore store{kCatalog, kRoleDefaults,
                                     {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", "530817"),
                                      kelvora::test::PinStaff("cashier-2", "Ben", "cashier", "530818")},
                                     {{"license_device_id", "term-A"},
                                      {"backup_server_url", cloudURL},
                                      {"backup_device_secret", "secret-A"}}};
    store.env = {{"CLOUD_API_URL", cloudURL}};
    std::string why;
    ASSERT_TRUE(server.Start(store, &why)) << why;
    kelvora::test::AddCompanionSession(server, kCompanionToken);
    kelvora::test::CommitChain handheld{"handheld-7"};
    const srv::model::FinancialCommit local = handheld.Next("shift_opened", ShiftOpened("sh-h7", "handheld-7", "cashier-1"));
    server.UseToken(kCompanionToken);
    auto taken = server.Post("/v1/companion/financial/commits", LanBody(local));
    ASSERT_EQ(taken.status, 200) << taken.body.dump();

    // Passes are asked for with SIGUSR1 instead of waiting for the minute's tick.
    auto bridged = [&] {
        auto res = control.Get("/__backup/financial/bridge");
        return res && res->status == 200 && res->body.find("\"" + local.commitId + "\"") != std::string::npos;
    };
    auto imported = [&] { return server.Scalar("SELECT COUNT(*) FROM shifts WHERE id = 'sh-h9'") == "1"; };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A pass that was under way when the commit arrived may have failed; a later one must succeed.
    auto synced = [&] {
        return server.Scalar("SELECT value FROM configs WHERE key = 'financial_sync_last_error_code'").empty() &&
               !server.Scalar("SELECT value FROM configs WHERE key = 'financial_sync_last_success_at'").empty();
    };
    while (!(bridged() && imported() && synced()) && std::chrono::steady_clock::now() < end) {
        ::kill(server.process().pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(bridged()) << server.process().output();
    EXPECT_TRUE(imported()) << server.process().output();
    EXPECT_EQ(server.Scalar("SELECT value FROM configs WHERE key = 'backup_capability_mode'"), "legacy");
    EXPECT_EQ(server.Scalar("SELECT value FROM configs WHERE key = 'financial_sync_last_error_code'"), "")
        << server.Scalar("SELECT value FROM configs WHERE key = 'financial_sync_last_error'");
    EXPECT_NE(server.Scalar("SELECT value FROM configs WHERE key = 'financial_sync_last_success_at'"), "");
}

INSTANTIATE_TEST_SUITE_P(CapabilityAnswers, OlderBackupServer, ::testing::Values(404, 405, 501));

}  // namespace
