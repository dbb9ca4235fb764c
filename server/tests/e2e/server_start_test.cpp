// Starts the real server binary in a fresh directory and checks start-up, the frame and TLS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;

namespace {

// Keeps only the permission bits, so a regular file's 0100600 becomes 0600. A path that cannot be
// read gives -1, which equals no real mode.
int Mode(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

struct Server {
    // The environment is taken by value so that PORT can be added; a PORT passed by the caller is
    // overwritten. The port member is declared before proc and is set before the process starts.
    Server(const TempDir& dir, std::map<std::string, std::string> env = {}) : port(FreePort()) {
        env["PORT"] = std::to_string(port);
        proc = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
    }
    // The tls flag must match how the server was started, since it selects the protocol of the
    // probe.
    bool healthy(bool tls = false) { return kelvora::test::WaitForHttp(port, "/health", 30000, tls); }
    int port;
    std::unique_ptr<Process> proc;
};

}  // namespace

TEST(ServerStart, FirstStartCreatesThePrivateDatabaseAndSecondStartFindsItCurrent) {
    TempDir dir;
    // Declared outside the block because the reply is compared with the database after the first
    // server is gone.
    json health;
    {
        // The inner scope ends the first server before its files are inspected and before a second
        // one starts in the same directory.
        Server s(dir);
        ASSERT_TRUE(s.healthy()) << s.proc->output();
        httplib::Client cli("127.0.0.1", s.port);
        auto res = cli.Get("/health");
        ASSERT_TRUE(res);
        health = json::parse(res->body);
        EXPECT_EQ(health["success"], true);
        EXPECT_EQ(health["data"]["status"], "ok");
        EXPECT_EQ(health["data"]["serverVersion"], "dev");
        EXPECT_EQ(health["data"]["database"], "connected");
        std::string out = s.proc->output();
        EXPECT_NE(out.find("Starting database auto-migration..."), std::string::npos);
        EXPECT_NE(out.find("Database migrated successfully."), std::string::npos);
        EXPECT_NE(out.find("Starting server on http://0.0.0.0:" + std::to_string(s.port) + "..."), std::string::npos);
        EXPECT_NE(out.find("Warning: TLS is disabled"), std::string::npos);
    }
    // Owner-only access, for the directory as well as the database file.
    EXPECT_EQ(Mode(dir.path() / "data"), 0700);
    EXPECT_EQ(Mode(dir.path() / "data" / "pos.db"), 0600);

    auto scalar = [&](const char* sql) { return kelvora::test::QueryScalar((dir.path() / "data" / "pos.db").string(), sql); };
    // SQLite stores WAL mode in the database file, so a separate connection sees what the server
    // set.
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    // A new migration changes this number and the one in the second start's log line below; one
    // that adds or drops tables changes the table count too.
    EXPECT_EQ(scalar("SELECT value FROM configs WHERE key = 'db_version'"), "39");
    // The health reply names the version the database was brought to, as stored in it.
    EXPECT_EQ(std::to_string(health["data"]["schemaVersion"].get<int>()), scalar("SELECT value FROM configs WHERE key = 'db_version'"));
    // The name filter leaves out SQLite's internal tables, such as sqlite_sequence.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "45");

    Server again(dir);
    ASSERT_TRUE(again.healthy()) << again.proc->output();
    std::string out = again.proc->output();
    EXPECT_NE(out.find("Database is up to date (version 39)"), std::string::npos);
    EXPECT_NE(out.find("Database migrated successfully."), std::string::npos);
    // The success line is logged on both starts, so only the absence of this line shows that the
    // second start ran no migration.
    EXPECT_EQ(out.find("Starting database auto-migration"), std::string::npos);
}

TEST(ServerStart, FrameAnswersAsTheClientsExpect) {
    TempDir dir;
    Server s(dir);
    ASSERT_TRUE(s.healthy()) << s.proc->output();
    httplib::Client cli("127.0.0.1", s.port);

    // The rows cover a path in other case with a trailing slash, a request without a token, an
    // unknown path answered in plain text, a known path with the wrong method, and a public
    // document.
    struct Case {
        std::string method, path;
        int status;
        std::string body;  // exact body, or empty to skip
    } cases[] = {
        {"GET", "/HEALTH/", 200, ""},
        {"GET", "/v1/orders", 401, R"({"error":{"message":"Missing bearer token"},"success":false})"},
        {"GET", "/foo", 404, "Cannot GET /foo"},
        {"POST", "/health", 405, R"({"error":{"message":"Method Not Allowed"},"success":false})"},
        {"GET", "/v1/swagger/doc.json", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // Any method other than GET is sent as a POST with an empty body, so a row with another
        // method needs its own branch here.
        auto res = c.method == "GET" ? cli.Get(c.path) : cli.Post(c.path, "", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body);
        }
        if (c.status == 405) {
            EXPECT_NE(res->get_header_value("Allow").find("GET"), std::string::npos);
        }
    }
    // 5 MiB, or 5242880 bytes, which the server must refuse by size with 413 before the login is
    // considered.
    std::string big(5 * 1024 * 1024, 'x');
    auto res = cli.Post("/v1/auth/login", big, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // A new client opens its own connection, so the check does not depend on the one that carried
    // the refused upload.
    httplib::Client after("127.0.0.1", s.port);
    auto health = after.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST(ServerStart, FatalConfigurationEndsWithStatusOne) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
        // Tells how far start-up gets: an incomplete TLS pair stops it before the address is
        // logged, while missing files or a bad port fail only afterwards. A key path of blanks
        // counts as not set.
        bool addressLogged;
    } cases[] = {
        {{{"TLS_CERT_FILE", "cert.pem"}}, "TLS_CERT_FILE and TLS_KEY_FILE must be configured together", false},
        {{{"TLS_CERT_FILE", "cert.pem"}, {"TLS_KEY_FILE", "   "}}, "TLS_CERT_FILE and TLS_KEY_FILE must be configured together", false},
        {{{"TLS_CERT_FILE", "missing-cert.pem"}, {"TLS_KEY_FILE", "missing-key.pem"}}, "Server failed: ", true},
        {{{"PORT", "not-a-port"}}, "Server failed: ", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto env = c.env;
        // Fills in a free port unless the case brings its own, so the invalid one reaches the
        // server unchanged.
        if (!env.count("PORT")) env["PORT"] = std::to_string(FreePort());
        Process p(KELVORA_SERVER_BINARY, {}, dir.str(), env);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(p.wait(30000), 1);
        std::string out = p.output();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // Checks both ways: the address line must be there when the flag is true and must be
        // missing when it is false.
        EXPECT_EQ(out.find("Starting server on") != std::string::npos, c.addressLogged) << out;
    }
}

TEST(ServerStart, ServesHttpsWithASelfSignedPair) {
    TempDir dir;
    ASSERT_TRUE(kelvora::test::WriteSelfSignedCertificate((dir.path() / "cert.pem").string(),
                                                          (dir.path() / "key.pem").string()));
    // The names are relative to the directory the server runs in. The spaces around the first one
    // check that the setting is trimmed.
    Server s(dir, {{"TLS_CERT_FILE", " cert.pem "}, {"TLS_KEY_FILE", "key.pem"}});
    ASSERT_TRUE(s.healthy(true)) << s.proc->output();
    EXPECT_TRUE(s.proc->outputContains("Starting server on https://0.0.0.0:", 5000)) << s.proc->output();
    EXPECT_EQ(s.proc->output().find("Warning: TLS is disabled"), std::string::npos);

    httplib::SSLClient cli("127.0.0.1", s.port);
    // A self-signed certificate is its own issuer, so it serves as the CA here; without it,
    // verification would fail on an unknown issuer.
    cli.set_ca_cert_path((dir.path() / "cert.pem").c_str());
    cli.enable_server_certificate_verification(true);
    auto res = cli.Get("/health");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}
