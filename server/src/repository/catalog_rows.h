#pragma once
// Shared SQL pieces of the catalogue stores: the column lists, readers of each record from a row
// (by column position), the inserts that apply the column defaults, and the loader that fills
// products with their category, variants, inventory rows and add-ons in one query per table.
// Internal to repository/.
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "model/catalog.h"

namespace kelvora::server::repository::catalog {

extern const char* const kProductColumns;    // prefixed "p."
extern const char* const kVariantColumns;    // prefixed "v."
extern const char* const kAddonColumns;      // prefixed "a."
extern const char* const kCategoryColumns;   // prefixed "c."
extern const char* const kInventoryColumns;  // prefixed "i."

model::Product ReadProduct(const db::Row& row);
model::ProductVariant ReadVariant(const db::Row& row);
model::ProductAddon ReadAddon(const db::Row& row);
model::Category ReadCategory(const db::Row& row);
model::Inventory ReadInventory(const db::Row& row);

// Inserts with the insert rule: empty id -> new UUID, created_at/updated_at stamped, and a field
// whose column has a default and that holds its empty value stored as the default (the record
// receives it: active flags true, unit "pcs", inventory mode "inherit", metadata "{}", an
// inventory row's track flag true).
void InsertProductRow(db::Database& db, model::Product& p);
void InsertVariantRow(db::Database& db, model::ProductVariant& v);
void InsertAddonRow(db::Database& db, model::ProductAddon& a);
void InsertCategoryRow(db::Database& db, model::Category& c);
void InsertInventoryRow(db::Database& db, model::Inventory& i);

// Writes every column but id and created_at of the live row with that id in the record's store
// (variants and add-ons: also of the record's product); returns the rows changed.
int64_t UpdateVariantRow(db::Database& db, model::ProductVariant& v);
int64_t UpdateAddonRow(db::Database& db, model::ProductAddon& a);
int64_t UpdateInventoryRow(db::Database& db, model::Inventory& i);

struct LoadOptions {
    bool category = true;
    bool inventory = true;
    bool addons = true;
};

// The products matching `where` (a condition on the alias p built from constant text, with `params`
// bound), each with its live category of the same store, its live variants (storage order) with
// their live inventory rows, and its live add-ons (storage order). Five queries whatever the count.
std::vector<model::Product> LoadProducts(db::Database& db, const std::string& where,
                                         const std::vector<db::Value>& params, const LoadOptions& options);

// The products of one store matching `where` (as above), in storage order, written as JSON text
// as ProductJsonText writes them with the same category, variants, inventory rows and add-ons
// LoadProducts gives them: the objects joined by commas and handed to `emit` in pieces of about
// `pieceBytes` (each piece whole objects; `emit` may consume it). Each table is read in one pass in
// storage order and joined here by id, with no look-up per product; the reads share one state of
// the tables (run it inside a transaction to keep that state for the whole list).
void WriteStoreCatalogue(db::Database& db, const std::string& where, const std::vector<db::Value>& params,
                         int64_t store, size_t pieceBytes, const std::function<void(std::string&)>& emit);

// Expression update of a live category's stored product count (no updated_at change).
void BumpProductCount(db::Database& db, int64_t licenseId, const std::string& categoryId, int64_t delta);

}  // namespace kelvora::server::repository::catalog
