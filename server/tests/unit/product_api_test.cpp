// The product and category routes through the router, over a migrated database file, signed in
// as one staff member who holds every key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/handlers/category_handler.h"
#include "api/handlers/product_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "catalog_fixture.h"
#include "service/interfaces.h"
#include "util/error.h"
#include "route_fakes.h"

using namespace kelvora::server;
using kelvora::test::CatalogFixture;
using nlohmann::json;

namespace {

using Reply = kelvora::test::ApiReply;

// Fixture that builds a whole router for a test, so a request made with Call passes through the
// token check, the routes, a handler and the service into the fixture's database. The tests then
// check both the reply and the rows, the latter by querying the same db directly. GoogleTest makes
// a new fixture object per test, so no products carry over through these members.
class ProductApi : public CatalogFixture {
  protected:
    void SetUp() override {
        // Must run first: service, categoryService and db are dereferenced or handed on in the
        // lines below.
        CatalogFixture::SetUp();
        productHandler = std::make_unique<api::ProductHandler>(*service);
        categoryHandler = std::make_unique<api::CategoryHandler>(*categoryService);
        api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &permissions;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back(api::ProductRoutes(*productHandler, permissions));
        deps.families.push_back(api::CategoryRoutes(*categoryHandler, permissions));
        router = api::BuildRouter(deps);
    }

    // Sends text as it stands, which lets a test post malformed JSON. The header carries the token
    // that auth knows, so the request counts as signed in.
    Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
               api::QueryMap query = {}) {
        api::Request req;
        req.method = method;
        req.path = path;
        req.query = std::move(query);
        req.body = body;
        req.headers.emplace("Authorization", "Bearer tok");
        auto r = router->Handle(std::move(req));
        return kelvora::test::ToApiReply(r);
    }
    // For bodies built as json. A bare literal would convert equally well to std::string or to
    // json, so callers that want raw text in a three-argument call write std::string("{}") to pick
    // the other overload.
    Reply Call(const std::string& method, const std::string& path, const json& body) {
        return Call(method, path, body.dump());
    }

    // The token must match the header set in Call. Its staff id, staff-1, is what the stock ledger
    // later shows in created_by.
    kelvora::test::StaffTokens auth{7, {{"tok", "staff-1"}}, model::kRoleOwner};
    kelvora::test::AllPermissions permissions;
    std::unique_ptr<api::ProductHandler> productHandler;
    std::unique_ptr<api::CategoryHandler> categoryHandler;
    // Declared last so that it is destroyed first, before the handlers and fakes it was built
    // from.
    std::unique_ptr<api::Router> router;
};

TEST_F(ProductApi, TeaWithOpeningStockThenAStockChangeSearchAndLookups) {
    auto created = Call("POST", "/v1/products", json{{"name", "Tea"}, {"price", 250}, {"stock", 5}, {"trackInventory", true}});
    ASSERT_EQ(created.status, 201) << created.body;
    // The ASSERT above ends the test if the create failed, since the later paths and the expected
    // reference are built from this id.
    const std::string id = created.data()["id"];
    // No inventoryMode was sent, so trackInventory alone decides the mode here. When both are
    // sent, the named mode wins, as case A of the next test shows.
    EXPECT_EQ(created.data()["inventoryMode"], "track");
    EXPECT_EQ(created.data()["metadata"], "{}");
    const auto& variant = created.data()["productVariants"][0];
    EXPECT_EQ(variant["sellingPrice"], 250);
    EXPECT_EQ(variant["isDefault"], true);
    EXPECT_EQ(variant["inventory"]["stock"], 5);
    // The query needs no WHERE or ORDER BY because the create is the one stock change so far.
    auto opening = db->queryOne("SELECT type, quantity, note, reference FROM inventory_movements");
    EXPECT_EQ(opening->text("type"), "ADJUSTMENT");
    EXPECT_EQ(opening->integer("quantity"), 5);
    EXPECT_EQ(opening->text("note"), "opening stock");
    EXPECT_EQ(opening->text("reference"), "product-create:" + id);

    // An unknown reason must refuse the whole update. If the 3 had been stored anyway, the next
    // update to 3 would be no change, and the ledger would not show the -2 checked below.
    auto bad = Call("PUT", "/v1/products/" + id, json{{"stock", 3}, {"stockReason", "stolen"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.message(), "invalid stock adjustment reason");
    auto ok = Call("PUT", "/v1/products/" + id, json{{"stock", 3}, {"stockReason", "lost"}, {"stockNote", " shelf "}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.data()["productVariants"][0]["inventory"]["stock"], 3);
    // The newest row comes first, so this reads the second movement. The ledger holds the
    // difference and not the new figure: 3 - 5 = -2. The note was sent as " shelf " and is stored
    // trimmed.
    auto edit = db->queryOne("SELECT quantity, reason, note, created_by FROM inventory_movements ORDER BY rowid DESC");
    EXPECT_EQ(edit->integer("quantity"), -2);
    EXPECT_EQ(edit->text("reason"), "lost");
    EXPECT_EQ(edit->text("note"), "shelf");
    EXPECT_EQ(edit->text("created_by"), "staff-1");

    // "ea" sits inside "Tea", so the search has to match within a name and not just at its start.
    auto found = Call("GET", "/v1/products/search", "", {{"q", "ea"}});
    ASSERT_EQ(found.status, 200);
    ASSERT_EQ(found.data().size(), 1u);
    EXPECT_EQ(found.data()[0]["id"], id);

    // A limit that is no number does not fail the request: both movements come back, newest first.
    auto history = Call("GET", "/v1/products/" + id + "/stock-movements", "", {{"limit", "x"}});
    ASSERT_EQ(history.status, 200);
    EXPECT_EQ(history.data().size(), 2u);
    EXPECT_EQ(history.data()[0]["reason"], "lost");

    // The empty object is valid JSON, so the PUT gets past body parsing and the 404 comes from the
    // missing product.
    for (const char* method : {"GET", "PUT"}) {
        auto missing = Call(method, "/v1/products/no-such-id", std::string("{}"));
        EXPECT_EQ(missing.status, 404) << method;
        EXPECT_EQ(missing.message(), "Product not found") << method;
    }
    // Deleting an unknown id reports success, unlike GET and PUT above, and the list still holding
    // one product shows that nothing was removed.
    EXPECT_EQ(Call("DELETE", "/v1/products/no-such-id").data()["message"], "Product deleted successfully");
    EXPECT_EQ(Call("GET", "/v1/products").data().size(), 1u);
}

TEST_F(ProductApi, CreateAndUpdateBodies) {
    struct Case {
        json body;
        int status;
        std::string mode;  // stored mode, or the error text
    } cases[] = {
        {{{"name", "A"}, {"inventoryMode", " IGNORE "}, {"trackInventory", true}}, 201, "ignore"},
        {{{"name", "B"}}, 201, "inherit"},
        {{{"name", "C"}, {"inventoryMode", "sometimes"}}, 400, "invalid inventory mode"},
        {{{"name", "D"}, {"price", "250"}}, 400, "Invalid request body"},
        {{{"name", ""}}, 400, "product name is required"},
    };
    // The third column is read by status: for a 201 it is the mode in the reply, otherwise the
    // error message. " IGNORE " is trimmed and lowercased, a product that names no mode gets
    // "inherit", and a price sent as the string "250" is refused instead of being converted.
    for (const auto& c : cases) {
        auto r = Call("POST", "/v1/products", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(c.status == 201 ? r.data().value("inventoryMode", "") : r.message(), c.mode) << c.body;
    }
    // Text that does not parse gets the same message as a field of the wrong type.
    EXPECT_EQ(Call("POST", "/v1/products", std::string("{not json")).message(), "Invalid request body");

    auto r = Call("POST", "/v1/products", json{{"name", "E"}, {"barcode", " 123 "}, {"unit", "kg"},
                                               {"taxGroupId", nullptr}, {"metadata", {{"brand", "X"}}}});
    ASSERT_EQ(r.status, 201);
    const std::string id = r.data()["id"];
    // A product's metadata is sent as an object but comes back as JSON text, so it is compared as
    // a string.
    EXPECT_EQ(r.data()["metadata"], R"({"brand":"X"})");
    // Without a stock figure or tracking the variant has no inventory entry at all, as opposed to
    // one with zero stock.
    EXPECT_FALSE(r.data()["productVariants"][0].contains("inventory"));
    EXPECT_EQ(r.data()["productVariants"][0]["barcode"], "123");

    // Blank values differ by field: an empty barcode removes the barcode, while a blank unit keeps
    // the old "kg". trackInventory false leaves "inherit" in place and does not turn it into
    // "ignore".
    auto u = Call("PUT", "/v1/products/" + id, json{{"barcode", ""}, {"unit", " "}, {"trackInventory", false}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_FALSE(u.data()["productVariants"][0].contains("barcode"));
    EXPECT_EQ(u.data()["productVariants"][0]["unit"], "kg");
    EXPECT_EQ(u.data()["inventoryMode"], "inherit");
    // None of the creates or updates above carried a stock figure, so the ledger must still be
    // empty.
    EXPECT_EQ(Movements(), 0);

    // A tax group is set by its id, kept when the update leaves it out, and a null puts the
    // product back on the branch's default rate.
    db->exec("INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('tg-1', 'b', 'Standard', 1);");
    // The id is trimmed before it is stored. The "" default turns a missing key into a failed
    // comparison.
    EXPECT_EQ(Call("PUT", "/v1/products/" + id, json{{"taxGroupId", " tg-1 "}}).data().value("taxGroupId", ""), "tg-1");
    EXPECT_EQ(Call("PUT", "/v1/products/" + id, json{{"name", "E2"}}).data().value("taxGroupId", ""), "tg-1");
    const auto cleared = Call("PUT", "/v1/products/" + id, json{{"taxGroupId", nullptr}}).data();
    // Both an absent key and a null count as cleared.
    EXPECT_TRUE(!cleared.contains("taxGroupId") || cleared["taxGroupId"].is_null()) << cleared;
}

TEST_F(ProductApi, VariantAddonBarcodeAndBulkRoutes) {
    // Set before any barcode is generated, because the prefix comes from this name: "Main St. Deli
    // 7" gives MAINST, followed by a six-digit counter.
    SetConfig("branch_name", "Main St. Deli 7");
    auto a = Call("POST", "/v1/products", json{{"name", "A"}}).data()["id"].get<std::string>();
    auto b = Call("POST", "/v1/products", json{{"name", "B"}}).data()["id"].get<std::string>();
    auto gen = Call("POST", "/v1/products/barcodes/generate", json{{"productIds", {a, b}}});
    ASSERT_EQ(gen.status, 200) << gen.body;
    EXPECT_EQ(gen.data()[0]["barcode"], "MAINST-000001");
    EXPECT_EQ(gen.data()[1]["barcode"], "MAINST-000002");
    // Asking again for products that already have barcodes must not replace them, so both entries
    // report generated as false.
    auto again = Call("POST", "/v1/products/barcodes/generate", json{{"productIds", {a, b}}});
    EXPECT_EQ(again.data()[0]["generated"], false);
    EXPECT_EQ(again.data()[1]["generated"], false);
    // One more than the limit of 10000.
    std::vector<std::string> tooMany(10001, "x");
    EXPECT_EQ(Call("POST", "/v1/products/barcodes/generate", json{{"productIds", tooMany}}).message(),
              "select between 1 and 10000 products");
    EXPECT_EQ(Call("POST", "/v1/products/bulk/inventory-mode", json{{"productIds", {a, a}}, {"inventoryMode", "track"}})
                  .message(),
              "product IDs must be nonempty and unique");
    // An id that matches no product is passed over and not counted, so two ids give one update. A
    // repeated id, as above, refuses the whole request.
    auto bulk = Call("POST", "/v1/products/bulk/inventory-mode", json{{"productIds", {a, "x"}}, {"inventoryMode", " Track"}});
    EXPECT_EQ(bulk.data()["updated"], 1);

    auto v = Call("POST", "/v1/products/" + a + "/variants", json{{"name", "Large"}, {"isActive", false}, {"isDefault", true}});
    ASSERT_EQ(v.status, 201) << v.body;
    // A new variant starts active whatever the body says. The flag takes effect on update, as
    // checked further down.
    EXPECT_EQ(v.data()["isActive"], true);
    const std::string vid = v.data()["id"];
    // The product already had a default variant from its creation, so asking for another must
    // still leave exactly one.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_variants WHERE product_id = ? AND is_default = 1", {a}), 1);
    auto vu = Call("PUT", "/v1/products/variants/" + vid, json{{"isActive", false}, {"sku", ""}});
    EXPECT_EQ(vu.data()["isActive"], false);
    // An empty sku is kept as an empty string, unlike an empty barcode, which disappears from the
    // reply.
    EXPECT_EQ(vu.data()["sku"], "");
    // Update and delete both refuse an unknown variant, with messages that differ in their first
    // letter, so the exact text matters.
    EXPECT_EQ(Call("PUT", "/v1/products/variants/missing", std::string("{}")).message(), "Variant not found");
    EXPECT_EQ(Call("DELETE", "/v1/products/variants/missing").message(), "variant not found");
    EXPECT_EQ(Call("DELETE", "/v1/products/variants/" + vid).data()["message"], "Variant deleted successfully");

    // A variant's own stock: opening stock on create, a ledger change on update, a refused
    // figure leaves nothing behind.
    auto stocked = Call("POST", "/v1/products/" + b + "/variants", json{{"name", "Crate"}, {"stock", 6}});
    ASSERT_EQ(stocked.status, 201) << stocked.body;
    const std::string sid = stocked.data()["id"];
    const std::string stockOf = "SELECT stock FROM inventories WHERE variant_id = ?";
    // A movement points to an inventory row and not to a variant, hence the join.
    const std::string movesOf = "SELECT COUNT(*) FROM inventory_movements m JOIN inventories i ON i.id = m.inventory_id "
                                "WHERE i.variant_id = ?";
    EXPECT_EQ(Int(stockOf, {sid}), 6);
    EXPECT_EQ(Int(movesOf, {sid}), 1);
    EXPECT_EQ(Call("PUT", "/v1/products/variants/" + sid, json{{"stock", 2}}).status, 200);
    EXPECT_EQ(Int(stockOf, {sid}), 2);
    EXPECT_EQ(Call("PUT", "/v1/products/variants/" + sid, json{{"stock", 2}, {"name", "Crate 2"}}).status, 200);
    EXPECT_EQ(Int(movesOf, {sid}), 2);  // the same figure writes no movement
    // The name and the bad figure travel in one request. The later query finds 'Crate 2' still
    // stored, so the rename must be undone or held back together with the stock.
    auto below = Call("PUT", "/v1/products/variants/" + sid, json{{"stock", -1}, {"name", "Renamed"}});
    EXPECT_EQ(below.status, 400);
    EXPECT_EQ(below.message(), "insufficient stock for variant " + sid);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_variants WHERE id = ? AND name = 'Crate 2'", {sid}), 1);
    EXPECT_EQ(Call("POST", "/v1/products/" + b + "/variants", json{{"name", "Bad"}, {"stock", "many"}}).status, 400);
    auto negative = Call("POST", "/v1/products/" + b + "/variants", json{{"name", "Minus"}, {"stock", -4}});
    EXPECT_EQ(negative.status, 400);
    // "many" fails on its type and -4 on its sign. Neither may leave a variant without its stock.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_variants WHERE name IN ('Bad', 'Minus')", {}), 0);

    auto ad = Call("POST", "/v1/products/" + a + "/addons", json{{"name", "Milk"}, {"price", 30}});
    ASSERT_EQ(ad.status, 201);
    auto au = Call("PUT", "/v1/products/addons/" + ad.data()["id"].get<std::string>(), json{{"price", 40}});
    EXPECT_EQ(au.data()["price"], 40);
    EXPECT_EQ(Call("PUT", "/v1/products/addons/missing", std::string("{}")).message(), "Addon not found");
    EXPECT_EQ(Call("DELETE", "/v1/products/addons/missing").message(), "addon not found");
    EXPECT_EQ(Call("POST", "/v1/products/missing/addons", json{{"name", "X"}}).message(), "parent product not found");
}

TEST_F(ProductApi, CategoryRoutes) {
    auto c = Call("POST", "/v1/categories", json{{"name", "Drinks"}, {"isActive", false}, {"metadata", {{"k", 1}}}});
    ASSERT_EQ(c.status, 201) << c.body;
    EXPECT_EQ(c.data()["isActive"], true);
    // Category metadata comes back as an object, where a product's comes back as text.
    EXPECT_EQ(c.data()["metadata"]["k"], 1);
    const std::string id = c.data()["id"];
    EXPECT_EQ(Call("POST", "/v1/categories", json{{"name", ""}}).message(), "category name is required");
    Call("POST", "/v1/categories", json{{"name", "Tea"}, {"parentId", id}});
    // The same name under the same parent is refused. The message holds more than the part
    // checked, so the test searches within it.
    auto dup = Call("POST", "/v1/categories", json{{"name", "Tea"}, {"parentId", id}});
    EXPECT_EQ(dup.status, 400);
    EXPECT_NE(dup.message().find("name is already used"), std::string::npos) << dup.message();

    auto p1 = Call("POST", "/v1/products", json{{"name", "P1"}, {"categoryId", id}}).data()["id"].get<std::string>();
    Call("POST", "/v1/products", json{{"name", "P2"}, {"categoryId", id}});
    Call("DELETE", "/v1/products/" + p1);
    // Puts a wrong figure into the stored counter on purpose. The list must still answer 1 (P2,
    // after P1 was deleted), which it can do only by counting the products.
    db->execute("UPDATE categories SET products_count = 40 WHERE id = ?", {id});
    auto list = Call("GET", "/v1/categories");
    ASSERT_EQ(list.status, 200);
    for (const auto& row : list.data()) {
        if (row["id"] == id) EXPECT_EQ(row["productsCount"], 1);
    }
    EXPECT_EQ(Call("GET", "/v1/categories/" + id + "/products").data().size(), 1u);
    // One child, Tea: the duplicate was refused and added nothing.
    EXPECT_EQ(Call("GET", "/v1/categories/" + id).data()["categories"].size(), 1u);

    // The body is malformed too, yet the answer is about the id, so the category is looked up
    // before the body is parsed.
    EXPECT_EQ(Call("PUT", "/v1/categories/missing", std::string("{bad")).message(), "Category not found");
    EXPECT_EQ(Call("PUT", "/v1/categories/" + id, json{{"name", ""}}).message(), "category name is required");
    auto up = Call("PUT", "/v1/categories/" + id, json{{"isActive", false}, {"displayOrder", 3}});
    EXPECT_EQ(up.data()["isActive"], false);
    EXPECT_EQ(up.data()["displayOrder"], 3);
    // As with products, deleting an unknown category reports success, while reading it gives an
    // error.
    EXPECT_EQ(Call("DELETE", "/v1/categories/missing").data()["message"], "Category deleted successfully");
    EXPECT_EQ(Call("GET", "/v1/categories/missing").message(), "Category not found");
}

}  // namespace
