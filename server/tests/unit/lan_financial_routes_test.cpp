// Financial commits of companion devices through the real router (bearer guard, audit step) on a
// migrated database file: receipts and repeats, the envelope and session checks in their order,
// each device's chain, the shift and cash events projected into the shift store, and one commit
// raced by eight requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/audit_middleware.h"
#include "api/handlers/lan_financial_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/migration.h"
#include "model/financial.h"
#include "repository/financial_ledger_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "service/financial_apply.h"
#include "service/financial_commit.h"
#include "service/interfaces.h"
#include "service/lan_financial_service.h"
#include "test_support.h"
#include "util/error.h"
#include "router_call.h"
#include "route_fakes.h"

using nlohmann::json;

namespace {

namespace srv = kelvora::server;
using kelvora::test::ApiReply;

// The staff rows in SetUp write this id as a literal 7, so a change here has to be made there too.
constexpr int64_t kStore = 7;

// Sessions by token: companion devices bound to a device and a companion account, and one till.
class Sessions : public srv::service::AuthService {
  public:
    // Builds the whole principal the handler will see. The store id goes on both the principal and
    // its staff member, and adding a token twice keeps the later entry.
    void Add(const std::string& token, const std::string& staffId, const std::string& kind, const std::string& device,
             int64_t companion) {
        srv::model::AuthPrincipal p;
        p.licenseId = kStore;
        p.staff.id = staffId;
        p.staff.licenseId = kStore;
        p.staff.status = srv::model::kStaffActive;
        p.clientKind = kind;
        p.deviceId = device;
        p.companionLicenseId = companion;
        byToken_[token] = p;
    }
    // A lookup that changes nothing, which is what allows the racing test to call it from eight
    // threads at once. An unknown token throws instead of returning an empty principal.
    srv::model::AuthPrincipal Authenticate(const std::string& token) override {
        auto it = byToken_.find(token);
        if (it == byToken_.end()) throw srv::Error(srv::ErrorKind::Unauthorized, "invalid or expired token");
        return it->second;
    }

  private:
    std::map<std::string, srv::model::AuthPrincipal> byToken_;
};

// Every key is held unless refused for that member.
struct Keys : srv::service::PermissionService {
    // Tests insert and erase pairs between requests; nothing locks the set, so it must not change
    // while requests are running.
    std::set<std::pair<std::string, std::string>> refused;  // (staff, key)
    // Throwing for s-broken is a different case from returning false: the service has to turn the
    // exception into a permission refusal that carries this message, which
    // ChecksRunInOrderAndRefusalsWriteNothing expects.
    bool HasPermission(int64_t, const std::string& staffId, const std::string& key) override {
        if (staffId == "s-broken") throw srv::Error(srv::ErrorKind::Forbidden, "staff is inactive");
        return !refused.count({staffId, key});
    }
};

// Holds the envelope fields that vary between tests. The schema version, business date and time
// are fixed, and written out in both HashOf and Body; the two places must agree or the hash sent
// won't match the envelope.
struct Commit {
    std::string commitId;
    std::string idempotencyKey;
    std::string eventType;
    int64_t sequence = 1;
    // Empty for a device's first commit; from then on the hash of the commit before it.
    std::string previousHash;
    // JSON as text, passed unchanged to the hash and to the request body.
    std::string payload;
    std::string hash;  // the canonical hash, unless a test spoils it
};

// A device's side of the chain: numbers its commits and links each to the last accepted one.
struct Device {
    std::string id;
    // Sequence of the last accepted commit, 0 before the first, so numbering starts at 1.
    int64_t accepted = 0;
    std::string lastHash;

    // Leaves the device as it is: until Accepted is called, a further call gives the same number,
    // ids and link. With accepted at 0, dev-A gets sequence 1, dev-A-c1, dev-A-k1 and an empty
    // previous hash. Tests rely on this to retry a number after a refusal.
    Commit Next(const std::string& eventType, const std::string& payload) const {
        Commit c;
        c.sequence = accepted + 1;
        c.commitId = id + "-c" + std::to_string(c.sequence);
        c.idempotencyKey = id + "-k" + std::to_string(c.sequence);
        c.eventType = eventType;
        c.previousHash = lastHash;
        c.payload = payload;
        // Comes last because the hash covers the fields set above. A test that edits one of them
        // afterwards must call HashOf again, or it will be refused for its hash and not for the
        // edit.
        c.hash = HashOf(c);
        return c;
    }
    // Takes the hash as it stands in the commit, so the commit passed in must carry the spelling
    // the next link should have.
    void Accepted(const Commit& c) {
        accepted = c.sequence;
        lastHash = c.hash;
    }
    // Runs the server's own hash function on the envelope, without reading c.hash. The tests
    // therefore check that the server applies the hash, not that the hash has a particular value.
    static std::string HashOf(const Commit& c) {
        srv::model::FinancialCommitEnvelope e;
        e.schemaVersion = 1;
        e.commitId = c.commitId;
        e.idempotencyKey = c.idempotencyKey;
        e.eventType = c.eventType;
        e.originDeviceSequence = c.sequence;
        e.previousCommitHash = c.previousHash;
        e.businessDate = "2025-03-01";
        e.occurredAt = "2025-03-01T09:30:00.25+04:00";
        e.payload = c.payload;
        return srv::service::FinancialCommitHash(e);
    }
};

// The envelope as a device writes it; the payload goes in as its exact text.
std::string Body(const Commit& c, const json& extra = json::object()) {
    json j = {{"schemaVersion", 1},
              {"commitId", c.commitId},
              {"idempotencyKey", c.idempotencyKey},
              {"payloadHash", c.hash},
              {"eventType", c.eventType},
              {"originDeviceSequence", c.sequence},
              {"previousCommitHash", c.previousHash},
              {"businessDate", "2025-03-01"},
              {"occurredAt", "2025-03-01T09:30:00.25+04:00"}};
    // An entry with the name of an existing field replaces it, and a new name is added. The hash
    // is not recomputed, so it still belongs to the commit as it was before the change.
    for (auto& [k, v] : extra.items()) j[k] = v;
    std::string text = j.dump();
    // Drops the closing brace so the payload can be spliced in as raw text. Putting it through
    // json would parse and write it again, and the server might then receive other text than
    // HashOf was given.
    text.pop_back();
    return text + ",\"payload\":" + c.payload + "}";
}

std::string Opened(const std::string& shiftId, const std::string& staff, const std::string& device,
                   int64_t cash = 1000, const std::string& note = "  ") {
    // The default note is two blanks, which lets ShiftAndCashEventsReachTheShiftStore check that
    // it is stored as no note.
    return json{{"shiftId", shiftId},    {"licenseId", kStore},  {"originDeviceId", device},
                {"staffId", staff},      {"openingCash", cash},  {"openedAt", "2025-03-01T08:00:00Z"},
                {"note", note},          {"location", {{"lat", 1.5}}}}
        .dump();
}

std::string Closed(const std::string& shiftId, const std::string& staff, const std::string& device, int64_t expected,
                   int64_t counted, int64_t variance) {
    // The variance is passed in and not worked out here, so a test can send figures that don't add
    // up. The accepted sign is counted minus expected: 950 - 1000 = -50.
    return json{{"shiftId", shiftId},         {"licenseId", kStore},     {"originDeviceId", device},
                {"staffId", staff},           {"expectedCash", expected}, {"countedCash", counted},
                {"varianceAmount", variance}, {"closedAt", "2025-03-01T17:00:00Z"}, {"note", " end "}}
        .dump();
}

std::string Adjusted(const std::string& movementId, const std::string& shiftId, const std::string& device,
                     const std::string& creator, const std::string& type = "cash_in", int64_t amount = 300) {
    // This payload has no staffId; the cashier it belongs to is named by createdById, and the
    // staff check has to look there for cash events.
    return json{{"movementId", movementId}, {"shiftId", shiftId}, {"licenseId", kStore},
                {"originDeviceId", device}, {"type", type},       {"amount", amount},
                {"createdById", creator},   {"reason", ""},       {"occurredAt", "2025-03-01T10:00:00Z"}}
        .dump();
}

// Gives each test a fresh database in its own temporary directory and the real service stack
// behind a router, with fakes for sessions and permissions alone. Tests compare the reply with
// what the tables hold afterwards.
class LanFinancialRoutes : public ::testing::Test {
  protected:
    // Builds from the bottom up, since each layer is constructed from references to the ones
    // before it: database, repositories, apply step, service, handler, router.
    void SetUp() override {
        db = srv::db::Database::Open(dir.str() + "/pos.db");
        srv::db::CheckVersionAndMigrate(*db);
        // Ids and store must match the sessions added below. s-broken is active in this table; its
        // refusal comes from the Keys fake.
        db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) VALUES "
                 "('s-1', 7, 'Ana', '', 'cashier', 'active'), ('s-2', 7, 'Ben', '', 'cashier', 'active'), "
                 "('s-broken', 7, 'Cy', '', 'cashier', 'active')");
        // Sessions differ from ana-a in one respect where possible: ben-a is another cashier on
        // the same device, ana-other-account has account 88 in place of 77, and ana-unbound has no
        // device. That ties a refusal to the one thing that changed.
        sessions.Add("ana-a", "s-1", "companion_lan", "dev-A", 77);
        sessions.Add("ben-b", "s-2", "companion_lan", "dev-B", 77);
        sessions.Add("ben-a", "s-2", "companion_lan", "dev-A", 77);
        sessions.Add("ana-other-account", "s-1", "companion_lan", "dev-A", 88);
        sessions.Add("ana-unbound", "s-1", "companion_lan", "", 77);
        sessions.Add("cy-a", "s-broken", "companion_lan", "dev-A", 77);
        sessions.Add("ana-till", "s-1", "pos", "", 0);

        ledger = std::make_unique<srv::repository::FinancialLedgerRepository>(*db);
        shiftStore = std::make_unique<srv::repository::SqlShiftRepository>(*db);
        staffStore = std::make_unique<srv::repository::SqlStaffRepository>(*db);
        paymentStore = std::make_unique<srv::repository::SqlPaymentRepository>(*db);
        apply = std::make_unique<srv::service::FinancialLedgerApply>(*ledger, *shiftStore, *staffStore, *paymentStore);
        service = std::make_unique<srv::service::LANFinancialService>(*db, keys, *apply);
        handler = std::make_unique<srv::api::LANFinancialHandler>(*service);

        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &sessions;
        deps.permissionService = &keys;
        deps.requestLog = [](std::string_view) {};
        // Audit rows go to the same database as the ledger, so a test can count them.
        deps.auditMutations = srv::api::AuditMutations(*db);
        // The lambda dereferences handler when it is called, so the handler has to exist before
        // the router is built.
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterLANFinancialRoutes(g, *handler); });
        router = srv::api::BuildRouter(deps);
    }

    // Goes through the router and not straight to the handler, so the bearer guard and the audit
    // step run as well. An empty token stands for a request without a session.
    ApiReply PostBody(const std::string& body, const std::string& token = "ana-a") {
        auto req = kelvora::test::RouterRequest("POST", "/v1/companion/financial/commits", body, token);
        return kelvora::test::ToApiReply(router->Handle(req));
    }
    // Leaves the device's chain where it is, even on success; use it for commits expected to be
    // refused or repeated.
    ApiReply Send(const Commit& c, const std::string& token = "ana-a") { return PostBody(Body(c), token); }
    // Sends and, on acceptance, moves the device's chain on.
    ApiReply SendOn(Device& d, const Commit& c, const std::string& token = "ana-a") {
        auto r = Send(c, token);
        // A repeat also answers 200, so sending an older commit through here would set the chain
        // back to that commit's number.
        if (r.status == 200) d.Accepted(c);
        return r;
    }

    int64_t Count(const std::string& sql) {
        auto v = db->scalar(sql);
        // Gives -1 when the query yields no value, which no expected count equals. The column must
        // be an integer, since std::get throws on another type.
        return v ? std::get<int64_t>(*v) : -1;
    }
    int64_t LedgerRows() { return Count("SELECT COUNT(*) FROM financial_origin_ledgers"); }

    static void ExpectRefusal(const ApiReply& r, int status, const std::string& code, const std::string& message) {
        EXPECT_EQ(r.status, status) << r.body.dump();
        // The default is true so that a reply lacking the field fails the check instead of passing
        // as a refusal.
        EXPECT_EQ(r.body.value("success", true), false);
        EXPECT_EQ(r.body.value("code", ""), code) << r.body.dump();
        // The same text is expected under both error and message.
        EXPECT_EQ(r.body.value("error", ""), message);
        EXPECT_EQ(r.body.value("message", ""), message);
    }

    // Members are destroyed in reverse order, so the router and the services go before the
    // database they refer to, and the directory goes last, after the database file is closed. Keep
    // this order when adding members.
    kelvora::test::TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    // The router's dependencies hold the addresses of sessions and keys, so both have to outlive
    // it.
    Sessions sessions;
    Keys keys;
    std::unique_ptr<srv::repository::FinancialLedgerRepository> ledger;
    std::unique_ptr<srv::repository::SqlShiftRepository> shiftStore;
    std::unique_ptr<srv::repository::SqlStaffRepository> staffStore;
    std::unique_ptr<srv::repository::SqlPaymentRepository> paymentStore;
    std::unique_ptr<srv::service::FinancialLedgerApply> apply;
    std::unique_ptr<srv::service::LANFinancialService> service;
    std::unique_ptr<srv::api::LANFinancialHandler> handler;
    std::unique_ptr<srv::api::Router> router;
    // The id must equal the device of the session that sends; nothing links the two automatically.
    Device devA{"dev-A"};
    Device devB{"dev-B"};
};

TEST_F(LanFinancialRoutes, FirstCommitIsAcceptedAndARepeatGetsTheSameReceipt) {
    Commit open = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    auto first = Send(open);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.body["success"], true);
    const json& r = first.data();
    EXPECT_EQ(r["status"], "accepted");
    EXPECT_EQ(r["commitId"], open.commitId);
    EXPECT_EQ(r["idempotencyKey"], open.idempotencyKey);
    EXPECT_EQ(r["payloadHash"], open.hash);
    EXPECT_EQ(r["originDeviceSequence"], 1);
    EXPECT_GE(r["serverSequence"].get<int64_t>(), 1);
    EXPECT_EQ(r["acceptedAt"].get<std::string>().back(), 'Z');

    // The same envelope, byte for byte: the answer must repeat the stored sequence and time, not
    // issue new ones, and the shift must not be projected twice.
    auto again = Send(open);
    ASSERT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(again.data()["status"], "alreadyAccepted");
    EXPECT_EQ(again.data()["serverSequence"], r["serverSequence"]);
    EXPECT_EQ(again.data()["acceptedAt"], r["acceptedAt"]);
    EXPECT_EQ(LedgerRows(), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM shifts"), 1);

    // The row as stored: the session's device and companion account, times in UTC, the envelope.
    auto row = db->queryOne("SELECT * FROM financial_origin_ledgers");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("origin_device_id"), "dev-A");
    EXPECT_EQ(row->integer("companion_license_id"), 77);
    EXPECT_EQ(row->text("first_accepted_transport"), "lan");
    // 09:30:00.25 at +04:00 is 05:30:00.25 in UTC; the quarter second survives the conversion.
    EXPECT_EQ(row->text("occurred_at"), "2025-03-01 05:30:00.25+00:00");
    EXPECT_TRUE(row->isNull("cloud_published_at"));
    auto envelope = json::parse(row->text("envelope_json"));
    // The body carries nine fields and the payload, which makes ten; the eleventh is
    // originDeviceId, which the server adds from the session.
    EXPECT_EQ(envelope.size(), 11u);
    EXPECT_EQ(envelope["originDeviceId"], "dev-A");
    EXPECT_EQ(envelope["payload"]["shiftId"], "sh-1");
}

TEST_F(LanFinancialRoutes, ContradictingCommitsAreConflicts) {
    Commit open = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    ASSERT_EQ(SendOn(devA, open).status, 200);

    // Keeps the commit id, key and sequence, and changes the opening cash from 1000 to 2000. The
    // hash is made right again, so the contradiction with the stored commit is what gets it
    // refused.
    Commit otherHash = open;
    otherHash.payload = Opened("sh-1", "s-1", "dev-A", 2000);
    otherHash.hash = Device::HashOf(otherHash);
    ExpectRefusal(Send(otherHash), 409, "FINANCIAL_COMMIT_CONFLICT",
                  "existing financial origin commit conflicts with envelope");

    // A proper second commit, dev-A-c2 with sequence 2 and the right link, except that it carries
    // the first one's key, dev-A-k1.
    Commit reusedKey = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    reusedKey.idempotencyKey = open.idempotencyKey;
    reusedKey.hash = Device::HashOf(reusedKey);
    ExpectRefusal(Send(reusedKey), 409, "FINANCIAL_COMMIT_CONFLICT",
                  "financial idempotency key was reused with another commit");

    // The same commit from a session of another companion account.
    ExpectRefusal(Send(open, "ana-other-account"), 409, "FINANCIAL_COMMIT_CONFLICT",
                  "existing financial origin commit conflicts with companion license");
    EXPECT_EQ(LedgerRows(), 1);
}

TEST_F(LanFinancialRoutes, BodiesThatAreNotStrictEnvelopesAreRefused) {
    Commit c = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    // The first three add a field the device may not send: the origin device, in either letter
    // case, and the server's sequence. The next three have a value of the wrong type, which must
    // not be converted. The last three are cut-off JSON, an array and an empty body.
    const std::string bodies[] = {
        Body(c, {{"originDeviceId", "dev-Z"}}),
        Body(c, {{"serverSequence", 5}}),
        Body(c, {{"ORIGINDEVICEID", "dev-Z"}}),
        Body(c, {{"schemaVersion", "1"}}),
        Body(c, {{"originDeviceSequence", 1.5}}),
        Body(c, {{"commitId", 12}}),
        "{\"schemaVersion\":1,",
        "[1]",
        "",
    };
    for (const auto& body : bodies) {
        auto r = PostBody(body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.message(), "Invalid request body") << body;
    }
    EXPECT_EQ(LedgerRows(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM shifts"), 0);
}

TEST_F(LanFinancialRoutes, SessionsOtherThanADeviceBoundCompanionAreRefused) {
    // The commit itself is valid, so the session is the one thing left to refuse.
    Commit c = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    // The till session fails on its client kind, the unbound one on its empty device id.
    for (const char* token : {"ana-till", "ana-unbound"}) {
        ExpectRefusal(Send(c, token), 401, "LAN_DEVICE_SESSION_REQUIRED",
                      "a device-bound Companion LAN session is required");
    }
    // Without a token the bearer guard answers before the financial handler is reached, hence the
    // different message.
    auto anonymous = Send(c, "");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.message(), "Missing bearer token");
    EXPECT_EQ(LedgerRows(), 0);
}

TEST_F(LanFinancialRoutes, ChecksRunInOrderAndRefusalsWriteNothing) {
    const std::string ana = Opened("sh-1", "s-1", "dev-A");
    Commit incomplete = devA.Next("shift_opened", ana);
    // Breaks two rules, another cashier and an unknown type. The staff refusal it gets shows that
    // this check comes before the one on the type.
    Commit otherCashier = devA.Next("tip_added", Opened("sh-1", "s-2", "dev-A"));
    Commit unknownType = devA.Next("tip_added", ana);
    Commit spoiled = devA.Next("shift_opened", ana);
    // Has the length of a real hash, so it passes as a field and fails when compared.
    spoiled.hash = std::string(64, 'a');
    // Meets the staff, permission and hash checks, so the refusal comes from the step that applies
    // the event.
    Commit bill = devA.Next("bill_completed", json{{"staffId", "s-1"}, {"billId", "b-1"}}.dump());
    // Valid JSON but not an object, so it names no staff; that has to count as a mismatch and not
    // as an internal error.
    Commit staffless = devA.Next("shift_opened", "[]");

    ExpectRefusal(PostBody(Body(incomplete, {{"schemaVersion", 2}})), 422, "INVALID_FINANCIAL_ENVELOPE",
                  "financial commit envelope is incomplete");
    ExpectRefusal(PostBody(Body(incomplete, {{"businessDate", ""}})), 422, "INVALID_FINANCIAL_ENVELOPE",
                  "financial commit envelope is incomplete");
    // An id of 65 characters is over the limit. The hash no longer fits either, yet the length is
    // reported, so the envelope's shape is checked first.
    ExpectRefusal(PostBody(Body(incomplete, {{"commitId", std::string(65, 'c')}})), 422,
                  "INVALID_FINANCIAL_ENVELOPE", "financial commit envelope field is too long");
    ExpectRefusal(Send(otherCashier), 403, "FINANCIAL_STAFF_MISMATCH",
                  "financial event must belong to the authenticated cashier");
    ExpectRefusal(Send(staffless), 403, "FINANCIAL_STAFF_MISMATCH",
                  "financial event must belong to the authenticated cashier");
    ExpectRefusal(Send(unknownType), 422, "UNSUPPORTED_FINANCIAL_EVENT",
                  "financial event type is not supported over LAN");
    // With the key refused, the spoiled commit fails on permission; once the key is back, the same
    // commit fails on its hash. Together the two results fix the order of these checks.
    keys.refused.insert({"s-1", "shifts.open.self"});
    ExpectRefusal(Send(spoiled), 403, "FINANCIAL_PERMISSION_DENIED",
                  "cashier is not allowed to author this financial event");
    keys.refused.clear();
    // The payload names s-broken to match the session, which gets it past the staff check and on
    // to the permission lookup that throws.
    ExpectRefusal(Send(devA.Next("shift_opened", Opened("sh-1", "s-broken", "dev-A")), "cy-a"), 403,
                  "FINANCIAL_PERMISSION_DENIED", "staff is inactive");
    ExpectRefusal(Send(spoiled), 422, "FINANCIAL_HASH_MISMATCH",
                  "financial commit canonical hash does not match its envelope");
    // Bill projections are not on this server: refused, nothing of the commit written.
    ExpectRefusal(Send(bill), 422, "FINANCIAL_COMMIT_REJECTED", "unsupported financial event \"bill_completed\"");
    EXPECT_EQ(LedgerRows(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM shifts"), 0);
    // Every request left its audit row, refused ones included.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_logs WHERE success = 0"), 10);
}

TEST_F(LanFinancialRoutes, EachDeviceKeepsAnUnbrokenChain) {
    // A first commit numbered 2.
    Commit two = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    // The previous hash stays empty, so the number alone is wrong.
    two.sequence = 2;
    two.hash = Device::HashOf(two);
    ExpectRefusal(Send(two), 422, "FINANCIAL_COMMIT_REJECTED", "first imported origin sequence is not 1");
    // Number 1 naming a previous hash.
    Commit named = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    named.previousHash = std::string(64, 'b');
    named.hash = Device::HashOf(named);
    ExpectRefusal(Send(named), 422, "FINANCIAL_COMMIT_REJECTED", "first imported origin sequence is not 1");

    // From here the device has a stored commit, and a break in the chain becomes a 409 conflict in
    // place of the 422 given to a bad first commit.
    ASSERT_EQ(SendOn(devA, devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"))).status, 200);

    Commit three = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    // The link to commit 1 is right; the skipped number 2 is the fault.
    three.sequence = 3;
    three.hash = Device::HashOf(three);
    ExpectRefusal(Send(three), 409, "FINANCIAL_COMMIT_CONFLICT", "financial origin sequence gap");

    Commit wrongLink = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    wrongLink.previousHash = std::string(64, 'c');
    wrongLink.hash = Device::HashOf(wrongLink);
    ExpectRefusal(Send(wrongLink), 409, "FINANCIAL_COMMIT_CONFLICT", "financial origin hash chain mismatch");

    // Hashes written in upper case verify and are kept in lower case.
    Commit upper = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    for (auto& ch : upper.previousHash) ch = static_cast<char>(std::toupper(ch));
    upper.hash = Device::HashOf(upper);
    std::string upperHash = upper.hash;
    for (auto& ch : upperHash) ch = static_cast<char>(std::toupper(ch));
    // Two copies are needed: upper keeps the hash as HashOf wrote it, for the comparisons below,
    // while sent carries it in capitals.
    Commit sent = upper;
    sent.hash = upperHash;
    // Uses Send because SendOn would store the capitals as the device's last hash; Accepted is
    // called with upper further down.
    auto accepted = Send(sent);
    ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
    EXPECT_EQ(accepted.data()["payloadHash"], upper.hash);
    auto stored = db->queryOne("SELECT previous_commit_hash, payload_hash FROM financial_origin_ledgers "
                               "WHERE origin_device_sequence = 2");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text("previous_commit_hash"), devA.lastHash);
    EXPECT_EQ(stored->text("payload_hash"), upper.hash);
    devA.Accepted(upper);

    // Another device starts its own chain at 1.
    auto other = SendOn(devB, devB.Next("shift_opened", Opened("sh-2", "s-2", "dev-B")), "ben-b");
    EXPECT_EQ(other.status, 200) << other.body.dump();
    // Commits 1 and 2 of dev-A and commit 1 of dev-B. The second from dev-A repeats the opening of
    // sh-1, which still earns a ledger row.
    EXPECT_EQ(LedgerRows(), 3);
}

TEST_F(LanFinancialRoutes, ShiftAndCashEventsReachTheShiftStore) {
    ASSERT_EQ(SendOn(devA, devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A", 1000))).status, 200);
    auto shift = shiftStore->GetByID(kStore, "sh-1");
    EXPECT_EQ(shift.status, "open");
    EXPECT_EQ(shift.deviceId.value_or(""), "dev-A");
    EXPECT_EQ(shift.openingCash, 1000);
    EXPECT_FALSE(shift.openingNotes);  // a blank note is no note
    // Kept to show that a second opening leaves the stored row alone.
    const std::string createdAt = shift.createdAt;

    // The same opening under a new commit changes nothing; another opening cash conflicts.
    auto reopen = SendOn(devA, devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A", 1000)));
    ASSERT_EQ(reopen.status, 200) << reopen.body.dump();
    // The commit id is new, so the ledger accepts it as sequence 2 even though the shift already
    // exists; alreadyAccepted is kept for a repeated commit.
    EXPECT_EQ(reopen.data()["status"], "accepted");
    EXPECT_EQ(shiftStore->GetByID(kStore, "sh-1").createdAt, createdAt);
    // Refused, so the chain stays at 2. The cash events below are all numbered 3 and share one
    // commit id, which works because a refusal leaves no row to conflict with.
    ExpectRefusal(Send(devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A", 999))), 409,
                  "FINANCIAL_COMMIT_CONFLICT", "existing imported shift conflicts with financial event");

    // Cash put in by the signed-in cashier; another creator is refused before anything else.
    ExpectRefusal(Send(devA.Next("cash_adjusted", Adjusted("m-1", "sh-1", "dev-A", "s-2"))), 403,
                  "FINANCIAL_STAFF_MISMATCH", "financial event must belong to the authenticated cashier");
    // The cashier is right, but the payload names dev-B while the session is bound to dev-A.
    ExpectRefusal(Send(devA.Next("cash_adjusted", Adjusted("m-1", "sh-1", "dev-B", "s-1"))), 422,
                  "FINANCIAL_COMMIT_REJECTED", "cash_adjusted identity mismatch");
    // "general" is a purpose, as the stored movement shows below, and not a type of movement.
    ExpectRefusal(Send(devA.Next("cash_adjusted", Adjusted("m-1", "sh-1", "dev-A", "s-1", "general"))), 422,
                  "FINANCIAL_COMMIT_REJECTED", "cash_adjusted payload is invalid");
    auto cashIn = SendOn(devA, devA.Next("cash_adjusted", Adjusted("m-1", "sh-1", "dev-A", "s-1", "cash_in", 300)));
    ASSERT_EQ(cashIn.status, 200) << cashIn.body.dump();
    shift = shiftStore->GetByID(kStore, "sh-1");
    ASSERT_EQ(shift.cashMovements.size(), 1u);
    EXPECT_EQ(shift.cashMovements[0].id, "m-1");
    EXPECT_EQ(shift.cashMovements[0].createdById, "s-1");
    EXPECT_EQ(shift.cashMovements[0].purpose, "general");
    EXPECT_EQ(shift.totalCashIn, 300);

    // A closing whose variance does not add up, then one from a device that did not open the shift.
    ExpectRefusal(Send(devA.Next("shift_closed", Closed("sh-1", "s-1", "dev-A", 1000, 950, 50))), 422,
                  "FINANCIAL_COMMIT_REJECTED", "shift_closed identity or variance mismatch");
    // Ben is neither the cashier nor on the device of this shift, and gets the "not open" answer.
    // The right cashier on the wrong device gets a different message, in
    // CloseNeedsACloseRightAndTheDeviceOfTheShift.
    ExpectRefusal(SendOn(devB, devB.Next("shift_closed", Closed("sh-1", "s-2", "dev-B", 1000, 950, -50)), "ben-b"),
                  422, "FINANCIAL_COMMIT_REJECTED", "shift is not open for the financial close event");
    ExpectRefusal(Send(devB.Next("shift_closed", Closed("sh-1", "s-1", "dev-B", 1000, 950, -50)), "ben-b"), 403,
                  "FINANCIAL_STAFF_MISMATCH", "financial event must belong to the authenticated cashier");

    // Ana closes with the device's figures: expected 1000, counted 950, variance -50.
    auto close = SendOn(devA, devA.Next("shift_closed", Closed("sh-1", "s-1", "dev-A", 1000, 950, -50)));
    ASSERT_EQ(close.status, 200) << close.body.dump();
    shift = shiftStore->GetByID(kStore, "sh-1");
    EXPECT_EQ(shift.status, "closed");
    EXPECT_EQ(shift.closingCash.value_or(-1), 950);
    // Opening cash of 1000 plus the 300 put in would make 1300, but the figure is stored as the
    // device sent it and not worked out again.
    EXPECT_EQ(shift.expectedCash.value_or(-1), 1000);
    EXPECT_EQ(shift.difference.value_or(0), -50);
    // Blanks around a note that has text are kept.
    EXPECT_EQ(shift.closingNotes.value_or(""), " end ");
    EXPECT_TRUE(shift.closedAt);

    ExpectRefusal(Send(devA.Next("shift_closed", Closed("sh-1", "s-1", "dev-A", 1000, 950, -50))), 422,
                  "FINANCIAL_COMMIT_REJECTED", "shift is not open for the financial close event");
    ExpectRefusal(Send(devA.Next("cash_adjusted", Adjusted("m-2", "sh-1", "dev-A", "s-1"))), 422,
                  "FINANCIAL_COMMIT_REJECTED", "financial shift is not open for the origin device");
    // The very opening that was accepted again while the shift was open now conflicts, because the
    // shift is closed.
    ExpectRefusal(Send(devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A", 1000))), 409,
                  "FINANCIAL_COMMIT_CONFLICT", "existing imported shift conflicts with financial event");
    // The opening, its repeat, the cash movement and the close; none of the refusals added a row.
    EXPECT_EQ(LedgerRows(), 4);
}

TEST_F(LanFinancialRoutes, CloseNeedsACloseRightAndTheDeviceOfTheShift) {
    // Ben opens on device A, then a close of his shift from device B is refused.
    ASSERT_EQ(SendOn(devA, devA.Next("shift_opened", Opened("sh-2", "s-2", "dev-A")), "ben-a").status, 200);
    // The cashier matches the shift here, which leaves the device as the reason.
    ExpectRefusal(Send(devB.Next("shift_closed", Closed("sh-2", "s-2", "dev-B", 1000, 1000, 0)), "ben-b"), 422,
                  "FINANCIAL_COMMIT_REJECTED", "financial shift is not open for the origin device");
    // Only shifts.close.any held: still allowed; neither key: refused.
    keys.refused.insert({"s-2", "shifts.close.self"});
    // Built once and sent twice. It can be accepted after the refusal because the refusal recorded
    // nothing under its id.
    Commit close = devA.Next("shift_closed", Closed("sh-2", "s-2", "dev-A", 1000, 1000, 0));
    keys.refused.insert({"s-2", "shifts.close.any"});
    ExpectRefusal(Send(close, "ben-a"), 403, "FINANCIAL_PERMISSION_DENIED",
                  "cashier is not allowed to author this financial event");
    keys.refused.erase({"s-2", "shifts.close.any"});
    EXPECT_EQ(SendOn(devA, close, "ben-a").status, 200);
    EXPECT_EQ(shiftStore->GetByID(kStore, "sh-2").status, "closed");
}

TEST_F(LanFinancialRoutes, ACommitFromTheCloudSentAgainOverTheLanTakesTheSessionsAccount) {
    Commit c = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    // Carries the same values as Body and HashOf, so both routes describe one commit. The previous
    // hash is left unset because this is the device's first.
    srv::model::FinancialCommit fed;
    fed.schemaVersion = 1;
    fed.commitId = c.commitId;
    fed.idempotencyKey = c.idempotencyKey;
    fed.payloadHash = c.hash;
    fed.eventType = c.eventType;
    fed.originDeviceSequence = 1;
    fed.businessDate = "2025-03-01";
    fed.occurredAt = "2025-03-01T09:30:00.25+04:00";
    fed.payload = c.payload;
    fed.originDeviceId = "dev-A";
    fed.serverSequence = 1;
    {
        // The apply call works inside the caller's transaction, so the commit below is what keeps
        // its rows. The block ends the transaction before the next request uses the same database.
        srv::db::Transaction tx(*db);
        // The 0 stands for no companion account. The LAN repeat may fill that in with 77, whereas
        // a row already holding 77 conflicts with a session of 88.
        auto result = apply->ApplyOriginCommitTx("cloud", 0, kStore, fed);
        EXPECT_TRUE(result.created);
        tx.commit();
    }
    EXPECT_EQ(Count("SELECT companion_license_id FROM financial_origin_ledgers"), 0);
    auto lan = Send(c);
    ASSERT_EQ(lan.status, 200) << lan.body.dump();
    EXPECT_EQ(lan.data()["status"], "alreadyAccepted");
    EXPECT_EQ(Count("SELECT companion_license_id FROM financial_origin_ledgers"), 77);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM shifts"), 1);
}

TEST_F(LanFinancialRoutes, EightRequestsRacingOneCommitRecordItOnce) {
    const Commit c = devA.Next("shift_opened", Opened("sh-1", "s-1", "dev-A"));
    const std::string body = Body(c);
    // Sized in advance so each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<ApiReply> replies(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            // Each thread counts itself in and waits for the other seven, so the requests start
            // close together instead of one after another.
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            replies[i] = PostBody(body);
        });
    }
    // All threads are joined before a reply is read. It also has to precede the ASSERT below,
    // which returns from the test on failure: destroying a thread that is still joinable ends the
    // program.
    for (auto& t : threads) t.join();
    int accepted = 0, already = 0;
    std::set<int64_t> sequences;
    std::set<std::string> times;
    for (const auto& r : replies) {
        // The losers of the race must get a proper receipt too, not a busy or conflict error.
        ASSERT_EQ(r.status, 200) << r.body.dump();
        const std::string status = r.data()["status"];
        accepted += status == "accepted";
        already += status == "alreadyAccepted";
        sequences.insert(r.data()["serverSequence"].get<int64_t>());
        times.insert(r.data()["acceptedAt"].get<std::string>());
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(already, 7);
    // One distinct sequence and one distinct time over eight replies means the seven repeats were
    // answered from the winner's row.
    EXPECT_EQ(sequences.size(), 1u);
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(LedgerRows(), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM shifts"), 1);
}

}  // namespace
