// The customer routes through the router on a migrated database file: parameter checks, the
// wallet, edits that leave the balance alone, and the permission keys. Query values are given
// as the HTTP layer hands them over (decoded).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/handlers/customer_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/migration.h"
#include "service/interfaces.h"
#include "test_support.h"
#include "util/error.h"
#include "router_call.h"
#include "route_fakes.h"

using namespace kelvora::server;
using nlohmann::json;

namespace {

using Reply = kelvora::test::ApiReply;

// One text serves both paging parameters, whether the value is out of range or not a number.
constexpr const char* kPaging = "Page must be positive and pageSize must be between 1 and 100";

// The writer holds both customer keys, the reader only customers.read.
struct CustomerKeys : service::PermissionService {
    // The store ID is ignored, so the answer depends only on the staff ID and the key.
    bool HasPermission(int64_t, const std::string& staffId, const std::string& key) override {
        return key == "customers.read" || (key == "customers.write" && staffId == "writer");
    }
};

class CustomerRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        db = db::Database::Open(dir.str() + "/pos.db");
        db::CheckVersionAndMigrate(*db);
        api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        // Discards the request log so that it doesn't fill the test output.
        deps.requestLog = [](std::string_view) {};
        // The permission service is passed here as well as in deps, and both must be the same
        // object for the checks to agree.
        deps.families.push_back(api::CustomerRoutes(*db, perms));
        router = api::BuildRouter(deps);
    }

    // Sends the request through the whole router, so the token and permission checks run before
    // the handler. Tests that need a refusal pass "reader" as the token.
    Reply Call(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& token = "writer") {
        auto req = kelvora::test::RouterRequest(method, target, body, token);
        return kelvora::test::ToApiReply(router->Handle(req));
    }

    kelvora::test::TempDir dir;
    std::unique_ptr<db::Database> db;
    // Each token has the same text as its staff ID, which is the value CustomerKeys compares with
    // "writer".
    kelvora::test::StaffTokens auth{7, {{"writer", "writer"}, {"reader", "reader"}}};
    CustomerKeys perms;
    // Declared last and so destroyed first, because it was built from pointers and references to
    // the members above.
    std::unique_ptr<api::Router> router;
};

TEST_F(CustomerRoutes, RefusesBadParametersAndBodies) {
    // One text exactly at the search limit and one a single character past it.
    const std::string s200(200, 'a'), s201(201, 'a');
    // Several cases fix the order of checks. With pageSize=0 and a bad kind, the paging message
    // wins. For an unknown customer, a bad type or amount gives 400, and only a valid body gets as
    // far as the 404.
    struct Case {
        std::string method, target, body;
        // In the "Invalid to time" case, 01:00 at +01:00 is midnight UTC, the same instant as
        // from. The offset is therefore applied before comparing, and an empty range is refused.
        int status;
        std::string message;  // "" for a success
    } cases[] = {
        {"GET", "/v1/customers/page?pageSize=101", "", 400, kPaging},
        {"GET", "/v1/customers/page?page=0", "", 400, kPaging},
        {"GET", "/v1/customers/page?page=1000001", "", 400, kPaging},
        {"GET", "/v1/customers/page?pageSize=ten", "", 400, kPaging},
        {"GET", "/v1/customers/page?page=1000000&pageSize=100", "", 200, ""},
        {"GET", "/v1/customers/page?search=" + s200, "", 200, ""},
        {"GET", "/v1/customers/page?search=" + s201, "", 400, "Search is too long"},
        {"GET", "/v1/customers/page?type=Individual", "", 400, "Invalid customer type"},
        {"GET", "/v1/customers/page?balance=outstandin", "", 400, "Invalid balance filter"},
        {"GET", "/v1/customers/balance-entries?kind=refund", "", 400, "Invalid transaction type"},
        {"GET", "/v1/customers/balance-entries?pageSize=0&kind=refund", "", 400, kPaging},
        {"GET", "/v1/customers/credit-summary?to=2026-01-02T00:00:00Z", "", 400, "Invalid from time"},
        {"GET", "/v1/customers/credit-summary?from=2026-01-01&to=2026-01-02T00:00:00Z", "", 400, "Invalid from time"},
        {"GET", "/v1/customers/credit-summary?from=2026-01-01T00:00:00Z&to=2026-01-01T01:00:00+01:00", "", 400,
         "Invalid to time"},
        {"GET", "/v1/customers/credit-summary?from=2026-01-01T00:00:00.5Z&to=2026-01-02T00:00:00Z", "", 200, ""},
        {"GET", "/v1/customers/search", "", 400, "Either phone or email is required"},
        {"GET", "/v1/customers/search?email=nobody@example.com", "", 404, "Customer not found"},
        {"GET", "/v1/customers/nope", "", 404, "Customer not found"},
        {"POST", "/v1/customers", "{\"name\":5}", 400, "Invalid request body"},
        {"POST", "/v1/customers", "[]", 400, "Invalid request body"},
        {"POST", "/v1/customers", "{\"phone\":\"+1\"}", 400, "customer name is required"},
        {"POST", "/v1/customers/nope/balance", "{\"type\":\"credit\",\"amount\":5}", 404, "Customer not found"},
        {"POST", "/v1/customers/nope/balance", "{\"type\":\"credit\",\"amount\":1.5}", 400, "Invalid request body"},
        {"POST", "/v1/customers/nope/balance", "{\"type\":\"gift\",\"amount\":5}", 400,
         "Enter a positive amount and choose credit or payment"},
        {"POST", "/v1/customers/nope/balance", "{\"type\":\"credit\",\"amount\":0}", 400,
         "Enter a positive amount and choose credit or payment"},
        {"PUT", "/v1/customers/nope", "{}", 404, "Customer not found"},
        {"DELETE", "/v1/customers/nope", "", 404, "Customer not found"},
        {"POST", "/v1/customers/import", "", 400, "File is required"},
    };
    for (const auto& c : cases) {
        // Cuts the target short so that the searches of 200 letters don't flood the trace.
        SCOPED_TRACE(c.method + " " + c.target.substr(0, 80));
        Reply r = Call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        EXPECT_EQ(r.message(), c.message);
    }
    // Writes need customers.write.
    Reply denied = Call("POST", "/v1/customers", "{\"name\":\"Ann\"}", "reader");
    EXPECT_EQ(denied.status, 403);
    // The same reader may still list customers, so the 403 above comes from the missing write key
    // and not from the token.
    EXPECT_EQ(Call("GET", "/v1/customers", "", "reader").status, 200);
}

// The steps build on each other: one customer is created, charged, edited, searched for and
// deleted, so changing an amount or the order affects the later checks.
TEST_F(CustomerRoutes, KeepsCustomersAndTheirWallets) {
    Reply created = Call("POST", "/v1/customers", R"({"name":"Ann","phone":" +97150 ","customerId":" C-1 "})");
    ASSERT_EQ(created.status, 201) << created.body.dump();
    const json& ann = created.data();
    // The request had spaces around the phone and the customerId, and both are stored trimmed.
    EXPECT_EQ(ann["phone"], "+97150");
    EXPECT_EQ(ann["customerId"], "C-1");
    EXPECT_EQ(ann["customerType"], "regular");
    EXPECT_EQ(ann["balance"], 0);
    // A field that was never given is left out of the reply instead of being sent as null.
    EXPECT_FALSE(ann.contains("email"));
    const std::string id = ann["id"];
    const std::string balance = "/v1/customers/" + id + "/balance";

    Reply dup = Call("POST", "/v1/customers", R"({"name":"Bo","phone":"+97150"})");
    EXPECT_EQ(dup.status, 400);
    // The database's own constraint message reaches the client, as a 400 and not as a server
    // error.
    EXPECT_EQ(dup.message(), "UNIQUE constraint failed: customers.phone");

    // The wallet is still at 0, so a payment of 100 would make it negative and is refused.
    Reply payment = Call("POST", balance, R"({"type":"payment","amount":100})");
    EXPECT_EQ(payment.status, 400);
    EXPECT_EQ(payment.message(), "insufficient wallet balance; enable Allow Credit Sales to use credit");
    Reply credit = Call("POST", balance, R"({"type":"credit","amount":500})");
    ASSERT_EQ(credit.status, 200) << credit.body.dump();
    EXPECT_EQ(credit.data()["balance"], 500);
    // 500 minus 120 leaves 380, the balance that the edit further down must not change.
    EXPECT_EQ(Call("POST", balance, R"({"type":"payment","amount":120})").data()["balance"], 380);

    // The space before the ID is deliberate: the parameter is trimmed before it is used as a
    // filter.
    Reply entries = Call("GET", "/v1/customers/balance-entries?customerId= " + id);
    ASSERT_EQ(entries.status, 200);
    // Three changes were posted, but the refused payment left no entry.
    EXPECT_EQ(entries.data()["total"], 2);
    EXPECT_EQ(entries.data()["pageSize"], 20);
    // Entries come newest first, so index 1 is the earlier credit, with the balance as it stood
    // right after it.
    const json& last = entries.data()["items"][1];
    EXPECT_EQ(last["kind"], "credit");
    EXPECT_EQ(last["balanceAfter"], 500);
    EXPECT_EQ(last["customerName"], "Ann");
    // Without from and to, the summary covers the current day.
    Reply summary = Call("GET", "/v1/customers/credit-summary");
    EXPECT_EQ(summary.data(), json::parse(R"({"addedToday":500,"collectedToday":120})"));

    // An edit never moves the balance; present keys overwrite, null ones keep, empty ones clear.
    Reply edited = Call("PUT", "/v1/customers/" + id,
                        R"({"name":"Ann B","balance":0,"phone":"","email":null,"address":""})");
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
    // The body asked for a balance of 0, and that value is ignored.
    EXPECT_EQ(edited.data()["balance"], 380);
    EXPECT_EQ(edited.data()["name"], "Ann B");
    // An emptied phone disappears from the reply, while the emptied address below stays as an
    // empty string.
    EXPECT_FALSE(edited.data().contains("phone"));
    EXPECT_EQ(edited.data()["address"], "");
    // This key was missing from the body, so the stored value is kept.
    EXPECT_EQ(edited.data()["customerId"], "C-1");
    // The name is the exception to clearing with an empty string: a customer must always have one.
    EXPECT_EQ(Call("PUT", "/v1/customers/" + id, R"({"name":""})").message(), "customer name is required");

    // Phone searches add the leading "+" and drop spaces.
    Call("PUT", "/v1/customers/" + id, R"({"phone":"+971501"})");
    // All three spellings lead to the stored +971501.
    for (const char* phone : {"971 501", "+971 501", " 971501 "}) {
        SCOPED_TRACE(phone);
        Reply found = Call("GET", std::string("/v1/customers/search?phone=") + phone);
        EXPECT_EQ(found.status, 200);
        EXPECT_EQ(found.data()["id"], id);
    }
    // A phone of only spaces counts as not given, so this is a 400 and not a 404.
    EXPECT_EQ(Call("GET", "/v1/customers/search?phone=  ").status, 400);

    // The empty type means no filter, not an invalid type, and the balance of 380 makes the
    // customer outstanding.
    Reply page = Call("GET", "/v1/customers/page?balance=outstanding&type=");
    EXPECT_EQ(page.data()["total"], 1);
    // This list defaults to 25 per page, while the balance entries above default to 20.
    EXPECT_EQ(page.data()["pageSize"], 25);

    Reply deleted = Call("DELETE", "/v1/customers/" + id);
    EXPECT_EQ(deleted.data(), json::parse(R"({"message":"Customer deleted successfully"})"));
    EXPECT_EQ(Call("GET", "/v1/customers/" + id).status, 404);
    EXPECT_EQ(Call("GET", "/v1/customers").data(), json::array());
    // The entries outlive the deleted customer. They were written while the name was Ann but show
    // Ann B, so the name follows later edits.
    EXPECT_EQ(Call("GET", "/v1/customers/balance-entries").data()["items"][0]["customerName"], "Ann B");
}

}  // namespace
