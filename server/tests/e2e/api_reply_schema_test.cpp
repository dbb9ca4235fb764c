// The real server's replies held against the schemas of the API document it serves: sign-in, the
// catalogue, a shift, an order created with its payment, the order lists, a customer, a table and
// two reports each answer exactly the members, types and required members the document names, so
// that the document cannot drift from what the server sends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_schemas.h"
#include "api/handlers/swagger_handler.h"
#include "model/order.h"
#include "api_session.h"
#include "json_schema_check.h"
#include "store_seed.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// SetUp uses this list twice, as the permission catalogue and as the rights of the owner role, so
// a key added here reaches both. The tests sign in as the owner and mostly expect success, so a
// route that needs another right calls for its key here.
const std::vector<std::string> kOwnerRights = {
    "products.read", "products.write",   "categories.read",    "categories.write",      "customers.read",
    "customers.write", "orders.read",    "orders.write",       "shifts.read",           "shifts.open.self",
    "shifts.close.self", "tables.read",  "tables.manage",      "reports.daily.read",    "reports.dashboard.read",
    "cash_movement.manage", "cash_movement.read", "orders.refund", "products.delete",   "vendors.read",
    "vendors.manage", "expenses.read",   "expenses.manage",    "kds.read",              "kds.manage",
    "kds.bump", "reports.audit.read",    "reports.monthly.read", "reports.profit.read", "purchases.read", "purchases.manage", "reports.vat.read",
    "reports.reconciliation.read", "orders.void", "products.import",
    "settings.permissions.manage"};
// Both seeded staff members share this PIN; the tests sign in with it as "owner-1".
constexpr const char* kPin = "461902";

using Reply = kelvora::test::ApiReply;

// GoogleTest builds a new fixture object for each test, so every test gets its own seeded server,
// its own copy of the document and a counter at zero. A test sends requests through server_ and
// hands each reply to Conforms, which looks the operation up in doc_ and compares. The test then
// compares checked_ with the number of replies it meant to check.
class ApiReplySchema : public ::testing::Test {
  protected:
    void SetUp() override {
        kelvora::test::SeededStore store;
        store.catalogJson = kelvora::test::PermissionCatalog(kOwnerRights);
        // The owner is allowed everything in the catalogue, the cashier two of its keys.
        store.roleDefaultsJson =
            kelvora::test::RoleAllows({{"owner", kOwnerRights}, {"cashier", {"orders.read", "orders.write"}}});
        store.staff = {kelvora::test::PinStaff("owner-1", "Owner", "owner", kPin),
                       kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin)};
        std::string why;
        ASSERT_TRUE(server_.Start(store, &why)) << why;
        // The document is taken from the same running server that will answer the test, so both
        // sides of the comparison come from one program.
        Reply doc = server_.Get("/v1/swagger/doc.json");
        ASSERT_EQ(doc.status, 200);
        doc_ = doc.body;
        ASSERT_TRUE(doc_.contains("definitions"));
    }

    // Holds the reply against the document's schema for that route and status; the reply must be
    // a success unless another status is expected.
    void Conforms(const char* method, const std::string& pattern, const Reply& reply, int expected = 0) {
        // The pattern is the route as the server declares it, such as "/v1/orders/:id", while the
        // reply comes from a request with a real id. The trace names both the route and the
        // status, since all failures below are reported from this one method.
        SCOPED_TRACE(std::string(method) + " " + pattern + " " + std::to_string(reply.status));
        // Zero stands for any 2xx status. A wrong status is a non-fatal failure, so the reply is
        // still compared with the schema listed for the status that came back.
        if (expected) {
            EXPECT_EQ(reply.status, expected) << reply.body.dump();
        } else {
            EXPECT_TRUE(reply.status >= 200 && reply.status < 300) << reply.body.dump();
        }
        std::string verb = method;
        // The document's method keys are lower case. The cast to unsigned char is needed because
        // std::tolower is undefined for negative values other than EOF.
        for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // SwaggerPath gives the document's form of the route, so "/v1/orders/:id" is looked up as
        // "/v1/orders/{id}". doc_ is not const, so an unknown path or verb is inserted as null,
        // and the check below reports it.
        const json& op = doc_["paths"][srv::api::SwaggerPath(pattern)][verb];
        // An ASSERT leaves this method but not the calling test, which goes on with its next
        // request. The reply is then not counted, so the total at the end of the test fails as
        // well.
        ASSERT_TRUE(op.is_object()) << "the document has no such operation";
        const std::string status = std::to_string(reply.status);
        ASSERT_TRUE(op["responses"].contains(status))
            << "the document lists no " << status << ": " << reply.body.dump();
        const json& schema = op["responses"][status]["schema"];
        ASSERT_TRUE(schema.is_object());
        // Each mismatch becomes a failure of its own, so one run shows all the differences in a
        // reply and not just the first.
        for (const auto& m : kelvora::test::SchemaMismatches(doc_, schema, reply.body)) ADD_FAILURE() << m;
        // Counts comparisons that were made, including those that found mismatches.
        ++checked_;
    }

    kelvora::test::ApiServer server_;
    json doc_;
    // Guards against checks that silently did not happen; a test that gains or loses a Conforms
    // call must change its expected total.
    int checked_ = 0;
};

// The records are built in order of dependence: category, product and add-on, then customer, table
// and shift, and last the order that uses most of them. Ids are read from the replies, so each
// creation is asserted before its id is used.
TEST_F(ApiReplySchema, RealRepliesMatchTheDocumentedRecords) {
    // Sign-in is checked as it comes back, before the token is used.
    Reply login = server_.Post("/v1/auth/login", {{"staffId", "owner-1"}, {"pin", kPin}});
    ASSERT_EQ(login.status, 200) << login.body.dump();
    Conforms("POST", "/v1/auth/login", login);
    // Requests from here on carry the owner's access token.
    server_.UseToken(login.data()["accessToken"]);
    Conforms("GET", "/v1/auth/me", server_.Get("/v1/auth/me"));
    Conforms("GET", "/v1/configs", server_.Get("/v1/configs"));
    Conforms("GET", "/v1/staff", server_.Get("/v1/staff"));

    Reply category = server_.Post("/v1/categories", {{"name", "Drinks"}, {"printer", "bar"}});
    ASSERT_EQ(category.status, 201) << category.body.dump();
    Conforms("POST", "/v1/categories", category);
    const std::string categoryId = category.data()["id"];
    Conforms("GET", "/v1/categories", server_.Get("/v1/categories"));

    // Optional members are filled in on purpose, with an accented name and a nested metadata
    // object, so that the reply has more than the bare minimum to compare. The tracked stock of 40
    // belongs to the product whose stock movements are read below.
    Reply product = server_.Post("/v1/products", {{"name", "Café crème"},
                                                  {"categoryId", categoryId},
                                                  {"price", 1250},
                                                  {"costPrice", 400},
                                                  {"barcode", "6291041500213"},
                                                  {"trackInventory", true},
                                                  {"stock", 40},
                                                  {"metadata", {{"origin", "house"}}}});
    ASSERT_EQ(product.status, 201) << product.body.dump();
    Conforms("POST", "/v1/products", product);
    const std::string productId = product.data()["id"];
    Reply addon = server_.Post("/v1/products/" + productId + "/addons", {{"name", "Oat milk"}, {"price", 150}});
    ASSERT_EQ(addon.status, 201) << addon.body.dump();
    // The parameter keeps the name used by the route itself, here :productId and below :id,
    // because the document's path key is built from it.
    Conforms("POST", "/v1/products/:productId/addons", addon);
    Conforms("GET", "/v1/products", server_.Get("/v1/products"));
    Conforms("GET", "/v1/products/:id", server_.Get("/v1/products/" + productId));
    Conforms("GET", "/v1/products/:id/stock-movements", server_.Get("/v1/products/" + productId + "/stock-movements"));

    Reply customer = server_.Post("/v1/customers", {{"name", "Zoë Brontë"}, {"phone", "+971500000001"}});
    ASSERT_EQ(customer.status, 201) << customer.body.dump();
    Conforms("POST", "/v1/customers", customer);
    // Lists are read after something has been created, so that there is a record in them to hold
    // against the item schema.
    Conforms("GET", "/v1/customers/page", server_.Get("/v1/customers/page"));

    Reply table = server_.Post("/v1/tables", {{"tableNumber", "T1"}, {"capacity", 4}});
    ASSERT_EQ(table.status, 201) << table.body.dump();
    Conforms("POST", "/v1/tables", table);
    Conforms("GET", "/v1/tables/sections", server_.Get("/v1/tables/sections"));

    Reply shift = server_.Post("/v1/shifts/open", {{"staffId", "owner-1"}, {"openingCash", 5000}});
    ASSERT_EQ(shift.status, 201) << shift.body.dump();
    Conforms("POST", "/v1/shifts/open", shift);
    const std::string shiftId = shift.data()["id"];

    // An order with a customer, an add-on and a cash payment with change: the fullest record.
    json order = kelvora::test::CounterOrder("owner-1", shiftId, productId, 2);
    order["customerId"] = customer.data()["id"];
    order["items"][0]["addons"] = json::array({{{"addonId", addon.data()["id"]}, {"quantity", 1}}});
    // Two units at 1250 and one add-on at 150 make 2650. The customer hands over 3000, which
    // leaves 350 in change.
    order["payments"] = json::array({{{"amount", 2650}, {"tenderAmount", 3000}, {"paymentMethod", "cash"}}});
    Reply created = server_.Post("/v1/orders", order);
    ASSERT_EQ(created.status, 201) << created.body.dump();
    Conforms("POST", "/v1/orders", created);
    // The check is live: a member the document did not list is caught in this very reply.
    json tampered = doc_;
    // The copy loses one member from the Order record while the real reply still carries it, so
    // exactly one mismatch must be reported.
    tampered["definitions"]["Order"]["properties"].erase("grandTotal");
    // The schema is taken from the intact document and still shows the loss, because its
    // references are resolved in the document passed as the first argument, the altered copy.
    const json& createdSchema = doc_["paths"]["/v1/orders"]["post"]["responses"]["201"]["schema"];
    EXPECT_EQ(kelvora::test::SchemaMismatches(tampered, createdSchema, created.body),
              std::vector<std::string>{"reply.data.grandTotal: not in the document"});
    const std::string orderId = created.data()["id"];
    Conforms("GET", "/v1/orders", server_.Get("/v1/orders"));
    Conforms("GET", "/v1/orders/:id", server_.Get("/v1/orders/" + orderId));
    Conforms("GET", "/v1/orders/sales", server_.Get("/v1/orders/sales"));
    Conforms("GET", "/v1/shifts/:id", server_.Get("/v1/shifts/" + shiftId));

    Conforms("GET", "/v1/reports/daily", server_.Get("/v1/reports/daily"));
    // The date comes from the server's own business-date function, so the range agrees with the
    // day under which the server files the order. The same date at both ends asks for a single
    // day.
    const std::string today = srv::model::BusinessDateOf(std::chrono::system_clock::now());
    Conforms("GET", "/v1/reports/dashboard", server_.Get("/v1/reports/dashboard?from=" + today + "&to=" + today));

    // Failures answer the error envelope the document names.
    Conforms("GET", "/v1/orders/:id", server_.Get("/v1/orders/no-such-order"), 404);
    // An order with nothing but its type has no items, so it has to be refused with 400.
    Conforms("POST", "/v1/orders", server_.Post("/v1/orders", json{{"orderType", "pickup"}}), 400);
    EXPECT_EQ(checked_, 25);
}

// The rest of a day: a variant, a customer's credit, a section, a cash movement, a refund and the
// shift's close, the token's refresh and sign-out.
TEST_F(ApiReplySchema, FollowUpRepliesMatchTheDocumentedRecords) {
    // An empty string is taken as a failed sign-in and ends the test, since the requests below are
    // made as the owner.
    const std::string token = server_.SignIn("owner-1", kPin);
    ASSERT_FALSE(token.empty());
    const std::string productId = kelvora::test::CreateProduct(server_, {{"name", "Tea"}, {"price", 500}});
    // The variant is created here and deleted a few lines below, after the product it belongs to
    // has been renamed and searched for.
    Reply variant = server_.Post("/v1/products/" + productId + "/variants",
                                 {{"name", "Large"}, {"sellingPrice", 700}, {"sku", "TEA-L"}});
    ASSERT_EQ(variant.status, 201) << variant.body.dump();
    Conforms("POST", "/v1/products/:productId/variants", variant);
    Conforms("PUT", "/v1/products/:id", server_.Put("/v1/products/" + productId, {{"name", "Green tea"}}));
    // By now the product is called "Green tea", which still contains the search word.
    Conforms("GET", "/v1/products/search", server_.Get("/v1/products/search?q=tea"));
    Conforms("DELETE", "/v1/products/variants/:id",
             server_.Delete("/v1/products/variants/" + variant.data()["id"].get<std::string>()));

    Reply customer = server_.Post("/v1/customers", {{"name", "Ana"}, {"email", "ana@example.com"}});
    ASSERT_EQ(customer.status, 201) << customer.body.dump();
    const std::string customerId = customer.data()["id"];
    // The credit of 1500 is entered before the summary and the entries are read, so both have a
    // customer with a balance to describe.
    Conforms("POST", "/v1/customers/:id/balance",
             server_.Post("/v1/customers/" + customerId + "/balance", {{"type", "credit"}, {"amount", 1500}}));
    Conforms("GET", "/v1/customers", server_.Get("/v1/customers"));
    Conforms("GET", "/v1/customers/credit-summary", server_.Get("/v1/customers/credit-summary"));
    Conforms("GET", "/v1/customers/balance-entries", server_.Get("/v1/customers/balance-entries"));
    Conforms("GET", "/v1/customers/search", server_.Get("/v1/customers/search?email=ana@example.com"));

    Reply section = server_.Post("/v1/tables/sections", {{"name", "Terrace"}, {"color", "#88aa00"}});
    ASSERT_EQ(section.status, 201) << section.body.dump();
    Conforms("POST", "/v1/tables/sections", section);
    // The table is placed in the new section before either is read, so the replies can show the
    // link between them.
    Reply table =
        server_.Post("/v1/tables", {{"tableNumber", "P1"}, {"capacity", 2}, {"sectionId", section.data()["id"]}});
    ASSERT_EQ(table.status, 201) << table.body.dump();
    Conforms("GET", "/v1/tables", server_.Get("/v1/tables"));
    Conforms("GET", "/v1/tables/sections/:id",
             server_.Get("/v1/tables/sections/" + section.data()["id"].get<std::string>()));

    // The shift opens with 2000 and takes in 300 by the cash movement below. That gives the 2300
    // handed in at closing, as the order is paid by card.
    const std::string shiftId = kelvora::test::OpenShift(server_, "owner-1", 2000);
    Reply movement = server_.Post("/v1/shifts/" + shiftId + "/cash-movements", {{"type", "cash_in"}, {"amount", 300}});
    ASSERT_EQ(movement.status, 201) << movement.body.dump();
    Conforms("POST", "/v1/shifts/:id/cash-movements", movement);
    Conforms("GET", "/v1/shifts/:id/cash-movements", server_.Get("/v1/shifts/" + shiftId + "/cash-movements"));
    Conforms("GET", "/v1/shifts/active", server_.Get("/v1/shifts/active?staffId=owner-1"));

    json order = kelvora::test::CounterOrder("owner-1", shiftId, productId, 3);
    // Three units at 500 make 1500, paid in full by card and with a transaction reference, where
    // the test above pays in cash with a tendered amount.
    order["payments"] = json::array({{{"amount", 1500}, {"paymentMethod", "card"}, {"transactionRef", "T-1"}}});
    Reply created = server_.Post("/v1/orders", order);
    ASSERT_EQ(created.status, 201) << created.body.dump();
    const std::string orderId = created.data()["id"];
    // Gives back 500 of the 1500 by amount, without naming items. The refund answers 200, unlike
    // the creations around it, which answer 201.
    Reply refund = server_.Post("/v1/orders/" + orderId + "/refunds", {{"mode", "amount_only"},
                                                                       {"shiftId", shiftId},
                                                                       {"createdByUserId", "owner-1"},
                                                                       {"reason", "spilled"},
                                                                       {"idempotencyKey", "refund-1"},
                                                                       {"amount", 500}});
    ASSERT_EQ(refund.status, 200) << refund.body.dump();
    Conforms("POST", "/v1/orders/:id/refunds", refund);
    Conforms("GET", "/v1/orders/most-ordered", server_.Get("/v1/orders/most-ordered"));
    Conforms("GET", "/v1/shifts", server_.Get("/v1/shifts"));
    // Closing comes after the cash movement, the order and the refund, since all three name this
    // shift.
    Reply closed = server_.Post("/v1/shifts/" + shiftId + "/close", {{"closingCash", 2300}, {"closingNotes", "ok"}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    Conforms("POST", "/v1/shifts/:id/close", closed);

    Conforms("POST", "/v1/staff/validate-pin",
             server_.Post("/v1/staff/validate-pin", {{"staffId", "owner-1"}, {"pin", kPin}}));
    Conforms("GET", "/v1/staff/delivery", server_.Get("/v1/staff/delivery"));
    // A separate sign-in supplies the refresh token, because SignIn hands back just one string.
    Reply login = server_.Post("/v1/auth/login", {{"staffId", "owner-1"}, {"pin", kPin}});
    Reply refreshed = server_.Post("/v1/auth/refresh", {{"refreshToken", login.data()["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
    Conforms("POST", "/v1/auth/refresh", refreshed);
    // Sign-out sends the first refresh token, although it has just been exchanged for a new one.
    // The server must still answer with success.
    Conforms("POST", "/v1/auth/logout",
             server_.Post("/v1/auth/logout", {{"refreshToken", login.data()["refreshToken"]}}));
    EXPECT_EQ(checked_, 23);
}

// The back office: vendors, expenses, the kitchen display, permissions, the audit trail and the
// further reports, each held against its record as the server answers it.
TEST_F(ApiReplySchema, BackOfficeRepliesMatchTheDocumentedRecords) {
    ASSERT_FALSE(server_.SignIn("owner-1", kPin).empty());
    Conforms("GET", "/health", server_.Get("/health"));
    const std::string productId = kelvora::test::CreateProduct(server_, {{"name", "Tea"}, {"price", 500}});
    const std::string shiftId = kelvora::test::OpenShift(server_, "owner-1", 2000);

    Reply vendor = server_.Post("/v1/vendors", {{"name", "Farm"}, {"phone", "+971500000002"}});
    // Passing 201 is stricter than the default, which would also accept a 200.
    Conforms("POST", "/v1/vendors", vendor, 201);
    const std::string vendorId = vendor.data()["id"];
    Conforms("GET", "/v1/vendors", server_.Get("/v1/vendors"));
    Conforms("GET", "/v1/vendors/:id", server_.Get("/v1/vendors/" + vendorId));
    Conforms("PUT", "/v1/vendors/:id", server_.Put("/v1/vendors/" + vendorId, {{"name", "Farm & Sons"}}));

    // The two expenses fill different members of the same record: this one has a shift and a date,
    // the next is bought on credit from the vendor with an invoice reference.
    Reply expense = server_.Post("/v1/expenses", {{"category", "rent"}, {"amount", 500}, {"shiftId", shiftId},
                                                 {"description", "March"}, {"expenseDate", "2026-03-01T10:00:00Z"}});
    Conforms("POST", "/v1/expenses", expense, 201);
    Conforms("POST", "/v1/expenses", server_.Post("/v1/expenses", {{"category", "stock"}, {"amount", 900},
                                                                   {"description", "Flour"}, {"paymentSource", "credit"},
                                                                   {"supplierId", vendorId}, {"invoiceRef", "INV-7"}}),
             201);
    Conforms("GET", "/v1/expenses", server_.Get("/v1/expenses"));
    Conforms("GET", "/v1/expenses/report", server_.Get("/v1/expenses/report"));
    Conforms("GET", "/v1/expenses/:id", server_.Get("/v1/expenses/" + expense.data()["id"].get<std::string>()));

    Reply station = server_.Post("/v1/kds/stations", {{"name", "Grill"}, {"color", "#aa0000"}});
    Conforms("POST", "/v1/kds/stations", station, 201);
    const std::string stationId = station.data()["id"];
    Conforms("PUT", "/v1/kds/stations/:id", server_.Put("/v1/kds/stations/" + stationId, {{"description", "hot"}}));
    Conforms("GET", "/v1/kds/stations", server_.Get("/v1/kds/stations"));
    // The rule ties the product to the station and has to exist before the order is placed, as the
    // tickets read below come from that order.
    Reply rule = server_.Post("/v1/kds/routes", {{"stationId", stationId}, {"productId", productId}});
    Conforms("POST", "/v1/kds/routes", rule, 201);
    const std::string ruleId = rule.data()["id"];
    Conforms("PUT", "/v1/kds/routes/:id", server_.Put("/v1/kds/routes/" + ruleId, {{"priority", 5}}));
    Conforms("GET", "/v1/kds/routes", server_.Get("/v1/kds/routes"));
    json order = kelvora::test::CounterOrder("owner-1", shiftId, productId, 2);
    // The order reply is only checked for its status, because its schema is covered by the first
    // test.
    ASSERT_EQ(server_.Post("/v1/orders", order).status, 201);
    Reply tickets = server_.Get("/v1/kds/tickets");
    Conforms("GET", "/v1/kds/tickets", tickets);
    // One order with one product must give one ticket. The check also protects the access to the
    // first element below.
    ASSERT_EQ(tickets.data().size(), 1u) << tickets.body.dump();
    Conforms("PUT", "/v1/kds/tickets/:id/status",
             server_.Put("/v1/kds/tickets/" + tickets.data()[0]["id"].get<std::string>() + "/status",
                         {{"status", "ready"}, {"actorId", "screen-1"}}));
    // The ticket was just set to "ready", so the filtered list has an entry to compare.
    Conforms("GET", "/v1/kds/tickets", server_.Get("/v1/kds/tickets?status=ready"));
    Conforms("DELETE", "/v1/kds/routes/:id", server_.Delete("/v1/kds/routes/" + ruleId));

    Conforms("GET", "/v1/permissions/catalog", server_.Get("/v1/permissions/catalog"));
    Conforms("GET", "/v1/permissions/roles", server_.Get("/v1/permissions/roles"));
    // The innermost pair of braces is one policy object and the pair around it makes an array with
    // that single element. The change is made to the cashier role, so the signed-in owner's role
    // stays as it was.
    Conforms("PUT", "/v1/permissions/roles/:role",
             server_.Put("/v1/permissions/roles/cashier",
                         {{"policies", {{{"permissionKey", "orders.read"}, {"effect", "allow"}}}}}));
    // Allows a right that the owner's role already holds.
    Conforms("PUT", "/v1/permissions/staff/:staffId",
             server_.Put("/v1/permissions/staff/owner-1",
                         {{"policies", {{{"permissionKey", "vendors.read"}, {"effect", "allow"}}}}}));
    Conforms("GET", "/v1/permissions/staff/:staffId", server_.Get("/v1/permissions/staff/owner-1"));
    Conforms("GET", "/v1/permissions/staff/:staffId/effective", server_.Get("/v1/permissions/staff/owner-1/effective"));
    Conforms("GET", "/v1/audit/logs", server_.Get("/v1/audit/logs?limit=5"));

    // One business date serves the profit report, the VAT period and the reconciliation range
    // below.
    const std::string today = srv::model::BusinessDateOf(std::chrono::system_clock::now());
    Conforms("GET", "/v1/reports/shift", server_.Get("/v1/reports/shift"));
    Conforms("GET", "/v1/reports/shift-expenses", server_.Get("/v1/reports/shift-expenses"));
    Conforms("GET", "/v1/reports/weekly/current-user", server_.Get("/v1/reports/weekly/current-user"));
    Conforms("GET", "/v1/reports/monthly", server_.Get("/v1/reports/monthly"));
    Conforms("GET", "/v1/reports/products", server_.Get("/v1/reports/products"));
    // This route spells its parameter :productID, and the pattern has to follow that spelling to
    // find the document's key.
    Conforms("GET", "/v1/reports/products/:productID/stats", server_.Get("/v1/reports/products/" + productId + "/stats"));
    Conforms("GET", "/v1/reports/profit-loss", server_.Get("/v1/reports/profit-loss?from=" + today + "&to=" + today));
    Conforms("GET", "/v1/reports/stock", server_.Get("/v1/reports/stock"));

    // The purchase gets a product with tracked stock of its own, since the tea above was created
    // without a stock setting.
    Reply stocked = server_.Post("/v1/products", {{"name", "Flour"}, {"price", 300}, {"trackInventory", true}, {"stock", 5}});
    ASSERT_EQ(stocked.status, 201) << stocked.body.dump();
    // The figures agree with each other: 2 units at 100 give a line total of 200, which is also
    // the subtotal and the total.
    Reply purchase = server_.Post("/v1/purchases", {{"purchaseNo", "PO-1"},
                                                   {"vendorId", vendorId},
                                                   {"vendorName", "Farm & Sons"},
                                                   {"subtotal", 200},
                                                   {"totalAmount", 200},
                                                   {"status", "received"},
                                                   {"items", {{{"productId", stocked.data()["id"]},
                                                               {"productName", "Flour"},
                                                               {"quantity", 2},
                                                               {"unitPrice", 100},
                                                               {"total", 200}}}}});
    Conforms("POST", "/v1/purchases", purchase, 201);
    const std::string purchaseId = purchase.data()["id"];
    Conforms("GET", "/v1/purchases", server_.Get("/v1/purchases"));
    Conforms("GET", "/v1/purchases/:id", server_.Get("/v1/purchases/" + purchaseId));
    // The date has the form YYYY-MM-DD, so the year is its first four characters and the month the
    // two from position 5. Going through an integer drops the leading zero: "2026-03-09" gives
    // year=2026 and month=3.
    Conforms("GET", "/v1/reports/vat", server_.Get("/v1/reports/vat?year=" + today.substr(0, 4) + "&month=" +
                                                   std::to_string(std::stoi(today.substr(5, 2)))));
    // The range runs from the first to the last second of the date in UTC.
    Conforms("GET", "/v1/reports/reconciliation",
             server_.Get("/v1/reports/reconciliation?startDate=" + today + "T00:00:00Z&endDate=" + today + "T23:59:59Z"));
    Conforms("GET", "/v1/taxes", server_.Get("/v1/taxes"));
    Conforms("GET", "/v1/tax-groups", server_.Get("/v1/tax-groups"));

    // The rule that pointed at this station was deleted earlier in the test.
    Conforms("DELETE", "/v1/kds/stations/:id", server_.Delete("/v1/kds/stations/" + stationId));
    // The credit expense and the purchase still name this vendor, so the deletion has to succeed
    // with records that refer to it.
    Conforms("DELETE", "/v1/vendors/:id", server_.Delete("/v1/vendors/" + vendorId));
    // Refusals of these families answer the error envelope the document names.
    Conforms("GET", "/v1/reports/profit-loss", server_.Get("/v1/reports/profit-loss"), 400);
    // An unknown ticket is expected to answer 400, not the 404 that an unknown order gets. The
    // request also leaves out the actorId that the successful change sent.
    Conforms("PUT", "/v1/kds/tickets/:id/status",
             server_.Put("/v1/kds/tickets/no-such/status", {{"status", "ready"}}), 400);
    // The total counts replies, not routes: the expense creation, the ticket list, the ticket
    // status and the profit report are each held twice.
    EXPECT_EQ(checked_, 46);
}

// A companion handheld's order, through its own routes: each receipt, the list, and the flat
// refusal of a stale revision are what the document names.
TEST_F(ApiReplySchema, CompanionRepliesMatchTheDocumentedRecords) {
    // The owner prepares the product, the table and the shift first, because the token is
    // exchanged for the companion's before the companion routes are called.
    ASSERT_FALSE(server_.SignIn("owner-1", kPin).empty());
    const std::string productId = kelvora::test::CreateProduct(server_, {{"name", "Tea"}, {"price", 500}});
    Reply table = server_.Post("/v1/tables", {{"tableNumber", "H1"}, {"capacity", 4}});
    ASSERT_EQ(table.status, 201) << table.body.dump();
    const std::string shiftId = kelvora::test::OpenShift(server_, "owner-1", 1000);
    kelvora::test::AddCompanionSession(server_, "at-companion-schema");
    // From here on each request is made as the companion session and no longer as the owner.
    server_.UseToken("at-companion-schema");

    Reply created = server_.Post("/v1/companion/lan/orders",
                                 {{"idempotencyKey", "k-1"},
                                  {"tableId", table.data()["id"]},
                                  {"guestCount", 2},
                                  {"shiftId", shiftId},
                                  {"items", {{{"productId", productId}, {"quantity", 1}}}}});
    Conforms("POST", "/v1/companion/lan/orders", created);
    // The id and the revision are read from deep inside the reply, so its data must be an object
    // before going on.
    ASSERT_TRUE(created.body["data"].is_object()) << created.body.dump();
    const std::string orderId = created.data()["order"]["id"];
    // The first revision is kept for two uses: the next change, where it is current, and the
    // cancellation at the end, where it is out of date.
    const int revision = created.data()["order"]["revision"];
    Conforms("GET", "/v1/companion/lan/orders", server_.Get("/v1/companion/lan/orders"));
    Reply added = server_.Post("/v1/companion/lan/orders/" + orderId + "/items",
                               {{"idempotencyKey", "k-2"},
                                {"expectedRevision", revision},
                                {"items", {{{"productId", productId}, {"quantity", 2}}}}});
    Conforms("POST", "/v1/companion/lan/orders/:id/items", added);
    // Every change is sent with the revision from the reply before it, so the chain works only in
    // this order.
    const int next = added.data()["order"]["revision"];
    Reply updated = server_.Post("/v1/companion/lan/orders/" + orderId,
                                 {{"idempotencyKey", "k-3"}, {"expectedRevision", next}, {"guestCount", 3}});
    Conforms("POST", "/v1/companion/lan/orders/:id", updated);
    // The item's id is read from the latest reply, after the order has taken in the second batch
    // of items.
    const std::string itemId = updated.data()["order"]["items"][0]["id"];
    // The idempotency keys only need to differ from one another; their numbers do not follow the
    // order of the calls.
    Conforms("POST", "/v1/companion/lan/orders/:id/items/:itemId",
             server_.Post("/v1/companion/lan/orders/" + orderId + "/items/" + itemId,
                          {{"idempotencyKey", "k-5"},
                           {"expectedRevision", updated.data()["order"]["revision"]},
                           {"quantity", 3},
                           {"itemNotes", "no ice"}}));
    // Three changes have been made since this revision was read, so the cancellation must be
    // refused with 409. Its key has not been used before, so the answer cannot be a replay of an
    // earlier request.
    Reply stale = server_.Post("/v1/companion/lan/orders/" + orderId + "/cancel",
                               {{"idempotencyKey", "k-4"}, {"expectedRevision", revision}, {"reason", "left"}});
    Conforms("POST", "/v1/companion/lan/orders/:id/cancel", stale, 409);
    EXPECT_EQ(checked_, 6);
}

// The remaining reads and changes of the catalogue, customers, tables, purchases and orders, each
// held against its record: together with the tests above, every route but the event stream (which
// answers server-sent events, not JSON).
TEST_F(ApiReplySchema, EveryOtherRouteAnswersItsRecord) {
    // Records are created, read and changed group by group, while the deletions of shared records
    // wait until the end, because the order needs the product and the customer.
    ASSERT_FALSE(server_.SignIn("owner-1", kPin).empty());
    Reply category = server_.Post("/v1/categories", {{"name", "Bakery"}});
    ASSERT_EQ(category.status, 201) << category.body.dump();
    const std::string categoryId = category.data()["id"];
    Conforms("GET", "/v1/categories/:id", server_.Get("/v1/categories/" + categoryId));
    Conforms("PUT", "/v1/categories/:id", server_.Put("/v1/categories/" + categoryId, {{"name", "Bakes"}}));
    // The product is put in the category so that both lists by category have something to return.
    const std::string productId =
        kelvora::test::CreateProduct(server_, {{"name", "Bun"}, {"price", 80}, {"categoryId", categoryId}});
    Conforms("GET", "/v1/categories/:id/products", server_.Get("/v1/categories/" + categoryId + "/products"));
    Conforms("GET", "/v1/products/category/:categoryId", server_.Get("/v1/products/category/" + categoryId));
    Reply variant = server_.Post("/v1/products/" + productId + "/variants", {{"name", "Large"}, {"sellingPrice", 120}});
    ASSERT_EQ(variant.status, 201) << variant.body.dump();
    Conforms("PUT", "/v1/products/variants/:id",
             server_.Put("/v1/products/variants/" + variant.data()["id"].get<std::string>(), {{"sellingPrice", 130}}));
    Reply addon = server_.Post("/v1/products/" + productId + "/addons", {{"name", "Butter"}, {"price", 20}});
    ASSERT_EQ(addon.status, 201) << addon.body.dump();
    const std::string addonId = addon.data()["id"];
    // The add-on is changed before it is deleted, as the second call removes the record that the
    // first one needs.
    Conforms("PUT", "/v1/products/addons/:id", server_.Put("/v1/products/addons/" + addonId, {{"price", 25}}));
    Conforms("DELETE", "/v1/products/addons/:id", server_.Delete("/v1/products/addons/" + addonId));
    Conforms("POST", "/v1/products/barcodes/generate",
             server_.Post("/v1/products/barcodes/generate", {{"productIds", {productId}}}));
    Conforms("POST", "/v1/products/bulk/inventory-mode",
             server_.Post("/v1/products/bulk/inventory-mode", {{"productIds", {productId}}, {"inventoryMode", "ignore"}}));
    // Plain text under a workbook's name has to be turned down, so this route is held against its
    // 400 schema.
    Conforms("POST", "/v1/products/import", server_.Upload("/v1/products/import", "products.xlsx", "not a workbook"),
             400);

    Reply customer = server_.Post("/v1/customers", {{"name", "Ana"}, {"phone", "+971500000009"}});
    ASSERT_EQ(customer.status, 201) << customer.body.dump();
    const std::string customerId = customer.data()["id"];
    Conforms("GET", "/v1/customers/:id", server_.Get("/v1/customers/" + customerId));
    Conforms("PUT", "/v1/customers/:id", server_.Put("/v1/customers/" + customerId, {{"address", "Souk 4"}}));
    // The file has a header, one complete row and one row with both cells empty. The import as a
    // whole must still succeed.
    Conforms("POST", "/v1/customers/import",
             server_.Upload("/v1/customers/import", "customers.csv", "Name,Phone\r\nBo,+971500000010\r\n,\r\n"));

    Reply section = server_.Post("/v1/tables/sections", {{"name", "Hall"}});
    ASSERT_EQ(section.status, 201) << section.body.dump();
    const std::string sectionId = section.data()["id"];
    Conforms("PUT", "/v1/tables/sections/:id", server_.Put("/v1/tables/sections/" + sectionId, {{"color", "#123456"}}));
    Reply table = server_.Post("/v1/tables", {{"tableNumber", "T9"}, {"capacity", 2}, {"sectionId", sectionId}});
    ASSERT_EQ(table.status, 201) << table.body.dump();
    const std::string tableId = table.data()["id"];
    Conforms("GET", "/v1/tables/:id", server_.Get("/v1/tables/" + tableId));
    Conforms("PUT", "/v1/tables/:id", server_.Put("/v1/tables/" + tableId, {{"capacity", 6}}));

    const std::string shiftId = kelvora::test::OpenShift(server_, "owner-1", 1000);
    json body = kelvora::test::CounterOrder("owner-1", shiftId, productId, 1);
    // Naming the customer gives the customer's own order page, read below, an order to list.
    body["customerId"] = customerId;
    Reply order = server_.Post("/v1/orders", body);
    ASSERT_EQ(order.status, 201) << order.body.dump();
    const std::string orderId = order.data()["id"];
    // These routes have no parameters, so the same string serves as the pattern and as the request
    // path. The loop adds four to the count.
    for (const char* list : {"/v1/orders/active", "/v1/orders/delivery", "/v1/orders/table", "/v1/orders/takeaway"}) {
        Conforms("GET", list, server_.Get(list));
    }
    Conforms("GET", "/v1/orders/customer/:id/page", server_.Get("/v1/orders/customer/" + customerId + "/page"));
    // The body of this route is a bare array of items, not an object with an "items" member.
    Conforms("POST", "/v1/orders/:id/items",
             server_.Post("/v1/orders/" + orderId + "/items", json::array({{{"productId", productId}, {"quantity", 1}}})));
    Conforms("PATCH", "/v1/orders/:id", server_.Patch("/v1/orders/" + orderId, {{"orderNotes", "no sugar"}}));
    Conforms("PUT", "/v1/orders/:id", server_.Put("/v1/orders/" + orderId, {{"guestCount", 2}}));
    // With the added bun the order holds two at 80, or 160, so 100 is a part payment. The payment
    // is made before the void below, which needs its id.
    Reply paid = server_.Post("/v1/orders/" + orderId + "/payments",
                              {{"amount", 100}, {"paymentMethod", "cash"}, {"shiftId", shiftId}});
    Conforms("POST", "/v1/orders/:id/payments", paid);
    // The first payment's id is taken next, so an empty list must stop the test here.
    ASSERT_FALSE(paid.data()["payments"].empty()) << paid.body.dump();
    Conforms("POST", "/v1/orders/:id/payments/:paymentId/void",
             server_.Post("/v1/orders/" + orderId + "/payments/" + paid.data()["payments"][0]["id"].get<std::string>() +
                              "/void",
                          {{"shiftId", shiftId}, {"voidedByUserId", "owner-1"}, {"reason", "wrong"},
                           {"idempotencyKey", "void-p-1"}}));
    Conforms("PATCH", "/v1/orders/:id/status",
             server_.Patch("/v1/orders/" + orderId + "/status", {{"status", "in_progress"}}));
    // Voiding the order comes last among its changes, after its payment has been voided and its
    // status moved.
    Conforms("POST", "/v1/orders/:id/void",
             server_.Post("/v1/orders/" + orderId + "/void",
                          {{"reason", "left"}, {"shiftId", shiftId}, {"idempotencyKey", "void-o-1"}}));

    Reply vendor = server_.Post("/v1/vendors", {{"name", "Mill"}});
    ASSERT_EQ(vendor.status, 201) << vendor.body.dump();
    Reply stocked = server_.Post("/v1/products", {{"name", "Flour"}, {"price", 300}, {"trackInventory", true}, {"stock", 5}});
    ASSERT_EQ(stocked.status, 201) << stocked.body.dump();
    // The purchase is kept in a variable because the update below sends the complete record again,
    // with a note added, and not just the changed member.
    json purchase = {{"purchaseNo", "PO-9"}, {"vendorId", vendor.data()["id"]}, {"vendorName", "Mill"},
                     {"subtotal", 100}, {"totalAmount", 100}, {"status", "received"},
                     {"items", {{{"productId", stocked.data()["id"]}, {"productName", "Flour"}, {"quantity", 1},
                                 {"unitPrice", 100}, {"total", 100}}}}};
    Reply created = server_.Post("/v1/purchases", purchase);
    ASSERT_EQ(created.status, 201) << created.body.dump();
    const std::string purchaseId = created.data()["id"];
    purchase["notes"] = "second delivery";
    Conforms("PUT", "/v1/purchases/:id", server_.Put("/v1/purchases/" + purchaseId, purchase));
    Conforms("DELETE", "/v1/purchases/:id", server_.Delete("/v1/purchases/" + purchaseId));

    // A table goes before its section and a product before its category, so nothing is deleted
    // while one of these records still sits inside it. The voided order still names the customer
    // and the product, and deleting those must succeed all the same.
    Conforms("DELETE", "/v1/tables/:id", server_.Delete("/v1/tables/" + tableId));
    Conforms("DELETE", "/v1/tables/sections/:id", server_.Delete("/v1/tables/sections/" + sectionId));
    Conforms("DELETE", "/v1/customers/:id", server_.Delete("/v1/customers/" + customerId));
    Conforms("DELETE", "/v1/products/:id", server_.Delete("/v1/products/" + productId));
    Conforms("DELETE", "/v1/categories/:id", server_.Delete("/v1/categories/" + categoryId));
    EXPECT_EQ(checked_, 35);
}

// Every route the schema table names is a route the server serves, and the served document
// refers to the table's body and reply records for it.
TEST_F(ApiReplySchema, EachTabledRouteIsServedWithItsRecords) {
    // Two loops compare the schema table with the document in both directions. The first starts
    // from the table and looks for the routes in the document; the second starts from the document
    // and looks for routes without a named record.
    const json& paths = doc_["paths"];
    for (const auto& route : srv::api::ApiRouteSchemas()) {
        std::string verb = route.method;
        for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = srv::api::SwaggerPath(route.pattern);
        SCOPED_TRACE(std::string(route.method) + " " + route.pattern);
        // This must be an ASSERT, because the lookups below go through a const reference and need
        // the path and the verb to be there.
        ASSERT_TRUE(paths.contains(path) && paths[path].contains(verb)) << "not a served route";
        const json& op = paths[path][verb];
        // Tests the first character of the name, so an empty name means that the route has no body
        // record to compare.
        if (*route.body) {
            json body;
            // The body may stand after path or query parameters, so the list is searched. If there
            // is none, `body` stays null and the comparison below fails.
            for (const auto& p : op["parameters"]) {
                if (p["in"] == "body") body = p["schema"];
            }
            EXPECT_EQ(body, srv::api::SchemaRef(route.body));
        }
        // The library's default object type keeps its keys sorted as text, so "201" comes before
        // "400" and begin() is the lowest status.
        const json& success = op["responses"].begin().value();  // statuses are listed in order: 2xx first
        // The record is compared under "data", where the reply envelope carries it; the envelope's
        // other members are not looked at here.
        if (*route.reply) EXPECT_EQ(success["schema"]["properties"]["data"], srv::api::SchemaRef(route.reply));
    }
    // And the other way round: every route the server serves names its reply record and, when it
    // reads a body, the body's; only the event stream answers no JSON.
    for (const auto& [path, methods] : paths.items()) {
        for (const auto& [verb, op] : methods.items()) {
            SCOPED_TRACE(verb + " " + path);
            const json& success = op["responses"].begin().value();
            // An event stream must have no schema at all, and the loop moves on because there is
            // no envelope to look into.
            if (op["produces"][0] == "text/event-stream") {
                EXPECT_FALSE(success.contains("schema"));
                continue;
            }
            EXPECT_TRUE(success["schema"]["properties"].contains("data")) << success.dump();
            for (const auto& p : op.value("parameters", json::array())) {
                // A schema of exactly {"type": "object"} says nothing about its members and is
                // what a route without a named body record would show.
                if (p["in"] == "body") EXPECT_NE(p["schema"], json({{"type", "object"}})) << "an unnamed body";
            }
        }
    }
}

}  // namespace
