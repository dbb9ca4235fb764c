#pragma once
// A store database in a temporary directory, its settings installed as the process's, a data
// directory with a seed file, and the devcloud as its backup server (one device of store 42), with
// a fake wall clock for the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "service/backup_service.h"
#include "test_support.h"
#include "util/wire_time.h"

namespace kelvora::test {

class BackupFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kStore = 42;
    static constexpr const char* kDevice = "dev-A";
    static constexpr const char* kSecret = "secret-A";

    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "tmp");
        std::ofstream(dir.path() / "data" / "local_secret.key") << "seed-bytes-of-this-terminal";
        db = server::db::Database::Open((dir.path() / "data" / "pos.db").string());
        server::db::CheckVersionAndMigrate(*db);
        settings.Init(*db);
        server::config::SetGlobalForTesting(&settings);
        settings.UpdateConfig(server::config::keys::kLicenseID, std::to_string(kStore));
        settings.UpdateConfig(server::config::keys::kLicenseDeviceID, kDevice);
    }
    void TearDown() override { server::config::ResetGlobal(); }

    // The devcloud with the store's device; `backup` members are merged into its backup fixture.
    void StartCloud(const nlohmann::json& backup = nlohmann::json::object()) {
        nlohmann::json b = {{"devices", {{{"deviceId", kDevice}, {"secret", kSecret}, {"licenseId", kStore}}}}};
        for (auto it = backup.begin(); it != backup.end(); ++it) b[it.key()] = it.value();
        nlohmann::json fixture = {{"routes", nlohmann::json::object()}, {"backup", b}};
        cloud = kelvora::test::StartDevCloud(dir, fixture.dump(), port);
        ASSERT_GT(port, 0);
    }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port); }
    nlohmann::json CloudGet(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    std::string CloudBytes(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? res->body : std::string();
    }
    void Faults(const nlohmann::json& faults) {
        httplib::Client c("127.0.0.1", port);
        ASSERT_TRUE(c.Put("/__backup/faults", faults.dump(), "application/json"));
    }
    int Requests(const std::string& suffix) {
        int n = 0;
        for (const auto& r : CloudGet("/__requests")) {
            const std::string p = r["path"];
            if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
        }
        return n;
    }

    server::service::BackupServiceOptions Options(const std::string& base = "") {
        server::service::BackupServiceOptions o;
        o.baseURL = base.empty() ? URL() : base;
        o.deviceSecret = kSecret;
        o.dataDir = (dir.path() / "data").string();
        o.tempRoot = (dir.path() / "tmp").string();
        o.transport.now = [this] { return Now(); };
        o.zone = server::service::LocalZone::Utc();
        return o;
    }
    std::unique_ptr<server::service::BackupService> Backup(const std::string& base = "") {
        return std::make_unique<server::service::BackupService>(*db, Options(base));
    }

    std::chrono::system_clock::time_point Now() const {
        return std::chrono::system_clock::time_point{} + std::chrono::seconds(clockSec.load());
    }
    void SetClock(const std::string& rfc3339) {
        auto t = server::timetext::ParseRfc3339(rfc3339);
        ASSERT_TRUE(t) << rfc3339;
        clockSec = std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
    }
    std::string Setting(std::string_view key) { return settings.GetConfigValue(key).value_or("<absent>"); }
    size_t TempEntries() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "tmp")) ++n;
        return n;
    }

    TempDir dir;
    std::unique_ptr<server::db::Database> db;
    server::config::ConfigStore settings;
    std::atomic<int64_t> clockSec{1772359200};  // 2026-03-01T10:00:00Z
    std::unique_ptr<Process> cloud;
    int port = 0;
};

}  // namespace kelvora::test
