// Backups through the real server binary with the devcloud as its backup server: the routes and
// their rights, two runs at once, and a server killed during the snapshot and during the upload.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_session.h"
#include "json_schema_check.h"
#include "db/database.h"
#include "security/security.h"
#include "test_support.h"

using kelvora::test::ApiReply;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::QueryScalar;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"settings.device.read","module":"settings","label":"See backups","description":""},
  {"permissionKey":"settings.device.manage","module":"settings","label":"Run backups","description":""}
])";
// The cashier may look at backups but not start one, which the 403 in the first test relies on.
constexpr const char* kRoleDefaults =
    R"({"owner":{"settings.device.read":"allow","settings.device.manage":"allow"},
        "cashier":{"settings.device.read":"allow"}})";
constexpr const char* kPin = "804613";

// Calls done up to ms times with a 1 ms pause after each miss, then once more after the last
// pause. The limit counts pauses, not elapsed time: a check that makes an HTTP request or opens a
// database adds its own duration.
template <class Done>
bool Within(int ms, Done done) {
    for (int i = 0; i < ms; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A constructor cannot use ASSERT, so a failed start shows up as port 0. Tests check the port
// before they use anything else.
struct DevCloud {
    explicit DevCloud(const TempDir& dir) {
        // The device id and secret must match those in BackupAccess, which the server reads from
        // its configuration.
        json fixture = {{"routes", json::object()},
                        {"backup", {{"devices", {{{"deviceId", "term-A"}, {"secret", "secret-A"}, {"licenseId", 42}}}}}}};
        const auto fixturePath = (dir.path() / "fixture.json").string();
        std::ofstream(fixturePath) << fixture.dump();
        auto portFile = dir.path() / "devcloud.port";
        proc = std::make_unique<Process>(KELVORA_DEVCLOUD_BINARY,
                                         std::vector<std::string>{"--port", "0", "--fixture", fixturePath,
                                                                  "--port-file", portFile.string()},
                                         dir.str());
        // Up to 3000 tries, 5 ms apart, so about 15 seconds. A failed read resets port to 0 and
        // keeps the loop going.
        for (int i = 0; i < 3000 && port == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port)) port = 0;
            if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // No connection gives null and an unreadable body gives a discarded value. Callers that poll
    // therefore check is_array() before they index.
    json Get(const std::string& path) const {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? json::parse(res->body, nullptr, false) : json();
    }
    // Can be called while the devcloud runs; an empty object is sent to end a delay set earlier.
    void Faults(const json& f) const {
        httplib::Client c("127.0.0.1", port);
        c.Put("/__backup/faults", f.dump(), "application/json");
    }
    // Iterating over null yields nothing, so an unreachable cloud counts as 0 completed sessions.
    int Completed() const {
        int n = 0;
        for (const auto& s : Get("/__backup/sessions")) n += s.value("completed", false) ? 1 : 0;
        return n;
    }
    int port = 0;
    std::unique_ptr<Process> proc;
};

std::vector<std::pair<std::string, std::string>> BackupAccess(const DevCloud& cloud) {
    return {{"license_device_id", "term-A"},
            {"backup_server_url", cloud.url()},
            {"backup_device_secret", "secret-A"}};
}

TEST(BackupE2E, RoutesRightsAndTwoRunsAtOnce) {
    TempDir cloudDir;
    DevCloud cloud(cloudDir);
    ASSERT_GT(cloud.port, 0);
    kelvora::test::ApiServer server;
    // Both members have the same PIN, so what they may do differs by role alone.
    kelvora::test::SeededStore store{kCatalog, kRoleDefaults,
                                     {{"owner-1", "Owner", "owner", srv::security::MakePortablePinVerifier(kPin, 10000)},
                                      {"clerk-1", "Clerk", "cashier", srv::security::MakePortablePinVerifier(kPin, 10000)}},
                                     BackupAccess(cloud)};
    std::string why;
    ASSERT_TRUE(server.Start(store, &why)) << why;

    // Each reply is the record the API document names for it, the empty ones too.
    const json doc = server.Get("/v1/swagger/doc.json").body;
    // Takes the route pattern as the document spells it and reports each mismatch without
    // stopping, so one run shows them together.
    auto conforms = [&](const char* method, const char* pattern, const ApiReply& reply) {
        for (const auto& m : kelvora::test::ReplyMismatches(doc, method, pattern, reply.status, reply.body)) {
            ADD_FAILURE() << method << " " << pattern << ": " << m;
        }
    };

    // Read only: an empty list, no newest backup, no run.
    ASSERT_FALSE(server.SignIn("clerk-1", kPin).empty());
    // No token is passed: requests go out as the member who signed in last, which is the clerk
    // until owner-1 signs in.
    ApiReply list = server.Get("/v1/backups");
    ASSERT_EQ(list.status, 200) << list.body.dump();
    EXPECT_EQ(list.data(), json::parse(R"({"items":[]})"));
    ApiReply latest = server.Get("/v1/backups/latest");
    ASSERT_EQ(latest.status, 200) << latest.body.dump();
    // With no backup the data is {"item":null}; once there is one, its fields stand directly in
    // data, as the later check of "id" shows.
    EXPECT_EQ(latest.data(), json::parse(R"({"item":null})"));
    ApiReply refused = server.Post("/v1/backups/run");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.message(), "Forbidden");
    conforms("GET", "/v1/backups", list);
    conforms("GET", "/v1/backups/latest", latest);
    conforms("POST", "/v1/backups/run", refused);

    // Two runs: the second arrives while the first is uploading.
    const std::string owner = server.SignIn("owner-1", kPin);
    ASSERT_FALSE(owner.empty());
    // Set before the first run starts, so that its upload lasts long enough for a second request
    // to arrive.
    cloud.Faults({{"uploadChunkDelayMs", 400}});
    // launch::async runs the request on its own thread. If an ASSERT leaves the test early, the
    // destructor of the future still waits for the reply.
    auto first = std::async(std::launch::async, [&] { return server.Post("/v1/backups/run"); });
    // Waiting for a session to appear in the cloud places the second request after the first
    // upload has begun, without a guessed sleep.
    ASSERT_TRUE(Within(30000, [&] {
        json s = cloud.Get("/__backup/sessions");
        return s.is_array() && !s.empty();
    }));
    ApiReply second = server.Post("/v1/backups/run");
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.message(), "backup is already running");
    ApiReply done = first.get();
    ASSERT_EQ(done.status, 200) << done.body.dump();
    EXPECT_EQ(done.data()["status"], "completed");
    EXPECT_EQ(cloud.Completed(), 1);
    json session = cloud.Get("/__backup/sessions")[0];
    // Compares the server's answer with what the cloud holds, so a truncated or altered archive
    // would show in the size or checksum.
    EXPECT_EQ(done.data()["sessionId"], session["id"]);
    EXPECT_EQ(done.data()["archiveSize"], session["storedSize"]);
    EXPECT_EQ(done.data()["archiveChecksum"], session["storedSha256"]);

    list = server.Get("/v1/backups");
    ASSERT_EQ(list.data()["items"].size(), 1u);
    latest = server.Get("/v1/backups/latest");
    EXPECT_EQ(latest.data()["id"], done.data()["backupId"]);
    EXPECT_EQ(latest.data()["licenseId"], 42);
    conforms("POST", "/v1/backups/run", second);
    conforms("POST", "/v1/backups/run", done);
    conforms("GET", "/v1/backups", list);
    conforms("GET", "/v1/backups/latest", latest);
    // The overlapping request that was turned away must not be recorded as a failed backup either.
    EXPECT_EQ(server.Scalar("SELECT value FROM configs WHERE key = 'backup_last_error'"), "");
    // Refused requests are audited too: the clerk's 403, the owner's 400 and the completed run
    // make three.
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM audit_logs WHERE route LIKE '%backups/run%'"), "3");

}

// A terminal whose server can be killed and started again on the same data directory.
struct Terminal {
    // Every start takes a new port. TMPDIR points inside the terminal's own directory, so
    // Snapshotting sees the run directories of this server and no others.
    void Start(std::map<std::string, std::string> env) {
        port = FreePort();
        env["PORT"] = std::to_string(port);
        env["CLOUD_API_URL"] = "http://127.0.0.1:" + std::to_string(FreePort());
        env["TMPDIR"] = tmp().string();
        proc = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
    }
    // SIGKILL cannot be caught, so the server gets no chance to tidy up. The wait makes sure the
    // process is gone before the test opens its database.
    void Kill() {
        ::kill(proc->pid(), SIGKILL);
        proc->wait(10000);
    }
    fs::path tmp() const { return dir.path() / "tmp"; }
    std::string db() const { return (dir.path() / "data" / "pos.db").string(); }
    // A snapshot in a run directory, and whether an archive is beside it yet.
    bool Snapshotting() const {
        // With an error code, opening a directory that does not exist gives an empty range instead
        // of an exception, so polling can begin before the server has created anything.
        std::error_code ec;
        for (const auto& d : fs::directory_iterator(tmp(), ec)) {
            // pos.db without a .zip means the snapshot is being taken or has just been finished;
            // once an archive appears, that phase is over.
            bool snapshot = fs::exists(d.path() / "pos.db"), zip = false;
            for (const auto& f : fs::directory_iterator(d.path(), ec)) zip |= f.path().extension() == ".zip";
            if (snapshot && !zip) return true;
        }
        return false;
    }
    TempDir dir;
    int port = 0;
    std::unique_ptr<Process> proc;
};

TEST(BackupE2E, KilledDuringSnapshotOrUploadTheNextPassBacksUp) {
    for (const std::string phase : {"snapshot", "upload"}) {
        SCOPED_TRACE(phase);
        TempDir cloudDir;
        DevCloud cloud(cloudDir);
        ASSERT_GT(cloud.port, 0);
        Terminal t;
        fs::create_directories(t.tmp());
        // Creates the tables that SeedStore writes to further down.
        ASSERT_TRUE(kelvora::test::RunServerOnce(t.dir));
        auto access = BackupAccess(cloud);
        access.push_back({"backup_enabled", "true"});
        access.push_back({"license_id", "42"});
        // No staff are needed, because the schedule starts the backup and nobody signs in.
        kelvora::test::SeedStore(t.dir, access, 42, {});
        if (phase == "snapshot") {
            // Enough pages that copying them takes a while.
            auto database = srv::db::Database::Open(t.db());
            database->exec("CREATE TABLE filler (b BLOB)");
            srv::db::Transaction tx(*database);
            // 64 blobs of 1 MiB add about 64 MiB, written in one transaction so that they are
            // committed once.
            for (int i = 0; i < 64; ++i) database->execute("INSERT INTO filler VALUES (zeroblob(1048576))");
            tx.commit();
        } else {
            cloud.Faults({{"uploadChunkDelayMs", 500}});
        }

        // The first pass at start runs the due scheduled backup; kill the server in the middle.
        t.Start({});
        if (phase == "snapshot") {
            ASSERT_TRUE(Within(60000, [&] { return t.Snapshotting(); })) << t.proc->output();
        } else {
            // A session alone is not enough: received above 0 means part of the archive has
            // arrived, so the kill falls inside the transfer.
            ASSERT_TRUE(Within(60000, [&] {
                json s = cloud.Get("/__backup/sessions");
                return s.is_array() && !s.empty() && s[0].value("received", 0) > 0;
            })) << t.proc->output();
        }
        t.Kill();
        // Confirms the kill came in time; a backup that had already completed would prove nothing
        // about recovery.
        EXPECT_EQ(cloud.Completed(), 0);
        EXPECT_EQ(QueryScalar(t.db(), "PRAGMA integrity_check"), "ok");

        // The interrupted attempt holds the slot for 5 minutes; let that time pass, then restart.
        cloud.Faults(json::object());
        {
            // The inner block closes this connection before the server opens the same file again.
            auto database = srv::db::Database::Open(t.db());
            database->execute("UPDATE configs SET value = '2000-01-01T00:00:00Z' WHERE key = 'backup_last_attempt_at'");
        }
        t.Start({});
        ASSERT_TRUE(kelvora::test::WaitForHttp(t.port, "/health", 30000)) << t.proc->output();
        // Nothing requests this backup over the API, so the restarted server has to begin it by
        // itself.
        ASSERT_TRUE(Within(60000, [&] { return cloud.Completed() == 1; })) << t.proc->output();
        EXPECT_EQ(QueryScalar(t.db(), "PRAGMA integrity_check"), "ok");
        // Polled because the cloud can mark the session completed before the server has written
        // its own result.
        EXPECT_TRUE(Within(10000, [&] {
            return QueryScalar(t.db(), "SELECT value FROM configs WHERE key = 'backup_last_error'") == "";
        }));
        t.proc->terminate();
    }
}

}  // namespace
