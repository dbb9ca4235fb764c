// The catalogue stores on a migrated database file: unique keys, default-variant bookkeeping,
// loading, search, account scoping and the category product counts.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::CatalogFixture;

namespace {

class CatalogStore : public CatalogFixture {};

bool Refused(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::SqlError& e) {
        return e.isConstraint();
    }
    return false;
}

TEST_F(CatalogStore, UniqueKeysCoverDeletedRowsAndNullParentsNeverCollide) {
    auto drinks = MakeCategory("Drinks");
    // Two uncategorised products and two top-level categories of one name are allowed.
    EXPECT_FALSE(Refused([&] { MakeProduct("Tea"); }));
    EXPECT_FALSE(Refused([&] { MakeProduct("Tea"); }));
    EXPECT_FALSE(Refused([&] { MakeCategory("Drinks"); }));

    auto tea = MakeProduct("Tea", std::nullopt, kStore, drinks.id);
    EXPECT_TRUE(Refused([&] { MakeProduct("Tea", std::nullopt, kStore, drinks.id); }));
    service->Delete(kStore, tea.id);
    EXPECT_TRUE(Refused([&] { MakeProduct("Tea", std::nullopt, kStore, drinks.id); })) << "deleted row keeps its key";
    EXPECT_FALSE(Refused([&] { MakeProduct("Tea", std::nullopt, kOtherStore); }));

    MakeCategory("Hot", kStore, drinks.id);
    EXPECT_TRUE(Refused([&] { MakeCategory("Hot", kStore, drinks.id); }));

    // A barcode on a deleted variant of another store still blocks.
    auto other = MakeProduct("Soap", std::nullopt, kOtherStore);
    model::ProductVariant coded = other.productVariants.front();
    coded.barcode = "4006381333931";
    service->UpdateVariant(kOtherStore, coded);
    service->DeleteVariant(kOtherStore, coded.id);
    model::ProductVariant v;
    v.productId = MakeProduct("Milk").id;
    v.name = "Large";
    v.barcode = "4006381333931";
    EXPECT_TRUE(Refused([&] { service->CreateVariant(kStore, v); }));
}

TEST_F(CatalogStore, OneLiveDefaultVariantPerProduct) {
    auto p = MakeProduct("Coffee");
    model::ProductVariant large;
    large.productId = p.id;
    large.name = "Large";
    large.isDefault = true;
    service->CreateVariant(kStore, large);
    model::ProductVariant small;
    small.productId = p.id;
    small.name = "Small";
    service->CreateVariant(kStore, small);
    auto defaults = [&] { return Int("SELECT COUNT(*) FROM product_variants WHERE product_id = ? AND is_default = 1", {p.id}); };
    EXPECT_EQ(defaults(), 1);
    EXPECT_EQ(Int("SELECT is_default FROM product_variants WHERE id = ?", {large.id}), 1);

    small.sellingPrice = 90;  // updating a non-default variant leaves the flags alone
    service->UpdateVariant(kStore, small);
    EXPECT_EQ(Int("SELECT is_default FROM product_variants WHERE id = ?", {large.id}), 1);
    small.isDefault = true;
    service->UpdateVariant(kStore, small);
    EXPECT_EQ(defaults(), 1);
    EXPECT_EQ(Int("SELECT is_default FROM product_variants WHERE id = ?", {small.id}), 1);
}

TEST_F(CatalogStore, LoadsChildrenAndScopesEveryLookupToTheStore) {
    auto food = MakeCategory("Food");
    auto p = MakeProduct("Cake", 3, kStore, food.id);
    model::ProductAddon cream;
    cream.productId = p.id;
    cream.name = "Cream";
    cream.price = 50;
    service->CreateAddon(kStore, cream);
    model::ProductVariant gone;
    gone.productId = p.id;
    gone.name = "Slice";
    service->CreateVariant(kStore, gone);
    service->DeleteVariant(kStore, gone.id);

    auto byId = products->GetByID(kStore, p.id);
    EXPECT_FALSE(byId.addonsLoaded);
    ASSERT_EQ(byId.productVariants.size(), 1u);
    ASSERT_TRUE(byId.productVariants[0].inventory);
    EXPECT_EQ(byId.productVariants[0].inventory->stock, 3);
    ASSERT_TRUE(byId.category);
    EXPECT_EQ(byId.category->name, "Food");

    auto full = products->GetWithVariants(kStore, p.id);
    ASSERT_EQ(full.productAddons.size(), 1u);
    EXPECT_EQ(full.productAddons[0].name, "Cream");

    // Another store sees nothing, changes nothing.
    EXPECT_THROW(products->GetWithVariants(kOtherStore, p.id), NotFoundError);
    EXPECT_THROW(products->GetAddonByID(kOtherStore, cream.id), NotFoundError);
    products->Delete(kOtherStore, p.id);
    categories->Delete(kOtherStore, food.id);
    EXPECT_NO_THROW(products->GetWithVariants(kStore, p.id));
    EXPECT_NO_THROW(categories->GetByID(kStore, food.id));
    EXPECT_TRUE(products->GetAll(kOtherStore).empty());

    // A deleted category is no longer attached.
    categories->Delete(kStore, food.id);
    EXPECT_FALSE(products->GetWithVariants(kStore, p.id).category);
}

TEST_F(CatalogStore, SearchMatchesNamePartsWithLikeWildcards) {
    auto drinks = MakeCategory("Drinks");
    MakeProduct("Green Tea", std::nullopt, kStore, drinks.id);
    MakeProduct("100% Juice");
    MakeProduct("Tea_Bag");
    MakeProduct("Teapot", std::nullopt, kOtherStore);
    struct Case {
        std::string text;
        std::optional<std::string> category;
        size_t found;
    } cases[] = {
        {"", std::nullopt, 3},       {"tea", std::nullopt, 2},   {"TEA", std::nullopt, 2},
        {"%", std::nullopt, 3},      {"a_B", std::nullopt, 1},   {"tea", drinks.id, 1},
        {"", std::string(), 3},      {" tea", std::nullopt, 1},  {"coffee", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(products->Search(kStore, c.text, c.category).size(), c.found) << "'" << c.text << "'";
    }
}

TEST_F(CatalogStore, CategoryCountsFollowProductWritesAndTheListCountsLiveRows) {
    auto a = MakeCategory("A");
    auto b = MakeCategory("B");
    auto p1 = MakeProduct("One", std::nullopt, kStore, a.id);
    MakeProduct("Two", std::nullopt, kStore, a.id);
    EXPECT_EQ(categories->GetByID(kStore, a.id).productsCount, 2);

    auto moved = products->GetWithVariants(kStore, p1.id);
    moved.categoryId = b.id;
    service->Update(moved);
    EXPECT_EQ(categories->GetByID(kStore, a.id).productsCount, 1);
    EXPECT_EQ(categories->GetByID(kStore, b.id).productsCount, 1);

    service->Delete(kStore, p1.id);
    EXPECT_EQ(categories->GetByID(kStore, b.id).productsCount, 0);

    // The list counts live products whatever the stored figure says.
    db->execute("UPDATE categories SET products_count = 99 WHERE id = ?", {a.id});
    for (const auto& c : categories->GetAll(kStore)) {
        EXPECT_EQ(c.productsCount, c.id == a.id ? 1 : 0) << c.name;
    }
}

TEST_F(CatalogStore, CategoryTreeAndNameLookup) {
    auto top = MakeCategory("Top");
    auto child = MakeCategory("Child", kStore, top.id);
    MakeCategory("Top", kOtherStore);
    auto loaded = categories->GetByID(kStore, child.id);
    ASSERT_TRUE(loaded.parent);
    EXPECT_EQ(loaded.parent->id, top.id);
    auto parent = categories->GetByID(kStore, top.id);
    ASSERT_EQ(parent.categories.size(), 1u);
    EXPECT_EQ(categories->GetByName(kStore, "Top").id, top.id);
    EXPECT_THROW(categories->GetByName(kStore, "top"), NotFoundError);
}

}  // namespace
