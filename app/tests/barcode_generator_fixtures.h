#pragma once

// Seed rows of the barcode generator's and the bulk actions' tests (kept out of the test
// sources, whose raw strings the meta-object compiler misreads).

namespace kelvora::app::test {

// Tea (10 in stock, tracked), Coffee (barcode, tracked), Chips (no barcode), Soap (an invalid
// barcode), Candle (untracked).
inline constexpr const char* kBarcodeSeed = R"sql(
INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES
 ('c-drinks', 42, 'Drinks', '2026-01-01 10:00:00', '2026-01-01 10:00:00'),
 ('c-home', 42, 'Home', '2026-01-01 10:00:00', '2026-01-01 10:00:00');
INSERT INTO products (id, license_id, name, base_price, category_id, inventory_mode, metadata, created_at, updated_at) VALUES
 ('p-tea', 42, 'Tea', 300, 'c-drinks', 'track', '{"barcode":"TEA-001"}', '2026-01-01 10:00:00', '2026-01-01 10:00:00'),
 ('p-coffee', 42, 'Coffee', 500, 'c-drinks', 'track', '{"barcode":"COF-002"}', '2026-01-01 10:00:01', '2026-01-01 10:00:00'),
 ('p-chips', 42, 'Chips', 200, NULL, 'inherit', '{}', '2026-01-01 10:00:02', '2026-01-01 10:00:00'),
 ('p-soap', 42, 'Soap', 250, 'c-home', 'track', '{"barcode":"SÄPE-9"}', '2026-01-01 10:00:03', '2026-01-01 10:00:00'),
 ('p-candle', 42, 'Candle', 900, 'c-home', 'ignore', '{}', '2026-01-01 10:00:04', '2026-01-01 10:00:00');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES
 ('v-tea', 42, 'p-tea', 'Default', 300, 100, 1, 'pc'),
 ('v-coffee', 42, 'p-coffee', 'Default', 500, 200, 1, 'pc'),
 ('v-chips', 42, 'p-chips', 'Default', 200, 100, 1, 'pc'),
 ('v-soap', 42, 'p-soap', 'Default', 250, 100, 1, 'pc'),
 ('v-candle', 42, 'p-candle', 'Default', 900, 300, 1, 'pc');
INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert) VALUES
 ('i-tea', 42, 'v-tea', 10, 2), ('i-coffee', 42, 'v-coffee', 1, 2), ('i-chips', 42, 'v-chips', 0, 0),
 ('i-soap', 42, 'v-soap', 5, 0), ('i-candle', 42, 'v-candle', 0, 0);
)sql";

}  // namespace kelvora::app::test
