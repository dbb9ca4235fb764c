#pragma once

// A long catalogue for the local server's database, as a store's is: products "Product 0" …
// "Product <count - 1>" (ids "p00000" …, in that order), each with one default variant, a
// barcode in its metadata and a picture address that no host serves.

#include <string>

namespace kelvora::app::test {

inline std::string seededCatalogueSql(int count) {
    const std::string range =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) + ")";
    return range +
           " INSERT INTO products (id, license_id, name, base_price, image_url, metadata, created_at, updated_at)"
           " SELECT printf('p%05d', i), 42, 'Product ' || i, 500 + i % 900, 'http://127.0.0.1:9/img/' || i || '.png',"
           " json_object('barcode', printf('2%011d', i)), '2026-01-01 10:00:00', '2026-01-01 10:00:00' FROM n;"
           "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
           " SELECT 'v' || id, 42, id, 'Default', base_price, base_price / 2, 1 FROM products;";
}

}  // namespace kelvora::app::test
