// The product service: checks, opening and edited stock through the ledger, variants and add-ons,
// barcode generation, the bulk inventory-mode switch and the stock history.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::CatalogFixture;

namespace {

class ProductServiceTest : public CatalogFixture {
  protected:
    std::string Message(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    service::StockAdjustment Adjust(std::string reason, std::string note = "", std::string staff = "s-1") {
        return {staff, std::move(reason), std::move(note)};
    }
};

TEST_F(ProductServiceTest, OpeningStockIsBookedWithTheProduct) {
    auto zero = MakeProduct("Water", 0);
    EXPECT_EQ(StockOf(zero.productVariants[0].id), 0);
    EXPECT_EQ(Movements(), 0);

    auto tea = MakeProduct("Tea", 7);
    EXPECT_EQ(tea.productVariants[0].inventory->stock, 7);
    auto m = db->queryOne("SELECT type, quantity, note, reference, created_by, stock_after FROM inventory_movements");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text("type"), "ADJUSTMENT");
    EXPECT_EQ(m->integer("quantity"), 7);
    EXPECT_EQ(m->text("note"), "opening stock");
    EXPECT_EQ(m->text("reference"), "product-create:" + tea.id);
    EXPECT_TRUE(m->isNull("created_by"));

    // A refused opening stock leaves no product behind.
    EXPECT_EQ(Message([&] { MakeProduct("Bad", -1); }).rfind("insufficient stock for variant ", 0), 0u);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products WHERE name = 'Bad'"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_variants"), 2);
}

TEST_F(ProductServiceTest, ChecksComeFirstAndUseTheirTexts) {
    auto variant = [](auto change) {
        model::Product p;
        p.licenseId = kStore;
        p.name = "P";
        model::ProductVariant v;
        v.name = "V";
        change(v);
        p.productVariants.push_back(v);
        return p;
    };
    struct Case {
        model::Product product;
        std::string error;
    } cases[] = {
        {variant([](auto&) {}), ""},
        {[] { model::Product p; p.licenseId = kStore; p.name = "  "; return p; }(), ""},
        {[] { model::Product p; p.licenseId = kStore; return p; }(), "product name is required"},
        {[] { model::Product p; p.licenseId = kStore; p.name = "N"; p.basePrice = -1; return p; }(),
         "base price must be non-negative"},
        {variant([](auto& v) { v.name = " "; }), "variant name is required"},
        {variant([](auto& v) { v.sellingPrice = -1; }), "selling price must be non-negative"},
        {variant([](auto& v) { v.costPrice = -1; }), "cost price must be non-negative"},
        {variant([](auto& v) { v.wholesalePrice = -1; }), "wholesale price must be non-negative"},
        {variant([](auto& v) { v.discountPrice = -1; }), "discount price must be non-negative"},
        {variant([](auto& v) { v.discountPrice = 0; }), ""},
        {variant([](auto& v) { v.unitValue = 0; }), "unit value must be greater than zero"},
    };
    int n = 0;
    for (auto& c : cases) {
        c.product.name += c.error.empty() ? std::to_string(n++) : "";
        EXPECT_EQ(Message([&] { service->Create(c.product); }), c.error);
    }
    model::Product addon;
    addon.licenseId = kStore;
    addon.name = "With addon";
    addon.productAddons.push_back({});
    addon.productAddons[0].name = "X";
    addon.productAddons[0].price = -5;
    EXPECT_EQ(Message([&] { service->Create(addon); }), "addon price must be non-negative");
}

TEST_F(ProductServiceTest, EditsSetStockThroughTheLedger) {
    auto p = MakeProduct("Tea", 10);
    auto edit = products->GetWithVariants(kStore, p.id);
    edit.productVariants[0].inventory->stock = 4;
    service->UpdateWithStockAdjustment(edit, Adjust(" damaged "));
    EXPECT_EQ(edit.productVariants[0].inventory->stock, 4);
    auto m = db->queryOne("SELECT quantity, reason, note, created_by, reference FROM inventory_movements ORDER BY rowid DESC");
    EXPECT_EQ(m->integer("quantity"), -6);
    EXPECT_EQ(m->text("reason"), "damaged");
    EXPECT_EQ(m->text("note"), "product stock adjustment");
    EXPECT_EQ(m->text("created_by"), "s-1");
    EXPECT_EQ(m->text("reference"), "product-edit:" + p.id);

    // The same figure books nothing; a new variant with stock moves from 0.
    auto again = products->GetWithVariants(kStore, p.id);
    model::ProductVariant extra;
    extra.name = "Large";
    extra.inventory = model::Inventory{};
    extra.inventory->stock = 3;
    again.productVariants.push_back(extra);
    const int64_t before = Movements();
    service->UpdateWithStockAdjustment(again, Adjust("", "new size"));
    EXPECT_EQ(Movements(), before + 1);
    EXPECT_EQ(StockOf(again.productVariants[1].id), 3);

    // Reasons are checked before anything else, in exact letter case.
    model::Product blank;
    EXPECT_EQ(Message([&] { service->UpdateWithStockAdjustment(blank, Adjust("Damaged")); }),
              "invalid stock adjustment reason");
    EXPECT_EQ(Message([&] { service->UpdateWithStockAdjustment(blank, Adjust("recount")); }), "product ID is required");

    // A refused edit leaves the product as it was.
    auto bad = products->GetWithVariants(kStore, p.id);
    bad.name = "Renamed";
    bad.productVariants[0].inventory->stock = -1;
    EXPECT_EQ(Message([&] { service->UpdateWithStockAdjustment(bad, Adjust("lost")); }),
              "insufficient stock for variant " + p.productVariants[0].id);
    EXPECT_EQ(products->GetWithVariants(kStore, p.id).name, "Tea");
    EXPECT_EQ(StockOf(p.productVariants[0].id), 4);
}

TEST_F(ProductServiceTest, VariantAndAddonOperationsStayInTheirStore) {
    auto mine = MakeProduct("Tea");
    auto theirs = MakeProduct("Soap", std::nullopt, kOtherStore);
    model::ProductVariant v;
    v.name = "Cup";
    v.productId = theirs.id;
    EXPECT_EQ(Message([&] { service->CreateVariant(kStore, v); }), "parent product not found");
    v.productId = "missing";
    EXPECT_EQ(Message([&] { service->CreateVariant(kStore, v); }), "parent product not found");
    v.productId = "";
    EXPECT_EQ(Message([&] { service->CreateVariant(kStore, v); }), "product ID is required");
    v.productId = mine.id;
    service->CreateVariant(kStore, v);
    EXPECT_TRUE(v.isActive);

    auto moved = v;
    moved.productId = theirs.id;  // a variant never changes product
    moved.sellingPrice = 5;
    service->UpdateVariant(kStore, moved);
    EXPECT_EQ(products->GetVariantByID(kStore, v.id).productId, mine.id);
    EXPECT_EQ(Message([&] { service->UpdateVariant(kOtherStore, moved); }), "variant not found");
    EXPECT_EQ(Message([&] { service->DeleteVariant(kStore, "missing"); }), "variant not found");
    EXPECT_EQ(Message([&] { service->DeleteAddon(kStore, "missing"); }), "addon not found");

    model::ProductAddon a;
    a.productId = mine.id;
    a.name = "  ";
    EXPECT_EQ(Message([&] { service->CreateAddon(kStore, a); }), "addon name is required");
    a.name = "Milk";
    service->CreateAddon(kStore, a);
    EXPECT_EQ(Message([&] { service->UpdateAddon(kOtherStore, a); }), "addon not found");
}

TEST_F(ProductServiceTest, BarcodePrefixesAndMetadataBarcodes) {
    struct Prefix {
        const char* name;
        const char* prefix;
    } prefixes[] = {{"Main St. Deli 7", "MAINST"}, {"Sunny Corner Café", "SUNNYC"}, {"--- ", "SHOP"},
                    {"ab", "AB"},                  {"Ünïcode 12", "NCODE1"}};
    for (const auto& p : prefixes) EXPECT_EQ(service::BarcodePrefix(p.name), p.prefix) << p.name;
    struct Meta {
        const char* metadata;
        const char* barcode;
    } metas[] = {{R"({"barcode":" 123 "})", "123"},
                 {R"({"barcode":4006381333931})", "4006381333931"},
                 {R"({"barcode":12.5})", "12.5"},
                 {R"({"barcode":1e20})", "100000000000000000000"},
                 {R"({"barcode":null})", ""},
                 {R"({"barcode":true})", ""},
                 {R"(["barcode"])", ""},
                 {"not json", ""}};
    for (const auto& m : metas) EXPECT_EQ(service::MetadataBarcode(m.metadata), m.barcode) << m.metadata;
}

TEST_F(ProductServiceTest, GeneratedBarcodesContinueAboveThoseInUse) {
    SetConfig("branch_name", "Main St. Deli 7");
    // Numbers in use anywhere count, deleted variants and other stores included.
    auto other = MakeProduct("Old", std::nullopt, kOtherStore);
    db->execute("UPDATE product_variants SET barcode = 'MAINST-000041', deleted_at = '2026-01-01 00:00:00Z' WHERE id = ?",
                {other.productVariants[0].id});
    db->execute("UPDATE products SET metadata = '{\"barcode\":\"MAINST-7\"}' WHERE id = ?", {other.id});
    auto a = MakeProduct("A");
    auto b = MakeProduct("B");
    auto known = MakeProduct("Known");
    db->execute("UPDATE products SET metadata = '{\"barcode\":5012345678900}' WHERE id = ?", {known.id});
    auto bare = MakeProduct("Bare");
    db->execute("UPDATE product_variants SET deleted_at = '2026-01-01 00:00:00Z' WHERE product_id = ?", {bare.id});

    auto out = service->GenerateMissingBarcodes(kStore, {a.id, known.id, b.id, bare.id});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].barcode, "MAINST-000042");
    EXPECT_TRUE(out[0].generated);
    EXPECT_EQ(out[1].barcode, "5012345678900");
    EXPECT_FALSE(out[1].generated);
    EXPECT_EQ(out[2].barcode, "MAINST-000043");
    EXPECT_EQ(out[3].barcode, "MAINST-000044");
    auto made = products->GetWithVariants(kStore, bare.id).productVariants;
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "Default");
    EXPECT_EQ(made[0].sellingPrice, 100);
    EXPECT_TRUE(made[0].isDefault);

    // A second run generates nothing.
    for (const auto& r : service->GenerateMissingBarcodes(kStore, {a.id, b.id})) EXPECT_FALSE(r.generated);

    // Refusals leave everything as it was.
    auto c = MakeProduct("C");
    struct Case {
        std::vector<std::string> ids;
        std::string error;
    } cases[] = {
        {{}, "select between 1 and 10000 products"},
        {std::vector<std::string>(10001, "x"), "select between 1 and 10000 products"},
        {{c.id, c.id}, "product IDs must be nonempty and unique"},
        {{c.id, " "}, "product IDs must be nonempty and unique"},
        {{c.id, other.id}, "one or more products no longer exist"},
        {{" " + c.id}, "one or more products no longer exist"},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(Message([&] { service->GenerateMissingBarcodes(kStore, cs.ids); }), cs.error);
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_variants WHERE product_id = ? AND barcode IS NOT NULL", {c.id}), 0);

    // The counter at its maximum is an error, not a wrap-around.
    db->execute("UPDATE products SET metadata = '{\"barcode\":\"MAINST-99999999999999999999\"}' WHERE id = ?", {a.id});
    EXPECT_EQ(Message([&] { service->GenerateMissingBarcodes(kStore, {c.id}); }), "barcode counter is at its maximum");
}

TEST_F(ProductServiceTest, BulkInventoryModeChangesLiveProductsOfTheStore) {
    auto a = MakeProduct("A");
    auto gone = MakeProduct("Gone");
    service->Delete(kStore, gone.id);
    auto theirs = MakeProduct("Theirs", std::nullopt, kOtherStore);
    EXPECT_EQ(service->SetInventoryMode(kStore, {a.id, gone.id, theirs.id}, "inherit"), 1);
    EXPECT_EQ(Int("SELECT track_inventory FROM products WHERE id = ?", {a.id}), 0);
    EXPECT_EQ(db->queryOne("SELECT inventory_mode FROM products WHERE id = ?", {a.id})->text("inventory_mode"), "inherit");
    EXPECT_EQ(Message([&] { service->SetInventoryMode(kStore, {a.id}, "Track"); }), "invalid inventory mode");
    EXPECT_EQ(Message([&] { service->SetInventoryMode(kStore, {}, "track"); }), "select between 1 and 10000 products");
    std::vector<std::string> many;
    for (int i = 0; i < 1200; ++i) many.push_back("id-" + std::to_string(i));
    many.push_back(a.id);
    EXPECT_EQ(service->SetInventoryMode(kStore, many, "track"), 1);
    EXPECT_EQ(Int("SELECT track_inventory FROM products WHERE id = ?", {a.id}), 1);
}

TEST_F(ProductServiceTest, StockHistoryIsPagedNewestFirstWithNames) {
    db->execute("INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s-1', 7, 'Ann', '', 'owner', 'active')");
    auto p = MakeProduct("Tea", 5);
    auto edit = products->GetWithVariants(kStore, p.id);
    edit.productVariants[0].inventory->stock = 2;
    service->UpdateWithStockAdjustment(edit, Adjust("recount", "counted"));
    service->DeleteVariant(kStore, p.productVariants[0].id);

    auto rows = service->GetStockMovements(kStore, p.id, 0, -5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].quantity, -3);
    EXPECT_EQ(rows[0].staffName.value_or(""), "Ann");
    EXPECT_EQ(rows[0].variantName.value_or(""), "Default");
    EXPECT_FALSE(rows[1].createdBy);
    EXPECT_FALSE(rows[1].staffName);

    // Ties on the time are listed by id, descending; limits outside 1..500 read as 100.
    db->execute("UPDATE inventory_movements SET created_at = '2026-01-01 00:00:00Z'");
    rows = service->GetStockMovements(kStore, p.id, 501, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[0].id, rows[1].id);
    EXPECT_EQ(service->GetStockMovements(kStore, p.id, 1, 1).size(), 1u);
    EXPECT_TRUE(service->GetStockMovements(kOtherStore, p.id, 10, 0).empty());
    EXPECT_EQ(Message([&] { service->GetStockMovements(kStore, "  ", 10, 0); }), "product ID is required");
}

}  // namespace
