// Staff sign-in against the real server binary: sessions and tokens, permission guards, permission
// management with its audit trail, the PIN throttle, and a companion sign-in that the cloud refuses.
// The database is seeded directly between a first start (which migrates it) and the real one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "db/database.h"
#include "security/security.h"
#include "test_support.h"
#include "util/time_text.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// The order of these entries shows up in the replies: the session test compares whole permission
// arrays, and JSON arrays are equal only in the same order.
constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"reports.audit.read","module":"reports","label":"Audit log","description":""},
  {"permissionKey":"settings.permissions.manage","module":"settings","label":"Permissions","description":""}
])";
// A key missing from a role counts as denied. The cashier names only orders.read, so /v1/auth/me
// must list the other two keys as deny with source "default", while named keys carry source
// "role". The manager may manage permissions but has no audit key of its own.
constexpr const char* kRoleDefaults = R"({
  "owner":   {"orders.read":"allow","reports.audit.read":"allow","settings.permissions.manage":"allow"},
  "manager": {"orders.read":"allow","settings.permissions.manage":"allow"},
  "cashier": {"orders.read":"allow"}
})";

// The PIN is kept in plain text so the tests can sign in with it; bcrypt chooses which kind of
// verifier SeedStore writes for the member.
struct Member {
    const char* id;
    const char* role;
    const char* pin;
    bool bcrypt;
};
// One member uses bcrypt and the others the portable form, so signing in everybody covers both.
// The PINs of owner-1 and cashier-1 are repeated as literals in the tests below and must change
// together with these.
constexpr Member kStaff[] = {
    {"owner-1", "owner", "804613", false},
    {"manager-1", "manager", "258025", true},
    {"cashier-1", "cashier", "369147", false},
};

// Starts the binary once so it creates and migrates data/pos.db, then writes the store's account
// number, the permission definitions and the staff rows straight into the file.
void SeedStore(const TempDir& dir) {
    // A failed ASSERT returns from this function alone, so the caller has to look at
    // HasFatalFailure() before it goes on.
    std::string output;
    ASSERT_TRUE(kelvora::test::RunServerOnce(dir, {}, &output)) << output;
    std::vector<kelvora::test::SeedStaffMember> staff;
    for (const auto& m : kStaff) {
        staff.push_back({m.id, std::string("Staff ") + m.id, m.role,
                         m.bcrypt ? srv::security::BcryptHash(m.pin, 10)
                                  : srv::security::MakePortablePinVerifier(m.pin, 10000)});
    }
    // Runs after the first start has ended, because the tables must exist before rows can be
    // written. The 42 comes back in the tests as licenseId and as the parentLicenseId sent to the
    // cloud.
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"},
                              {"permission_catalog_json", kCatalog},
                              {"permission_default_role_policies_json", kRoleDefaults}},
                             42, staff);
}

// Without a response, status stays 0 and so differs from every HTTP status a test expects.
struct Reply {
    int status = 0;
    json body;         // null when the reply is not JSON
    std::string text;  // the raw body
    std::string retryAfter;
};

// GoogleTest builds a new fixture for each test, so the two tests share neither database nor
// server process.
class AuthE2E : public ::testing::Test {
  protected:
    // The map is taken by value because entries are added to it. PORT is overwritten, while
    // CLOUD_API_URL goes in with emplace, which leaves a URL passed by the test in place.
    void StartServer(std::map<std::string, std::string> env = {}) {
        SeedStore(dir);
        if (HasFatalFailure()) return;
        port = FreePort();
        env["PORT"] = std::to_string(port);
        // The start-up cloud refresh stops before any call (no device token is stored); should it
        // ever call out, it meets a closed loopback port unless a test brings its devcloud.
        env.emplace("CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort()));
        server = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
        ASSERT_TRUE(kelvora::test::WaitForHttp(port, "/health", 30000)) << server->output();
    }

    // Each call opens its own client, so a token is sent only when passed in. Methods other than
    // GET and PUT go out as POST, and a null body becomes an empty payload.
    Reply Call(const std::string& method, const std::string& path, const std::string& token = "",
               const json& body = nullptr) {
        httplib::Client cli("127.0.0.1", port);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        std::string payload = body.is_null() ? "" : body.dump();
        httplib::Result res = method == "GET"   ? cli.Get(path, headers)
                              : method == "PUT" ? cli.Put(path, headers, payload, "application/json")
                                                : cli.Post(path, headers, payload, "application/json");
        Reply r;
        // ADD_FAILURE records the failure without returning. The ASSERT macros cannot be used
        // here, since they need a function that returns void.
        if (!res) {
            ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
            return r;
        }
        r.status = res->status;
        r.text = res->body;
        // The false turns parse exceptions off, so text that is not JSON gives a discarded value,
        // which then becomes null. "Cannot GET /v1/nope" thus ends up with a null body and its
        // words in text.
        r.body = json::parse(res->body, nullptr, false);
        if (r.body.is_discarded()) r.body = nullptr;
        r.retryAfter = res->get_header_value("Retry-After");
        return r;
    }

    Reply Login(const std::string& staffId, const std::string& pin) {
        return Call("POST", "/v1/auth/login", "", {{"staffId", staffId}, {"pin", pin}});
    }

    // {"error":{"message":"Forbidden"}} gives "Forbidden". A reply without an error object gives
    // an empty string, so a comparison fails with a readable difference instead of an exception.
    static std::string Message(const Reply& r) {
        if (!r.body.is_object() || !r.body.contains("error") || !r.body["error"].is_object()) return {};
        return r.body["error"].value("message", std::string());
    }

    // Reads the database file directly while the server is running. The value comes back as text,
    // which is why counts are compared with "1" or "0".
    std::string Scalar(const std::string& sql) {
        return kelvora::test::QueryScalar((dir.path() / "data" / "pos.db").string(), sql);
    }

    TempDir dir;
    int port = 0;
    // Declared after dir and therefore destroyed before it, so the process object goes while its
    // directory is still there.
    std::unique_ptr<Process> server;
};

// The steps build on each other against one server. The cashier is locked out last, and the exact
// counts of audit entries and sessions hold only while no earlier step adds more of them.
TEST_F(AuthE2E, SessionsGuardsPermissionChangesAndThrottle) {
    StartServer();

    std::map<std::string, json> signedIn;  // staff id -> sign-in data
    for (const auto& m : kStaff) {
        Reply r = Login(m.id, m.pin);
        ASSERT_EQ(r.status, 200) << m.id << ": " << r.text;
        signedIn[m.id] = r.body["data"];
    }
    const json& owner = signedIn["owner-1"];
    const std::string ownerAccess = owner["accessToken"], ownerRefresh = owner["refreshToken"];
    const std::string manager = signedIn["manager-1"]["accessToken"];
    const std::string cashier = signedIn["cashier-1"]["accessToken"];
    // regex_match must cover the whole string: the prefix, then at least 20 characters of the
    // URL-safe alphabet, with nothing after them.
    EXPECT_TRUE(std::regex_match(ownerAccess, std::regex("^at_[A-Za-z0-9_-]{20,}$"))) << ownerAccess;
    EXPECT_TRUE(std::regex_match(ownerRefresh, std::regex("^rt_[A-Za-z0-9_-]{20,}$"))) << ownerRefresh;
    EXPECT_EQ(owner["staff"]["role"], "owner");
    EXPECT_FALSE(owner["staff"].contains("pin"));
    // Only digests are stored.
    EXPECT_EQ(Scalar("SELECT access_token_hash || ' ' || refresh_token_hash || ' ' || client_kind "
                     "FROM sessions WHERE staff_id = 'owner-1'"),
              srv::security::HashToken(ownerAccess) + " " + srv::security::HashToken(ownerRefresh) + " pos");

    // The current member: account number and effective permissions in catalogue order.
    struct MeCase {
        std::string token;
        json permissions;
    } meCases[] = {
        {ownerAccess, json::parse(R"([
            {"permissionKey":"orders.read","effect":"allow","source":"role"},
            {"permissionKey":"reports.audit.read","effect":"allow","source":"role"},
            {"permissionKey":"settings.permissions.manage","effect":"allow","source":"role"}])")},
        {cashier, json::parse(R"([
            {"permissionKey":"orders.read","effect":"allow","source":"role"},
            {"permissionKey":"reports.audit.read","effect":"deny","source":"default"},
            {"permissionKey":"settings.permissions.manage","effect":"deny","source":"default"}])")},
    };
    for (const auto& c : meCases) {
        Reply me = Call("GET", "/v1/auth/me", c.token);
        ASSERT_EQ(me.status, 200) << me.text;
        EXPECT_EQ(me.body["data"]["licenseId"], 42);
        EXPECT_EQ(me.body["data"]["staff"]["permissions"], c.permissions);
        // value() turns a missing expiry into an empty string, so one check catches both a missing
        // and an empty field.
        EXPECT_FALSE(me.body["data"].value("accessExpiresAt", "").empty());
    }

    // Guards: the audit read key, and the permission-management mount in front of unknown paths.
    struct GuardCase {
        // The two /v1/nope rows show the order of the checks. The cashier lacks
        // settings.permissions.manage and gets 403 before the path is looked up; the manager
        // passes that guard and only then learns that the route does not exist.
        std::string who, token, path;
        int status;
        std::string message;  // error message, or the plain-text body for non-JSON replies
    } guards[] = {
        {"none", "", "/v1/auth/me", 401, "Missing bearer token"},
        {"cashier", cashier, "/v1/audit/logs", 403, "Forbidden"},
        {"owner", ownerAccess, "/v1/audit/logs", 200, ""},
        {"cashier", cashier, "/v1/nope", 403, "Forbidden"},
        {"manager", manager, "/v1/nope", 404, "Cannot GET /v1/nope"},
    };
    for (const auto& g : guards) {
        SCOPED_TRACE(g.who + " GET " + g.path);
        Reply r = Call("GET", g.path, g.token);
        EXPECT_EQ(r.status, g.status) << r.text;
        // The 404 is plain text, so it is compared with the raw body, and the JSON body must be
        // null. An empty message, as in the 200 row, skips the text check.
        if (g.status == 404) {
            EXPECT_EQ(r.text, g.message);
            EXPECT_TRUE(r.body.is_null());
        } else if (!g.message.empty()) {
            EXPECT_EQ(Message(r), g.message);
        }
    }

    // Permission management: an unknown key changes nothing; a valid change takes effect at once
    // and is in the audit trail with its route and parameters.
    Reply bad = Call("PUT", "/v1/permissions/roles/cashier", manager,
                     {{"policies",
                       {{{"permissionKey", "reports.audit.read"}, {"effect", "allow"}},
                        {{"permissionKey", "reports.made.up"}, {"effect", "allow"}}}}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Message(bad), "unknown permission key: reports.made.up");
    // The rejected request also held a valid entry, reports.audit.read for this very role. A 403
    // here shows that entry was not applied on its own.
    EXPECT_EQ(Call("GET", "/v1/audit/logs", cashier).status, 403);

    // The extra braces make "policies" an array holding one object; with a pair fewer it would
    // become an object.
    Reply good = Call("PUT", "/v1/permissions/roles/cashier", manager,
                      {{"policies", {{{"permissionKey", "reports.audit.read"}, {"effect", "allow"}}}}});
    ASSERT_EQ(good.status, 200) << good.text;
    // Uses the token the cashier got before the change, so the new right must reach a session that
    // is already open. The filter leaves out entries for other resources, such as sign-ins.
    Reply trail = Call("GET", "/v1/audit/logs?resource=permissions", cashier);
    ASSERT_EQ(trail.status, 200) << trail.text;
    const json& items = trail.body["data"]["items"];
    // Has to be fatal: the loop runs over items but indexes audits, which has two entries. The
    // refused change counts as well as the accepted one.
    ASSERT_EQ(items.size(), 2u) << trail.text;
    struct AuditCase {
        int statusCode;
        bool success;
    } audits[] = {{200, true}, {400, false}};  // newest first
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]["staffId"], "manager-1");
        EXPECT_EQ(items[i]["action"], "update");
        // The route is stored as its pattern; the role actually named in the path, cashier, is
        // found under metadata.params.
        EXPECT_EQ(items[i]["route"], "/v1/permissions/roles/:role");
        EXPECT_EQ(items[i]["method"], "PUT");
        EXPECT_EQ(items[i]["licenseId"], 42);
        EXPECT_EQ(items[i]["statusCode"], audits[i].statusCode);
        EXPECT_EQ(items[i]["success"], audits[i].success);
        EXPECT_EQ(items[i]["metadata"]["params"], json({{"role", "cashier"}}));
    }

    // Refresh rotates the pair: the old refresh token and the old access token stop working.
    Reply refreshed = Call("POST", "/v1/auth/refresh", "", {{"refreshToken", ownerRefresh}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.text;
    const std::string newAccess = refreshed.body["data"]["accessToken"];
    const std::string newRefresh = refreshed.body["data"]["refreshToken"];
    EXPECT_NE(newAccess, ownerAccess);
    EXPECT_NE(newRefresh, ownerRefresh);
    // A replaced token is "invalid", whereas after logout the message is "refresh token expired".
    // The two cases must stay distinguishable.
    Reply again = Call("POST", "/v1/auth/refresh", "", {{"refreshToken", ownerRefresh}});
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(Message(again), "invalid refresh token");
    EXPECT_EQ(Call("GET", "/v1/auth/me", ownerAccess).status, 401);
    // Also shows that presenting the old refresh token just before did not end the renewed
    // session.
    EXPECT_EQ(Call("GET", "/v1/auth/me", newAccess).status, 200);

    // Logout revokes the session for both of its tokens.
    Reply out = Call("POST", "/v1/auth/logout", newAccess);
    ASSERT_EQ(out.status, 200) << out.text;
    EXPECT_EQ(out.body["data"]["message"], "Logged out successfully");
    // Logout was sent with the access token alone, yet the refresh token of the same session must
    // be refused too.
    Reply afterOut = Call("GET", "/v1/auth/me", newAccess);
    EXPECT_EQ(afterOut.status, 401);
    EXPECT_EQ(Message(afterOut), "access token expired");
    Reply refreshAfterOut = Call("POST", "/v1/auth/refresh", "", {{"refreshToken", newRefresh}});
    EXPECT_EQ(refreshAfterOut.status, 401);
    EXPECT_EQ(Message(refreshAfterOut), "refresh token expired");
    EXPECT_EQ(
        Scalar("SELECT COUNT(*) FROM audit_logs WHERE route = '/v1/auth/logout' AND staff_id = 'owner-1'"),
        "1");

    // Wrong PINs: five are answered 401, the sixth in a row is throttled, even with the right PIN
    // after it, and opens no session.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Wrong for cashier-1, whose sign-in at the start of the test succeeded. The attempts must
        // all name the same member to add up.
        Reply wrong = Login("cashier-1", "0000");
        EXPECT_EQ(wrong.status, 401) << attempt;
        EXPECT_EQ(Message(wrong), "invalid credentials") << attempt;
    }
    // The first PIN is the sixth wrong attempt; the second is the cashier's real one, which must
    // not lift the lock.
    for (const char* pin : {"0000", "369147"}) {
        Reply locked = Login("cashier-1", pin);
        EXPECT_EQ(locked.status, 429) << locked.text;
        EXPECT_NE(Message(locked).find("too many failed PIN attempts"), std::string::npos) << locked.text;
        EXPECT_FALSE(locked.retryAfter.empty());
    }
    // The one session dates from the start of the test. Had the right PIN been let through during
    // the lock, there would be two.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sessions WHERE staff_id = 'cashier-1'"), "1");

    // No PIN or token in the server's output. A PIN counts only as a whole number, since the log's
    // times and durations are full of digits.
    std::string log = server->output();
    for (const auto& m : kStaff) {
        // For 804613 this finds "pin=804613," but not "1804613ms", where another digit touches the
        // number.
        EXPECT_FALSE(std::regex_search(log, std::regex(std::string("(^|[^0-9])") + m.pin + "([^0-9]|$)")))
            << "PIN of " << m.id << " in the server log";
    }
    // Covers the owner's tokens from before and after the refresh, including those already
    // revoked.
    for (const auto& token : {ownerAccess, ownerRefresh, newAccess, newRefresh}) {
        EXPECT_EQ(log.find(token), std::string::npos) << "token in the server log";
    }
}

TEST_F(AuthE2E, CompanionSignInThatTheCloudRejectsOpensNoSession) {
    const auto fixture = dir.path() / "cloud.json";
    // The temporary stream is closed at the end of this statement, so the fixture is complete on
    // disk before the devcloud starts.
    std::ofstream(fixture) << R"({"routes": {"POST /pos/auth/companion-lan/validate":
        {"status": 403, "body": {"success": false, "message": "device is not registered to this store"}}}})";
    const auto portFile = dir.path() / "cloud.port";
    Process cloud(KELVORA_DEVCLOUD_BINARY,
                  {"--port", "0", "--fixture", fixture.string(), "--port-file", portFile.string()},
                  dir.str());
    std::string cloudPort;
    // Tries up to 500 times, 10 ms apart, so about 5 seconds. A file that is missing or still
    // empty leaves cloudPort empty and leads to another try.
    for (int i = 0; i < 500 && cloudPort.empty(); ++i) {
        std::ifstream(portFile) >> cloudPort;
        if (cloudPort.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(cloudPort.empty()) << cloud.output();
    StartServer({{"CLOUD_API_URL", "http://127.0.0.1:" + cloudPort}});

    // The PIN is right, so a refusal has to come from the cloud. The spaces around companion_lan
    // must be trimmed, as the stored client_kind at the end shows. The token text is distinctive
    // so that it can be searched for in the log.
    const json companion = {{"staffId", "owner-1"},
                            {"pin", "804613"},
                            {"clientKind", " companion_lan "},
                            {"deviceId", "handheld-7"},
                            {"deviceName", "Terrace handheld"},
                            {"companionLicenseId", 77},
                            {"coreDeviceToken", "cdt-do-not-log-5521"}};
    Reply refused = Call("POST", "/v1/auth/login", "", companion);
    // The cloud's 403 reaches the client as 401, but with the cloud's own message.
    EXPECT_EQ(refused.status, 401) << refused.text;
    EXPECT_EQ(Message(refused), "device is not registered to this store");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sessions"), "0");

    httplib::Client cloudCli("127.0.0.1", std::stoi(cloudPort));
    auto recorded = cloudCli.Get("/__requests");
    ASSERT_TRUE(recorded);
    json requests = json::parse(recorded->body);
    ASSERT_EQ(requests.size(), 1u) << recorded->body;
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/pos/auth/companion-lan/validate");
    EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer cdt-do-not-log-5521");
    // The recorded body is text and is parsed again, so key order does not matter. Equality also
    // rules out extra fields: neither the PIN nor the staff id may go to the cloud. The parent id
    // 42 comes from the seeded store, not from the request.
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
              json({{"parentLicenseId", 42}, {"companionLicenseId", 77}, {"deviceId", "handheld-7"}}));
    EXPECT_EQ(server->output().find("cdt-do-not-log-5521"), std::string::npos);

    // The same sign-in once the cloud vouches for the device opens a companion session.
    auto accept = cloudCli.Put("/__fixture", R"({"routes": {"POST /pos/auth/companion-lan/validate":
        {"status": 200, "body": {"success": true,
         "data": {"parentLicenseId": 42, "companionLicenseId": 77, "deviceId": "handheld-7"}}}}})",
                               "application/json");
    ASSERT_TRUE(accept);
    Reply accepted = Call("POST", "/v1/auth/login", "", companion);
    ASSERT_EQ(accepted.status, 200) << accepted.text;
    // Needs no WHERE clause, since the refused attempt left the table empty.
    EXPECT_EQ(Scalar("SELECT client_kind || '/' || device_id || '/' || companion_license_id FROM sessions"),
              "companion_lan/handheld-7/77");
}

}  // namespace
