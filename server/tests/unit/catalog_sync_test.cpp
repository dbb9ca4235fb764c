// The backup server client and the catalogue sync against the devcloud (and, for the slow-server
// case, a loopback stub on a virtual clock): request signing, the capability cache, push cursors
// and keys, pull paging and last-writer-wins, and the cycle.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cloud/backup_http.h"
#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "repository/catalog_sync_repository.h"
#include "repository/sync_state_repository.h"
#include "security/security.h"
#include "service/backup_service.h"
#include "service/sync_publisher.h"
#include "test_support.h"
#include "util/time_text.h"

namespace {

namespace srv = kelvora::server;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr int64_t kStore = 42;
constexpr const char* kSelf = "dev-A";
constexpr const char* kSecret = "secret-A";
constexpr const char* kOther = "dev-B";

// 2026-03-01T10:00:00Z
const system_clock::time_point kBase = system_clock::time_point{} + std::chrono::seconds(1772359200);

std::string Stored(system_clock::time_point t) { return srv::timetext::ToStorage(t); }

json Event(const std::string& type, const std::string& id, int64_t version, system_clock::time_point at,
           json payload, const std::string& origin = kOther) {
    payload["id"] = id;
    return {{"entityType", type}, {"entityId", id},     {"version", version},
            {"updatedAt", srv::timetext::ToRfc3339(at)}, {"originDeviceId", origin}, {"payload", payload}};
}

class CatalogSync : public ::testing::Test {
  protected:
    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        settings.Init(*db);
        srv::config::SetGlobalForTesting(&settings);
        settings.UpdateConfig(srv::config::keys::kLicenseID, std::to_string(kStore));
        settings.UpdateConfig(srv::config::keys::kLicenseDeviceID, kSelf);
        clockMs = std::chrono::duration_cast<milliseconds>((kBase + std::chrono::hours(1)).time_since_epoch()).count();
    }
    void TearDown() override { srv::config::ResetGlobal(); }

    system_clock::time_point Now() const { return system_clock::time_point{} + milliseconds(clockMs.load()); }
    srv::cloud::WallClock Clock() {
        return [this] { return Now(); };
    }

    // The devcloud with two devices of the store and the given feed and capabilities.
    void StartCloud(const json& feed = json::array(), const std::string& capabilities = "v1",
                    const json& features = json::object()) {
        json fixture = {{"routes", json::object()},
                        {"backup",
                         {{"devices",
                           {{{"deviceId", kSelf}, {"secret", kSecret}, {"licenseId", kStore}},
                            {{"deviceId", kOther}, {"secret", "secret-B"}, {"licenseId", kStore}}}},
                          {"capabilities", capabilities},
                          {"features", features},
                          {"feed", feed}}}};
        auto fixturePath = dir.path() / "fixture.json";
        std::ofstream(fixturePath) << fixture.dump();
        auto portFile = dir.path() / "devcloud.port";
        cloud = std::make_unique<Process>(KELVORA_DEVCLOUD_BINARY,
                                          std::vector<std::string>{"--port", "0", "--fixture", fixturePath.string(),
                                                                   "--port-file", portFile.string()},
                                          dir.str());
        for (int i = 0; i < 3000 && port == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port)) port = 0;
            if (port == 0) std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_GT(port, 0);
    }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port); }
    json CloudGet(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? json::parse(res->body) : json();
    }
    void Faults(const json& faults) {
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

    std::unique_ptr<srv::service::BackupService> Backup(const std::string& base = "") {
        srv::service::BackupServiceOptions o;
        o.baseURL = base.empty() ? URL() : base;
        o.deviceSecret = kSecret;
        o.transport.now = Clock();
        return std::make_unique<srv::service::BackupService>(*db, o);
    }
    std::unique_ptr<srv::service::SyncPublisher> Publisher(const std::string& base = "",
                                                            const std::string& token = "") {
        srv::service::SyncPublisherOptions o;
        o.baseURL = base.empty() ? URL() : base;
        o.deviceSecret = kSecret;
        o.licenseId = kStore;
        o.self = kSelf;
        o.accessToken = token.empty() ? Backup()->Login({}, URL(), kSecret, kSelf, kStore) : token;
        o.transport.now = Clock();
        return std::make_unique<srv::service::SyncPublisher>(*db, o);
    }

    void InsertCategory(const std::string& id, system_clock::time_point updated, const std::string& name = "") {
        db->execute("INSERT INTO categories (id, license_id, name, metadata, created_at, updated_at) "
                    "VALUES (?, ?, ?, '{}', ?, ?)",
                    {id, kStore, name.empty() ? id : name, Stored(updated), Stored(updated)});
    }
    std::string Scalar(const std::string& sql, const std::vector<srv::db::Value>& params = {}) {
        auto v = db->scalar(sql, params);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "";
        if (auto* s = std::get_if<std::string>(&*v)) return *s;
        return std::to_string(std::get<int64_t>(*v));
    }
    srv::model::SyncState State(const std::string& type) {
        return srv::repository::SyncStateRepository(*db).Load(kStore, type);
    }
    std::vector<std::string> Accepted(const std::string& type) {
        std::vector<std::string> ids;
        for (const auto& a : CloudGet("/__backup/catalog")) {
            if (a["entityType"] == type) ids.push_back(a["entityId"]);
        }
        return ids;
    }

    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    srv::config::ConfigStore settings;
    std::atomic<int64_t> clockMs{0};
    std::unique_ptr<Process> cloud;
    int port = 0;
};

TEST(BackupSigning, MatchesOpensslOverTheCanonicalText) {
    // printf 'POST\n/v1/licenses/42/catalog/categories\n1700000000\npos-1700000000123456789\n<hash>' |
    //   openssl dgst -sha256 -hmac demo-device-secret
    const std::string body = R"({"id":"cat-1"})";
    const std::string hash = "43e183a918b8251c20b4ca8349be59d1c1489db0aa97aa55090291bbfe386a4f";
    const std::string expected = "b18e04a095426edc0086cc90cc5d97c4c6999b291365706a01d7af90eea636b8";
    EXPECT_EQ(srv::security::Sha256Hex(body), hash);

    auto at = system_clock::time_point{} + std::chrono::nanoseconds(1700000000123456789LL);
    auto sig = srv::cloud::SignBackupRequest("POST", "/v1/licenses/42/catalog/categories", "demo-device-secret", body,
                                             [&] { return at; });
    EXPECT_EQ(sig.timestamp, "1700000000");
    EXPECT_EQ(sig.nonce, "pos-1700000000123456789");
    EXPECT_EQ(sig.bodyHash, hash);
    EXPECT_EQ(sig.signature, expected);

    // Same second, later nanosecond: same timestamp, another nonce and signature.
    auto again = srv::cloud::SignBackupRequest("POST", "/v1/licenses/42/catalog/categories", "demo-device-secret",
                                               body, [&] { return at + std::chrono::nanoseconds(1); });
    EXPECT_EQ(again.timestamp, sig.timestamp);
    EXPECT_NE(again.nonce, sig.nonce);
    EXPECT_NE(again.signature, sig.signature);
}

TEST(BackupSigning, CredentialsGoOnlyToHttpsOrLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://backup.example.com", true},  {"http://127.0.0.1:9", true},       {"http://127.8.9.10", true},
        {"http://localhost:9", true},          {"http://[::1]:9", true},           {"http://10.0.0.1", false},
        {"http://backup.example.com", false},  {"http://127.0.0.1.example.com", false},
        {"ftp://127.0.0.1", false},
    };
    for (const auto& c : cases) {
        srv::cloud::ClientOptions o;
        o.baseURL = c.url;
        EXPECT_EQ(srv::cloud::Client(o).SecureOrLoopback(), c.allowed) << c.url;
    }
    srv::cloud::BackupRequest req{"POST", "/v1/device/auth/login", "{}", "", ""};
    try {
        srv::cloud::SendBackupRequest({}, "http://10.255.255.1", req, {});
        FAIL() << "sent to a plain http address off loopback";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), srv::cloud::kInsecureBackupURL);
    }
}

TEST_F(CatalogSync, StandInRefusesATamperedBody) {
    StartCloud();
    const std::string token = Backup()->Login({}, URL(), kSecret, kSelf, kStore);
    const std::string path = "/v1/licenses/42/catalog/categories";
    const std::string signedBody = R"({"entityId":"c1","idempotencyKey":"k1"})";
    auto sig = srv::cloud::SignBackupRequest("POST", path, kSecret, signedBody, {});
    httplib::Headers h = {{"Authorization", "Bearer " + token},
                          {"X-Timestamp", sig.timestamp},
                          {"X-Nonce", sig.nonce},
                          {"X-Body-SHA256", sig.bodyHash},
                          {"X-Signature", sig.signature}};
    httplib::Client c("127.0.0.1", port);
    auto tampered = c.Post(path, h, R"({"entityId":"c2","idempotencyKey":"k1"})", "application/json");
    ASSERT_TRUE(tampered);
    EXPECT_EQ(tampered->status, 401);
    EXPECT_EQ(json::parse(tampered->body)["error"], "body_hash_mismatch");
    auto honest = c.Post(path, h, signedBody, "application/json");
    ASSERT_TRUE(honest);
    EXPECT_EQ(honest->status, 200);
}

TEST_F(CatalogSync, LegacyCapabilitiesAreProbedOnceInFiveMinutes) {
    StartCloud(json::array(), "legacy");
    auto backup = Backup();
    struct Step {
        int64_t advanceMs;
        int probes;
    } steps[] = {
        {0, 1},            // first question probes
        {240000, 1},       // 4 minutes later: cached
        {-300000, 2},      // clock set back before the probe: stale
        {299999, 2},       // just under 5 minutes after that probe
        {1, 3},            // 5 minutes: probed again
    };
    for (const auto& s : steps) {
        clockMs += s.advanceMs;
        EXPECT_TRUE(backup->BackupFeatureAvailable({}, URL(), srv::service::kFeatureCatalogSync));
        EXPECT_TRUE(backup->BackupFeatureAvailable({}, URL(), srv::service::kFeatureFinancialCommitV1));
        EXPECT_EQ(Requests("/v1/capabilities"), s.probes) << s.advanceMs;
    }
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kBackupCapabilityMode), "legacy");
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kBackupCapabilityLastError), "");
}

TEST_F(CatalogSync, CurrentServerCanSwitchCatalogSyncOff) {
    StartCloud(json::array(), "v1", {{"catalogSync", false}});
    auto backup = Backup();
    EXPECT_FALSE(backup->BackupFeatureAvailable({}, URL(), srv::service::kFeatureCatalogSync));
    EXPECT_TRUE(backup->BackupFeatureAvailable({}, URL(), srv::service::kFeatureFinancialCommitV1));
    EXPECT_FALSE(backup->BackupFeatureAvailable({}, URL(), "something else"));
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kBackupCapabilityMode), "v1");
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kBackupCapabilityProtocolVersion), "1");
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kBackupCapabilitySchemaReady), "true");

    backup->RunCatalogSyncBestEffort({});
    EXPECT_EQ(settings.GetConfigValue(srv::config::keys::kEntitySyncLastErrorCode),
              "sync_server_capability_unavailable");
    EXPECT_EQ(Requests("/v1/device/auth/login"), 0);
}

TEST_F(CatalogSync, StoredErrorsOmitTheSecretAndAreCut) {
    auto backup = Backup("http://127.0.0.1:9");
    backup->RecordSyncError("entity_sync", "backup_auth_failed", std::string("refused ") + kSecret + std::string(1200, 'x'));
    auto stored = settings.GetConfigValue(srv::config::keys::kEntitySyncLastError).value_or("");
    EXPECT_EQ(stored.find(kSecret), std::string::npos);
    EXPECT_EQ(stored.rfind("refused [omitted]xx", 0), 0u);
    EXPECT_EQ(stored.size(), 1000u + std::string("…").size());
}

TEST_F(CatalogSync, PushCursorEqualIsNotResentOneMillisecondLaterIs) {
    StartCloud();
    const auto cursor = kBase;
    InsertCategory("at-cursor", cursor);
    InsertCategory("one-ms-later", cursor + milliseconds(1));
    InsertCategory("deleted-later", cursor - std::chrono::minutes(5));
    db->execute("UPDATE categories SET deleted_at = ? WHERE id = 'deleted-later'", {Stored(cursor + std::chrono::minutes(5))});
    auto state = State("categories");
    state.lastPushedAt = Stored(cursor);
    srv::repository::SyncStateRepository(*db).Save(state);

    Publisher()->PushEntityType({}, "categories");
    EXPECT_EQ(Accepted("categories"), (std::vector<std::string>{"one-ms-later", "deleted-later"}));

    // The deleted row's version is its deletion time, its key made from that version.
    json sent;
    for (const auto& a : CloudGet("/__backup/catalog")) {
        if (a["entityId"] == "deleted-later") sent = a["body"];
    }
    const int64_t version =
        std::chrono::duration_cast<milliseconds>((cursor + std::chrono::minutes(5)).time_since_epoch()).count();
    EXPECT_EQ(sent["version"], version);
    EXPECT_EQ(sent["idempotencyKey"],
              srv::security::Sha256Hex("42|categories|deleted-later|" + std::to_string(version)));
    EXPECT_TRUE(sent.contains("deletedAt"));
    EXPECT_EQ(sent["originDeviceId"], kSelf);
    EXPECT_EQ(sent["payload"]["name"], "deleted-later");
    EXPECT_EQ(sent["name"], "deleted-later");
    EXPECT_EQ(State("categories").lastPushedAt, "2026-03-01T10:05:00.000Z");
}

TEST_F(CatalogSync, RefusedRowKeepsTheRestForTheNextCycleWithTheSameKeys) {
    StartCloud();
    for (int i = 1; i <= 5; ++i) InsertCategory("row" + std::to_string(i), kBase + milliseconds(i));
    Faults({{"refuseEntityIds", {"row3"}}, {"refuseStatus", 500}});
    try {
        Publisher()->PushEntityType({}, "categories");
        FAIL() << "the refused row was not reported";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("push categories/row3: sync request POST "
                                              "/v1/licenses/42/catalog/categories failed with status 500: ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(Accepted("categories"), (std::vector<std::string>{"row1", "row2"}));

    Faults(json::object());
    Publisher()->PushEntityType({}, "categories");
    EXPECT_EQ(Accepted("categories"), (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5"}));
    std::set<std::string> keys;
    for (const auto& a : CloudGet("/__backup/catalog")) keys.insert(a["idempotencyKey"].get<std::string>());
    for (int i = 1; i <= 5; ++i) {
        const int64_t v = std::chrono::duration_cast<milliseconds>((kBase + milliseconds(i)).time_since_epoch()).count();
        EXPECT_TRUE(keys.count(srv::security::Sha256Hex("42|categories|row" + std::to_string(i) + "|" + std::to_string(v))));
    }
    // Only the refused row's request was made twice.
    EXPECT_EQ(Requests("/catalog/categories"), 2 + 1 + 3);
}

TEST_F(CatalogSync, LargeCatalogueOnASlowServerFinishesOverSeveralCycles) {
    // A stub that takes 30 ms of the virtual clock per accepted row.
    std::vector<std::string> received;
    httplib::Server stub;
    stub.Post(R"(/v1/licenses/42/catalog/categories)", [&](const httplib::Request& req, httplib::Response& res) {
        clockMs += 30;
        received.push_back(json::parse(req.body)["entityId"]);
        res.set_content("{}", "application/json");
    });
    const int stubPort = stub.bind_to_any_port("127.0.0.1");
    std::thread serving = kelvora::test::ListenInBackground(stub, stubPort);
    const std::string base = "http://127.0.0.1:" + std::to_string(stubPort);

    constexpr int kRows = 5000;
    {
        srv::db::Transaction tx(*db);
        for (int i = 0; i < kRows; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "c%04d", i);
            InsertCategory(id, kBase + milliseconds(i / 2));  // two rows per millisecond
        }
        tx.commit();
    }
    int cycles = 0;
    bool done = false;
    while (!done && cycles < 10) {
        ++cycles;
        try {
            Publisher(base, "token")->PushEntityType({}, "categories");
            done = true;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("context deadline exceeded"), std::string::npos) << e.what();
        }
    }
    stub.stop();
    serving.join();
    EXPECT_TRUE(done);
    EXPECT_GE(cycles, 2);
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), size_t{kRows});
    // A cycle cut inside a millisecond sends that group's first row once more, nothing else.
    EXPECT_LE(received.size(), size_t{kRows} + static_cast<size_t>(cycles - 1));
}

TEST_F(CatalogSync, PullPagesUntilAShortPage) {
    json feed = json::array();
    for (int i = 1; i <= 399; ++i) {
        feed.push_back(Event("categories", "pulled" + std::to_string(i), i, kBase + milliseconds(i),
                             {{"name", "Pulled " + std::to_string(i)}}));
    }
    StartCloud(feed);
    Publisher()->PullCatalog({});
    EXPECT_EQ(Requests("/sync/pull"), 2);  // 200, then 199
    EXPECT_EQ(Scalar("SELECT count(*) FROM categories WHERE license_id = 42"), "399");
    EXPECT_EQ(State(srv::model::kPullCursorEntityType).lastPulledVersion, 399);
    EXPECT_EQ(State("categories").lastPulledVersion, 399);
    EXPECT_EQ(Scalar("SELECT updated_at FROM categories WHERE id = 'pulled1'"), Stored(kBase + milliseconds(1)));

    Publisher()->PullCatalog({});
    EXPECT_EQ(Requests("/sync/pull"), 3);
}

TEST_F(CatalogSync, PullLastWriterWins) {
    const auto t = kBase;
    InsertCategory("equal", t, "Local equal");
    InsertCategory("newer", t, "Local newer");
    InsertCategory("mine", t, "Local mine");
    InsertCategory("gone", t, "Local gone");
    db->execute("INSERT INTO customers (id, license_id, name, created_at, updated_at) VALUES ('cust', 42, 'Ann', ?, ?)",
                {Stored(t), Stored(t)});
    json tombstone = Event("categories", "never-here", 5, t + milliseconds(9), json::object());
    tombstone["deletedAt"] = srv::timetext::ToRfc3339(t + milliseconds(9));
    json goneEvent = Event("categories", "gone", 6, t, json::object());
    goneEvent["deletedAt"] = srv::timetext::ToRfc3339(t + milliseconds(3));
    json feed = {
        Event("categories", "equal", 1, t, {{"name", "Remote equal"}}),
        Event("categories", "newer", 2, t + milliseconds(1), {{"name", "Remote newer"}}),
        Event("categories", "mine", 3, t + milliseconds(5), {{"name", "My own echo"}}, kSelf),
        Event("customers", "cust", 4, t + milliseconds(5), {{"name", "Remote Ann"}}),
        tombstone,
        goneEvent,
        Event("categories", "other-id", 7, t + milliseconds(5), {{"name", "Mismatch"}, {"id", "x"}}),
        Event("categories", "fresh", 8, t + milliseconds(5), {{"name", "Fresh"}}),
    };
    feed[6]["payload"]["id"] = "someone-else";
    feed[3]["entityGroup"] = "catalog";  // a server that mixes customers into the catalogue feed
    StartCloud(feed);
    Publisher()->PullCatalog({});

    struct Case {
        const char* id;
        const char* name;  // "" : no such row
    } cases[] = {{"equal", "Local equal"}, {"newer", "Remote newer"}, {"mine", "Local mine"},
                 {"never-here", ""},       {"someone-else", ""},      {"other-id", ""},
                 {"fresh", "Fresh"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Scalar("SELECT name FROM categories WHERE id = ?", {std::string(c.id)}), c.name) << c.id;
    }
    EXPECT_NE(Scalar("SELECT deleted_at FROM categories WHERE id = 'gone'"), "");
    EXPECT_EQ(Scalar("SELECT name FROM customers WHERE id = 'cust'"), "Ann");  // upserts of customers skipped
    EXPECT_NE(State("customers").lastError.find("unknown entityType: customers"), std::string::npos);
    EXPECT_NE(State("categories").lastError.find("payload id does not match entityId"), std::string::npos);
    EXPECT_EQ(State(srv::model::kPullCursorEntityType).lastPulledVersion, 8);
}

TEST_F(CatalogSync, FailingPullStillRunsEveryPush) {
    StartCloud();
    InsertCategory("local-cat", kBase);
    Faults({{"pullStatus", 503}});
    try {
        Publisher()->Run({});
        FAIL() << "the failed pull was not reported";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  R"(pull catalog: sync request POST /v1/licenses/42/sync/pull failed with status 503: {"error":"pull_fault","success":false})");
    }
    for (std::string_view type : srv::repository::kSyncEntityTypes) {
        auto s = State(std::string(type));
        EXPECT_FALSE(s.lastSyncedAt.empty()) << type;
        EXPECT_EQ(s.lastError, "") << type;
    }
    EXPECT_EQ(Accepted("categories"), std::vector<std::string>{"local-cat"});
}

TEST_F(CatalogSync, MissingConfigurationSendsNothing) {
    StartCloud();
    srv::service::SyncPublisherOptions o;
    o.baseURL = URL();
    o.deviceSecret = kSecret;
    o.licenseId = kStore;
    o.accessToken = "token";
    try {
        srv::service::SyncPublisher(*db, o).Run({});
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), srv::service::kSyncMissingConfiguration);
    }
    EXPECT_EQ(CloudGet("/__requests").size(), 0u);
}

}  // namespace
