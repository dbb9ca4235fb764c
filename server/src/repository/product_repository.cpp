/*
 * Stores and loads products with their variants, inventory rows and add-ons, leaving most row
 * reading and writing to the catalog helpers. Loads build a WHERE clause on alias p with its
 * parameters in the same order, and LoadOptions switches off the parts a caller does not need.
 * Writes touching several rows run in a transaction that is rolled back unless commit is reached,
 * so a NotFoundError thrown midway also undoes earlier steps. Parent rows go first, because
 * children copy their ids, and category counts are moved along with the product rows.
 */
#include "repository/product_repository.h"

#include "model/product_json_text.h"

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/read_pool.h"
#include "repository/catalog_rows.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"

namespace kelvora::server::repository {
namespace {

using catalog::LoadOptions;

// Its only placeholder is the store, so licenseId has to be the first parameter wherever this is
// used, followed by those of the appended conditions.
constexpr const char* kLiveOfStore = "p.license_id = ? AND p.deleted_at IS NULL";
// The same without the license index: a store's products are (nearly) the whole table, which one
// sequential scan reads far faster than index lookups row by row. Lookups by id still use the key.
constexpr const char* kLiveOfStoreScan = "+p.license_id = ? AND +p.deleted_at IS NULL";

// Binds a whole id list as one JSON text parameter, such as ["a","b"], which json_each unpacks in
// the statement. The SQL text stays the same for every list length, and SQLite's limit on bound
// variables does not come into play. An empty list becomes [] and matches no row.
std::string IdArray(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

// An absent value is written as SQL NULL, while an empty string that is present stays an empty
// string.
db::Value OptText(const std::optional<std::string>& s) { return s ? db::Value(*s) : db::Value(nullptr); }

model::Product One(std::vector<model::Product> found) {
    if (found.empty()) throw NotFoundError();
    // The explicit move is needed: front() gives a reference into the vector, which a plain return
    // would copy along with all children.
    return std::move(found.front());
}

// Overwrites whatever parent id and store the children carried. In Create it runs after the
// product insert, so they take the id p holds by then.
void PrepareChildren(model::Product& p) {
    for (auto& v : p.productVariants) {
        v.productId = p.id;
        v.licenseId = p.licenseId;
    }
    for (auto& a : p.productAddons) {
        a.productId = p.id;
        a.licenseId = p.licenseId;
    }
}

void InsertVariantWithInventory(db::Database& db, model::ProductVariant& v) {
    catalog::InsertVariantRow(db, v);
    if (v.inventory) {
        // Set after the variant's insert, so the inventory row refers to the id the variant holds
        // once it is stored.
        v.inventory->variantId = v.id;
        v.inventory->licenseId = v.licenseId;
        catalog::InsertInventoryRow(db, *v.inventory);
    }
}

// Writes the variant's inventory row: by its id when it has one, else the variant's live row of the
// store when there is one, else a new row.
void SaveInventory(db::Database& db, model::ProductVariant& v) {
    if (!v.inventory) return;
    auto& inv = *v.inventory;
    inv.variantId = v.id;
    inv.licenseId = v.licenseId;
    // Looking for the live row first keeps a caller that sends inventory without an id from adding
    // a second row for the variant.
    if (inv.id.empty()) {
        auto existing = db.queryOne(
            "SELECT id FROM inventories WHERE license_id = ? AND variant_id = ? AND deleted_at IS NULL",
            {inv.licenseId, inv.variantId});
        if (existing) inv.id = existing->text("id");
    }
    // An id that matches no row to update falls through to the insert with that id still set on
    // inv.
    if (!inv.id.empty() && catalog::UpdateInventoryRow(db, inv) == 1) return;
    catalog::InsertInventoryRow(db, inv);
}

// Takes the product from v.productId, so the caller must have filled it in. Rows whose flag is
// already 0 are filtered out, so their updated_at does not change. Callers run this in the same
// transaction as the variant's own write, so a failure there brings the old default back.
void ClearDefaults(db::Database& db, const model::ProductVariant& v, bool excludeSelf) {
    std::string sql =
        "UPDATE product_variants SET is_default = 0, updated_at = ? WHERE product_id = ? AND license_id = ? "
        "AND deleted_at IS NULL AND is_default <> 0";
    std::vector<db::Value> params = {timetext::NowStorage(), v.productId, v.licenseId};
    if (excludeSelf) {
        sql += " AND id <> ?";
        params.push_back(v.id);
    }
    db.execute(sql, params);
}

}  // namespace

void SqlProductRepository::Create(model::Product& p) {
    db::Transaction tx(db_);
    catalog::InsertProductRow(db_, p);
    PrepareChildren(p);
    for (auto& v : p.productVariants) InsertVariantWithInventory(db_, v);
    for (auto& a : p.productAddons) catalog::InsertAddonRow(db_, a);
    // A product without a category touches no count. Unlike in Update, an error here is not
    // caught, so it leaves before commit and the whole insert is undone.
    if (p.categoryId) catalog::BumpProductCount(db_, p.licenseId, *p.categoryId, +1);
    tx.commit();
}

void SqlProductRepository::CreateAddon(model::ProductAddon& a) { catalog::InsertAddonRow(db_, a); }

void SqlProductRepository::CreateVariant(model::ProductVariant& v) {
    db::Transaction tx(db_);
    // Has to precede the insert: the new row is not in the table yet, so nothing needs excluding,
    // whereas run afterwards it would clear the new variant's flag as well.
    if (v.isDefault) ClearDefaults(db_, v, false);
    InsertVariantWithInventory(db_, v);
    tx.commit();
}

void SqlProductRepository::Delete(int64_t licenseId, const std::string& id) {
    db::Transaction tx(db_);
    // Serves two purposes: it tells whether a live row exists and fetches the category whose count
    // must drop. A second delete of the same product finds no row, so the count is not lowered
    // twice.
    auto row = db_.queryOne("SELECT category_id FROM products WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {id, licenseId});
    // Leaves without commit, which loses nothing because no statement has written yet.
    if (!row) return;
    db_.execute("UPDATE products SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {timetext::NowStorage(), id, licenseId});
    if (auto category = row->optText("category_id")) catalog::BumpProductCount(db_, licenseId, *category, -1);
    tx.commit();
}

void SqlProductRepository::DeleteAddon(int64_t licenseId, const std::string& id) {
    db_.execute("UPDATE product_addons SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {timetext::NowStorage(), id, licenseId});
}

void SqlProductRepository::DeleteVariant(int64_t licenseId, const std::string& id) {
    db_.execute("UPDATE product_variants SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {timetext::NowStorage(), id, licenseId});
}

model::ProductAddon SqlProductRepository::GetAddonByID(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kAddonColumns +
                                " FROM product_addons a WHERE a.id = ? AND a.license_id = ? AND a.deleted_at IS NULL",
                            {id, licenseId});
    if (!row) throw NotFoundError();
    return catalog::ReadAddon(*row);
}

std::vector<model::Product> SqlProductRepository::GetAll(int64_t licenseId) {
    return catalog::LoadProducts(db_, kLiveOfStoreScan, {licenseId}, {});
}

// Default for implementations that do not override it: loads the full list and passes it on as a
// single piece. The text is empty only before the first product, which decides where commas go,
// giving A,B,C for three products. A store without products causes no call of fn.
void ProductRepository::WriteAllAsText(int64_t licenseId, const ListTextFn& fn) {
    model::ProductJsonText writer;
    std::string text;
    for (const auto& p : GetAll(licenseId)) {
        if (!text.empty()) text += ',';
        writer.Append(text, p);
    }
    if (!text.empty()) fn(text);
}

void SqlProductRepository::WriteAllAsText(int64_t licenseId, const ListTextFn& fn) {
    // Pieces of this size keep a few hundred kilobytes of the list's text in hand at a time.
    constexpr size_t kPiece = 256 * 1024;
    // The callback runs while this transaction is open, so a slow receiver holds the connection
    // for as long as it takes.
    auto read = [&](db::Database& db) {
        // Products and their child rows may be read by separate statements; one transaction around
        // them keeps a commit from another connection from showing in only some of them.
        db::Transaction snapshot(db);
        catalog::WriteStoreCatalogue(db, kLiveOfStoreScan, {licenseId}, licenseId, kPiece, fn);
        snapshot.commit();
    };
    if (!reads_) return read(db_);
    // The lease must stay in scope until read has returned, since the connection in use belongs to
    // it.
    auto lease = reads_->acquire();
    read(lease.db());
}

std::vector<model::Product> SqlProductRepository::GetByCategory(int64_t licenseId, const std::string& categoryId) {
    return catalog::LoadProducts(db_, std::string(kLiveOfStore) + " AND p.category_id = ?", {licenseId, categoryId},
                                 {});
}

model::Product SqlProductRepository::GetByID(int64_t licenseId, const std::string& id) {
    LoadOptions options;
    // Skips only the add-ons; GetWithVariants runs the same lookup with them included.
    options.addons = false;
    return One(catalog::LoadProducts(db_, std::string(kLiveOfStore) + " AND p.id = ?", {licenseId, id}, options));
}

model::ProductVariant SqlProductRepository::GetVariantByID(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kVariantColumns +
                                " FROM product_variants v WHERE v.id = ? AND v.license_id = ? AND v.deleted_at IS NULL",
                            {id, licenseId});
    if (!row) throw NotFoundError();
    return catalog::ReadVariant(*row);
}

model::Product SqlProductRepository::GetWithVariants(int64_t licenseId, const std::string& id) {
    return One(catalog::LoadProducts(db_, std::string(kLiveOfStore) + " AND p.id = ?", {licenseId, id}, {}));
}

std::vector<model::Product> SqlProductRepository::GetManyWithVariants(int64_t licenseId,
                                                                     const std::vector<std::string>& ids) {
    // Saves a query that could match nothing.
    if (ids.empty()) return {};
    return catalog::LoadProducts(db_, std::string(kLiveOfStore) + " AND p.id IN (SELECT value FROM json_each(?))",
                                 {licenseId, detail::JsonIdArray(ids)}, {});
}

// Conditions and parameters are appended in step, so their order must stay the same. Text "tea"
// with category "c1" gives store, category and name conditions bound to licenseId, "c1", "tea".
// With neither filter the whole store is wanted, so the scan form is chosen.
std::vector<model::Product> SqlProductRepository::Search(int64_t licenseId, const std::string& text,
                                                         const std::optional<std::string>& categoryId) {
    // An empty category id means no filter, not products without a category.
    const bool byCategory = categoryId && !categoryId->empty();
    // A name search scans the (license, deleted, name) index; everything else as above.
    std::string where = byCategory || !text.empty() ? kLiveOfStore : kLiveOfStoreScan;
    std::vector<db::Value> params = {licenseId};
    if (byCategory) {
        where += " AND p.category_id = ?";
        params.push_back(*categoryId);
    }
    if (!text.empty()) {
        where += " AND p.name LIKE '%' || ? || '%'";
        params.push_back(text);
    }
    return catalog::LoadProducts(db_, where, params, {});
}

void SqlProductRepository::Update(model::Product& p) {
    db::Transaction tx(db_);
    // The stored category, found even when the row is soft-deleted, for moving the counts.
    auto stored = db_.queryOne("SELECT category_id FROM products WHERE id = ? AND license_id = ?", {p.id, p.licenseId});
    if (stored) {
        auto before = stored->optText("category_id");
        // Two absent categories compare equal, so nothing moves. From "A" to none only lowers A,
        // from none to "B" only raises B, and from "A" to "B" does both.
        if (before != p.categoryId) {
            try {
                // Nested inside tx, so a failing count undoes only the pair of count changes,
                // never half of it, and the product update can go on.
                db::Transaction counts(db_);
                if (before) catalog::BumpProductCount(db_, p.licenseId, *before, -1);
                if (p.categoryId) catalog::BumpProductCount(db_, p.licenseId, *p.categoryId, +1);
                counts.commit();
            } catch (const std::exception&) {
                // The stored counts are best effort on update; the list counts at read time.
            }
        }
    }
    p.updatedAt = timetext::NowStorage();
    if (p.inventoryMode.empty()) p.inventoryMode = model::kInventoryModeInherit;
    int64_t changed = db_.execute(
        "UPDATE products SET category_id = ?, name = ?, description = ?, image_url = ?, base_price = ?, "
        "is_active = ?, is_favorite = ?, usage_count = ?, is_veg = ?, track_inventory = ?, inventory_mode = ?, "
        "tax_group_id = ?, metadata = ?, tags = ?, allergens = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
        {OptText(p.categoryId), p.name, OptText(p.description), OptText(p.imageUrl), p.basePrice,
         int64_t{p.isActive ? 1 : 0}, int64_t{p.isFavorite ? 1 : 0}, p.usageCount, int64_t{p.isVeg ? 1 : 0},
         int64_t{p.trackInventory ? 1 : 0}, p.inventoryMode, OptText(p.taxGroupId), p.metadata, p.tags,
         OptText(p.allergens), p.updatedAt, p.id, p.licenseId});
    // Also covers a soft-deleted product: the lookup above finds it and may move counts, but this
    // statement changes no row, and the throw rolls those counts back with everything else.
    if (changed != 1) throw NotFoundError();
    PrepareChildren(p);
    for (auto& v : p.productVariants) {
        // A variant goes to the insert when it has no id or when its update does not change
        // exactly one row.
        if (!v.id.empty() && catalog::UpdateVariantRow(db_, v) == 1) {
            SaveInventory(db_, v);
        } else {
            InsertVariantWithInventory(db_, v);
        }
    }
    for (auto& a : p.productAddons) {
        // The order of the test matters: an add-on with an empty id goes straight to the insert
        // without trying an update.
        if (a.id.empty() || catalog::UpdateAddonRow(db_, a) != 1) catalog::InsertAddonRow(db_, a);
    }
    tx.commit();
}

void SqlProductRepository::UpdateAddon(model::ProductAddon& a) {
    if (catalog::UpdateAddonRow(db_, a) != 1) throw NotFoundError();
}

void SqlProductRepository::UpdateVariant(model::ProductVariant& v) {
    db::Transaction tx(db_);
    // Leaves the variant itself out, because the next statement writes its own flag. If that finds
    // no row, the throw restores the defaults cleared here.
    if (v.isDefault) ClearDefaults(db_, v, true);
    if (catalog::UpdateVariantRow(db_, v) != 1) throw NotFoundError();
    tx.commit();
}

// Has no store or deleted filter on purpose: barcodes are unique across all stores and deleted
// rows, so one held by a deleted variant still blocks a new one.
std::vector<std::string> SqlProductRepository::ListVariantBarcodes() {
    std::vector<std::string> out;
    for (const auto& row : db_.query("SELECT barcode FROM product_variants WHERE barcode IS NOT NULL AND barcode <> ''")) {
        out.push_back(row.text("barcode"));
    }
    return out;
}

// Hands back the stored text unparsed, leaving out null and empty values.
std::vector<std::string> SqlProductRepository::ListProductMetadata() {
    std::vector<std::string> out;
    for (const auto& row : db_.query("SELECT metadata FROM products WHERE metadata IS NOT NULL AND metadata <> ''")) {
        out.push_back(row.text("metadata"));
    }
    return out;
}

// An id given twice still gives one product, as IN only tests membership, and ids that are deleted
// or belong to another store are left out without an error.
std::vector<model::Product> SqlProductRepository::GetLiveWithVariants(int64_t licenseId,
                                                                      const std::vector<std::string>& ids) {
    LoadOptions options;
    options.category = false;
    options.inventory = false;
    options.addons = false;
    return catalog::LoadProducts(db_, std::string(kLiveOfStore) + " AND p.id IN (SELECT value FROM json_each(?))",
                                 {licenseId, IdArray(ids)}, options);
}

// The blank test sits in the UPDATE itself, so no other write can slip in between check and
// change, and an existing barcode is never overwritten. Characters 9 to 13 are tab, line feed,
// vertical tab, form feed and carriage return: a barcode of a space and a tab counts as blank, "
// 12 " does not. A result of 0 means there was no such live variant or it already had a barcode.
int64_t SqlProductRepository::AssignBlankBarcode(int64_t licenseId, const std::string& variantId,
                                                 const std::string& barcode) {
    return db_.execute(
        "UPDATE product_variants SET barcode = ?, updated_at = ? WHERE id = ? AND license_id = ? AND "
        "deleted_at IS NULL AND (barcode IS NULL OR trim(barcode, ' ' || char(9, 10, 11, 12, 13)) = '')",
        {barcode, timetext::NowStorage(), variantId, licenseId});
}

// Writes both columns in one statement, so they cannot drift apart. Products that already have
// these values are updated and counted too.
int64_t SqlProductRepository::SetInventoryMode(int64_t licenseId, const std::vector<std::string>& ids,
                                               const std::string& mode, bool trackInventory) {
    return db_.execute(
        "UPDATE products SET inventory_mode = ?, track_inventory = ?, updated_at = ? WHERE license_id = ? AND "
        "deleted_at IS NULL AND id IN (SELECT value FROM json_each(?))",
        {mode, int64_t{trackInventory ? 1 : 0}, timetext::NowStorage(), licenseId, IdArray(ids)});
}

}  // namespace kelvora::server::repository
