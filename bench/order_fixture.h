/*
 * Puts a small catalog and an open shift into a migrated database and supplies the JSON body of an
 * order that uses them. The two halves are tied by their ids: the staff member, shift, products,
 * variant and add-on named in the body must be the ones inserted, so a change to one needs the
 * same change in the other. Prices and the tax rate come only from the inserted rows.
 */
#pragma once
// The sales set-up the order benchmarks share: an owner with an open shift, a 5 % tax group and
// three products (one with a variant and an add-on), and the body of a three-line counter order.
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"

namespace kelvora::bench {

inline void SeedSales(const std::string& path) {
    auto db = kelvora::server::db::Database::Open(path);
    // Only the staff row tolerates an existing one, as owner-1 may already be there. The other
    // inserts are plain, so seed each database once.
    db->exec(R"sql(
INSERT OR IGNORE INTO staffs (id, license_id, name, password, role, status)
  VALUES ('owner-1', 42, 'Owner', '', 'owner', 'active');
INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t-5', 'b', 'VAT', 5, 1);
INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g-5', 'b', 'Standard', 1);
INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g-5', 't-5', 1);
INSERT INTO products (id, license_id, name, base_price, tax_group_id) VALUES
  ('p-a', 42, 'Sandwich', 1050, 'g-5'), ('p-b', 42, 'Coffee', 300, 'g-5'), ('p-c', 42, 'Cake', 500, 'g-5');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES
  ('v-b', 42, 'p-b', 'Small', 300, 120, 1);
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-b', 42, 'p-b', 'Milk', 50);
INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES
  ('sh-1', 'owner-1', 42, '2026-03-01 08:00:00+00:00', 'open');
)sql");
}

// The extra braces around the add-on make it an array holding one object; without them the JSON
// library would build a bare object.
inline const std::string kOrderBody = nlohmann::json{{"orderType", "pickup"},
                               {"orderChannel", "pos"},
                               {"orderContext", "counter"},
                               {"openedByUserId", "owner-1"},
                               {"shiftId", "sh-1"},
                               {"items",
                                {{{"productId", "p-a"}, {"quantity", 1}, {"price", 0}},
                                 {{"productId", "p-b"},
                                  {"variantId", "v-b"},
                                  {"quantity", 2},
                                  {"price", 0},
                                  {"addons", {{{"addonId", "a-b"}, {"quantity", 1}}}}},
                                 {{"productId", "p-c"}, {"quantity", 3}, {"price", 0}}}}}
                              .dump();

}  // namespace kelvora::bench
