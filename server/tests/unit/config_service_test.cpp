// The cloud configuration sync against a loopback stand-in for the cloud: the shared run, the
// refusals and what each leaves stored, the settings, staff, permissions and taxes it writes, the
// PIN check and the public configuration routes.
#include "service/config_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/handlers/config_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "log_capture.h"
#include "repository/permission_repository.h"
#include "repository/staff_repository.h"
#include "repository/tax_repository.h"
#include "security/security.h"
#include "service/auth_service.h"
#include "service/permission_service.h"
#include "service/pin_throttle.h"
#include "test_support.h"

using namespace kelvora::server;
using nlohmann::json;

namespace {

// The account number of every staff row and permission check here. It has to match the stored
// license_id "42", the route GET /pos/42 and the license id inside Config(), so change them
// together.
constexpr int64_t kLicense = 42;

// The cloud: one reply per "METHOD /path"; a blocked route holds its reply until Release().
class FakeCloud {
  public:
    // A body holding a JSON string is sent as its raw text, any other body as its JSON dump. That
    // is how a test can make the cloud answer with something that is not JSON.
    struct Route {
        int status = 200;
        json body;
        bool block = false;
    };
    // What the tests check about a request. A header the request did not carry is recorded as an
    // empty string.
    struct Recorded {
        std::string method, path, apiKey, authorization, capability;
    };

    // The handler is installed before the port is bound and the listening thread starts, so no
    // request can arrive without one. Binding to any free port keeps test processes that run side
    // by side from colliding.
    FakeCloud() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            // Held for the whole handler except inside cv_.wait, which gives it up while a reply
            // is blocked. Without that, Set(), Release() and Requests() on the test thread would
            // stall behind a held reply.
            std::unique_lock lk(mu_);
            // Recorded and announced before the route is looked up or blocked, so
            // WaitForRequests() can return while this request is still being held.
            requests_.push_back({req.method, req.path, req.get_header_value("x-api-key"),
                                 req.get_header_value("Authorization"),
                                 req.get_header_value(cloud::kCapabilityHeader)});
            cv_.notify_all();
            auto it = routes_.find(req.method + " " + req.path);
            // A copy, not a reference into routes_: the wait below releases the mutex, and Set()
            // may replace the entry in the meantime. A route nobody set answers 404 with a JSON
            // message.
            Route route = it != routes_.end() ? it->second : Route{404, json{{"message", "not found"}}};
            // stopping_ ends the wait as well, otherwise a test that never calls Release() would
            // leave this handler stuck and the destructor waiting for it.
            if (route.block) cv_.wait(lk, [this] { return released_ || stopping_; });
            res.status = route.status;
            // Dumping a string would wrap it in quotes and turn "<html>" into valid JSON, so
            // strings go out unchanged.
            res.set_content(route.body.is_string() ? route.body.get<std::string>() : route.body.dump(),
                            "application/json");
        };
        svr_.Get(".*", handle);
        svr_.Post(".*", handle);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = kelvora::test::ListenInBackground(svr_, port_);
    }
    // The order matters: first the held handlers are told to finish, then the server is stopped,
    // then its thread is joined. Joining while a handler still waited for a release would hang the
    // test.
    ~FakeCloud() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        svr_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Takes effect from the next request on; a request already held at the old route keeps the
    // reply it copied.
    void Set(const std::string& key, Route route) {
        std::lock_guard lk(mu_);
        routes_[key] = std::move(route);
    }
    // One way: released_ is never set back, so a route marked as blocking no longer holds its
    // replies after the first call.
    void Release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Counts all requests since the fake was started, not new ones since the call. There is no
    // timeout, so waiting for a request that is never sent hangs the test.
    void WaitForRequests(size_t n) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return requests_.size() >= n; });
    }
    // Returns a copy taken under the lock, which stays valid while further requests are being
    // recorded.
    std::vector<Recorded> Requests() {
        std::lock_guard lk(mu_);
        return requests_;
    }

  private:
    httplib::Server svr_;
    int port_ = 0;
    // Joined in the destructor body, before any member is destroyed. The handlers it runs use the
    // mutex, the condition variable and the containers declared below, which would go away ahead
    // of it.
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Route> routes_;
    std::vector<Recorded> requests_;
    bool released_ = false;
    bool stopping_ = false;
};

// The expiry is a fixed text because the first test compares the stored setting with it character
// for character.
json TokenReply(const std::string& token) {
    return {{"success", true},
            {"data", {{"deviceToken", token}, {"deviceTokenExpiresAt", "2099-01-01T00:00:00Z"}}}};
}

// The name is derived from the id, so "s-long" becomes "Name of s-long", which a later test looks
// for. Leaving both pin and verifier empty describes a member without a PIN.
json Member(const std::string& id, const std::string& role, const std::string& pin,
            const std::string& verifier, const std::string& status = "active") {
    return {{"id", id},   {"username", "Name of " + id}, {"role", role}, {"status", status},
            {"pin", pin}, {"pinVerifier", verifier}};
}

// A complete configuration of account 42, branch b-1.
json Config() {
    // Several values are chosen for how they are stored: the rate 15 becomes "15.00", the null tax
    // group and the absent zip become empty texts, and the absent credit-sales flag becomes
    // "false". The tax names the branch "elsewhere" on purpose, since it must still end up under
    // b-1. Tests take this reply and change single members, so a change here reaches most of them.
    json data = {
        {"license",
         {{"id", "42"},
          {"name", "Unit Store"},
          {"deviceId", "term-1"},
          {"branchId", "b-1"},
          {"branch",
           {{"id", "b-1"},
            {"name", "Main Street"},
            {"city", "Springfield"},
            {"enableTax", true},
            {"taxRate", 15},
            {"defaultTaxGroupId", nullptr},
            {"tenant", {{"id", "t-1"}, {"name", "Tenant One"}, {"email", "x@y.invalid"}}}}},
          {"licenseConfigs",
           {{"currencyMultiplier", 1000},
            {"footerText", "Thanks"},
            {"showItemCode", true},
            {"backup", true}}}}},
        {"staffs",
         json::array({Member("s-owner", "owner", "", security::MakePortablePinVerifier("1234", 10000))})},
        {"permissionPolicies", json::array({{{"subjectType", "role"},
                                             {"subjectId", "cashier"},
                                             {"permissionKey", "orders.read"},
                                             {"effect", "deny"}}})},
        {"permissionCatalog", json::array({{{"permissionKey", "orders.read"}, {"module", "orders"}}})},
        {"defaultRolePolicies",
         {{"owner", {{"orders.read", "allow"}}}, {"cashier", {{"orders.read", "allow"}}}}},
        {"taxes", json::array({{{"id", "tax-1"},
                                {"branchId", "elsewhere"},
                                {"name", "VAT"},
                                {"rate", 15},
                                {"isActive", true}}})},
        {"taxGroups", json::array({{{"id", "grp-1"},
                                    {"name", "Standard"},
                                    {"isActive", true},
                                    {"taxes", json::array({{{"taxId", "tax-1"}, {"sortOrder", 1}}})}}})},
    };
    return {{"success", true}, {"data", data}};
}

// Runs the service on a real migrated database in a temporary directory with the real repositories
// and permission service; the cloud is the one part replaced. Each test gets its own instance, so
// nothing stored carries over.
class ConfigService : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the first secret is stored, and the cached seed is dropped right after, so
        // that a seed left by an earlier test is not used for this one.
        setenv("POS_LOCAL_SECRET_KEY", "config-service-test-seed", 1);
        security::ResetSeedCacheForTests();
        db_ = db::Database::Open((dir_.path() / "pos.db").string());
        db::CheckVersionAndMigrate(*db_);
        settings_.Init(*db_);
        // The global now points at a member of this fixture, so TearDown() has to reset it before
        // the fixture is destroyed.
        config::SetGlobalForTesting(&settings_);
        // A refresh needs both the account number and the device token and refuses to send
        // anything without them. The API key is expected back in the x-api-key header of each
        // request.
        settings_.UpdateConfigs(
            {{"license_id", "42"}, {"pos_device_token", "tok-1"}, {"cloud_api_key", "key-1"}});

        staff_ = std::make_unique<repository::SqlStaffRepository>(*db_);
        rules_ = std::make_unique<repository::SqlPermissionRepository>(*db_);
        perms_ = std::make_unique<service::PermissionServiceImpl>(*db_, *rules_, *staff_, &settings_);
        service::ConfigServiceOptions options;
        // The fake cloud was started when the fixture was constructed, so its port is already
        // known here.
        options.client.baseURL = cloud_.base();
        service_ = std::make_unique<service::ConfigService>(*db_, *staff_, *perms_, options);

        // By default both steps of a refresh succeed. Tests replace one or both routes for the
        // case they need.
        cloud_.Set("POST /pos/auth/refresh", {200, TokenReply("tok-2")});
        cloud_.Set("GET /pos/42", {200, Config()});
    }
    void TearDown() override {
        // The service goes first, while the database, the repositories, the settings and the cloud
        // it works with still exist.
        service_.reset();
        config::ResetGlobal();
        unsetenv("POS_LOCAL_SECRET_KEY");
        security::ResetSeedCacheForTests();
    }

    void Reply(const json& config) { cloud_.Set("GET /pos/42", {200, config}); }
    std::string Setting(const std::string& key) {
        return config::GetConfigValue(*db_, key).value_or("<none>");
    }
    // Turns the outcome into a text, "" meaning success. Catching here also lets the tests call it
    // on their own threads, where an escaping exception would end the whole process.
    std::string RefreshError() {
        try {
            service_->RefreshConfigs(cloud::CallContext::Background());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    model::Staff StaffRow(const std::string& id) { return staff_->FindByIDAndLicense(kLicense, id); }
    // Writes the row through the repository, past the sync, with the PIN exactly as given. That
    // allows stored forms the sync would not write, such as a plain PIN, or no PIN at all with
    // nullopt.
    void Seed(const std::string& id, const std::optional<std::string>& pin) {
        model::Staff s;
        s.id = id;
        s.licenseId = kLicense;
        s.name = id;
        s.role = "cashier";
        s.status = "active";
        s.pin = pin;
        staff_->Upsert(s);
    }

    // Declared in order of dependence, because members are destroyed in reverse: the service goes
    // before the repositories, those before the database, and the directory holding the database
    // file goes last.
    kelvora::test::TempDir dir_;
    FakeCloud cloud_;
    std::unique_ptr<db::Database> db_;
    config::ConfigStore settings_;
    std::unique_ptr<repository::SqlStaffRepository> staff_;
    std::unique_ptr<repository::SqlPermissionRepository> rules_;
    std::unique_ptr<service::PermissionServiceImpl> perms_;
    std::unique_ptr<service::ConfigService> service_;
};

TEST_F(ConfigService, RefreshRenewsTheSessionAndStoresTheBranchConfiguration) {
    // Must exist before the refresh, since the log lines of that run are checked at the end.
    kelvora::test::LogCapture logs;
    ASSERT_EQ(RefreshError(), "");

    // The session is renewed first; the fetch then carries the new token.
    auto requests = cloud_.Requests();
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /pos/auth/refresh");
    EXPECT_EQ(requests[0].authorization, "Bearer tok-1");
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "GET /pos/42");
    EXPECT_EQ(requests[1].authorization, "Bearer tok-2");
    for (const auto& r : requests) {
        EXPECT_EQ(r.apiKey, "key-1");
        EXPECT_EQ(r.capability, "1");
    }
    // The getter gives the token in clear text, while the row itself must carry the "enc:v1:"
    // prefix of an encrypted value.
    EXPECT_EQ(settings_.GetPOSDeviceToken(), "tok-2");
    EXPECT_EQ(Setting("pos_device_token").rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(Setting("pos_device_token_expires_at"), "2099-01-01T00:00:00Z");

    const std::map<std::string, std::string> expected = {
        {"license_id", "42"},
        {"license_name", "Unit Store"},
        {"license_device_id", "term-1"},
        {"branch_id", "b-1"},
        {"branch_name", "Main Street"},
        {"branch_city", "Springfield"},
        {"branch_zip", ""},
        {"enable_tax", "true"},
        {"tax_rate", "15.00"},
        {"default_tax_group_id", ""},
        {"tenant_id", "t-1"},
        {"tenant_name", "Tenant One"},
        {"currency_multiplier", "1000"},
        {"invoice_footer", "Thanks"},
        {"show_item_code", "true"},
        {"allow_credit_sales", "false"},
        {"backup_enabled", "true"},
        {"backup_server_url", ""},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Setting(key), value) << key;
    EXPECT_EQ(settings_.GetCurrencyMultiplier(), 1000);

    // Staff, permission definitions and store rules, taxes of the resolved branch.
    EXPECT_EQ(StaffRow("s-owner").role, "owner");
    EXPECT_TRUE(perms_->IsKnownPermission("orders.read"));
    // orders.write is in neither the catalog nor the role defaults, so even an owner does not hold
    // it. orders.read comes from the owner defaults, and the deny rule of the reply concerns
    // cashiers alone.
    EXPECT_FALSE(perms_->HasPermission(kLicense, "s-owner", "orders.write"));
    EXPECT_TRUE(perms_->HasPermission(kLicense, "s-owner", "orders.read"));
    repository::SqlTaxRepository taxes(*db_);
    // The reply files this tax under "elsewhere"; finding it under b-1 shows that the resolved
    // branch decides.
    auto list = taxes.ListTaxes("b-1");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "VAT");
    EXPECT_EQ(taxes.GetTaxGroupWithTaxes("grp-1").taxes.size(), 1u);

    auto status = service_->GetSyncStatus();
    EXPECT_TRUE(status.active);
    EXPECT_TRUE(status.lastSuccessAt.has_value());
    EXPECT_TRUE(status.lastAttemptAt.has_value());
    EXPECT_FALSE(status.refreshInFlight);
    EXPECT_EQ(status.lastError, "");
    EXPECT_TRUE(logs.contains("[SYNC] RefreshConfigs start (licenseID=42)"));
    EXPECT_TRUE(logs.contains("persisted cloud configs for license 42"));
    EXPECT_TRUE(logs.contains("[SYNC] Cloud returned 1 taxes, 1 tax groups for branch b-1"));
    EXPECT_TRUE(logs.contains("[SYNC] RefreshConfigs completed successfully"));
    // Neither the old nor the new device token may reach the log. Both start with "tok-", so one
    // search covers them.
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
        EXPECT_EQ(line.find("key-1"), std::string::npos) << line;
    }
}

TEST_F(ConfigService, ConcurrentRefreshesShareOneRunAndItsAnswer) {
    kelvora::test::LogCapture logs;
    // Holding the renewal, the first request of a run, keeps the run in flight until the second
    // caller has arrived.
    cloud_.Set("POST /pos/auth/refresh", {200, TokenReply("tok-2"), /*block=*/true});
    Reply(json{{"success", false}, {"message", "store suspended"}});

    // Each string is written by one thread and read after that thread is joined, so no lock is
    // needed.
    std::string first, second;
    std::thread a([&] { first = RefreshError(); });
    cloud_.WaitForRequests(1);
    EXPECT_TRUE(service_->GetSyncStatus().refreshInFlight);
    std::thread b([&] { second = RefreshError(); });
    // Let the second caller join the run that is held at the cloud.
    while (logs.lines().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Two log lines do not prove that the second caller is already waiting on the shared run, so
    // it gets a little more time. If the reply were released too early, that caller could start a
    // run of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cloud_.Release();
    a.join();
    b.join();

    EXPECT_EQ(first, "store suspended");
    EXPECT_EQ(second, "store suspended");
    // One renewal and one fetch. Two separate runs would have sent four requests.
    EXPECT_EQ(cloud_.Requests().size(), 2u);
    EXPECT_EQ(service_->GetSyncStatus().lastError, "store suspended");
}

TEST_F(ConfigService, ACallerThatGivesUpLeavesTheRunGoing) {
    // The fetch is held here and not the renewal, so the run is past its first step when the
    // caller gives up.
    cloud_.Set("GET /pos/42", {200, Config(), /*block=*/true});
    // The flag is shared between this thread and the waiting call; setting it to true is what
    // cancels the wait.
    cloud::CallContext impatient{std::nullopt, std::make_shared<std::atomic<bool>>(false)};
    std::string error;
    std::thread caller([&] {
        try {
            service_->RefreshConfigs(impatient);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    // With the second request at the cloud, the run has certainly started. Cancelling earlier
    // could hit the caller before there was a run to leave behind.
    cloud_.WaitForRequests(2);
    impatient.cancelled->store(true);
    caller.join();
    EXPECT_EQ(error, "context canceled");

    cloud_.Release();
    // No caller is left to wait for the run, so its end is polled. The settings are read after the
    // in-flight flag has cleared, when the run has finished writing.
    while (service_->GetSyncStatus().refreshInFlight)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(service_->GetSyncStatus().lastSuccessAt.has_value());
    EXPECT_EQ(Setting("license_name"), "Unit Store");
}

TEST_F(ConfigService, WithoutADeviceTokenNothingIsSent) {
    // A token made of spaces counts as none. Unlike a missing account number, this refusal is
    // recorded as the last error of the sync.
    settings_.UpdateConfig("pos_device_token", "  ");
    EXPECT_EQ(RefreshError(), service::kNoDeviceSession);
    EXPECT_TRUE(cloud_.Requests().empty());
    EXPECT_EQ(service_->GetSyncStatus().lastError, service::kNoDeviceSession);
}

TEST_F(ConfigService, WithoutAnAccountNumberNothingRuns) {
    // An account number of 0 counts as not set. The refusal comes before an attempt is recorded,
    // which is why lastAttemptAt stays empty, and reading the staff list fails for the same
    // reason.
    settings_.UpdateConfig("license_id", "0");
    EXPECT_EQ(RefreshError(), service::kNoStoreAccount);
    EXPECT_TRUE(cloud_.Requests().empty());
    EXPECT_FALSE(service_->GetSyncStatus().lastAttemptAt.has_value());
    EXPECT_THROW(service_->GetStaff(), Error);
}

TEST_F(ConfigService, RefusalsStopTheRefreshAndKeepWhatWasWrittenBefore) {
    json noDevice = Config();
    noDevice["data"]["license"].erase("deviceId");
    json mismatch = Config();
    // The license keeps its branchId "b-1", so the two ids in one reply now contradict each other.
    mismatch["data"]["license"]["branch"]["id"] = "b-2";
    json badMember = Config();
    badMember["data"]["license"]["name"] = 7;

    struct Case {
        std::string name;
        FakeCloud::Route session;
        FakeCloud::Route config;
        std::string error;
        std::string lastError;  // when it differs from the returned error
        std::string licenseName;
        std::string token;  // the stored device token afterwards
    } cases[] = {
        {"rejected",
         {200, TokenReply("tok-2")},
         {200, json{{"success", false}}},
         "config refresh rejected by cloud backend",
         "",
         "<none>",
         "tok-2"},
        {"not json",
         {200, TokenReply("tok-2")},
         {200, "<html>"},
         "config refresh rejected by cloud backend",
         "",
         "<none>",
         "tok-2"},
        {"branch mismatch",
         {200, TokenReply("tok-2")},
         {200, mismatch},
         R"(cloud branch identity mismatch: license branch "b-1" does not match branch payload "b-2")",
         "",
         "<none>",
         "tok-2"},
        {"no device id",
         {200, TokenReply("tok-2")},
         {200, noDevice},
         service::kNoDeviceID,
         "",
         "Unit Store",
         "tok-2"},
        {"wrong member kind",
         {200, TokenReply("tok-2")},
         {200, badMember},
         "invalid cloud config reply: data.license.name must be a text",
         "",
         "<none>",
         "tok-2"},
        {"fetch failed",
         {200, TokenReply("tok-2")},
         {500, json{{"message", "boom"}}},
         "failed to fetch cloud configs: API error (status 500): Request returned an error",
         "API error (status 500): Request returned an error",
         "<none>",
         "tok-2"},
        {"session rejected",
         {401,
          json{{"error", {{"message", " device token revoked "}}}, {"code", "POS_DEVICE_TOKEN_INVALID"}}},
         {200, Config()},
         "device token revoked",
         "",
         "<none>",
         "tok-1"},
        {"empty token",
         {200, json{{"success", true}, {"data", {{"deviceToken", "  "}}}}},
         {200, Config()},
         "cloud refresh returned empty device token",
         "",
         "<none>",
         "tok-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one database. Without removing the name and restoring the token, what an
        // earlier case stored would pass for the work of the current one.
        db_->execute("DELETE FROM configs WHERE key = 'license_name'");
        settings_.UpdateConfig("pos_device_token", "tok-1");
        cloud_.Set("POST /pos/auth/refresh", c.session);
        cloud_.Set("GET /pos/42", c.config);
        EXPECT_EQ(RefreshError(), c.error);
        // The fetch failure is the one row where the two differ: the caller gets the message with
        // a "failed to fetch cloud configs:" prefix, the sync state keeps it without.
        EXPECT_EQ(service_->GetSyncStatus().lastError, c.lastError.empty() ? c.error : c.lastError);
        // A failed run has to clear the flag as well, not just a successful one.
        EXPECT_FALSE(service_->GetSyncStatus().refreshInFlight);
        EXPECT_EQ(Setting("license_name"), c.licenseName);
        EXPECT_EQ(settings_.GetPOSDeviceToken(), c.token);
    }
}

TEST_F(ConfigService, BranchIdComesFromWhicheverSideIsSet) {
    json licenseOnly = Config();
    licenseOnly["data"]["license"]["branch"].erase("id");
    json payloadOnly = Config();
    // A branchId of blanks counts as unset, so the id in the branch payload, b-9, is used and no
    // mismatch is reported.
    payloadOnly["data"]["license"]["branchId"] = "  ";
    payloadOnly["data"]["license"]["branch"]["id"] = "b-9";
    for (const auto& [reply, branch] : {std::pair{licenseOnly, "b-1"}, std::pair{payloadOnly, "b-9"}}) {
        Reply(reply);
        ASSERT_EQ(RefreshError(), "");
        EXPECT_EQ(Setting("branch_id"), branch);
        // The taxes follow the resolved branch too, whichever side supplied it.
        EXPECT_EQ(repository::SqlTaxRepository(*db_).ListTaxes(branch).size(), 1u);
    }
}

TEST_F(ConfigService, BackupAccessIsClearedFirstThenWritten) {
    // The first row stands for a reply without backup access, which must leave both settings
    // empty. The second is switched off but still has its address stored, trimmed of the blanks
    // around it; as it brings no secret, the old one must be gone.
    struct Case {
        json access;
        std::string url;
        std::string secret;
    } cases[] = {
        {nullptr, "", ""},
        {{{"enabled", false}, {"baseUrl", " https://backup.example.invalid "}},
         "https://backup.example.invalid",
         ""},
        {{{"enabled", true}, {"baseUrl", "https://b.invalid"}, {"deviceSecret", "s3cret"}},
         "https://b.invalid",
         "s3cret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access.dump());
        // Old values are put back before each case, so an empty result proves they were cleared
        // and not merely never set.
        settings_.UpdateConfigs(
            {{"backup_server_url", "https://old.invalid"}, {"backup_device_secret", "old"}});
        json reply = Config();
        // A null row leaves the member out of the reply altogether; it does not send a JSON null.
        if (!c.access.is_null()) reply["data"]["backupAccess"] = c.access;
        Reply(reply);
        ASSERT_EQ(RefreshError(), "");
        EXPECT_EQ(Setting("backup_server_url"), c.url);
        EXPECT_EQ(settings_.GetBackupDeviceSecret(), c.secret);
    }
}

TEST_F(ConfigService, CurrencyMultiplierOutOfRangeIsSkippedAndTheRefreshSucceeds) {
    // Values on both sides of the accepted range. The multiplier 1000 of the default reply is
    // accepted, as the first test shows.
    for (int64_t multiplier : {0, 250000}) {
        SCOPED_TRACE(multiplier);
        settings_.UpdateConfig("currency_multiplier", "100");
        json reply = Config();
        reply["data"]["license"]["licenseConfigs"]["currencyMultiplier"] = multiplier;
        Reply(reply);
        ASSERT_EQ(RefreshError(), "");
        // The previous value 100 stays both in the row and in the getter, and the license name
        // shows that the rest of the reply was still written.
        EXPECT_EQ(Setting("currency_multiplier"), "100");
        EXPECT_EQ(settings_.GetCurrencyMultiplier(), 100);
        EXPECT_EQ(Setting("license_name"), "Unit Store");
    }
}

TEST_F(ConfigService, StaffPinComesFromTheVerifierElseAHashOfThePin) {
    const std::string verifier = security::MakePortablePinVerifier("2468", 10000);
    json reply = Config();
    // One member per case: a usable verifier wins over the PIN sent with it, a malformed one falls
    // back to hashing the PIN, and with neither there is no PIN. The last member has no id and is
    // dropped, so four listed members give three rows. The status "Active" must come out in lower
    // case.
    reply["data"]["staffs"] = json::array({
        Member("s-both", "cashier", "1111", verifier, "Active"),
        Member("s-badverifier", "cashier", "1111", "pbkdf2_sha256$1$xx$yy"),
        Member("s-none", "waiter", "", ""),
        Member("", "cashier", "1111", ""),
    });
    Reply(reply);
    ASSERT_EQ(RefreshError(), "");

    EXPECT_EQ(StaffRow("s-both").pin, verifier);
    EXPECT_EQ(StaffRow("s-both").status, "active");
    std::string hashed = StaffRow("s-badverifier").pin.value_or("");
    // A bcrypt hash starts with "$2" and contains a random salt, so it cannot be compared with a
    // fixed text; the PIN is verified against it instead.
    EXPECT_EQ(hashed.rfind("$2", 0), 0u);
    EXPECT_TRUE(security::BcryptVerify(hashed, "1111"));
    EXPECT_EQ(StaffRow("s-none").pin.value_or(""), "");
    // A member without an id is not given a made-up one.
    EXPECT_EQ(staff_->FindAllByLicense(kLicense).size(), 3u);
}

TEST_F(ConfigService, StaffTheCloudNoLongerListsAreDeactivatedUntilListedAgain) {
    // Builds the default reply with exactly these members as cashiers; no ids gives an empty list,
    // not a missing one.
    auto withStaff = [](std::vector<std::string> ids) {
        json reply = Config();
        reply["data"]["staffs"] = json::array();
        for (const auto& id : ids) reply["data"]["staffs"].push_back(Member(id, "cashier", "1111", ""));
        return reply;
    };
    Reply(withStaff({"s-a", "s-b"}));
    ASSERT_EQ(RefreshError(), "");
    // Seed() writes to account 42, so the row is moved to account 43 afterwards. This has to
    // happen before the next refresh, which would otherwise deactivate it as a member the cloud no
    // longer lists.
    Seed("s-other-store", "1111");
    db_->execute("UPDATE staffs SET license_id = 43 WHERE id = 's-other-store'");

    Reply(withStaff({"s-a"}));
    ASSERT_EQ(RefreshError(), "");
    EXPECT_EQ(StaffRow("s-a").status, "active");
    EXPECT_EQ(StaffRow("s-b").status, "inactive");
    EXPECT_EQ(staff_->FindByIDAndLicense(43, "s-other-store").status, "active");

    // An empty list deactivates nobody.
    Reply(withStaff({}));
    ASSERT_EQ(RefreshError(), "");
    EXPECT_EQ(StaffRow("s-a").status, "active");

    // Being listed again is enough to make s-b active; nothing else resets the status.
    Reply(withStaff({"s-a", "s-b"}));
    ASSERT_EQ(RefreshError(), "");
    EXPECT_EQ(StaffRow("s-b").status, "active");
}

TEST_F(ConfigService, StaffWhoseTextsDoNotFitTheStaffRecordArePassedOver) {
    std::string name100;
    // The limit counts characters, not bytes: this name takes 200 bytes for its 100 letters and is
    // accepted, while the 101 plain letters of s-long are too many.
    for (int i = 0; i < 100; ++i) name100 += "\xc3\xa9";  // 100 two-byte letters
    json longName = Member("s-long", "cashier", "1111", "");
    longName["username"] = std::string(101, 'n');
    json fits = Member("s-fits", "cashier", "1111", "");
    fits["username"] = name100;
    json reply = Config();
    reply["data"]["staffs"] = json::array({longName, fits});
    Reply(reply);
    ASSERT_EQ(RefreshError(), "");
    EXPECT_EQ(StaffRow("s-fits").name, name100);
    EXPECT_EQ(staff_->FindAllByLicense(kLicense).size(), 1u);

    // A member stored before keeps its row as it was, and is not taken for one the cloud dropped.
    reply["data"]["staffs"] = json::array({Member("s-long", "cashier", "1111", "")});
    Reply(reply);
    ASSERT_EQ(RefreshError(), "");
    reply["data"]["staffs"] = json::array({longName, fits});
    Reply(reply);
    ASSERT_EQ(RefreshError(), "");
    EXPECT_EQ(StaffRow("s-long").name, "Name of s-long");
    EXPECT_EQ(StaffRow("s-long").status, "active");
}

TEST_F(ConfigService, VerifyStaffPinAcceptsEachStoredForm) {
    Seed("s-verifier", security::MakePortablePinVerifier("1234", 10000));
    // Cost 4 is the lowest bcrypt allows and keeps the test fast.
    Seed("s-bcrypt", security::BcryptHash("1234", 4));
    Seed("s-plain", "1234");
    Seed("s-nopin", std::nullopt);

    // The order of the two s-plain rows matters: the wrong PIN is tried while the row still holds
    // plain text, and the right one then causes the replacement checked below.
    struct Case {
        std::string id, pin;
        bool valid;
    } cases[] = {
        {"s-verifier", "1234", true}, {"s-verifier", "4321", false}, {"s-bcrypt", "1234", true},
        {"s-bcrypt", "12345", false}, {"s-plain", "9999", false},    {"s-plain", "1234", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.pin);
        auto check = service_->VerifyStaffPIN(cloud::CallContext::Background(), c.id, c.pin);
        EXPECT_EQ(check.valid, c.valid);
        // The member is returned for a right PIN alone, and without the stored PIN, so that a
        // caller cannot pass it on by accident.
        EXPECT_EQ(check.staff.has_value(), c.valid);
        if (check.staff) {
            EXPECT_EQ(check.staff->id, c.id);
            EXPECT_FALSE(check.staff->pin.has_value());
        }
    }
    // The plain PIN was replaced by a bcrypt hash of it.
    std::string stored = StaffRow("s-plain").pin.value_or("");
    // On a failure just the first four characters are printed, enough to tell the kind of hash
    // without showing all of it.
    EXPECT_TRUE(security::BcryptVerify(stored, "1234")) << stored.substr(0, 4);
    // The same PIN again, this time checked against the hash that replaced it.
    EXPECT_TRUE(service_->VerifyStaffPIN(cloud::CallContext::Background(), "s-plain", "1234").valid);

    // An unknown member and one without a PIN are errors, not an answer with valid set to false.
    auto errorOf = [&](const std::string& id) {
        try {
            service_->VerifyStaffPIN(cloud::CallContext::Background(), id, "1234");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(errorOf("nobody"), "staff member not found");
    EXPECT_EQ(errorOf("s-nopin"), "staff member has no PIN set");
}

TEST_F(ConfigService, GetConfigsNeverShowsASecret) {
    settings_.UpdateConfigs({{"pos_device_token_expires_at", "2099"}, {"backup_device_secret", "bs"}});
    // Inserted with plain SQL, past the settings store, in three spellings. They must be held back
    // although no code of this fixture uses such keys.
    for (const char* key : {"license_secret", "licenseSecret", "x-secret"}) {
        db_->execute("INSERT INTO configs (key, value) VALUES (?, 'hidden')", {db::Text(key)});
    }
    auto configs = service_->GetConfigs();
    for (const char* key : {"cloud_api_key", "pos_device_token", "pos_device_token_expires_at",
                            "backup_device_secret", "license_secret", "licenseSecret", "x-secret"}) {
        EXPECT_EQ(configs.count(key), 0u) << key;
    }
    // Ordinary settings still come through, so the filter does not simply return nothing.
    EXPECT_EQ(configs.at("license_id"), "42");
    EXPECT_EQ(configs.at("currency_multiplier"), "100");
}

TEST_F(ConfigService, ParseCloudAPIErrorReadsEachBodyForm) {
    // The rows show the order of preference: a text in "error", then the message nested inside it,
    // then "message", then the fallback. Blank texts are skipped and the others trimmed. A status
    // of 0 is replaced according to the code: 401 for the invalid device token, 500 for anything
    // else.
    struct Case {
        int status;
        std::string body;
        int wantStatus;
        std::string code, message;
    } cases[] = {
        {403, R"({"error":" no access ","message":"other","code":" E1 "})", 403, "E1", "no access"},
        {400, R"({"error":{"message":"nested"},"message":"other"})", 400, "", "nested"},
        {400, R"({"error":"  ","message":" plain "})", 400, "", "plain"},
        {502, "<html>", 502, "", "Request returned an error"},
        {0, R"({"code":"POS_DEVICE_TOKEN_INVALID"})", 401, "POS_DEVICE_TOKEN_INVALID",
         "Request returned an error"},
        {0, R"({"code":"OTHER"})", 500, "OTHER", "Request returned an error"},
    };
    for (const auto& c : cases) {
        auto e = service::ParseCloudAPIError(c.status, c.body, cloud::kErrorResponseMessage);
        EXPECT_EQ(e.StatusCode(), c.wantStatus) << c.body;
        EXPECT_EQ(e.Code(), c.code) << c.body;
        EXPECT_EQ(std::string(e.what()), c.message) << c.body;
    }
    // With neither a body nor a fallback text there is still a message.
    EXPECT_STREQ(service::ParseCloudAPIError(500, "", "").what(), "cloud request failed");
}

// ---- the public routes --------------------------------------------------------------------------

class NoAuth final : public service::AuthService {
  public:
    // Refuses every token, so a route that answers 200 did so without one. Its message differs
    // from "Missing bearer token", which tells a refused token from an absent one.
    model::AuthPrincipal Authenticate(const std::string&) override {
        throw Error(ErrorKind::Unauthorized, "invalid token");
    }
};

// Puts the real router, handler and PIN throttle on top of the service. Requests go straight into
// the router without a socket, while a refresh still travels to the fake cloud.
class ConfigServiceRoutes : public ConfigService {
  protected:
    void SetUp() override {
        // Runs first, because the handler and router below are built from the service, database
        // and permissions it creates.
        ConfigService::SetUp();
        service::PinThrottle::Policy policy;
        // Low limits, so that two failures are enough to reach the throttle. Each test builds its
        // own, and failures do not carry over.
        policy.freeFailures = 2;
        policy.addressFreeFailures = 2;
        throttle_ = std::make_unique<service::PinThrottle>(policy);
        handler_ = std::make_unique<api::ConfigHandler>(*service_, throttle_.get());
        api::RouterDeps deps;
        deps.database = db_.get();
        deps.authService = &auth_;
        deps.permissionService = perms_.get();
        deps.requestLog = [](std::string_view) {};
        // Uses handler_, which therefore has to be created before the router is built.
        deps.publicRoutes.push_back(
            [this](api::RouteGroup& g) { api::RegisterPublicConfigRoutes(g, *handler_, auth_); });
        router_ = api::BuildRouter(deps);
        // The default cloud reply does not list this member, so a successful refresh turns it
        // inactive.
        Seed("s-1", security::MakePortablePinVerifier("1234", 10000));
    }
    std::pair<int, json> Call(const std::string& method, const std::string& path,
                              const std::string& body = "", const std::string& from = "10.0.0.9") {
        api::Request req;
        req.method = method;
        req.path = path;
        req.body = body;
        req.remoteAddr = from;
        auto reply = router_->Handle(std::move(req));
        return {reply.status, json::parse(reply.body, nullptr, false)};
    }

    // The router is declared last and so destroyed first, before the handler, throttle and fake
    // authentication its routes refer to.
    NoAuth auth_;
    std::unique_ptr<service::PinThrottle> throttle_;
    std::unique_ptr<api::ConfigHandler> handler_;
    std::unique_ptr<api::Router> router_;
};

TEST_F(ConfigServiceRoutes, ConfigsShowTheSyncStateWithoutCredentials) {
    const std::string local = "127.0.0.1";
    auto [status, body] = Call("GET", "/v1/configs", "", local);
    ASSERT_EQ(status, 200);
    // Compared as a whole: before the first sync the times and the error must be absent, not
    // present as null or empty text.
    EXPECT_EQ(body["data"]["sync"], json({{"active", false}, {"refreshInFlight", false}}));
    EXPECT_FALSE(body["data"]["configs"].contains("cloud_api_key"));
    EXPECT_FALSE(body["data"]["configs"].contains("pos_device_token"));

    std::tie(status, body) = Call("POST", "/v1/configs/refresh", "", local);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["data"], json({{"success", true}, {"message", "Configurations refreshed successfully"}}));
    std::tie(status, body) = Call("GET", "/v1/configs", "", local);
    EXPECT_EQ(body["data"]["sync"]["active"], true);
    EXPECT_TRUE(body["data"]["sync"]["lastSuccessAt"].is_string());
    // The time is given in whole seconds, without a fraction.
    EXPECT_EQ(body["data"]["sync"]["lastSuccessAt"].get<std::string>().find('.'), std::string::npos);
    EXPECT_FALSE(body["data"]["configs"].contains("pos_device_token_expires_at"));

    // The refresh now fails, and the staff list requested afterwards must still answer with what
    // the earlier refresh stored. It has both members, although that refresh made s-1 inactive.
    Reply(json{{"success", false}});
    std::tie(status, body) = Call("POST", "/v1/staff/refresh", "", local);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body["error"]["message"], "config refresh rejected by cloud backend");
    std::tie(status, body) = Call("GET", "/v1/staff", "", local);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["data"]["staff"].size(), 2u);  // s-owner of the sync, s-1
    EXPECT_FALSE(body["data"]["staff"][0].contains("pin"));
}

TEST_F(ConfigServiceRoutes, DirectoryRoutesNeedATokenFromOtherAddresses) {
    // Addresses across the 127 range count as local, not just 127.0.0.1. Private network addresses
    // do not, and an empty, unknown address is treated as foreign.
    struct Case {
        std::string method, path, from;
        int status;
        std::string message;  // the error message, "" for an answer of the route itself
    } cases[] = {
        {"GET", "/v1/configs", "127.0.0.1", 200, ""},
        {"GET", "/v1/staff", "127.8.9.10", 200, ""},
        {"GET", "/v1/configs", "10.0.0.9", 401, "Missing bearer token"},
        {"POST", "/v1/configs/refresh", "192.168.1.20", 401, "Missing bearer token"},
        {"GET", "/v1/staff", "10.0.0.9", 401, "Missing bearer token"},
        {"POST", "/v1/staff/refresh", "10.0.0.9", 401, "Missing bearer token"},
        {"GET", "/v1/staff", "", 401, "Missing bearer token"},
    };
    for (const auto& c : cases) {
        auto [status, body] = Call(c.method, c.path, "", c.from);
        EXPECT_EQ(status, c.status) << c.method << " " << c.path << " from " << c.from;
        if (!c.message.empty()) {
            EXPECT_EQ(body["error"]["message"], c.message) << c.path;
        }
    }
    // A token from another address is checked like any other (this fake refuses every token).
    api::Request req;
    req.method = "GET";
    req.path = "/v1/staff";
    req.remoteAddr = "10.0.0.9";
    req.headers.emplace("Authorization", "Bearer whatever");
    auto reply = router_->Handle(std::move(req));
    EXPECT_EQ(reply.status, 401);
    // Not "Missing bearer token": the header was found and the token handed to the authentication
    // service.
    EXPECT_EQ(json::parse(reply.body)["error"]["message"], "invalid token");
}

TEST_F(ConfigServiceRoutes, ValidatePinAnswersAndSharesTheSignInThrottle) {
    // The rows share one throttle, so their order matters. The three malformed requests come first
    // and must not count as failures, or the limit of two would be reached before the right PIN in
    // the fourth row. The two real failures come last.
    struct Case {
        std::string body;
        int status;
        json expected;  // data, or the error message
    } cases[] = {
        {"not json", 400, "Invalid request body"},
        {R"({"staffId":1,"pin":"1234"})", 400, "Invalid request body"},
        {R"({"staffId":"s-1","pin":""})", 400, "staffId and pin are required"},
        {R"({"staffId":"s-1","pin":"1234"})",
         200,
         {{"valid", true},
          {"staff", {{"id", "s-1"}, {"name", "s-1"}, {"role", "cashier"}, {"status", "active"}}}}},
        {R"({"staffId":"s-1","pin":"0000"})", 200, {{"valid", false}}},
        {R"({"staffId":"ghost","pin":"0000"})", 404, "staff member not found"},
    };
    for (const auto& c : cases) {
        auto [status, body] = Call("POST", "/v1/staff/validate-pin", c.body);
        EXPECT_EQ(status, c.status) << c.body;
        // An answer of 200 is compared by its data, any other by its error message. The exact
        // comparison also shows that a right PIN returns no PIN field and a wrong one no member.
        EXPECT_EQ(status == 200 ? body["data"] : body["error"]["message"], c.expected) << c.body;
    }
    // Two failures from this address (a wrong PIN, an unknown member): the next attempt waits.
    auto [status, body] = Call("POST", "/v1/staff/validate-pin", R"({"staffId":"s-1","pin":"1234"})");
    // The PIN sent here is the right one, so the throttle decides before the PIN does.
    EXPECT_EQ(status, 429);
    EXPECT_NE(body["error"]["message"].get<std::string>().find("too many failed PIN attempts"),
              std::string::npos);
}

}  // namespace
