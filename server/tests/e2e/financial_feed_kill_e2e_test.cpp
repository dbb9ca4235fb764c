// The cloud feed import survives a hard kill: the real server binary is killed with SIGKILL at
// fixed points of a 2 000-commit import, started again each time, and the last run finishes the
// feed with every commit applied exactly once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/database.h"
#include "financial_commits.h"
#include "test_support.h"

using kelvora::test::Process;
using kelvora::test::QueryScalar;
using kelvora::test::TempDir;
using nlohmann::json;

namespace {

constexpr const char* kSeed = "financial-kill-e2e-seed";
constexpr int kCommits = 2000;
constexpr int kHandhelds = 4;

int64_t Number(const std::string& db, const std::string& sql) {
    const std::string v = QueryScalar(db, sql);
    return v.empty() ? 0 : std::stoll(v);
}

TEST(FinancialFeedKillE2E, AKilledImportResumesAndAppliesEveryCommitOnce) {
    TempDir cloudDir, dir;
    const json fixture = {{"routes", json::object()},
                          {"backup", {{"devices", {{{"deviceId", "term-A"}, {"secret", "secret-A"}, {"licenseId", 42}}}}}}};
    int cloudPort = 0;
    const auto cloud = kelvora::test::StartDevCloud(cloudDir, fixture.dump(), cloudPort);
    ASSERT_GT(cloudPort, 0);
    const std::string cloudURL = "http://127.0.0.1:" + std::to_string(cloudPort);

    // 2 000 cash bills from four handhelds, taken in turn, each on the shift its own cashier opened
    // there (a shift's totals are summed again with every bill, so one shift of 2 000 bills would
    // make the import slower with every commit).
    std::vector<kelvora::test::CommitChain> chains;
    for (int h = 1; h <= kHandhelds; ++h) chains.push_back({"handheld-" + std::to_string(h)});
    json commits = json::array();
    for (int i = 1; i <= kCommits; ++i) {
        const int h = (i - 1) % kHandhelds + 1;
        kelvora::test::BillSpec spec;
        spec.billId = "bill-" + std::to_string(i);
        spec.licenseId = 42;
        spec.deviceId = "handheld-" + std::to_string(h);
        spec.shiftId = "sh-" + std::to_string(h);
        spec.staffId = "s-" + std::to_string(h);
        commits.push_back(
            kelvora::test::FeedCommitJson(chains[h - 1].Next("bill_completed", kelvora::test::BillPayload(spec))));
    }
    {
        httplib::Client c("127.0.0.1", cloudPort);
        c.set_read_timeout(std::chrono::seconds(120));  // the devcloud parses some megabytes of commits
        auto res = c.Post("/__backup/financial/feed", commits.dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200);
    }

    ASSERT_TRUE(kelvora::test::RunServerOnce(dir, {{"POS_LOCAL_SECRET_KEY", kSeed}}));
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"},
                              {"license_device_id", "term-A"},
                              {"backup_server_url", cloudURL},
                              {"backup_device_secret", "secret-A"}},
                             42, {});
    const std::string db = (dir.path() / "data" / "pos.db").string();
    {
        auto d = kelvora::server::db::Database::Open(db);
        for (int h = 1; h <= kHandhelds; ++h) {
            const std::string n = std::to_string(h);
            d->exec("INSERT OR IGNORE INTO staffs (id, license_id, name, password, role, status) VALUES ('s-" + n +
                    "', 42, 'Cashier " + n + "', '', 'cashier', 'active');"
                    "INSERT INTO shifts (id, staff_id, license_id, device_id, opened_at, status) VALUES ('sh-" +
                    n + "', 's-" + n + "', 42, 'handheld-" + n + "', '2026-03-01 08:00:00+00:00', 'open');");
        }
        d->exec(R"sql(
INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-bun', 42, 'Bun', 500, 'track');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES
  ('v-bun', 42, 'p-bun', 'Bun', 500, 1);
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-1', 42, 'p-bun', 'Cheese', 50);
INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('i-bun', 42, 'v-bun', 100000);
)sql");
    }

    auto start = [&] {
        const int port = kelvora::test::FreePort();
        auto p = std::make_unique<Process>(
            KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(),
            std::map<std::string, std::string>{
                {"PORT", std::to_string(port)}, {"CLOUD_API_URL", cloudURL}, {"POS_LOCAL_SECRET_KEY", kSeed}});
        EXPECT_TRUE(kelvora::test::WaitForHttp(port, "/health", 30000)) << p->output();
        return p;
    };
    const std::string cursor = "SELECT last_server_sequence FROM financial_import_states WHERE license_id = 42";
    const std::string applied = "SELECT COUNT(*) FROM financial_import_ledgers";
    const std::string companionOrders = "SELECT COUNT(*) FROM orders WHERE order_channel = 'companion'";
    // The background loop imports at start; a pass that ran out of its time budget is followed by
    // another one at once (SIGUSR1 during a pass is kept for the next one), so no wait depends on
    // the loop's one-minute tick.
    auto waitFor = [&](Process& server, int64_t rows, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        auto nudge = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (Number(db, applied) < rows) {
            if (std::chrono::steady_clock::now() > end || !server.running()) return false;
            if (std::chrono::steady_clock::now() > nudge) {
                ::kill(server.pid(), SIGUSR1);
                nudge = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };

    // Killed at fixed points of the import: inside the first page, and where the fifth page ends and
    // its acknowledgement goes out. After each kill every applied commit is in once: the cursor, the
    // import ledger and the companion orders agree.
    for (int64_t killAt : {int64_t{150}, int64_t{1000}}) {
        SCOPED_TRACE(killAt);
        auto server = start();
        ASSERT_TRUE(waitFor(*server, killAt, std::chrono::seconds(150))) << server->output();
        ::kill(server->pid(), SIGKILL);
        server->wait(10000);
        const int64_t atKill = Number(db, cursor);
        EXPECT_GE(atKill, killAt);
        EXPECT_LT(atKill, kCommits);
        EXPECT_EQ(Number(db, applied), atKill);
        EXPECT_EQ(Number(db, companionOrders), atKill);
    }

    // The last run reads the feed to its end.
    auto server = start();
    ASSERT_TRUE(waitFor(*server, kCommits, std::chrono::seconds(240))) << server->output();
    EXPECT_EQ(Number(db, cursor), kCommits) << server->output();
    EXPECT_EQ(Number(db, companionOrders), kCommits);
    EXPECT_EQ(Number(db, "SELECT COUNT(DISTINCT financial_commit_id) FROM orders"), kCommits);
    EXPECT_EQ(Number(db, "SELECT COUNT(DISTINCT commit_id) FROM financial_origin_ledgers"), kCommits);
    EXPECT_EQ(Number(db, "SELECT MAX(order_number) FROM orders"), kCommits);
    server->terminate();
}

}  // namespace
