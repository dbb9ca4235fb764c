// Bodies past the server's bounds against the real server binary: amounts and quantities past their
// range, texts past their column's length, JSON nested tens of thousands deep, a rounding that
// would make a sale free and a payment reference used twice. Each is refused with a clear 400 (a
// companion device's commits and table orders with their own 422), nothing of it is written and the
// server stays up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_session.h"
#include "financial_commits.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

// The owner role is given the same eleven permissions the catalog lists, so in the first test a
// body is refused for what it holds and not for a missing right. A case on a route that needs
// another permission has to add it to both lists.
const std::string kCatalog = kelvora::test::PermissionCatalog(
    {"orders.read", "orders.write", "products.write", "categories.write", "customers.write", "expenses.manage",
     "vendors.manage", "purchases.manage", "shifts.read", "shifts.open.self", "cash_movement.manage"});
const std::string kRoleDefaults = kelvora::test::RoleAllows(
    {{"owner",
      {"orders.read", "orders.write", "products.write", "categories.write", "customers.write", "expenses.manage",
       "vendors.manage", "purchases.manage", "shifts.read", "shifts.open.self", "cash_movement.manage"}}});
// Both tests seed their staff member with this PIN. The two refused sign-ins send it too, so the
// length of the device id or name is the only thing wrong with them.
constexpr const char* kPin = "604213";

using Reply = kelvora::test::ApiReply;

// ~47,500 nested arrays: a body of about 95 KB whose writing would overflow the stack.
std::string Deep(size_t levels = 47500) { return std::string(levels, '[') + std::string(levels, ']'); }

// One server and one database serve the whole test, so its steps depend on their order. The setup
// leaves one product and one session, the refused bodies must add nothing to that, and only then
// are orders accepted, edited and counted again. A new step that writes a row changes the counts
// expected after it.
TEST(InputBoundsE2E, BadBodiesAreRefusedClearlyAndLeaveNothingWritten) {
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({kCatalog, kRoleDefaults, {kelvora::test::PinStaff("owner-1", "Ola", "owner", kPin)}}, &why))
        << why;
    ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());

    // The price of 600 is the total of a plain order, and the amounts below are chosen around it:
    // a rounding of -600 leaves 0, a discount of 601 is one too many, and a rounding of -5 leaves
    // 595.
    const std::string product = kelvora::test::CreateProduct(server, {{"name", "Bun"}, {"price", 600}});
    ASSERT_FALSE(product.empty());
    // The variant comes into being with the product. Its id is read from the database because the
    // stock case needs it in its path.
    const std::string variantId = server.Scalar("SELECT id FROM product_variants WHERE product_id = '" + product + "'");
    ASSERT_FALSE(variantId.empty());
    const std::string shiftId = kelvora::test::OpenShift(server, "owner-1", 1000);
    ASSERT_FALSE(shiftId.empty());
    Reply vendor = server.Post("/v1/vendors", {{"name", "Mill"}, {"phone", "555"}});
    ASSERT_EQ(vendor.status, 201) << vendor.body.dump();
    const std::string vendorId = vendor.data()["id"];

    // update() replaces whole top-level members, so a change that carries "items" or "payments"
    // swaps the entire array and leaves the other members as they were. The result is text because
    // the cases hold raw bodies.
    auto order = [&](json change) {
        json body = kelvora::test::CounterOrder("owner-1", shiftId, product);
        body.update(change);
        return body.dump();
    };
    // Unlike order(), the change goes into the single purchase line and not into the top level.
    // The quantity stays 2 unless it is changed, so a unit price of huge / 2 = 2^61 gives a total
    // of 2^62: the line's own price is smaller than the total that is refused.
    auto purchase = [&](json item) {
        json line = {{"productId", product}, {"quantity", 2}, {"unitPrice", 100}};
        line.update(item);
        return json{{"purchaseNo", "P-1"}, {"vendorId", vendorId}, {"items", json::array({line})}}.dump();
    };
    // 2^62 and its negative both fit in int64_t, so they travel as ordinary JSON integers and it
    // is their size that has to be refused. Adding two of them would already overflow.
    const int64_t huge = int64_t{1} << 62;
    const std::string name201(201, 'n');

    // The body is text and not a json value, so that a deeply nested one can be sent without the
    // test having to build and write it through the JSON library.
    struct Case {
        std::string name, method, path, body;
        std::string message;  // the reply's message contains this
    };
    // The order and purchase cases made with the helpers each change one thing in a normal body,
    // so the expected message can only come from that change. The nested ones splice Deep() into a
    // string by hand, because dump() recurses once per level and would exhaust the test's own
    // stack.
    const std::vector<Case> cases = {
        {"rounding of 2^62", "POST", "/v1/orders", order({{"roundingAmount", huge}}), "roundingAmount is out of range"},
        {"rounding that makes the sale free", "POST", "/v1/orders", order({{"roundingAmount", -600}}),
         "rounding amount cannot take the order total to zero or below"},
        {"quantity of ten million", "POST", "/v1/orders",
         order({{"items", json::array({{{"productId", product}, {"quantity", 10000000}}})}}),
         "quantity must be at most 1000000"},
        {"payment of INT64_MAX", "POST", "/v1/orders",
         order({{"payments", json::array({{{"paymentMethod", "cash"}, {"amount", INT64_MAX}}})}}),
         "payments[0].amount is out of range"},
        {"discount of -2^62", "POST", "/v1/orders", order({{"discountAmount", -huge}}),
         "discountAmount is out of range"},
        {"discount above the order's total", "POST", "/v1/orders", order({{"discountAmount", 601}}),
         "discount cannot exceed the order total"},
        {"501 lines", "POST", "/v1/orders",
         order({{"items", json(std::vector<json>(501, {{"productId", product}, {"quantity", 1}}))}}),
         "an order can have at most 500 lines"},
        {"guest count of 2^40", "POST", "/v1/orders", order({{"guestCount", int64_t{1} << 40}}),
         "guest count must be between 1 and 999"},
        {"guest count of 0", "POST", "/v1/orders", order({{"guestCount", 0}}), "guest count must be between 1 and 999"},
        {"order items nested 47,500 deep", "POST", "/v1/orders", R"({"items":)" + Deep() + "}",
         "nested deeper than 64 levels"},
        {"expense of INT64_MAX", "POST", "/v1/expenses",
         json{{"category", "rent"}, {"description", "rent"}, {"amount", INT64_MAX}}.dump(), "amount is out of range"},
        {"expense nested deep", "POST", "/v1/expenses", R"({"attachments":)" + Deep() + "}",
         "invalid request body"},
        {"purchase of 2^62 in all", "POST", "/v1/purchases", purchase({{"unitPrice", huge / 2}}),
         "totalAmount is out of range"},
        {"purchase nested deep", "POST", "/v1/purchases", R"({"items":)" + Deep() + "}", "invalid request body"},
        {"purchase replaced nested deep", "PUT", "/v1/purchases/p-1", R"({"items":)" + Deep() + "}",
         "invalid request body"},
        {"product name of 201 characters", "POST", "/v1/products", json{{"name", name201}, {"price", 1}}.dump(),
         "name is longer than 200 characters"},
        {"product name of 3 MiB", "POST", "/v1/products",
         json{{"name", std::string(3 << 20, 'x')}, {"price", 1}}.dump(), "name is longer than 200 characters"},
        {"product price of 2^62", "POST", "/v1/products", json{{"name", "Gold"}, {"price", huge}}.dump(),
         "is out of range"},
        {"category name of 101 characters in two-byte letters", "POST", "/v1/categories",
         json{{"name", [] {
                  // The letter takes two bytes in UTF-8, so the string constructor that repeats a
                  // single char cannot build this name. The 101 letters come to 202 bytes.
                  std::string s;
                  for (int i = 0; i < 101; ++i) s += "\xc3\xa9";  // é
                  return s;
              }()}}
             .dump(),
         "name is longer than 100 characters"},
        {"customer phone of 21 characters", "POST", "/v1/customers",
         json{{"name", "Carla"}, {"phone", std::string(21, '5')}}.dump(), "phone is longer than 20 characters"},
        {"cash movement of 2^62", "POST", "/v1/shifts/" + shiftId + "/cash-movements",
         json{{"type", "CASH_IN"}, {"amount", huge}}.dump(), "amount is out of range"},
        {"sign-in from a device id of 65 characters", "POST", "/v1/auth/login",
         json{{"staffId", "owner-1"}, {"pin", kPin}, {"deviceId", std::string(65, 'd')}}.dump(),
         "deviceId is longer than 64 characters"},
        {"sign-in from a device name of 101 characters", "POST", "/v1/auth/login",
         json{{"staffId", "owner-1"}, {"pin", kPin}, {"deviceName", std::string(101, 'd')}}.dump(),
         "deviceName is longer than 100 characters"},
        {"variant stock of ten million", "PUT", "/v1/products/variants/" + variantId,
         json{{"name", "Regular"}, {"sellingPrice", 600}, {"stock", 10000000}}.dump(), "stock is out of range"},
    };
    // The requests go through the plain HTTP client because the bodies are ready-made text, while
    // the server helper's Post and Put are given json values.
    auto cli = server.Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever is not "PUT" is sent as a POST, so a case with a third method needs a branch of
        // its own here.
        auto res = c.method == "PUT" ? cli->Put(c.path, c.body, "application/json")
                                     : cli->Post(c.path, c.body, "application/json");
        Reply r = kelvora::test::ToApiReply(res);
        EXPECT_EQ(r.status, 400) << r.body.dump().substr(0, 300);
        // A reply without this member gives a null here, which is not equal to false, so leaving
        // it out fails the check as well.
        EXPECT_EQ(r.body["success"], false);
        EXPECT_NE(r.message().find(c.message), std::string::npos) << r.message().substr(0, 300);
    }

    // A category name of exactly 100 two-byte letters fits.
    std::string hundred;
    // These 100 letters take 200 bytes. A limit counted in bytes would refuse this name just as it
    // refuses the one of 101 letters, so it is the two cases together that show characters are
    // counted.
    for (int i = 0; i < 100; ++i) hundred += "\xc3\xa9";
    EXPECT_EQ(server.Post("/v1/categories", {{"name", hundred}}).status, 201);

    // Nothing of the refused bodies was written, and the server still answers.
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM orders"), "0");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM expenses"), "0");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM purchases"), "0");
    // The one product is the Bun from the setup.
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM products"), "1");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM customers"), "0");
    // The one session is the owner's sign-in at the start. Either of the refused sign-ins would
    // have made it two or more had it gone through.
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM sessions"), "1");
    // SUM over no rows is NULL, hence the COALESCE. The refused stock of ten million must not show
    // up here.
    EXPECT_EQ(server.Scalar("SELECT COALESCE(SUM(stock), 0) FROM inventories"), "0");
    EXPECT_EQ(server.Get("/health").status, 200);

    // A rounding that leaves something to pay is taken.
    Reply rounded = kelvora::test::ToApiReply(cli->Post("/v1/orders", order({{"roundingAmount", -5}}), "application/json"));
    ASSERT_EQ(rounded.status, 201) << rounded.body.dump();
    // 600 - 5 = 595, which is also the total the refused edits below must leave in place.
    EXPECT_EQ(rounded.data()["grandTotal"], 595);

    // The same bounds on an edit, which leaves the order as it was; a discount of the whole total
    // and 500 lines are taken.
    const std::string edited = "/v1/orders/" + rounded.data()["id"].get<std::string>();
    // Here the message is compared whole, where the table above looks only for a part of it.
    for (const auto& [change, message] : std::vector<std::pair<json, std::string>>{
             {{{"discountAmount", 10000000}}, "discount cannot exceed the order total"},
             {{{"guestCount", int64_t{1} << 40}}, "guest count must be between 1 and 999"},
             {{{"items", json(std::vector<json>(501, {{"productId", product}, {"quantity", 1}}))}},
              "an order can have at most 500 lines"}}) {
        SCOPED_TRACE(message);
        Reply r = server.Put(edited, change);
        EXPECT_EQ(r.status, 400) << r.body.dump().substr(0, 300);
        EXPECT_EQ(r.message(), message);
    }
    EXPECT_EQ(server.Scalar("SELECT grand_total FROM orders WHERE id = '" + rounded.data()["id"].get<std::string>() + "'"),
              "595");
    // A discount may take the total to zero although a rounding may not. The rounding of -5 from
    // before is reset in the same edit, since 600 - 600 - 5 would fall below zero. A guest count
    // of 999 is the upper end of its range.
    Reply wholeDiscount = server.Put(edited, {{"discountAmount", 600}, {"roundingAmount", 0}, {"guestCount", 999}});
    ASSERT_EQ(wholeDiscount.status, 200) << wholeDiscount.body.dump();
    EXPECT_EQ(wholeDiscount.data()["grandTotal"], 0);
    // 500 is the last number of lines allowed, one below the refused 501. Getting exactly 500 back
    // shows that the new list replaced the order's earlier line and that equal lines of one
    // product are not merged.
    Reply many = server.Put(edited, {{"discountAmount", 0},
                                     {"items", json(std::vector<json>(500, {{"productId", product}, {"quantity", 1}}))}});
    ASSERT_EQ(many.status, 200) << many.body.dump().substr(0, 300);
    EXPECT_EQ(many.data()["items"].size(), 500u);

    // A payment reference used twice: the database's refusal in words a person understands.
    const json card = {{"paymentMethod", "card"}, {"amount", 600}, {"transactionRef", "TX-1"}};
    // The card pays the full 600, so the first order is good and the second differs from it in
    // nothing; only the reused reference can be the reason for its refusal.
    Reply first = kelvora::test::ToApiReply(
        cli->Post("/v1/orders", order({{"payments", json::array({card})}}), "application/json"));
    ASSERT_EQ(first.status, 201) << first.body.dump();
    Reply twice = kelvora::test::ToApiReply(
        cli->Post("/v1/orders", order({{"payments", json::array({card})}}), "application/json"));
    EXPECT_EQ(twice.status, 400);
    EXPECT_NE(twice.message().find("this transaction reference is already used"), std::string::npos)
        << twice.message();
    // The word "constraint" would mean that the database's own error text had reached the reply.
    EXPECT_EQ(twice.message().find("constraint"), std::string::npos) << twice.message();
    // The two orders are the rounded one and the first one paid by card. The refused one must not
    // leave an order behind without its payment.
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM orders"), "2");
}

// A companion handheld's commits and table orders: amounts, quantities and texts past their bounds
// are refused with the route family's 422 and a message that names the member, and leave nothing.
TEST(InputBoundsE2E, CompanionBodiesPastTheirBoundsAreRefusedClearly) {
    const std::string catalog = kelvora::test::PermissionCatalog({"orders.read", "orders.write", "shifts.open.self"});
    const std::string roles =
        kelvora::test::RoleAllows({{"cashier", {"orders.read", "orders.write", "shifts.open.self"}}});
    kelvora::test::ApiServer server;
    std::string why;
    ASSERT_TRUE(server.Start({catalog, roles, {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin)}}, &why))
        << why;
    // The session is stored directly in the running server's database under this token, and the
    // same token must then be set for the requests that follow.
    kelvora::test::AddCompanionSession(server, "at-handheld-bounds");
    server.UseToken("at-handheld-bounds");

    // One commit of the handheld as it sends it: the first of its chain, with its hash.
    auto commit = [](const std::string& eventType, const json& payload) {
        // Each call starts a new chain, so no commit refers to an earlier one that was refused.
        // The payload is complete before Next() is called, which lets the hash cover the value
        // that is out of bounds; changing it afterwards would bring a different fault into the
        // commit.
        kelvora::test::CommitChain chain{"handheld-7"};
        return kelvora::test::LanCommitJson(chain.Next(eventType, payload));
    };
    // The change is made on the finished payload, so a case can put in a value of any size or
    // length. Staff and device match the seeded cashier and the chain's handheld.
    auto bill = [](const std::function<void(json&)>& change) {
        kelvora::test::BillSpec spec;
        spec.billId = "bill-1";
        spec.staffId = "cashier-1";
        spec.deviceId = "handheld-7";
        spec.licenseId = 42;
        json b = kelvora::test::BillPayload(spec);
        change(b);
        return b;
    };
    const int64_t huge = int64_t{1} << 62;
    const json shiftOpened = {{"shiftId", "sh-h7"},     {"licenseId", 42},     {"originDeviceId", "handheld-7"},
                              {"staffId", "cashier-1"}, {"openingCash", huge}, {"openedAt", "2026-03-01T08:00:00Z"}};
    // The test itself creates no table, shift or product with these ids. The cases expect the
    // answer about the notes' length, so that check has to be reported ahead of any complaint
    // about the ids.
    const json order = {{"idempotencyKey", "w-1"},
                        {"tableId", "t-1"},
                        {"guestCount", 2},
                        {"shiftId", "sh-1"},
                        {"items", json::array({{{"productId", "p-1"}, {"quantity", 1}}})}};
    // Each case changes its own copy, so one case's long notes do not reach the next.
    auto waiter = [&](const std::function<void(json&)>& change) {
        json o = order;
        change(o);
        return o;
    };

    struct Case {
        std::string name, path;
        json body;
        std::string code, message;
    };
    // Commits share one code and tell the member apart in the message, while table orders have
    // separate codes for a fault in the order and a fault in an item.
    const std::vector<Case> cases = {
        {"opening cash of 2^62", "/v1/companion/financial/commits", commit("shift_opened", shiftOpened),
         "FINANCIAL_COMMIT_REJECTED", "payload member \"openingCash\" is out of range"},
        {"unit price of 2^62", "/v1/companion/financial/commits",
         commit("bill_completed", bill([&](json& b) { b["items"][0]["unitPrice"] = huge; })),
         "FINANCIAL_COMMIT_REJECTED", "payload member \"items[0].unitPrice\" is out of range"},
        {"quantity of ten million", "/v1/companion/financial/commits",
         commit("bill_completed", bill([](json& b) { b["items"][0]["quantity"] = 10000000; })),
         "FINANCIAL_COMMIT_REJECTED", "payload member \"items[0].quantity\" is out of range"},
        {"product name of 201 characters", "/v1/companion/financial/commits",
         commit("bill_completed", bill([](json& b) { b["items"][0]["productName"] = std::string(201, 'n'); })),
         "FINANCIAL_COMMIT_REJECTED", "payload member \"items[0].productName\" is longer than 200 characters"},
        {"payment reference of 101 characters", "/v1/companion/financial/commits",
         commit("bill_completed", bill([](json& b) { b["payments"][0]["transactionRef"] = std::string(101, 'r'); })),
         "FINANCIAL_COMMIT_REJECTED", "payload member \"payments[0].transactionRef\" is longer than 100 characters"},
        {"table order notes of 1001 characters", "/v1/companion/lan/orders",
         waiter([](json& o) { o["orderNotes"] = std::string(1001, 'o'); }), "INVALID_WAITER_ORDER",
         "order notes cannot exceed 1000 characters"},
        {"item notes of 501 characters", "/v1/companion/lan/orders",
         waiter([](json& o) { o["items"][0]["itemNotes"] = std::string(501, 'i'); }), "INVALID_WAITER_ITEM",
         "item notes cannot exceed 500 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = server.Post(c.path, c.body);
        EXPECT_EQ(r.status, 422) << r.body.dump().substr(0, 300);
        EXPECT_EQ(r.body.value("code", ""), c.code);
        EXPECT_EQ(r.body.value("message", ""), c.message);
    }
    // A refused commit must not take a place in the handheld's ledger either. The commit accepted
    // below is again the first of its chain and relies on that.
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM financial_origin_ledgers"), "0");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM shifts"), "0");
    EXPECT_EQ(server.Scalar("SELECT COUNT(*) FROM orders"), "0");

    // Within the bounds the same commit goes in.
    json fits = shiftOpened;
    // 10^12 is far below 2^62, which is about 4.6 * 10^18, yet too large for 32 bits, so reading
    // it back from the shift also shows that it was not cut short on the way.
    fits["openingCash"] = 1000000000000;
    Reply opened = server.Post("/v1/companion/financial/commits", commit("shift_opened", fits));
    EXPECT_EQ(opened.status, 200) << opened.body.dump();
    EXPECT_EQ(server.Scalar("SELECT opening_cash FROM shifts WHERE id = 'sh-h7'"), "1000000000000");
}

}  // namespace
