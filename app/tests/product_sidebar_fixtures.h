/*
 * Supplies SQL batches that fill a test database with one small catalogue, and the exact JSON
 * texts that create requests are compared with. The batches build on each other: kTaxSeed and
 * kReviewExtras update rows that kSeed inserts, so kSeed has to run first, and kReviewExtras puts
 * p-juice in group g5, which comes from kTaxSeed. The golden texts are compared as strings, so key
 * order, number form and null against an empty string all count once each "@" has been replaced by
 * a timestamp.
 */
#pragma once

// The seed rows and the golden create bodies of the product sidebar's tests (kept out of the
// test source, whose raw strings the meta-object compiler misreads).

namespace kelvora::app::test {

// p-lost names category c-gone, for which no row is inserted, so a form has an id it cannot match.
// v-juice-l has the unit "crate", which the variant dialog does not list, and no inventory row.
// The two variants and two add-ons of p-juice are counted by the tests. Money is in hundredths:
// 1250 is edited as 12.5.
inline constexpr const char* kSeed = R"sql(
INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES
 ('c-drinks', 42, 'Drinks', '2026-01-01 10:00:00', '2026-01-01 10:00:00');
INSERT INTO products (id, license_id, name, base_price, category_id, image_url, tax_group_id, metadata, created_at, updated_at)
 VALUES ('p-tea', 42, 'Tea', 300, 'c-drinks', 'https://img.example/tea.png', NULL,
         '{"image_url":"https://img.example/tea.png"}', '2026-01-01 10:00:00', '2026-01-01 10:00:00'),
        ('p-lost', 42, 'Lost Cat Item', 300, 'c-gone', NULL, NULL, '{}', '2026-01-01 10:00:00', '2026-01-01 10:00:00'),
        ('p-juice', 42, 'Juice', 500, 'c-drinks', NULL, NULL, '{}', '2026-01-01 10:00:00', '2026-01-01 10:00:00');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES
 ('v-tea', 42, 'p-tea', 'Default', 300, 100, 1, 'pc'),
 ('v-lost', 42, 'p-lost', 'Default', 300, 100, 1, 'pc'),
 ('v-juice', 42, 'p-juice', 'Default', 500, 200, 1, 'pc'),
 ('v-juice-l', 42, 'p-juice', 'Large', 800, 300, 0, 'crate');
INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert) VALUES
 ('i-tea', 42, 'v-tea', 10, 2), ('i-lost', 42, 'v-lost', 0, 0), ('i-juice', 42, 'v-juice', 4, 0);
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES
 ('a-ice', 42, 'p-juice', 'Ice', 0), ('a-shot', 42, 'p-juice', 'Extra shot', 1250);
)sql";

// g-old is inactive although its tax t9 is active, so its absence from the form's choices rests on
// the group's own flag. g5 with its 5 percent tax becomes the choice "VAT (5%)". The closing
// UPDATE gives p-tea a group, which a later save clears again.
inline constexpr const char* kTaxSeed = R"sql(
INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t5', 'b1', 'VAT', 5, 1), ('t9', 'b1', 'Old', 9, 1);
INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g5', 'b1', 'VAT', 1), ('g-old', 'b1', 'Retired', 0);
INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g5', 't5', 1), ('g-old', 't9', 1);
UPDATE products SET tax_group_id = 'g5' WHERE id = 'p-tea';
)sql";

// More of the same for the review pictures: a discount price, an image address, a barcode.
inline constexpr const char* kReviewExtras = R"sql(
UPDATE products SET image_url = 'https://images.example/juice.png', tax_group_id = 'g5',
  inventory_mode = 'track', metadata = '{"barcode":"4006381333931"}' WHERE id = 'p-juice';
UPDATE product_variants SET discount_price = 700, barcode = '4006381333948' WHERE id = 'v-juice-l';
UPDATE inventories SET min_stock_alert = 2 WHERE id = 'i-juice';
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES
 ('v-juice-s', 42, 'p-juice', 'Small', 350, 150, 0, 'ml');
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-mint', 42, 'p-juice', 'Mint leaves', 150);
)sql";

// The create bodies of a retail shop and a cafe; "@" stands for the form's clock.
inline constexpr const char* kRetailGolden =

                 R"({"id":null,"licenseId":42,"categoryId":"c-drinks","name":"Green Tea","imageUrl":null,)"
                 R"("inventoryMode":"track","isActive":true,"isFavorite":false,"usageCount":0,"isVeg":false,)"
                 R"("taxGroupId":"g5","metadata":{"stock":0,"minStockAlert":3,"barcode":"4006381333931"},)"
                 R"("price":1250,"stock":0,"minStockAlert":3,"barcode":"4006381333931","costPrice":0,"unit":"kg",)"
                 R"("createdAt":"@","updatedAt":"@","productVariants":[{"id":null,"licenseId":42,"productId":null,)"
                 R"("name":"Default","barcode":null,"sellingPrice":1250,"costPrice":0,"wholesalePrice":0,)"
                 R"("discountPrice":null,"isActive":true,"isDefault":true,"unit":"kg","inventory":null,)"
                 R"("createdAt":"@","updatedAt":"@"}],"productAddons":[]})";
// Only a name and "." as the price were entered here. The empty barcode goes out as "" on the
// product but as null on the variant, and metadata has no keys, unlike the retail body.
inline constexpr const char* kCafeGolden =

                 R"({"id":null,"licenseId":42,"categoryId":null,"name":"Latte","imageUrl":null,)"
                 R"("inventoryMode":"inherit","isActive":true,"isFavorite":false,"usageCount":0,"isVeg":false,)"
                 R"("taxGroupId":null,"metadata":{},"price":0,"stock":0,"minStockAlert":0,"barcode":"","costPrice":0,)"
                 R"("unit":"pc","createdAt":"@","updatedAt":"@","productVariants":[{"id":null,"licenseId":42,)"
                 R"("productId":null,"name":"Default","barcode":null,"sellingPrice":0,"costPrice":0,"wholesalePrice":0,)"
                 R"("discountPrice":null,"isActive":true,"isDefault":true,"unit":"pc","inventory":null,)"
                 R"("createdAt":"@","updatedAt":"@"}],"productAddons":[]})";

}  // namespace kelvora::app::test
