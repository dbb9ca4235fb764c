// The background loop and its sync steps: ticks during a pass, the financial step's checks and
// error codes (a server without the capability route gets both halves), the combined bridge and importer failures, and the
// settings that each outcome leaves.
#include <condition_variable>

#include "backup_fixture.h"
#include "service/backup_loop.h"

namespace {

namespace srv = kelvora::server;
namespace svc = kelvora::server::service;
namespace keys = srv::config::keys;
using kelvora::test::BackupFixture;
using nlohmann::json;

TEST(BackupLoop, ATickDuringAPassIsKeptOnceAndPassesNeverOverlap) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> inside{0}, overlaps{0}, started{0};
    svc::BackupLoop loop(
        [&] {
            if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
            if (started.fetch_add(1) == 0) {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return release; });
            }
            inside.fetch_sub(1);
        },
        std::chrono::hours(1));
    loop.RequestPass();  // before the start: served by the first pass
    loop.Start();
    while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 3; ++i) loop.RequestPass();  // during the first pass
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 2000 && loop.passes() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(loop.passes(), 2);
    EXPECT_EQ(overlaps.load(), 0);
    loop.RequestPass();
    for (int i = 0; i < 2000 && loop.passes() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loop.passes(), 3);
}

TEST(BackupLoop, TicksComeOnTheInterval) {
    std::atomic<int> runs{0};
    svc::BackupLoop loop([&] { runs.fetch_add(1); }, std::chrono::milliseconds(20));
    loop.Start();
    for (int i = 0; i < 5000 && runs.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(runs.load(), 4);
}

// Halves of the financial sync that fail with given texts, counting their calls.
struct ScriptedFinancial : svc::FinancialSyncParts {
    std::string bridgeError, importError;
    int bridgeCalls = 0, importCalls = 0;
    std::string tokenSeen;
    void PublishLANCommits(const svc::FinancialSyncSession& s) override {
        ++bridgeCalls;
        tokenSeen = s.accessToken;
        if (!bridgeError.empty()) throw srv::Error(bridgeError);
    }
    void ImportCloudFeed(const svc::FinancialSyncSession&) override {
        ++importCalls;
        if (!importError.empty()) throw srv::Error(importError);
    }
};

class FinancialStep : public BackupFixture {
  protected:
    std::unique_ptr<svc::BackupService> WithParts(ScriptedFinancial& parts, const std::string& secret = kSecret) {
        auto o = Options();
        o.deviceSecret = secret;
        o.financial = &parts;
        return std::make_unique<svc::BackupService>(*db, o);
    }
    std::string Code() { return Setting(keys::kFinancialSyncLastErrorCode); }
    std::string Text() { return Setting(keys::kFinancialSyncLastError); }
};

TEST_F(FinancialStep, ServerWithoutTheCapabilityRouteGetsBothHalves) {
    StartCloud({{"capabilities", "legacy"}});
    for (int status : {404, 405, 501}) {
        // The same devcloud turned into an older server of each kind, its requests forgotten.
        json older = {{"routes", json::object()},
                      {"backup",
                       {{"devices", {{{"deviceId", kDevice}, {"secret", kSecret}, {"licenseId", kStore}}}},
                        {"capabilities", "legacy"},
                        {"capabilitiesStatus", status}}}};
        httplib::Client control("127.0.0.1", port);
        ASSERT_TRUE(control.Put("/__fixture", older.dump(), "application/json"));
        ASSERT_TRUE(control.Post("/__reset"));
        settings.UpdateConfig(keys::kFinancialSyncLastErrorCode, "stale");
        settings.UpdateConfig(keys::kFinancialSyncLastSuccessAt, "stale");
        ScriptedFinancial parts;
        WithParts(parts)->RunFinancialImportBestEffort({});
        EXPECT_EQ(Code(), "") << status;
        EXPECT_EQ(Text(), "") << status;
        EXPECT_EQ(Setting(keys::kBackupCapabilityMode), "legacy") << status;
        EXPECT_EQ(Setting(keys::kFinancialSyncLastAttemptAt), "2026-03-01T10:00:00Z") << status;
        EXPECT_EQ(Setting(keys::kFinancialSyncLastSuccessAt), "2026-03-01T10:00:00Z") << status;
        EXPECT_EQ(parts.bridgeCalls, 1) << status;
        EXPECT_EQ(parts.importCalls, 1) << status;
        EXPECT_EQ(Requests("/v1/device/auth/login"), 1) << status;
    }
}

TEST_F(FinancialStep, ChecksAndFailuresLandInTheirSettings) {
    StartCloud();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string secret;
        std::string bridgeError, importError;
        std::string code, text;
        int partCalls;
    } cases[] = {
        {"no device id", [&] { settings.UpdateConfig(keys::kLicenseDeviceID, " "); }, kSecret, "", "",
         "sync_identity_unavailable", "license device id is missing", 0},
        {"no backup server", [&] { settings.UpdateConfig(keys::kLicenseDeviceID, kDevice); }, "", "", "",
         "backup_access_not_provisioned", "backup server URL or device credential is missing", 0},
        {"wrong secret", [] {}, "not-the-secret", "", "", "backup_auth_failed",
         R"(backup server request failed with status 401: {"error":"invalid_device_credentials","success":false})", 0},
        {"both halves fail", [] {}, kSecret, "bridge down", "feed gone", "financial_sync_failed",
         "publish LAN commits: bridge down; import cloud feed: feed gone", 2},
        {"bridge fails, importer still runs", [] {}, kSecret, "bridge down", "", "financial_sync_failed",
         "publish LAN commits: bridge down", 2},
        {"importer fails", [] {}, kSecret, "", "feed gone", "financial_sync_failed", "feed gone", 2},
        {"long failure is cut", [] {}, kSecret, "", std::string(1500, 'x'), "financial_sync_failed",
         std::string(1000, 'x') + "…", 2},
        {"good sync", [] {}, kSecret, "", "", "", "", 2},
    };
    for (const auto& c : cases) {
        c.arrange();
        ScriptedFinancial parts;
        parts.bridgeError = c.bridgeError;
        parts.importError = c.importError;
        auto o = Options();
        o.deviceSecret = c.secret;
        if (c.secret.empty()) o.baseURL.clear();
        o.financial = &parts;
        svc::BackupService(*db, o).RunFinancialImportBestEffort({});
        EXPECT_EQ(Code(), c.code) << c.name;
        EXPECT_EQ(Text(), c.text) << c.name;
        EXPECT_EQ(parts.bridgeCalls + parts.importCalls, c.partCalls) << c.name;
        if (c.partCalls) {
            EXPECT_EQ(parts.tokenSeen.rfind("bk_", 0), 0u) << c.name;
        }
    }
    EXPECT_EQ(Setting(keys::kFinancialSyncLastSuccessAt), "2026-03-01T10:00:00Z");
}

TEST_F(FinancialStep, CurrentServerCanSwitchFinancialCommitsOff) {
    StartCloud({{"features", {{"financialCommitV1", false}}}});
    ScriptedFinancial parts;
    WithParts(parts)->RunFinancialImportBestEffort({});
    EXPECT_EQ(Code(), "sync_server_capability_unavailable");
    EXPECT_EQ(Setting(keys::kBackupCapabilityMode), "v1");
    EXPECT_EQ(Requests("/v1/device/auth/login"), 0);
}

TEST_F(FinancialStep, WiredHalvesRecordAGoodSyncAndAWholePassRunsEveryStep) {
    StartCloud();
    auto backup = Backup();  // the wired halves: nothing to publish or import yet
    backup->RunLoopPass({});
    EXPECT_EQ(Setting(keys::kFinancialSyncLastSuccessAt), "2026-03-01T10:00:00Z");
    EXPECT_EQ(Code(), "");
    EXPECT_EQ(Setting(keys::kEntitySyncLastRunAt), "2026-03-01T10:00:00Z");
    EXPECT_EQ(Setting(keys::kEntitySyncLastErrorCode), "");
    // backup_enabled is not set: no backup.
    EXPECT_TRUE(CloudGet("/__backup/sessions").empty());
    // One pass without the store's identity still runs all three steps and records each.
    settings.UpdateConfig(keys::kLicenseDeviceID, "");
    settings.UpdateConfig(keys::kBackupEnabled, "true");
    backup->RunLoopPass({});
    EXPECT_EQ(Setting(keys::kBackupLastError), "license device id is missing");
    EXPECT_EQ(Setting(keys::kEntitySyncLastErrorCode), "sync_identity_unavailable");
    EXPECT_EQ(Code(), "sync_identity_unavailable");
}

}  // namespace
