// Two server binaries sharing the devcloud as their backup and sync server: a category made on one
// terminal reaches the other after the first one's sync pass and then the second one's; and a new
// terminal of the demo store gets the demo catalogue from the stand-in's feed and sells at once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_session.h"
#include "db/database.h"
#include "test_support.h"
#include "util/time_text.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::QueryScalar;
using kelvora::test::TempDir;
using nlohmann::json;

namespace {

constexpr const char* kSeed = "catalog-sync-e2e-seed";

// Polls, asking again every second, until the condition holds (bounded so a broken run ends).
template <class Ask, class Done>
bool Eventually(Ask ask, Done done) {
    for (int i = 0; i < 120; ++i) {
        ask();
        for (int j = 0; j < 100; ++j) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

struct DevCloud {
    DevCloud(const TempDir& dir, const std::string& fixturePath) {
        auto portFile = dir.path() / "devcloud.port";
        proc = std::make_unique<Process>(KELVORA_DEVCLOUD_BINARY,
                                         std::vector<std::string>{"--port", "0", "--fixture", fixturePath,
                                                                  "--port-file", portFile.string()},
                                         dir.str());
        for (int i = 0; i < 3000 && port == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port)) port = 0;
            if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    json Get(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? json::parse(res->body) : json::array();
    }
    int port = 0;
    std::unique_ptr<Process> proc;
};

struct Terminal {
    void Start(const std::string& cloudURL, std::map<std::string, std::string> extra = {}) {
        port = FreePort();
        std::map<std::string, std::string> env = {
            {"PORT", std::to_string(port)}, {"CLOUD_API_URL", cloudURL}, {"POS_LOCAL_SECRET_KEY", kSeed}};
        env.insert(extra.begin(), extra.end());
        proc = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
    }
    bool healthy() { return kelvora::test::WaitForHttp(port, "/health", 30000); }
    void Sync() { ::kill(proc->pid(), SIGUSR1); }
    std::string db() const { return (dir.path() / "data" / "pos.db").string(); }
    TempDir dir;
    int port = 0;
    std::unique_ptr<Process> proc;
};

TEST(CatalogSyncE2E, CategoryMadeOnOneTerminalReachesTheOther) {
    TempDir cloudDir;
    json fixture = {{"routes", json::object()},
                    {"backup",
                     {{"devices",
                       {{{"deviceId", "term-A"}, {"secret", "secret-A"}, {"licenseId", 42}},
                        {{"deviceId", "term-B"}, {"secret", "secret-B"}, {"licenseId", 42}}}},
                      {"feed", json::array()}}}};
    const auto fixturePath = (cloudDir.path() / "fixture.json").string();
    std::ofstream(fixturePath) << fixture.dump();
    DevCloud cloud(cloudDir, fixturePath);
    ASSERT_GT(cloud.port, 0);

    // Each terminal: a migrated database with the store, its device id and its backup access; the
    // stand-in has no configuration routes, so the start-up refresh fails and changes nothing.
    Terminal a, b;
    for (auto [t, device, secret] : {std::tuple{&a, "term-A", "secret-A"}, std::tuple{&b, "term-B", "secret-B"}}) {
        ASSERT_TRUE(kelvora::test::RunServerOnce(t->dir, {{"POS_LOCAL_SECRET_KEY", kSeed}}));
        kelvora::test::SeedStore(t->dir,
                                 {{"license_id", "42"},
                                  {"license_device_id", device},
                                  {"backup_server_url", cloud.url() + "/"},
                                  {"backup_device_secret", secret}},
                                 42, {});
        t->Start(cloud.url());
        ASSERT_TRUE(t->healthy()) << t->proc->output();
    }

    // Each terminal's first background pass runs once its start-up refresh returns; wait for both
    // to finish it, so that B's next pull is the one its signal asks for.
    for (Terminal* t : {&a, &b}) {
        ASSERT_TRUE(Eventually([] {}, [&] {
            return QueryScalar(t->db(),
                               "SELECT count(*) FROM sync_states WHERE entity_type = 'balance-entries' "
                               "AND coalesce(last_synced_at, '') <> ''") == "1";
        })) << t->proc->output();
    }

    {
        auto database = kelvora::server::db::Database::Open(a.db());
        const std::string now = kelvora::server::timetext::NowStorage();
        database->execute("INSERT INTO categories (id, license_id, name, metadata, created_at, updated_at) "
                          "VALUES ('cat-round-trip', 42, 'Round trip', '{}', ?, ?)",
                          {now, now});
    }
    auto acceptedIds = [&] {
        std::vector<std::string> ids;
        for (const auto& r : cloud.Get("/__backup/catalog")) ids.push_back(r["entityId"]);
        return ids;
    };
    ASSERT_TRUE(Eventually([&] { a.Sync(); },
                           [&] {
                               auto ids = acceptedIds();
                               return std::find(ids.begin(), ids.end(), "cat-round-trip") != ids.end();
                           }))
        << a.proc->output();
    EXPECT_EQ(QueryScalar(b.db(), "SELECT count(*) FROM categories WHERE id = 'cat-round-trip'"), "0");

    ASSERT_TRUE(Eventually([&] { b.Sync(); },
                           [&] {
                               return QueryScalar(b.db(), "SELECT name FROM categories WHERE id = 'cat-round-trip' "
                                                          "AND license_id = 42") == "Round trip";
                           }))
        << b.proc->output();
    // Both pushes were signed and took the same idempotency key, so the stand-in holds the row once.
    EXPECT_TRUE(Eventually([&] {}, [&] {
        return QueryScalar(b.db(), "SELECT last_synced_at FROM sync_states WHERE entity_type = 'balance-entries'") != "";
    }));
    auto ids = acceptedIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "cat-round-trip"), 1);
    EXPECT_EQ(a.proc->output().find("secret-A"), std::string::npos);
    EXPECT_EQ(a.proc->output().find("Bearer"), std::string::npos);
}

TEST(CatalogSyncE2E, DemoStoreFeedFillsANewTerminal) {
    TempDir cloudDir;
    DevCloud cloud(cloudDir, std::string(KELVORA_DEVCLOUD_FIXTURES) + "/demo_store.json");
    ASSERT_GT(cloud.port, 0);
    Terminal t;
    t.Start(cloud.url(), {{"POS_LICENSE_ID", "42"}, {"POS_DEVICE_TOKEN", "demo-device-token"},
                          {"CLOUD_API_KEY", "demo-api-key"}});
    ASSERT_TRUE(t.healthy()) << t.proc->output();
    ASSERT_TRUE(Eventually([&] { t.Sync(); },
                           [&] {
                               // Balance entries are the last kind a pass pulls: the pass is whole.
                               return QueryScalar(t.db(), "SELECT count(*) FROM products WHERE license_id = 42 "
                                                          "AND deleted_at IS NULL") == "12" &&
                                      QueryScalar(t.db(), "SELECT count(*) FROM sync_states WHERE entity_type = "
                                                          "'balance-entries' AND coalesce(last_synced_at, '') <> ''") == "1";
                           }))
        << t.proc->output();
    EXPECT_EQ(QueryScalar(t.db(), "SELECT count(*) FROM categories WHERE license_id = 42"), "3");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT count(DISTINCT barcode) FROM product_variants WHERE license_id = 42"), "12");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT count(*) FROM table_sections WHERE license_id = 42"), "2");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT count(*) FROM tables WHERE license_id = 42"), "7");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT selling_price FROM product_variants WHERE id = 'var-demo-03'"), "350");
}

#if defined(KELVORA_PYTHON3) && defined(KELVORA_DEMO_STOCK_SCRIPT)
// The run command's store: the demo fixture, the terminal provisioned as the run command does it
// and the demo stock booked by its script; the demo cashier's first cash sale completes, the sold
// stock-kept product loses what was sold and the bakery keeps no stock. The script run again books
// nothing more.
TEST(CatalogSyncE2E, DemoStoreFirstCashSaleCompletes) {
    TempDir cloudDir;
    const std::string fixture = std::string(KELVORA_DEVCLOUD_FIXTURES) + "/demo_store.json";
    DevCloud cloud(cloudDir, fixture);
    ASSERT_GT(cloud.port, 0);
    Terminal t;
    t.Start(cloud.url(), {{"POS_LICENSE_ID", "42"}, {"POS_DEVICE_TOKEN", "demo-device-token"},
                          {"CLOUD_API_KEY", "demo-api-key"}});
    ASSERT_TRUE(t.healthy()) << t.proc->output();
    const std::string url = "http://127.0.0.1:" + std::to_string(t.port);
    auto book = [&] {
        Process script(KELVORA_PYTHON3, {KELVORA_DEMO_STOCK_SCRIPT, url, fixture}, cloudDir.str());
        const int status = script.wait(180000);
        return std::pair{status, script.output()};
    };
    auto [status, output] = book();
    ASSERT_EQ(status, 0) << output << t.proc->output();
    EXPECT_NE(output.find("booked for 8 products"), std::string::npos) << output;

    httplib::Client c("127.0.0.1", t.port);
    c.set_read_timeout(60, 0);  // the demo PINs' verifiers are slow to check in a sanitizer build
    auto post = [&](const std::string& path, const json& body) {
        return kelvora::test::ToApiReply(c.Post(path, body.dump(), "application/json"));
    };
    auto login = post("/v1/auth/login", {{"staffId", "staff-cashier-demo"}, {"pin", "2468"}});
    ASSERT_EQ(login.status, 200) << login.body.dump();
    c.set_bearer_token_auth(login.data()["accessToken"].get<std::string>());
    auto shift = post("/v1/shifts/open", {{"staffId", "staff-cashier-demo"}, {"openingCash", 10000}});
    ASSERT_EQ(shift.status, 201) << shift.body.dump();
    const std::string shiftId = shift.data()["id"];

    auto order = post("/v1/orders", {{"orderType", "pickup"},
                                     {"orderChannel", "pos"},
                                     {"orderContext", "counter"},
                                     {"openedByUserId", "staff-cashier-demo"},
                                     {"shiftId", shiftId},
                                     {"items", json::array({{{"productId", "prod-demo-01"}, {"quantity", 2}},
                                                            {{"productId", "prod-demo-05"}, {"quantity", 1}}})}});
    ASSERT_EQ(order.status, 201) << order.body.dump();
    const int64_t total = order.data()["balanceAmount"];
    ASSERT_GT(total, 0);
    auto paid = post("/v1/orders/" + order.data()["id"].get<std::string>() + "/payments",
                     {{"paymentMethod", "cash"}, {"amount", total}, {"tenderAmount", total + 63}, {"shiftId", shiftId}});
    ASSERT_EQ(paid.status, 200) << paid.body.dump();
    EXPECT_EQ(QueryScalar(t.db(), "SELECT status || ' ' || payment_status FROM orders"), "completed paid");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT stock FROM inventories WHERE variant_id = 'var-demo-01'"), "46");
    EXPECT_EQ(QueryScalar(t.db(), "SELECT count(*) FROM inventories WHERE variant_id = 'var-demo-05'"), "0");

    auto [again, againOutput] = book();
    ASSERT_EQ(again, 0) << againOutput;
    EXPECT_NE(againOutput.find("booked for 0 products"), std::string::npos) << againOutput;
    EXPECT_EQ(QueryScalar(t.db(), "SELECT stock FROM inventories WHERE variant_id = 'var-demo-01'"), "46");
}
#endif

}  // namespace
