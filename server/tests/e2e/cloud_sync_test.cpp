// The real server beside the devcloud with the demo store: the configuration refresh and what the
// cloud saw, the stored credentials, the synced staff, rules and taxes in use, and a start-up with
// the cloud out of reach.
#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "json_schema_check.h"
#include "security/security.h"
#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::QueryScalar;
using kelvora::test::TempDir;
using nlohmann::json;

namespace {

// Runs the server binary against a devcloud process on loopback and checks through HTTP, the
// database file and the captured log what a configuration refresh leaves behind. Both processes
// work in the temporary directory of the test fixture, so a second server started there finds what
// the first one stored. A test starts the devcloud, hands its address to the server, waits for
// health and then for the end of the start-up refresh, and only then looks at results. The seed
// below is shared between the server's environment and the test process, which lets the test
// decrypt what the server stored.
constexpr const char* kSeed = "cloud-sync-e2e-seed";
// Given to the server through its environment only. The start-up refresh replaces it with
// kRenewedToken, so later requests must carry the renewed one.
constexpr const char* kProvisionedToken = "provisioned-device-token-e2e";
constexpr const char* kApiKey = "cloud-api-key-e2e";
constexpr const char* kRenewedToken = "demo-device-token-renewed";  // the fixture's
constexpr const char* kOwner = "staff-owner-demo";
constexpr const char* kOwnerPin = "1234";

std::filesystem::path FixturePath() {
    // An absolute path: the devcloud runs in a directory of its own.
    return std::filesystem::path(KELVORA_DEVCLOUD_FIXTURES) / "demo_store.json";
}

// Reads the file anew on each call, so a test may edit the returned copy and send it to the
// devcloud without changing the fixture on disk.
json LoadFixture() {
    std::ifstream in(FixturePath());
    return json::parse(in);
}

// Polls until the condition holds (the tests have no time limit of their own; this only keeps a
// broken run from hanging forever).
template <class F>
bool Eventually(F condition) {
    // 6000 rounds of 10 ms give about 60 s, plus the time the condition itself takes.
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Running out of time is only reported, not asserted: a caller that ignores the result must
    // check the state it waited for.
    return false;
}

// A devcloud process and the port it listens on. The constructor cannot fail a test by itself; if
// the process does not come up, port stays 0, which is why a test checks it before use.
struct DevCloud {
    explicit DevCloud(const TempDir& dir) {
        auto portFile = dir.path() / "devcloud.port";
        // Port 0 lets the system choose a free port; the port file is how the chosen number gets
        // back to the test.
        proc = std::make_unique<Process>(
            KELVORA_DEVCLOUD_BINARY,
            std::vector<std::string>{"--port", "0", "--fixture", FixturePath().string(), "--port-file",
                                     portFile.string()},
            dir.str());
        // The file may be absent or still empty at first. Extraction then fails and the next round
        // opens it again.
        Eventually([&] {
            std::ifstream in(portFile);
            return static_cast<bool>(in >> port) && port > 0;
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // What the cloud back end was sent; the stand-in also plays the backup server (its paths
    // begin "/v1/"), which the server's background loop talks to on its own schedule.
    json Requests() {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get("/__requests");
        // No reply counts as an empty list, so a check on the number of requests fails instead of
        // the parse throwing.
        json all = res ? json::parse(res->body) : json::array();
        json cloudOnly = json::array();
        for (const auto& r : all) {
            // With start position 0, rfind can match only at the beginning: "/v1/x" is dropped,
            // "/pos/42" is kept.
            if (r.value("path", "").rfind("/v1/", 0) != 0) cloudOnly.push_back(r);
        }
        return cloudOnly;
    }
    void Reset() {
        httplib::Client c("127.0.0.1", port);
        c.Post("/__reset", "", "application/json");
    }
    // True only on status 200. Assert it before a refresh, or the refresh may still be served the
    // old data.
    bool PutFixture(const json& fixture) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Put("/__fixture", fixture.dump(), "application/json");
        return res && res->status == 200;
    }
    int port = 0;
    std::unique_ptr<Process> proc;
};

// One server process with its own port. It runs in the given directory and keeps its database
// there under data/pos.db, so state carries over between Server objects that share a directory.
struct Server {
    Server(const TempDir& dir, const std::string& cloudURL) : port(FreePort()) {
        std::map<std::string, std::string> env = {{"PORT", std::to_string(port)},
                                                  {"POS_LICENSE_ID", "42"},
                                                  {"POS_DEVICE_TOKEN", kProvisionedToken},
                                                  {"CLOUD_API_KEY", kApiKey},
                                                  {"CLOUD_API_URL", cloudURL},
                                                  {"POS_LOCAL_SECRET_KEY", kSeed}};
        proc = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
    }
    bool healthy() { return kelvora::test::WaitForHttp(port, "/health", 30000); }
    // Sends one request on a new connection. Any method other than "GET" goes out as a POST, and
    // an empty token means no Authorization header.
    std::pair<int, json> Call(const std::string& method, const std::string& path, const json& body = nullptr,
                              const std::string& token = "") {
        httplib::Client c("127.0.0.1", port);
        // A refresh makes its own calls to the cloud before it answers, so the client waits up to
        // 120 s for the reply.
        c.set_read_timeout(120, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        httplib::Result res =
            method == "GET" ? c.Get(path, headers)
                            : c.Post(path, headers, body.is_null() ? "" : body.dump(), "application/json");
        // Status 0 stands for no HTTP reply at all, so it cannot be mistaken for a real status.
        if (!res) return {0, nullptr};
        // With exceptions switched off, a body that is not JSON gives a discarded value, and the
        // caller can still check the status.
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    // Waits until the start-up refresh has ended; returns its sync state.
    json StartupSync() {
        json sync;
        Eventually([&] {
            auto [status, body] = Call("GET", "/v1/configs");
            if (status != 200) return false;
            sync = body["data"]["sync"];
            // Both conditions are needed: before the first attempt nothing is in flight either, so
            // the flag alone could end the wait too early.
            return sync.contains("lastAttemptAt") && !sync["refreshInFlight"].get<bool>();
        });
        // After a time-out this is the last state seen, possibly null or unfinished, so callers
        // check the field they need.
        return sync;
    }
    // Returns an empty string when the sign-in is refused; callers assert that it is not empty.
    std::string Login(const std::string& staffId, const std::string& pin) {
        auto [status, body] = Call("POST", "/v1/auth/login", {{"staffId", staffId}, {"pin", pin}});
        return status == 200 ? body["data"]["accessToken"].get<std::string>() : "";
    }
    // Declared before proc and set in the initialiser list, because the environment built in the
    // constructor body already needs it.
    int port;
    std::unique_ptr<Process> proc;
};

std::string HeaderOf(const json& request, const char* name) {
    for (const auto& [key, value] : request["headers"].items()) {
        // HTTP header names are case-insensitive, so the recorded spelling may differ from the one
        // asked for. A missing header gives an empty string.
        if (strcasecmp(key.c_str(), name) == 0) return value.get<std::string>();
    }
    return "";
}

// Keeps the order of the API's reply, so the comparisons check order as well as content. A failed
// call gives an empty list.
std::vector<std::string> TaxNames(Server& s, const std::string& token) {
    auto [status, body] = s.Call("GET", "/v1/taxes", nullptr, token);
    std::vector<std::string> names;
    if (status == 200)
        for (const auto& t : body["data"]) names.push_back(t["name"].get<std::string>());
    return names;
}

class CloudSync : public ::testing::Test {
  protected:
    void SetUp() override {
        // DecryptSecret runs in the test process and needs the server's seed. The cache is reset
        // after the variable changes, here and in TearDown, so that no seed from another test
        // stays in use.
        setenv("POS_LOCAL_SECRET_KEY", kSeed, 1);
        kelvora::server::security::ResetSeedCacheForTests();
    }
    void TearDown() override {
        unsetenv("POS_LOCAL_SECRET_KEY");
        kelvora::server::security::ResetSeedCacheForTests();
    }
    // Reads the raw stored value from the database file, past the API, which leaves the
    // credentials out of its reply.
    std::string Config(const std::string& key) {
        return QueryScalar((dir.path() / "data" / "pos.db").string(),
                           "SELECT value FROM configs WHERE key = '" + key + "'");
    }
    TempDir dir;
};

TEST_F(CloudSync, RefreshPullsTheDemoStoreIntoTheServer) {
    DevCloud cloud(dir);
    ASSERT_GT(cloud.port, 0) << cloud.proc->output();
    Server s(dir, cloud.url());
    ASSERT_TRUE(s.healthy()) << s.proc->output();
    EXPECT_TRUE(s.StartupSync().contains("lastSuccessAt")) << s.proc->output();

    // Drops what the start-up refresh sent. StartupSync has to finish first, or its requests could
    // mix with the two counted below.
    cloud.Reset();
    auto [status, body] = s.Call("POST", "/v1/configs/refresh");
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["data"]["message"], "Configurations refreshed successfully");

    // The cloud saw the session renewal, then the fetch, each with the terminal's credentials.
    json requests = cloud.Requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    EXPECT_EQ(requests[0]["method"].get<std::string>() + " " + requests[0]["path"].get<std::string>(),
              "POST /pos/auth/refresh");
    EXPECT_EQ(requests[1]["method"].get<std::string>() + " " + requests[1]["path"].get<std::string>(),
              "GET /pos/42");
    for (const auto& r : requests) {
        EXPECT_EQ(HeaderOf(r, "x-api-key"), kApiKey);
        // Even the renewal request carries the renewed token, because the start-up refresh has
        // already stored it.
        EXPECT_EQ(HeaderOf(r, "Authorization"), std::string("Bearer ") + kRenewedToken);
        EXPECT_EQ(HeaderOf(r, "X-Kelvora-POS-Capability-Version"), "1");
    }

    // The renewed token is stored encrypted; no credential leaves through the API or the log.
    std::string stored = Config("pos_device_token");
    EXPECT_EQ(stored.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(kelvora::server::security::DecryptSecret(stored), kRenewedToken);
    std::tie(status, body) = s.Call("GET", "/v1/configs");
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["data"]["configs"]["license_name"], "Kelvora Demo Store");
    EXPECT_EQ(body["data"]["configs"]["branch_id"], "branch-demo-1");
    for (const char* key :
         {"cloud_api_key", "pos_device_token", "pos_device_token_expires_at", "backup_device_secret"})
        EXPECT_FALSE(body["data"]["configs"].contains(key)) << key;
    // The body is still the reply of GET /v1/configs; the process output is searched as well, as
    // it holds the log since start-up.
    for (const char* secret : {kApiKey, kProvisionedToken, kRenewedToken}) {
        EXPECT_EQ(body.dump().find(secret), std::string::npos) << secret;
        EXPECT_EQ(s.proc->output().find(secret), std::string::npos) << secret;
    }

    // The demo owner signs in with the synced verifier and holds the synced rights.
    std::string token = s.Login(kOwner, kOwnerPin);
    ASSERT_FALSE(token.empty()) << s.proc->output();
    std::tie(status, body) = s.Call("GET", "/v1/auth/me", nullptr, token);
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["data"]["staff"]["id"], kOwner);
    EXPECT_EQ(body["data"]["licenseId"], 42);
    EXPECT_FALSE(body["data"]["staff"]["permissions"].empty());
    std::tie(status, body) = s.Call("GET", "/v1/permissions/catalog", nullptr, token);
    EXPECT_EQ(status, 200) << body.dump();

    // Taxes follow the cloud: a tax the cloud drops is gone after the next refresh.
    EXPECT_EQ(TaxNames(s, token), (std::vector<std::string>{"Service charge 5%", "VAT 15%"}));
    json fixture = LoadFixture();
    // A reference into the fixture, so the two erasures below change the document that is then
    // uploaded.
    json& data = fixture["routes"]["GET /pos/42"]["body"]["data"];
    // Index 1 is the service charge: once it is erased, only "VAT 15%" is expected.
    data["taxes"].erase(1);
    // The first tax group lists the same tax, so it goes there too and the group does not name a
    // dropped tax.
    data["taxGroups"][0]["taxes"].erase(1);
    ASSERT_TRUE(cloud.PutFixture(fixture));
    std::tie(status, body) = s.Call("POST", "/v1/configs/refresh");
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(TaxNames(s, token), (std::vector<std::string>{"VAT 15%"}));

    // The synced records, as the cloud's data made them, are what the API document names.
    json doc;
    std::tie(status, doc) = s.Call("GET", "/v1/swagger/doc.json");
    ASSERT_EQ(status, 200);
    struct Synced {
        const char *method, *path;
        std::string token;
    } synced[] = {{"POST", "/v1/configs/refresh", ""}, {"POST", "/v1/staff/refresh", ""}, {"GET", "/v1/taxes", token},
                  {"GET", "/v1/tax-groups", token},    {"GET", "/v1/configs", ""},         {"GET", "/v1/staff", ""}};
    for (const auto& c : synced) {
        auto [code, reply] = s.Call(c.method, c.path, nullptr, c.token);
        EXPECT_EQ(code, 200) << c.path << " " << reply.dump();
        // An empty list would satisfy the schema check without testing a single record, so each
        // reply must hold data.
        EXPECT_FALSE(reply["data"].empty()) << c.path;
        for (const auto& m : kelvora::test::ReplyMismatches(doc, c.method, c.path, code, reply)) ADD_FAILURE() << m;
    }

    // The public PIN check.
    struct Case {
        json body;
        int status;
        json valid;  // or the error message
    } cases[] = {
        {{{"staffId", kOwner}, {"pin", kOwnerPin}}, 200, true},
        {{{"staffId", "staff-manager-demo"}, {"pin", "0000"}}, 200, false},
        {{{"staffId", kOwner}}, 400, "staffId and pin are required"},
    };
    // A wrong PIN is a normal answer, status 200 with valid false; only a missing field gives 400.
    // The expected value is therefore compared with data.valid or with the error message,
    // depending on the status.
    for (const auto& c : cases) {
        std::tie(status, body) = s.Call("POST", "/v1/staff/validate-pin", c.body);
        EXPECT_EQ(status, c.status) << c.body.dump();
        EXPECT_EQ(status == 200 ? body["data"]["valid"] : body["error"]["message"], c.valid) << body.dump();
    }
}

// The first run fills the database from the cloud; the second uses the same directory with a dead
// cloud address and must work from what was stored.
TEST_F(CloudSync, StartsAndSignsInWhileTheCloudIsOutOfReach) {
    {
        DevCloud cloud(dir);
        Server first(dir, cloud.url());
        ASSERT_TRUE(first.healthy()) << first.proc->output();
        ASSERT_TRUE(first.StartupSync().contains("lastSuccessAt")) << first.proc->output();
        // The first server is stopped before the second opens the same database.
        first.proc->terminate();
    }

    // Nothing listens on this port.
    Server s(dir, "http://127.0.0.1:" + std::to_string(FreePort()));
    ASSERT_TRUE(s.healthy()) << s.proc->output();
    EXPECT_TRUE(Eventually([&] {
        return s.proc->output().find("Warning: Startup config sync failed: ") != std::string::npos;
    })) << s.proc->output();
    // Read only after the failure has been logged, so the start-up attempt is known to have failed
    // by then.
    json sync = s.StartupSync();
    EXPECT_NE(sync.value("lastError", "").find("failed to refresh device session"), std::string::npos)
        << sync.dump();

    // The second server never reached a cloud, so this sign-in rests on the staff record and
    // verifier synced by the first run.
    std::string token = s.Login(kOwner, kOwnerPin);
    ASSERT_FALSE(token.empty()) << s.proc->output();
    auto [status, body] = s.Call("GET", "/v1/auth/me", nullptr, token);
    EXPECT_EQ(status, 200) << body.dump();
}

}  // namespace
