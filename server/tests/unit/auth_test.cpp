// Staff sign-in end to end through the router: PIN forms, sessions, refresh rotation, logout,
// throttling of failed PINs and the companion device check against a loopback stand-in cloud.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/handlers/auth_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/migration.h"
#include "log_capture.h"
#include "repository/auth_repository.h"
#include "repository/staff_repository.h"
#include "security/security.h"
#include "service/auth_service.h"
#include "service/companion_authorizer.h"
#include "service/interfaces.h"
#include "service/pin_throttle.h"
#include "test_support.h"
#include "util/error.h"

namespace kelvora::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Seed stores members under this license and the router hands it to requests through
// configuredLicenseId, so a login body that carries no license still finds its member.
constexpr int64_t kLicense = 42;

// Grants any permission asked for, so a refusal seen in these tests comes from the sign-in checks
// and not from a missing right.
struct AllowAll : service::PermissionService {
    bool HasPermission(int64_t, const std::string&, const std::string&) override { return true; }
};

// Gives the same two entries whoever asks. The tests rely on the order, with orders.write first,
// and on the count of two, which includes the denied entry.
struct FixedPermissions : api::EffectivePermissionSource {
    std::vector<model::PermissionAssignment> EffectivePermissions(int64_t, const std::string&) override {
        return {{"orders.write", "allow", "role"}, {"orders.refund", "deny", "default"}};
    }
};

// A loopback stand-in for the cloud's companion check. Tokens decide the answer.
class FakeCloud {
  public:
    // The route is registered before the port is bound and the listener starts, so the first
    // request already finds its handler. The handler runs on the server's side while the test
    // thread goes on.
    FakeCloud() {
        server_.Post(
            "/pos/auth/companion-lan/validate", [this](const httplib::Request& req, httplib::Response& res) {
                // Counted before the token is looked at, so refused and broken answers count as
                // calls too.
                ++calls;
                std::string auth = req.get_header_value("Authorization");
                auto body = json::parse(req.body, nullptr, false);
                if (auth == "Bearer good-token") {
                    // Echoes the identity it was sent, which is what makes the authorizer's
                    // comparison of the three ids succeed.
                    res.set_content(json{{"success", true},
                                         {"data",
                                          {{"parentLicenseId", body["parentLicenseId"]},
                                           {"companionLicenseId", body["companionLicenseId"]},
                                           {"deviceId", body["deviceId"]}}}}
                                        .dump(),
                                    "application/json");
                } else if (auth == "Bearer other-device") {
                    // Differs from the echo only in the device id, and for a request from "tab-1"
                    // only in letter case. The mismatch expected for it shows that ids are
                    // compared case-sensitively.
                    res.set_content(json{{"success", true},
                                         {"data",
                                          {{"parentLicenseId", body["parentLicenseId"]},
                                           {"companionLicenseId", body["companionLicenseId"]},
                                           {"deviceId", "TAB-1"}}}}
                                        .dump(),
                                    "application/json");
                } else if (auth == "Bearer broken") {
                    // An error page that is not JSON, as a proxy would send. The authorizer has to
                    // turn it into its own message instead of passing on the markup.
                    res.status = 502;
                    res.set_content("<html>bad gateway</html>", "text/html");
                } else if (auth == "Bearer silent") {
                    // The status is left at the default of success while the body says no, with a
                    // message of blanks. This makes the authorizer look at the success flag and
                    // fall back to its own wording.
                    res.set_content(R"({"success":false,"message":"  "})", "application/json");
                } else {
                    // Catches the remaining tokens, such as "revoked-token" and "revoked". The
                    // message here is expected to reach the client word for word.
                    res.status = 403;
                    res.set_content(R"({"success":false,"message":"device revoked"})", "application/json");
                }
            });
        // The system picks a free port, so test runs side by side do not collide. The port is
        // known only from here on, which is why base() builds the address on demand.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = kelvora::test::ListenInBackground(server_, port_);
    }
    // The order matters: stop() makes the listening loop return, and join() then waits for the
    // thread. Joining first would wait for a loop that nobody ends, and destroying a thread that
    // was not joined terminates the process.
    ~FakeCloud() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Atomic because the server increments it while the test thread reads it.
    std::atomic<int> calls{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Runs the real repositories, service, handler and router on a migrated database in a temporary
// directory. Login builds a JSON body and passes it to Call, which hands the request straight to
// the router in-process; only the companion check goes over HTTP, to cloud_. Session time and
// throttle time are the fields now_ and steadyNow_, so tests move time by adding to them instead
// of sleeping.
class AuthTest : public ::testing::Test {
  protected:
    // Builds from the bottom up, since each layer takes references or pointers to the ones before
    // it: database, repositories, service, throttle and authorizer, handler, router. The owner is
    // seeded last, when the staff store exists.
    void SetUp() override {
        // Set before the cached seed is dropped and before anything else is built, so that a seed
        // left by an earlier test in the same process is not carried over.
        setenv("POS_LOCAL_SECRET_KEY", "auth-test-seed", 1);
        security::ResetSeedCacheForTests();
        db_ = db::Database::Open((dir_.path() / "pos.db").string());
        db::CheckVersionAndMigrate(*db_);

        staff_ = std::make_unique<repository::SqlStaffRepository>(*db_);
        sessions_ = std::make_unique<repository::SqlAuthRepository>(*db_);
        // The clock is a callback that reads now_ at each call, so adding to now_ in a test also
        // moves time for a service that is already built.
        auth_ = std::make_unique<service::AuthServiceImpl>(*sessions_, *staff_, [this] { return now_; });
        auth_->CacheLookups(*db_);  // as the server runs it: every test here also checks the cache
        // Runs on its own clock, apart from the sessions' clock. A test can wait out a lock by
        // moving steadyNow_ without bringing any token nearer to its expiry.
        throttle_ = std::make_unique<service::PinThrottle>(service::PinThrottle::Policy{},
                                                           [this] { return steadyNow_; });
        // The extra slashes check that the base is trimmed before the path is joined to it. The
        // fake cloud knows just one exact path, so a URL with leftover slashes would miss it and
        // the good token would fail.
        companion_ = service::NewCoreCompanionLANAuthorizer(cloud_.base() + "///");
        handler_ = std::make_unique<api::AuthHandler>(*auth_, &effective_, companion_.get(), throttle_.get());

        api::RouterDeps deps;
        deps.database = db_.get();
        deps.authService = auth_.get();
        deps.permissionService = &allow_;
        // Login comes without a token that could name a license, so the router needs this fallback
        // to know where to look up the member.
        deps.configuredLicenseId = [] { return std::optional<int64_t>(kLicense); };
        deps.requestLog = [](std::string_view) {};
        // Sign-in has to be in the public group, because a client that is signing in has no access
        // token yet. The protected routes go into the families below.
        deps.publicRoutes.push_back([this](api::RouteGroup& g) { api::RegisterAuthRoutes(g, *handler_); });
        deps.families.push_back(
            [this](api::RouteGroup& g) { api::RegisterProtectedAuthRoutes(g, *handler_); });
        router_ = api::BuildRouter(deps);

        // The owner, with PIN 1234, exists in every test of this fixture and stands for the
        // portable verifier form of a stored PIN.
        Seed("s-owner", model::kRoleOwner, model::kStaffActive,
             security::MakePortablePinVerifier("1234", 10000));
    }
    // Undoes the environment change and the cached seed, which belong to the process and not to
    // the fixture, so they do not leak into later tests.
    void TearDown() override {
        unsetenv("POS_LOCAL_SECRET_KEY");
        security::ResetSeedCacheForTests();
    }

    // Goes through Upsert, so a second call with the same id changes the stored member; tests use
    // this to put the owner on leave in the middle of a session. A pin of nullopt stores a member
    // without a PIN.
    void Seed(const std::string& id, const std::string& role, const std::string& status,
              std::optional<std::string> pin) {
        model::Staff s;
        s.id = id;
        s.licenseId = kLicense;
        s.name = "Name of " + id;
        s.role = role;
        s.status = status;
        s.pin = std::move(pin);
        staff_->Upsert(s);
    }

    struct Answer {
        int status = 0;
        json body;
        std::string retryAfter;
    };
    // An empty token sends no Authorization header at all. A reply body that is not JSON becomes a
    // discarded value instead of an exception, so the status can still be checked, and retryAfter
    // stays empty when the header is absent.
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "", const std::string& ip = "127.0.0.1") {
        api::Request req;
        req.method = method;
        req.path = path;
        req.body = body;
        req.remoteAddr = ip;
        if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
        api::Reply reply = router_->Handle(std::move(req));
        Answer a;
        a.status = reply.status;
        a.body = json::parse(reply.body, nullptr, false);
        auto it = reply.headers.find("Retry-After");
        if (it != reply.headers.end()) a.retryAfter = it->second;
        return a;
    }
    // The fields of extra are merged last, so they add to the body and would replace staffId or
    // pin if they had the same key.
    Answer Login(const std::string& staffId, const std::string& pin, const std::string& ip = "127.0.0.1",
                 json extra = json::object()) {
        json body = {{"staffId", staffId}, {"pin", pin}};
        body.update(extra);
        return Call("POST", "/v1/auth/login", body.dump(), "", ip);
    }
    // Call it only on a refusal: the answer is const, and looking up a missing key in a const json
    // value is undefined rather than giving null.
    static std::string Message(const Answer& a) { return a.body["error"]["message"].get<std::string>(); }
    // Counts rows whatever their state, so revoked and expired sessions are included.
    int64_t SessionCount() { return std::get<int64_t>(*db_->scalar("SELECT COUNT(*) FROM sessions")); }

    // Fields are destroyed in reverse order of declaration: the router goes before the handler,
    // the handler before the services it refers to, and the database before the directory that
    // holds its file. Keep that order when adding a field.
    test::TempDir dir_;
    FakeCloud cloud_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<repository::SqlStaffRepository> staff_;
    std::unique_ptr<repository::SqlAuthRepository> sessions_;
    std::unique_ptr<service::AuthServiceImpl> auth_;
    std::unique_ptr<service::PinThrottle> throttle_;
    std::unique_ptr<service::CompanionLANAuthorizer> companion_;
    std::unique_ptr<api::AuthHandler> handler_;
    std::unique_ptr<api::Router> router_;
    AllowAll allow_;
    FixedPermissions effective_;
    // Read once when the fixture is built and then frozen; time stands still until a test adds to
    // it.
    timetext::Clock::time_point now_ = timetext::Clock::now();
    service::PinThrottle::Clock::time_point steadyNow_ = service::PinThrottle::Clock::now();
};

// ---------------------------------------------------------------------------------------------
// Sign-in with every stored PIN form

TEST_F(AuthTest, AuthLoginAcceptsEveryPinFormAndUpgradesPlainPins) {
    Seed("s-bcrypt", model::kRoleManager, model::kStaffActive, security::BcryptHash("5678", 4));
    Seed("s-plain", model::kRoleCashier, model::kStaffActive, std::string("2468"));
    // One member for each stored form: the portable verifier seeded in SetUp, a bcrypt hash and a
    // plain PIN.
    struct Case {
        const char* staff;
        const char* pin;
    } cases[] = {{"s-owner", "1234"}, {"s-bcrypt", "5678"}, {"s-plain", "2468"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.staff);
        Answer a = Login(c.staff, c.pin);
        // Stops the test here on failure, since the lines below read fields that only a successful
        // answer has.
        ASSERT_EQ(a.status, 200) << a.body.dump();
        const json& d = a.body["data"];
        // 43 characters of the URL-safe base64 alphabet is the length of 32 bytes without padding:
        // 256 bits at 6 bits a character is 42.67, rounded up.
        EXPECT_TRUE(
            std::regex_match(d["accessToken"].get<std::string>(), std::regex("^at_[A-Za-z0-9_-]{43}$")));
        EXPECT_TRUE(
            std::regex_match(d["refreshToken"].get<std::string>(), std::regex("^rt_[A-Za-z0-9_-]{43}$")));
        EXPECT_EQ(d["staff"]["id"], c.staff);
        EXPECT_EQ(d["staff"]["permissions"][0]["permissionKey"], "orders.write");
        EXPECT_FALSE(d["staff"].contains("pin"));
    }
    // The plain PIN now is a bcrypt hash and still signs in; the tokens were stored as hashes only.
    std::string stored = staff_->FindByIDAndLicense(kLicense, "s-plain").pin.value_or("");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with "$2", the prefix that bcrypt hashes share.
    EXPECT_EQ(stored.rfind("$2", 0), 0u);
    // This second sign-in is checked against the upgraded hash, which shows that the upgrade kept
    // the same PIN.
    EXPECT_EQ(Login("s-plain", "2468").status, 200);
    Answer a = Login("s-owner", "1234");
    // The token from the answer is hashed again and looked up; exactly one row must hold that
    // hash.
    std::string hash = security::HashToken(a.body["data"]["accessToken"].get<std::string>());
    EXPECT_EQ(std::get<int64_t>(*db_->scalar("SELECT COUNT(*) FROM sessions WHERE access_token_hash = ?",
                                             {db::Text(hash)})),
              1);
}

TEST_F(AuthTest, AuthLoginRefusals) {
    // The refusal cases give this member the right PIN, so the answer must come from the leave
    // status and not from a mismatch.
    Seed("s-away", model::kRoleCashier, model::kStaffOnLeave, security::BcryptHash("1111", 4));
    Seed("s-nopin", model::kRoleCashier, model::kStaffActive, std::nullopt);
    struct Case {
        std::string body;
        int status;
        std::string message;  // of a refusal; the member's name when answered
    } cases[] = {
        {R"({"staffId":"s-owner","pin":"9999"})", 401, "invalid credentials"},
        {R"({"staffId":"s-owner","pin":"1234567"})", 401, "invalid credentials"},
        {R"({"staffId":"nobody","pin":"1234"})", 401, "invalid credentials"},
        {R"({"staffId":"s-away","pin":"1111"})", 401, "staff member is inactive"},
        {R"({"staffId":"s-nopin","pin":"1111"})", 401, "staff member has no PIN set"},
        {R"({"staffId":"s-owner","pin":""})", 401, "staffId and pin are required"},
        {R"({"staffId":"s-owner","pin":"1234","clientKind":"POS"})", 401, "unsupported auth client kind"},
        {R"({"staffId":"s-owner","pin":1234})", 400, "Invalid request body"},
        {"not json", 400, "Invalid request body"},
    };
    // Among the wrong PINs, 1234567 begins with the owner's real PIN, so a check that compared
    // only a prefix would show up here. A pin sent as a number is a malformed body (400), while an
    // empty one is a refused sign-in (401).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The index of the case becomes the last part of the address, so each case comes from a
        // device of its own. Failures then do not add up at one address and turn an expected 401
        // into a 429.
        Answer a = Call("POST", "/v1/auth/login", c.body, "", "10.0.0." + std::to_string(&c - cases));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(Message(a), c.message);
    }
    // The refusals must not leave a session behind, not even one that was started and then
    // abandoned.
    EXPECT_EQ(SessionCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Sessions: current member, refresh rotation, logout, expiry

TEST_F(AuthTest, AuthSessionMeRefreshAndLogout) {
    json first = Login("s-owner", "1234").body["data"];
    std::string access = first["accessToken"], refresh = first["refreshToken"];

    Answer me = Call("GET", "/v1/auth/me", "", access);
    ASSERT_EQ(me.status, 200) << me.body.dump();
    EXPECT_EQ(me.body["data"]["licenseId"], kLicense);
    EXPECT_EQ(me.body["data"]["staff"]["role"], "owner");
    // Both entries are listed, the denied one too, so a client can tell a denied right from an
    // unknown one.
    EXPECT_EQ(me.body["data"]["staff"]["permissions"].size(), 2u);
    // Reading the current member must not extend the session.
    EXPECT_EQ(me.body["data"]["accessExpiresAt"], first["accessExpiresAt"]);

    // Sent without an access token: the refresh token alone is enough, since the access token may
    // have run out by then.
    Answer renewed = Call("POST", "/v1/auth/refresh", json{{"refreshToken", refresh}}.dump());
    ASSERT_EQ(renewed.status, 200);
    std::string access2 = renewed.body["data"]["accessToken"],
                refresh2 = renewed.body["data"]["refreshToken"];
    EXPECT_NE(access2, access);
    EXPECT_NE(refresh2, refresh);
    // A refresh token works once. The rotation replaced its hash in the row, so the old one is now
    // unknown.
    Answer reused = Call("POST", "/v1/auth/refresh", json{{"refreshToken", refresh}}.dump());
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(Message(reused), "invalid refresh token");
    // The rotation also replaces the access token, although its time was not up. The wording tells
    // two cases apart: "invalid" for a token that matches no row, "expired" for one whose row is
    // found but has ended.
    EXPECT_EQ(Message(Call("GET", "/v1/auth/me", "", access)), "invalid access token");
    EXPECT_EQ(Message(Call("POST", "/v1/auth/refresh", R"({"refreshToken":""})")),
              "refresh token is required");
    EXPECT_EQ(Call("POST", "/v1/auth/refresh", "{").status, 400);

    Answer out = Call("POST", "/v1/auth/logout", "", access2);
    ASSERT_EQ(out.status, 200);
    EXPECT_EQ(out.body["data"]["message"], "Logged out successfully");
    // Logout keeps the row and marks it revoked, so both tokens are still recognised and reported
    // as expired instead of invalid.
    Answer after = Call("GET", "/v1/auth/me", "", access2);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(Message(after), "access token expired");
    EXPECT_EQ(Message(Call("POST", "/v1/auth/refresh", json{{"refreshToken", refresh2}}.dump())),
              "refresh token expired");
    EXPECT_EQ(SessionCount(), 1);  // rotated in place, revoked, never deleted
}

TEST_F(AuthTest, AuthSessionExpiresAfterItsInstantAndRefusesInactiveMembers) {
    json tokens = Login("s-owner", "1234").body["data"];
    std::string access = tokens["accessToken"];
    // Moves the session clock to the exact expiry of the access token.
    now_ += service::kAccessTokenTTL;
    EXPECT_EQ(Call("GET", "/v1/auth/me", "", access).status, 200);  // the exact instant still counts
    // The smallest step past the expiry already ends the token, so only a time strictly later than
    // the expiry counts as expired.
    now_ += 1ns;
    EXPECT_EQ(Message(Call("GET", "/v1/auth/me", "", access)), "access token expired");

    // The refresh token outlives the access token, so the client can renew without asking for the
    // PIN again.
    Answer renewed = Call("POST", "/v1/auth/refresh", json{{"refreshToken", tokens["refreshToken"]}}.dump());
    ASSERT_EQ(renewed.status, 200);
    std::string access2 = renewed.body["data"]["accessToken"];
    // Puts the owner on leave while both new tokens are still within their time. The two refusals
    // below can therefore come only from the member's status, which is checked again at each use.
    Seed("s-owner", model::kRoleOwner, model::kStaffOnLeave,
         security::MakePortablePinVerifier("1234", 10000));
    EXPECT_EQ(Message(Call("GET", "/v1/auth/me", "", access2)), "staff member is inactive");
    EXPECT_EQ(Message(Call("POST", "/v1/auth/refresh",
                           json{{"refreshToken", renewed.body["data"]["refreshToken"]}}.dump())),
              "staff member is inactive");
}

// What a token's check reads is kept between requests; every write that ends the session or
// changes its member applies to the very next request, and a rolled-back write changes nothing.
TEST_F(AuthTest, AuthEveryChangeToASessionOrItsMemberAppliesToTheNextRequest) {
    // Each change runs between two uses of the same token. An empty message on a refusal means
    // that only the status is checked.
    struct Case {
        const char* what;
        std::function<void(const std::string& access)> change;
        int status;
        std::string message;  // of a refusal; the member's name when answered
    } cases[] = {
        {"logout", [&](const std::string& access) { Call("POST", "/v1/auth/logout", "", access); }, 401,
         "access token expired"},
        {"session revoked by hand",
         [&](const std::string&) { db_->execute("UPDATE sessions SET revoked_at = created_at"); }, 401,
         "access token expired"},
        {"access expiry moved back by hand",
         [&](const std::string&) {
             // Direct SQL goes around the repositories and the service, so the kept lookup has to
             // notice writes at the database itself and not just those made by its own callers.
             db_->execute("UPDATE sessions SET access_expires_at = '2020-01-01 00:00:00+00:00'");
         },
         401, "access token expired"},
        {"member on leave",
         [&](const std::string&) {
             Seed("s-owner", model::kRoleOwner, model::kStaffOnLeave,
                  security::MakePortablePinVerifier("1234", 10000));
         },
         401, "staff member is inactive"},
        {"member deleted",
         [&](const std::string&) {
             // Deletion is a timestamp on the row, not a removal, so the session still points to a
             // row that exists.
             db_->execute("UPDATE staffs SET deleted_at = '2026-01-01 00:00:00Z' WHERE id = 's-owner'");
         },
         401, ""},
        {"member renamed",
         [&](const std::string&) { db_->execute("UPDATE staffs SET name = 'Renamed' WHERE id = 's-owner'"); },
         200, "Renamed"},
        {"revocation rolled back",
         [&](const std::string&) {
             // The update is undone before the next request, so the token must go on working with
             // the old name.
             db::Transaction tx(*db_);
             db_->execute("UPDATE sessions SET revoked_at = created_at");
             tx.rollback();
         },
         200, "Name of s-owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back what the case before did to the member. Changes to sessions need no undoing,
        // because each case signs in anew and gets a row of its own.
        db_->execute("UPDATE staffs SET status = 'active', deleted_at = NULL, name = 'Name of s-owner'");
        std::string access = Login("s-owner", "1234").body["data"]["accessToken"];
        // The first request reads the rows and the second can use what was kept, so the change
        // below meets a filled cache. With a single request a stale entry might go unnoticed.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(Call("GET", "/v1/auth/me", "", access).status, 200);
        c.change(access);
        Answer after = Call("GET", "/v1/auth/me", "", access);
        EXPECT_EQ(after.status, c.status) << after.body.dump();
        if (c.status == 200) {
            EXPECT_EQ(after.body["data"]["staff"]["name"], c.message);
        } else if (!c.message.empty()) {
            EXPECT_EQ(Message(after), c.message);
        }
    }

    // A check made inside a write reads that write's rows, not what was kept before it.
    std::string access = Login("s-owner", "1234").body["data"]["accessToken"];
    // Fills the cache before the transaction opens, so that there is an older answer that could
    // wrongly be used inside it.
    ASSERT_NO_THROW(auth_->Authenticate(access));
    db::Transaction tx(*db_);
    db_->execute("UPDATE sessions SET revoked_at = created_at");
    // The revocation is not committed yet, but a check on the same connection must already see it.
    EXPECT_THROW(auth_->Authenticate(access), Error);
    tx.rollback();
    // The rollback restores the session, so a refusal remembered from inside the transaction would
    // be wrong here.
    EXPECT_NO_THROW(auth_->Authenticate(access));
}

// ---------------------------------------------------------------------------------------------
// Throttling of failed PINs

TEST_F(AuthTest, AuthThrottleLocksAfterFiveFailuresAndSuccessResets) {
    // Starts capturing before the failed attempts, so their log lines are there to be searched.
    test::LogCapture logs;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("s-owner", "0000").status, 401);
    EXPECT_TRUE(logs.contains("failed sign-in for staff \"s-owner\" from 127.0.0.1: invalid credentials"));
    // A failed attempt is logged with member and address, but the typed PIN must not appear in any
    // line.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("0000"), std::string::npos) << line;
    Answer locked = Login("s-owner", "1234");  // even the right PIN waits
    // A 429 for the right PIN shows that the throttle is asked before the PIN is compared;
    // otherwise a device could go on guessing during the wait.
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(Message(locked), "too many failed PIN attempts; try again in 30 seconds");
    EXPECT_EQ(locked.retryAfter, "30");
    EXPECT_EQ(Login("s-owner", "1234", "10.0.0.9").status, 200);  // locked at this address only

    // Moving by exactly the announced wait is enough for the next attempt to be checked. The fifth
    // failure set 30 seconds, and the sixth, made here, sets 60.
    steadyNow_ += 30s;
    EXPECT_EQ(Login("s-owner", "0000").status, 401);  // the 6th failure doubles the wait
    EXPECT_EQ(Message(Login("s-owner", "1234")), "too many failed PIN attempts; try again in 60 seconds");
    steadyNow_ += 60s;
    EXPECT_EQ(Login("s-owner", "1234").status, 200);

    // The success reset the count: five more failures before the next lock.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("s-owner", "0000").status, 401);
    EXPECT_EQ(Login("s-owner", "0000").status, 429);
}

// A device that cycles through the staff list is locked as a whole. At the till the staff share
// one address: there the lock holds back the members who failed, and a member who has not failed
// still signs in.
TEST_F(AuthTest, AuthThrottleLocksAnAddressThatCyclesThroughStaff) {
    Seed("s-cash", model::kRoleCashier, model::kStaffActive, security::BcryptHash("4321", 4));
    // Taken from the policy so that the test follows a changed limit.
    const int spray = service::PinThrottle::Policy{}.addressFreeFailures;
    struct Case {
        const char* address;
        int memberWhoNeverFailed;  // s-cash with the right PIN
        int memberWhoFailed;       // one of the guessed ids again
    };
    // The two rows differ only in the address: an ordinary device is refused for both members,
    // while the till's loopback address refuses only the member who has failed.
    for (const Case c : {Case{"10.1.1.1", 429, 429}, Case{"127.0.0.1", 200, 429}}) {
        SCOPED_TRACE(c.address);
        for (int i = 0; i < spray; ++i)
            EXPECT_EQ(Login("guess-" + std::to_string(i), "1234", c.address).status, 401) << i;
        // This id has failed once at this address, far below a member's own limit of five, so the
        // refusal comes from the address's count.
        EXPECT_EQ(Login("guess-3", "1234", c.address).status, c.memberWhoFailed);
        EXPECT_EQ(Login("s-cash", "4321", c.address).status, c.memberWhoNeverFailed);
    }
    // The lock belongs to the address: the same member with the same PIN gets in from another one.
    EXPECT_EQ(Login("s-cash", "4321", "10.1.1.2").status, 200);
}

// Typos of three staff members at the till (4 + 3 + 3, as many as lock an address) refuse the PIN
// of none who has not failed; each member's own limit still holds there.
TEST_F(AuthTest, AuthThrottleTyposOfSomeAtTheTillLockOutNoOther) {
    const std::string till = "127.0.0.1";
    Seed("s-cash", model::kRoleCashier, model::kStaffActive, security::BcryptHash("4321", 4));
    Seed("s-manager", model::kRoleManager, model::kStaffActive, security::BcryptHash("5678", 4));
    Seed("s-waiter", model::kRoleWaiter, model::kStaffActive, security::BcryptHash("1357", 4));
    // Ten failures in all, with each member below the personal limit of five, so what follows is
    // the work of the address's count.
    const std::vector<std::pair<std::string, int>> typos = {{"s-cash", 4}, {"s-manager", 3}, {"s-waiter", 3}};
    for (const auto& [member, count] : typos) {
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(Login(member, "0000", till).status, 401) << member << i;
        }
    }
    // The members who typed are held back by the till's count; the others are not.
    EXPECT_EQ(Login("s-cash", "4321", till).status, 429);
    // The clock has not moved since the refusal above, yet the next attempts of the waiter and the
    // manager are checked again. The owner's success is what ends the till's hold; the members'
    // own counts stay.
    EXPECT_EQ(Login("s-owner", "1234", till).status, 200);
    // Two more typos reach the waiter's own limit of five at the till.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Login("s-waiter", "0000", till).status, 401) << i;
    // Three typos from before and two from the loop make five, so the right PIN is refused.
    EXPECT_EQ(Login("s-waiter", "1357", till).status, 429);
    // The manager has three failures, and the till's count since the owner's sign-in is too low to
    // hold anyone back.
    EXPECT_EQ(Login("s-manager", "5678", till).status, 200);
}

// The till signs in from 127.0.0.1; 127.0.0.2 and the rest of 127/8 act as devices on the LAN.
TEST_F(AuthTest, AuthThrottleKeepsTheTillOpenWhateverOtherAddressesDo) {
    Seed("s-cash", model::kRoleCashier, model::kStaffActive, security::BcryptHash("4321", 4));
    const std::string till = "127.0.0.1", lan = "127.0.0.2";

    // A device guessing at the owner's PIN gets as few checks as before: five, then one after each
    // wait (30 s, then 60 s), whatever the number of tries.
    int checked = 0, tries = 0;
    // 60 seconds in steps of 100 ms are 600 tries. The first five, at 0 to 0.4 s, are checked and
    // start a 30 s wait; the sixth check comes at 30.4 s and starts a 60 s wait that ends after
    // the loop does.
    for (auto end = steadyNow_ + 60s; steadyNow_ < end; steadyNow_ += 100ms, ++tries) {
        Answer a = Login("s-owner", "0000", lan);
        if (a.status == 401) ++checked;
        if (a.status != 401) ASSERT_EQ(a.status, 429);
        // Meanwhile the owner signs in at the till.
        if (tries % 50 == 0) ASSERT_EQ(Login("s-owner", "1234", till).status, 200) << tries;
    }
    EXPECT_EQ(checked, 6) << tries << " tries";
    // Refused even with the right PIN, because the 60 s wait begun at 30.4 s still has about 30 s
    // to run.
    EXPECT_EQ(Login("s-owner", "1234", lan).status, 429);

    // Guesses spread over many devices lock the member on every device but the till.
    steadyNow_ += 1h;
    const int spread = service::PinThrottle::Policy{}.staffFreeFailures;
    for (int i = 0; i < spread; ++i) {
        // The tries go round four devices, so none reaches the limit of five: ten tries, for
        // example, make 3, 3, 2 and 2.
        EXPECT_EQ(Login("s-cash", "0000", "127.0.1." + std::to_string(i % 4 + 1)).status, 401) << i;
    }
    // This device has no failures of its own; it is refused because of the member's count over all
    // devices.
    EXPECT_EQ(Login("s-cash", "4321", "127.0.2.1").status, 429);
    EXPECT_EQ(Login("s-cash", "4321", till).status, 200);

    // A cashier's typos at the till lock that cashier there, not the colleagues.
    steadyNow_ += 1h;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("s-cash", "0000", till).status, 401);
    EXPECT_EQ(Login("s-cash", "4321", till).status, 429);
    EXPECT_EQ(Login("s-owner", "1234", till).status, 200);
    // The reverse direction: failures at the till lock the cashier there but not on another
    // device.
    EXPECT_EQ(Login("s-cash", "4321", lan).status, 200);
}

// A sign-in whose session the database cannot write (a full disk, a read-only file) is the
// server's failure (503, said plainly), not a wrong PIN, and counts as no failed attempt.
TEST_F(AuthTest, AuthSignInThatCannotBeSavedIsAServerFailure) {
    // With this setting SQLite refuses writes on the connection but still reads. The PIN can
    // therefore be checked and found right, and the sign-in fails only when its session is to be
    // written.
    db_->exec("PRAGMA query_only = 1");
    // Six tries are one more than the five failures a member has at an address. If these counted
    // as failed PINs, the last would answer 429 instead of 503.
    for (int i = 0; i < 6; ++i) {
        Answer refused = Login("s-owner", "1234");
        EXPECT_EQ(refused.status, 503) << refused.body.dump();
        EXPECT_NE(Message(refused).find("the database could not be written; nothing was saved"), std::string::npos)
            << Message(refused);
    }
    db_->exec("PRAGMA query_only = 0");
    EXPECT_EQ(SessionCount(), 0);
    // Succeeds at once, without moving the throttle's clock, so no lock was left behind.
    EXPECT_EQ(Login("s-owner", "1234").status, 200);
}

// Uses the throttle directly, without fixture or HTTP, because attempts that overlap cannot be
// made with requests that run one after another.
TEST(AuthThrottle, AttemptsInFlightCountTowardsTheLimit) {
    service::PinThrottle throttle;
    // Holding the attempts keeps them in flight; an attempt ends when its outcome is reported or
    // when the object is destroyed.
    std::vector<service::PinThrottle::Attempt> open;
    for (int i = 0; i < 5; ++i) open.push_back(throttle.Begin("s", "a"));
    // None of the five has failed yet, but each could. Counting them now stops a client from
    // sending many guesses at once before the first result is in.
    EXPECT_THROW(throttle.Begin("s", "a"), service::PinThrottledError);
    // Over several devices, as many as the member's limit over all of them.
    for (int i = 0; i < 5; ++i) open.push_back(throttle.Begin("s", "b"));
    // The third device has no attempts of its own; the ten pending at the other two use up the
    // member's limit.
    EXPECT_THROW(throttle.Begin("s", "c"), service::PinThrottledError);
    EXPECT_NO_THROW(throttle.Begin("s", "127.0.0.1"));  // the till has room of its own
    open.clear();  // ended without an outcome: counted neither way
    // The attempts pending at this device were let go just above, so it has room again. The result
    // is not kept, so this attempt ends with the statement.
    EXPECT_NO_THROW(throttle.Begin("s", "b"));

    // Many staff signing in at once from one address (terminals behind one router) all get through.
    for (int i = 0; i < 12; ++i) open.push_back(throttle.Begin("staff-" + std::to_string(i), "shop"));
    for (auto& attempt : open) attempt.Succeeded();
}

// ---------------------------------------------------------------------------------------------
// Companion devices

TEST_F(AuthTest, AuthCompanionSignInNeedsTheCloudsConfirmation) {
    // The blanks around the kind are deliberate: the session row checked below must hold it
    // trimmed.
    json device = {{"clientKind", " companion_lan "},
                   {"deviceId", "tab-1"},
                   {"deviceName", "Tablet"},
                   {"companionLicenseId", 77}};
    json rejected = device;
    // The PIN is right, so the refusal and its text come from the cloud.
    rejected["coreDeviceToken"] = "revoked-token";
    Answer refused = Login("s-owner", "1234", "127.0.0.1", rejected);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(Message(refused), "device revoked");
    EXPECT_EQ(SessionCount(), 0);

    json accepted = device;
    accepted["coreDeviceToken"] = "good-token";
    Answer ok = Login("s-owner", "1234", "127.0.0.1", accepted);
    ASSERT_EQ(ok.status, 200) << ok.body.dump();
    // The refused sign-in wrote nothing, so this one row is the accepted session.
    auto row =
        db_->queryOne("SELECT client_kind, device_id, device_name, companion_license_id FROM sessions");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("client_kind"), "companion_lan");
    EXPECT_EQ(row->text("device_id"), "tab-1");
    EXPECT_EQ(row->integer("companion_license_id"), 77);
    // One call for the refusal and one for the acceptance: each companion sign-in asks the cloud
    // again.
    EXPECT_EQ(cloud_.calls, 2);

    // Without an authorizer companion sign-ins are not possible at all.
    api::AuthHandler bare(*auth_, nullptr, nullptr, throttle_.get());
    api::Router router;
    api::RouteGroup v1 = router.Group("/v1");
    api::RegisterAuthRoutes(v1, bare);
    router.SetLicenseFallback([] { return std::optional<int64_t>(kLicense); });
    api::Request req;
    req.method = "POST";
    req.path = "/v1/auth/login";
    req.body = R"({"staffId":"s-owner","pin":"1234","clientKind":"companion_lan"})";
    api::Reply reply = router.Handle(std::move(req));
    // The body names neither a device nor a token, yet the answer is about configuration, so the
    // missing authorizer is noticed before those fields are. It is a 503 because the client did
    // nothing wrong.
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(json::parse(reply.body)["error"]["message"], "Companion LAN authorization is not configured");
}

TEST_F(AuthTest, AuthCompanionAuthorizerVerdicts) {
    // The first case also passes the device id with blanks around it and must still be authorized.
    // The last three lack a token, a companion license or a device id, and a device id of blanks
    // counts as lacking.
    struct Case {
        std::string token;
        int64_t companion;
        std::string device;
        std::string message;  // "" = authorized
        bool asksCloud;
    } cases[] = {
        {"good-token", 77, " tab-1 ", "", true},
        {"revoked", 77, "tab-1", "device revoked", true},
        {"broken", 77, "tab-1", "core returned an invalid Companion authorization response", true},
        {"silent", 77, "tab-1", "Companion device is not authorized for this terminal", true},
        {"other-device", 77, "tab-1", "core Companion authorization identity mismatch", true},
        {"", 77, "tab-1", "incomplete", false},
        {"good-token", 0, "tab-1", "incomplete", false},
        {"good-token", 77, "   ", "incomplete", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token + "/" + c.device);
        // The counter runs on through the loop, so each case is measured by the difference.
        int before = cloud_.calls;
        try {
            companion_->Validate(c.token, kLicense, c.companion, c.device);
            EXPECT_EQ(c.message, "");
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // An empty text is found in any message, so the check above would let a refusal of an
            // authorized case pass; this line catches it.
            EXPECT_NE(c.message, "");
        }
        // Incomplete input must be refused before anything is sent, so those cases leave the
        // counter as it was.
        EXPECT_EQ(cloud_.calls - before, c.asksCloud ? 1 : 0);
    }
    // A plain-http cloud off this machine would see the device's credential in clear text.
    auto remote = service::NewCoreCompanionLANAuthorizer("http://192.0.2.1");
    // The token and ids are ones the loopback cloud accepts, which leaves the base URL as the
    // difference.
    EXPECT_THROW(remote->Validate("good-token", kLicense, 77, "tab-1"), Error);
}

// ---------------------------------------------------------------------------------------------
// Staff store

TEST_F(AuthTest, AuthStaffStoreUpsertUpdatesOnlySyncedColumns) {
    model::Staff s;
    s.id = "s-1";
    s.licenseId = kLicense;
    s.name = "Ana";
    s.phone = "0100";
    s.role = model::kRoleCashier;
    s.status = model::kStaffActive;
    s.pin = "1111";
    // Upsert also writes to the object it is given: the checks below read the default permissions
    // and the creation time from s itself, not from the database.
    staff_->Upsert(s);
    EXPECT_EQ(s.permissions, "[]");
    EXPECT_FALSE(s.createdAt.empty());

    // Same id, so this is an update. Name and PIN are taken over, and a PIN that was reset is
    // cleared in the row, while license and phone keep their first values.
    model::Staff again = s;
    again.licenseId = 99;
    again.name = "Ana B";
    again.phone = "0200";
    again.pin.reset();
    again.updatedAt.clear();
    staff_->Upsert(again);
    model::Staff read = staff_->FindByIDAndLicense(kLicense, "s-1");
    EXPECT_EQ(read.name, "Ana B");
    EXPECT_EQ(read.phone, "0100");
    EXPECT_FALSE(read.pin);
    // The row stayed with its first license, so the one given in the update does not find it.
    EXPECT_THROW(staff_->FindByIDAndLicense(99, "s-1"), NotFoundError);

    model::Staff twin;
    twin.licenseId = kLicense;
    twin.name = "Same phone";
    twin.phone = "0100";
    twin.role = model::kRoleCashier;
    twin.status = model::kStaffActive;
    // A phone number can belong to only one member of a license, and this second one runs into the
    // database's own constraint.
    EXPECT_THROW(staff_->Upsert(twin), db::SqlError);
    // Members without a phone do not collide with one another; the seeded owner has none either.
    twin.phone.reset();
    staff_->Upsert(twin);
    // No id was given, so the store made one: 36 characters is the text form of a UUID, 32 hex
    // digits and 4 hyphens.
    EXPECT_EQ(twin.id.size(), 36u);

    db_->execute("UPDATE staffs SET deleted_at = '2026-01-01 00:00:00Z' WHERE id = 's-1'");
    // A member marked as deleted is treated as not found, though the row is still in the table.
    EXPECT_THROW(staff_->FindByIDAndLicense(kLicense, "s-1"), NotFoundError);
    EXPECT_EQ(staff_->FindAllByLicense(kLicense).size(), 2u);  // the owner and the twin
}

}  // namespace
}  // namespace kelvora::server
