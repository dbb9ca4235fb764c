// The real server's replies held against the schemas of the API document it serves: sign-in, the
// catalogue, a shift, an order created with its payment, the order lists, a customer, a table and
// two reports each answer exactly the members, types and required members the document names, so
// that the document cannot drift from what the server sends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_schemas.h"
#include "api_session.h"
#include "json_schema_check.h"
#include "store_seed.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

const std::vector<std::string> kOwnerRights = {
    "products.read", "products.write",   "categories.read",    "categories.write",      "customers.read",
    "customers.write", "orders.read",    "orders.write",       "shifts.read",           "shifts.open.self",
    "shifts.close.self", "tables.read",  "tables.manage",      "reports.daily.read",    "reports.dashboard.read",
    "cash_movement.manage"};
constexpr const char* kPin = "461902";

using Reply = kelvora::test::ApiReply;

// "/v1/orders/:id" as the document writes it ("/v1/orders/{id}").
std::string DocumentPath(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == ':' && i > 0 && pattern[i - 1] == '/') {
            size_t end = pattern.find('/', i);
            if (end == std::string::npos) end = pattern.size();
            out += "{" + pattern.substr(i + 1, end - i - 1) + "}";
            i = end - 1;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

class ApiReplySchema : public ::testing::Test {
  protected:
    void SetUp() override {
        kelvora::test::SeededStore store;
        store.catalogJson = kelvora::test::PermissionCatalog(kOwnerRights);
        store.roleDefaultsJson = kelvora::test::RoleAllows({{"owner", kOwnerRights}});
        store.staff = {kelvora::test::PinStaff("owner-1", "Owner", "owner", kPin)};
        std::string why;
        ASSERT_TRUE(server_.Start(store, &why)) << why;
        Reply doc = server_.Get("/v1/swagger/doc.json");
        ASSERT_EQ(doc.status, 200);
        doc_ = doc.body;
        ASSERT_TRUE(doc_.contains("definitions"));
    }

    // Holds the reply against the document's schema for that route and status.
    void Conforms(const char* method, const std::string& pattern, const Reply& reply) {
        SCOPED_TRACE(std::string(method) + " " + pattern + " " + std::to_string(reply.status));
        std::string verb = method;
        for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const json& op = doc_["paths"][DocumentPath(pattern)][verb];
        ASSERT_TRUE(op.is_object()) << "the document has no such operation";
        const std::string status = std::to_string(reply.status);
        ASSERT_TRUE(op["responses"].contains(status))
            << "the document lists no " << status << ": " << reply.body.dump();
        const json& schema = op["responses"][status]["schema"];
        ASSERT_TRUE(schema.is_object());
        for (const auto& m : kelvora::test::SchemaMismatches(doc_, schema, reply.body)) ADD_FAILURE() << m;
        ++checked_;
    }

    kelvora::test::ApiServer server_;
    json doc_;
    int checked_ = 0;
};

TEST_F(ApiReplySchema, RealRepliesMatchTheDocumentedRecords) {
    // Sign-in is checked as it comes back, before the token is used.
    Reply login = server_.Post("/v1/auth/login", {{"staffId", "owner-1"}, {"pin", kPin}});
    ASSERT_EQ(login.status, 200) << login.body.dump();
    Conforms("POST", "/v1/auth/login", login);
    server_.UseToken(login.data()["accessToken"]);
    Conforms("GET", "/v1/auth/me", server_.Get("/v1/auth/me"));
    Conforms("GET", "/v1/configs", server_.Get("/v1/configs"));
    Conforms("GET", "/v1/staff", server_.Get("/v1/staff"));

    Reply category = server_.Post("/v1/categories", {{"name", "Drinks"}, {"printer", "bar"}});
    ASSERT_EQ(category.status, 201) << category.body.dump();
    Conforms("POST", "/v1/categories", category);
    const std::string categoryId = category.data()["id"];
    Conforms("GET", "/v1/categories", server_.Get("/v1/categories"));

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
    Conforms("POST", "/v1/products/:productId/addons", addon);
    Conforms("GET", "/v1/products", server_.Get("/v1/products"));
    Conforms("GET", "/v1/products/:id", server_.Get("/v1/products/" + productId));
    Conforms("GET", "/v1/products/:id/stock-movements", server_.Get("/v1/products/" + productId + "/stock-movements"));

    Reply customer = server_.Post("/v1/customers", {{"name", "Zoë Brontë"}, {"phone", "+971500000001"}});
    ASSERT_EQ(customer.status, 201) << customer.body.dump();
    Conforms("POST", "/v1/customers", customer);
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
    order["payments"] = json::array({{{"amount", 2650}, {"tenderAmount", 3000}, {"paymentMethod", "cash"}}});
    Reply created = server_.Post("/v1/orders", order);
    ASSERT_EQ(created.status, 201) << created.body.dump();
    Conforms("POST", "/v1/orders", created);
    // The check is live: a member the document did not list is caught in this very reply.
    json tampered = doc_;
    tampered["definitions"]["Order"]["properties"].erase("grandTotal");
    const json& createdSchema = doc_["paths"]["/v1/orders"]["post"]["responses"]["201"]["schema"];
    EXPECT_EQ(kelvora::test::SchemaMismatches(tampered, createdSchema, created.body),
              std::vector<std::string>{"reply.data.grandTotal: not in the document"});
    const std::string orderId = created.data()["id"];
    Conforms("GET", "/v1/orders", server_.Get("/v1/orders"));
    Conforms("GET", "/v1/orders/:id", server_.Get("/v1/orders/" + orderId));
    Conforms("GET", "/v1/orders/sales", server_.Get("/v1/orders/sales"));
    Conforms("GET", "/v1/shifts/:id", server_.Get("/v1/shifts/" + shiftId));

    Conforms("GET", "/v1/reports/daily", server_.Get("/v1/reports/daily"));
    Conforms("GET", "/v1/reports/dashboard", server_.Get("/v1/reports/dashboard"));

    // Failures answer the error envelope the document names.
    Reply missing = server_.Get("/v1/orders/no-such-order");
    EXPECT_EQ(missing.status, 404);
    Conforms("GET", "/v1/orders/:id", missing);
    Reply refused = server_.Post("/v1/orders", json{{"orderType", "pickup"}});
    EXPECT_EQ(refused.status, 400);
    Conforms("POST", "/v1/orders", refused);
    EXPECT_EQ(checked_, 25);
}

// Every route the schema table names is a route the server serves, and the served document
// refers to the table's body and reply records for it.
TEST_F(ApiReplySchema, EachTabledRouteIsServedWithItsRecords) {
    const json& paths = doc_["paths"];
    for (const auto& route : srv::api::ApiRouteSchemas()) {
        std::string verb = route.method;
        for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = DocumentPath(route.pattern);
        SCOPED_TRACE(std::string(route.method) + " " + route.pattern);
        ASSERT_TRUE(paths.contains(path) && paths[path].contains(verb)) << "not a served route";
        const json& op = paths[path][verb];
        if (*route.body) {
            json body;
            for (const auto& p : op["parameters"]) {
                if (p["in"] == "body") body = p["schema"];
            }
            EXPECT_EQ(body, srv::api::SchemaRef(route.body));
        }
        const json& success = op["responses"].begin().value();  // statuses are listed in order: 2xx first
        EXPECT_EQ(success["schema"]["properties"]["data"], srv::api::SchemaRef(route.reply));
    }
}

}  // namespace
