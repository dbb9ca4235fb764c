// Stock purchases and vendors through their routes: the computed money, the stock booked while a
// purchase is received and taken back on edits, status changes and deletes, the refusals, and the
// vendor records.
#include <cstdint>
#include <limits>
#include <utility>

#include "back_office_route_fixture.h"
#include "util/wire_time.h"

using kelvora::test::BackOfficeRoutes;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

class PurchaseRoutes : public BackOfficeRoutes {
  protected:
    void SetUp() override {
        BackOfficeRoutes::SetUp();
        vendorId = MakeVendor("Mill & Co");
        rice = MakeProduct("Rice", 10);
        variantId = rice.productVariants.at(0).id;
    }

    // A purchase of 3 x 333 (item tax 5 %, purchase tax 10 %) with amounts the server must ignore.
    json Body(const std::string& status, double quantity = 3) {
        return {{"purchaseNo", "PO-1"},
                {"vendorId", vendorId},
                {"vendorName", "whatever"},
                {"status", status},
                {"taxRate", 10},
                {"subtotal", 1},
                {"taxAmount", 2},
                {"totalAmount", 3},
                {"createdBy", "s-1"},
                {"receivedAt", "2026-03-02T10:00:00Z"},
                {"items", json::array({{{"productId", rice.id},
                                        {"productName", "typed by hand"},
                                        {"quantity", quantity},
                                        {"unitPrice", 333},
                                        {"taxRate", 5},
                                        {"taxAmount", 7},
                                        {"total", 8}}})}};
    }

    int64_t Purchases() { return Int("SELECT COUNT(*) FROM purchases"); }

    std::string vendorId;
    srv::model::Product rice;
    std::string variantId;
};

TEST_F(PurchaseRoutes, ReceivedPurchaseBooksItsUnitsOnceAndAPendingOneTakesThemBack) {
    auto created = Send("POST", "/v1/purchases", Body("received"));
    ASSERT_EQ(created.status, 201) << created.body;
    const auto& p = created.data();
    const std::string id = p["id"];
    EXPECT_EQ(p["subtotal"], 999);
    EXPECT_EQ(p["taxAmount"], 150);
    EXPECT_EQ(p["totalAmount"], 1149);
    EXPECT_EQ(p["vendorName"], "Mill & Co");
    EXPECT_EQ(p["items"][0]["taxAmount"], 50);
    EXPECT_EQ(p["items"][0]["total"], 1049);
    EXPECT_EQ(p["items"][0]["productName"], "Rice");
    EXPECT_EQ(p["notes"], "");
    const std::string receivedAt = p["receivedAt"];
    EXPECT_EQ(receivedAt.substr(19, 4), ".000");
    EXPECT_EQ(srv::timetext::ParseRfc3339(receivedAt), srv::timetext::ParseRfc3339("2026-03-02T10:00:00Z"));
    EXPECT_EQ(StockOf(variantId), 13);

    auto booked = db->query(
        "SELECT type, quantity, reference, note, created_by, stock_after FROM inventory_movements "
        "WHERE reference LIKE 'purchase-item:%'");
    ASSERT_EQ(booked.size(), 1u);
    EXPECT_EQ(booked[0].text("type"), "PURCHASE");
    EXPECT_EQ(booked[0].integer("quantity"), 3);
    EXPECT_EQ(booked[0].integer("stock_after"), 13);
    EXPECT_EQ(booked[0].text("note"), "purchase receive sync");
    EXPECT_EQ(booked[0].text("created_by"), "s-1");
    const std::string inventoryId =
        db->queryOne("SELECT id FROM inventories WHERE variant_id = ?", {variantId})->text("id");
    EXPECT_EQ(booked[0].text("reference"), "purchase-item:" + id + ":" + inventoryId);

    // Saving the same content again books nothing.
    const int64_t before = Movements();
    auto again = Send("PUT", "/v1/purchases/" + id, Body("received"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Movements(), before);
    EXPECT_EQ(again.data()["createdAt"], p["createdAt"]);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM purchase_items"), 1);

    // Back to pending: the 3 units leave again; a PUT without receivedAt clears it.
    json pending = Body("pending");
    pending.erase("receivedAt");
    auto moved = Send("PUT", "/v1/purchases/" + id, pending);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_TRUE(moved.data()["receivedAt"].is_null());
    EXPECT_EQ(StockOf(variantId), 10);
    auto back = db->queryOne("SELECT type, quantity, note FROM inventory_movements ORDER BY rowid DESC");
    EXPECT_EQ(back->text("type"), "ADJUSTMENT");
    EXPECT_EQ(back->integer("quantity"), -3);
    EXPECT_EQ(back->text("note"), "purchase reversal sync");

    auto listed = Call("GET", "/v1/purchases");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.data().size(), 1u);
    EXPECT_EQ(listed.data()[0]["status"], "pending");
    EXPECT_EQ(listed.data()[0]["items"].size(), 1u);
}

TEST_F(PurchaseRoutes, RefusedPurchasesStoreNothing) {
    auto ignored = MakeProduct("Gift wrap");
    db->execute("UPDATE products SET inventory_mode = 'ignore' WHERE id = ?", {ignored.id});
    auto goneVendor = MakeVendor("Gone Ltd");
    ASSERT_EQ(Call("DELETE", "/v1/vendors/" + goneVendor).status, 200);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* message;
    };
    const std::string quantityText = "stock purchase quantity must be a positive whole unit count";
    const std::string tooLarge = "purchase total amount cannot be less than subtotal";
    const std::vector<Case> cases = {
        {"fractional quantity", [](json& b) { b["items"][0]["quantity"] = 1.5; }, quantityText.c_str()},
        {"zero quantity", [](json& b) { b["items"][0]["quantity"] = 0; }, quantityText.c_str()},
        {"negative quantity", [](json& b) { b["items"][0]["quantity"] = -1; }, quantityText.c_str()},
        {"quantity over 2^31-1", [](json& b) { b["items"][0]["quantity"] = 2147483648.0; },
         quantityText.c_str()},
        {"custom item", [](json& b) { b["items"][0]["productId"] = "CuStOm-tape"; },
         "select an existing stock product; record other costs as expenses"},
        {"blank product", [](json& b) { b["items"][0]["productId"] = "   "; },
         "select an existing stock product; record other costs as expenses"},
        {"unknown product", [](json& b) { b["items"][0]["productId"] = "no-such"; },
         "stock purchase product not found"},
        {"untracked product", [&](json& b) { b["items"][0]["productId"] = ignored.id; },
         "stock purchases require a product with inventory tracking enabled; record other costs as expenses"},
        {"no number", [](json& b) { b["purchaseNo"] = " "; }, "purchase number is required"},
        {"no items", [](json& b) { b["items"] = json::array(); }, "at least one item is required"},
        {"bad status", [](json& b) { b["status"] = "Received"; }, "invalid purchase status"},
        {"negative amount", [](json& b) { b["totalAmount"] = -1; }, "purchase amounts must be non-negative"},
        {"negative tax rate", [](json& b) { b["items"][0]["taxRate"] = -5; },
         "purchase item tax rate must be non-negative"},
        {"deleted vendor", [&](json& b) { b["vendorId"] = goneVendor; }, "vendor not found"},
        {"fractional price", [](json& b) { b["items"][0]["unitPrice"] = 333.5; }, "invalid request body"},
        {"line too large", [&](json& b) { b["items"][0]["unitPrice"] = kMax; }, tooLarge.c_str()},
        {"tax too large", [](json& b) { b["taxRate"] = 1e300; }, tooLarge.c_str()},
        {"total too large",
         [&](json& b) {
             b["items"][0]["quantity"] = 1;
             b["items"][0]["unitPrice"] = kMax;
             b["items"][0]["taxRate"] = 0;
             b["taxRate"] = 1;
         },
         tooLarge.c_str()},
    };
    for (const auto& c : cases) {
        json body = Body("received");
        c.edit(body);
        auto r = Send("POST", "/v1/purchases", body);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
    EXPECT_EQ(Purchases(), 0);
    EXPECT_EQ(StockOf(variantId), 10);

    // The largest quantity is accepted.
    auto big = Send("POST", "/v1/purchases", Body("pending", 2147483647.0));
    ASSERT_EQ(big.status, 201) << big.body;
    EXPECT_EQ(big.data()["subtotal"], int64_t{2147483647} * 333);
}

TEST_F(PurchaseRoutes, DeletingTakesTheStockBackAndAFailedTakeBackKeepsEverything) {
    auto created = Send("POST", "/v1/purchases", Body("received"));
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = created.data()["id"];
    ASSERT_EQ(StockOf(variantId), 13);

    // With 12 of the 13 units sold, the 3 cannot go back: neither a cancel nor a delete goes through.
    db->execute("UPDATE inventories SET stock = 1 WHERE variant_id = ?", {variantId});
    auto cancel = Send("PUT", "/v1/purchases/" + id, Body("cancelled"));
    EXPECT_EQ(cancel.status, 400);
    EXPECT_EQ(cancel.message(), "insufficient stock for variant " + variantId);
    auto refused = Call("DELETE", "/v1/purchases/" + id);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Call("GET", "/v1/purchases/" + id).data()["status"], "received");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM purchase_items"), 1);
    EXPECT_EQ(StockOf(variantId), 1);

    db->execute("UPDATE inventories SET stock = 13 WHERE variant_id = ?", {variantId});
    auto deleted = Call("DELETE", "/v1/purchases/" + id);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.data()["message"], "Purchase deleted successfully");
    EXPECT_EQ(StockOf(variantId), 10);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM purchase_items"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM purchases WHERE deleted_at IS NOT NULL"), 1);

    auto twice = Call("DELETE", "/v1/purchases/" + id);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.message(), "record not found");
    auto read = Call("GET", "/v1/purchases/" + id);
    EXPECT_EQ(read.status, 404);
    EXPECT_EQ(read.message(), "record not found");

    // The number stays taken by the deleted purchase.
    auto reused = Send("POST", "/v1/purchases", Body("pending"));
    EXPECT_EQ(reused.status, 400);
    EXPECT_NE(reused.message().find("purchase number is already used"), std::string::npos) << reused.message();
}

TEST_F(PurchaseRoutes, ChangingAnItemsProductMovesTheUnitsAcross) {
    auto flour = MakeProduct("Flour", 0);
    auto created = Send("POST", "/v1/purchases", Body("received"));
    ASSERT_EQ(created.status, 201) << created.body;
    json body = Body("received");
    body["items"][0]["productId"] = flour.id;
    auto moved = Send("PUT", "/v1/purchases/" + created.data()["id"].get<std::string>(), body);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.data()["items"][0]["productName"], "Flour");
    EXPECT_EQ(StockOf(variantId), 10);
    EXPECT_EQ(StockOf(flour.productVariants.at(0).id), 3);
}

class VendorRoutes : public BackOfficeRoutes {};

TEST_F(VendorRoutes, KeepsVendorsAndTheirCreationTime) {
    auto blank = Send("POST", "/v1/vendors", {{"name", "   "}});
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.message(), "vendor name is required");
    EXPECT_EQ(Call("POST", "/v1/vendors", "[1]").message(), "invalid request body");

    auto zeta = Send("POST", "/v1/vendors", {{"name", "Zeta"}, {"phone", "1"}, {"email", "z@x.test"}});
    ASSERT_EQ(zeta.status, 201) << zeta.body;
    EXPECT_EQ(zeta.data()["isActive"], true);
    EXPECT_EQ(zeta.data()["contactPerson"], "");
    auto alpha = Send("POST", "/v1/vendors", {{"name", "Alpha"}, {"phone", "1"}, {"isActive", false}});
    ASSERT_EQ(alpha.status, 201);
    EXPECT_EQ(alpha.data()["isActive"], false);
    auto twin = Send("POST", "/v1/vendors", {{"name", "Zeta"}, {"phone", "1"}});
    EXPECT_EQ(twin.status, 201) << "names and phones may repeat";

    const std::string id = zeta.data()["id"];
    db->execute(
        "UPDATE suppliers SET payment_terms = '30 days', created_at = '2025-01-02 03:04:05.678+00:00' "
        "WHERE id = ?",
        {id});
    auto put = Send("PUT", "/v1/vendors/" + id, {{"name", "Zeta Foods"}, {"contactPerson", "Kim"}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.data()["createdAt"], "2025-01-02T03:04:05.678Z");
    EXPECT_EQ(put.data()["contactPerson"], "Kim");
    EXPECT_EQ(put.data()["email"], "") << "a key left out of a PUT is cleared";
    EXPECT_EQ(put.data()["phone"], "");
    EXPECT_TRUE(
        db->queryOne("SELECT payment_terms FROM suppliers WHERE id = ?", {id})->isNull("payment_terms"));

    auto list = Call("GET", "/v1/vendors");
    ASSERT_EQ(list.data().size(), 3u);
    EXPECT_EQ(list.data()[0]["name"], "Alpha");
    EXPECT_EQ(list.data()[1]["name"], "Zeta");
    EXPECT_EQ(list.data()[2]["name"], "Zeta Foods");

    EXPECT_EQ(Call("DELETE", "/v1/vendors/" + id).status, 200);
    auto again = Call("DELETE", "/v1/vendors/" + id);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.message(), "record not found");
    auto read = Call("GET", "/v1/vendors/" + id);
    EXPECT_EQ(read.status, 404);
    EXPECT_EQ(read.message(), "record not found");
    auto missing = Send("PUT", "/v1/vendors/" + id, {{"name", "Back"}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.message(), "record not found");
}

}  // namespace

namespace {

class WithoutStore : public BackOfficeRoutes {};

TEST_F(WithoutStore, EveryBackOfficeServiceRefusesBeforeTouchingData) {
    auto none = [] { return std::optional<int64_t>(); };
    srv::service::VendorService v(*vendorStore, none);
    srv::service::PurchaseService p(*db, *purchaseStore, *vendorStore, none);
    srv::service::ExpenseService e(*db, *expenseStore, *shiftStore, *paymentStore, none);
    srv::model::Supplier vendor;
    vendor.name = "Mill";
    srv::model::Expense expense;
    expense.category = "rent";
    expense.description = "March";
    expense.amount = 1;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"vendor create", [&] { v.Create(vendor); }},   {"vendor list", [&] { v.GetAll(); }},
        {"vendor delete", [&] { v.Delete("x"); }},      {"purchase list", [&] { p.GetAll(); }},
        {"purchase read", [&] { p.GetByID("x"); }},     {"purchase delete", [&] { p.Delete("x"); }},
        {"expense create", [&] { e.Create(expense); }}, {"expense list", [&] { e.GetAll({}); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " ran without a store";
        } catch (const std::exception& err) {
            EXPECT_STREQ(err.what(), srv::service::kNoStoreConfigured) << name;
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM suppliers"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM expenses"), 0);
}

// A record that is not there is 404; a store that cannot be read is the server's failure, never a
// missing record, and its text stays in the log.
TEST_F(PurchaseRoutes, AMissingRecordIs404AndAFailingStoreIsTheServers) {
    for (const auto& [route, table] : {std::pair{"vendors", "suppliers"}, std::pair{"purchases", "purchases"},
                                       std::pair{"expenses", "expenses"}}) {
        SCOPED_TRACE(route);
        const std::string target = std::string("/v1/") + route + "/nope";
        EXPECT_EQ(Call("GET", target).status, 404);
        db->exec(std::string("ALTER TABLE ") + table + " RENAME TO gone_" + table);
        auto failed = Call("GET", target);
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.message(), "Internal server error");
        db->exec(std::string("ALTER TABLE gone_") + table + " RENAME TO " + table);
    }
}

}  // namespace
