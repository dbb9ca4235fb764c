/*
 * Maps the catalogue tables to model records and back, and reads products with their children in
 * two ways. The readers take columns by position, so a column list and its reader must change
 * together. LoadProducts returns records, filling in children with set-based queries per store,
 * while WriteStoreCatalogue gathers one store's children first and then streams the products as
 * JSON text. Both hold the database lock from the first read to the last. The insert functions
 * write generated ids, times and defaults into the caller's record.
 */
#include "repository/catalog_rows.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "model/product_json_text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository::catalog {
namespace {

using db::Value;

// Accepts whatever type the database holds, as SQLite does not tie a column to one type. Integer 5
// gives "5", double 1.5 gives "1.500000", and NULL gives an empty text.
std::string Str(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<db::Blob>(&v)) return b->bytes;
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return {};
}

// Keeps NULL apart from an empty text, which Str alone would merge.
std::optional<std::string> OptStr(const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
    return Str(v);
}

// Doubles lose their fraction, so 12.9 becomes 12. Text is read up to the first character that is
// not part of the number: "12abc" gives 12. Text without a leading number or beyond the 64-bit
// range gives 0, as do NULL and blobs.
int64_t I64(const Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// NULL stays absent instead of turning into 0, so a discount price of 0 differs from having none.
std::optional<int64_t> OptI64(const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
    return I64(v);
}

// Text is compared with three exact spellings, so the text "2" is false while the integer 2 is
// true. NULL is false.
bool Bool(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s == "1" || *s == "true" || *s == "TRUE";
    return I64(v) != 0;
}

// The counterparts of OptStr and OptI64: an absent value is bound as NULL and is absent again when
// read.
Value OptText(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value OptInt(const std::optional<int64_t>& i) { return i ? Value(*i) : Value(nullptr); }
Value Flag(bool b) { return Value(int64_t{b ? 1 : 0}); }

// A given id is kept, but both times are overwritten even when set. They come from one clock
// reading and are therefore equal on a new row.
void Stamp(std::string& id, std::string& createdAt, std::string& updatedAt) {
    if (id.empty()) id = util::NewUUIDv4();
    createdAt = updatedAt = timetext::NowStorage();
}

}  // namespace

// ProductFrom reads this list by index, from p.id at 0 to p.deleted_at at 19. A column added in
// the middle shifts the later indexes. The prefix requires a query to name the table p.
const char* const kProductColumns =
    "p.id, p.license_id, p.category_id, p.name, p.description, p.image_url, p.base_price, p.is_active, "
    "p.is_favorite, p.usage_count, p.is_veg, p.track_inventory, p.inventory_mode, p.tax_group_id, p.metadata, "
    "p.tags, p.allergens, p.created_at, p.updated_at, p.deleted_at";
const char* const kVariantColumns =
    "v.id, v.license_id, v.product_id, v.name, v.sku, v.barcode, v.image_url, v.selling_price, v.cost_price, "
    "v.wholesale_price, v.discount_price, v.is_active, v.is_default, v.unit, v.unit_value, v.created_at, "
    "v.updated_at, v.deleted_at";
const char* const kAddonColumns =
    "a.id, a.license_id, a.product_id, a.name, a.description, a.price, a.is_active, a.display_order, "
    "a.created_at, a.updated_at, a.deleted_at";
const char* const kCategoryColumns =
    "c.id, c.license_id, c.parent_id, c.name, c.image_url, c.description, c.is_active, c.display_order, "
    "c.usage_count, c.products_count, c.printer, c.metadata, c.created_at, c.updated_at, c.deleted_at";
// The prefix is needed where inventories are joined with product_variants, because both tables
// have columns such as id and license_id.
const char* const kInventoryColumns =
    "i.id, i.license_id, i.variant_id, i.stock, i.reserved_stock, i.min_stock_alert, i.track_inventory, "
    "i.location_id, i.created_at, i.updated_at, i.deleted_at";

// R only has to offer at(index) with a result that can be read as a Value, which lets one reader
// serve two row sources. Category, variants and add-ons are not columns here and are filled in by
// the callers.
template <class R>
model::Product ProductFrom(const R& r) {
    model::Product p;
    p.id = Str(r.at(0));
    p.licenseId = I64(r.at(1));
    p.categoryId = OptStr(r.at(2));
    p.name = Str(r.at(3));
    p.description = OptStr(r.at(4));
    p.imageUrl = OptStr(r.at(5));
    p.basePrice = I64(r.at(6));
    p.isActive = Bool(r.at(7));
    p.isFavorite = Bool(r.at(8));
    p.usageCount = I64(r.at(9));
    p.isVeg = Bool(r.at(10));
    p.trackInventory = Bool(r.at(11));
    p.inventoryMode = Str(r.at(12));
    p.taxGroupId = OptStr(r.at(13));
    p.metadata = Str(r.at(14));
    p.tags = Str(r.at(15));
    p.allergens = OptStr(r.at(16));
    p.createdAt = Str(r.at(17));
    p.updatedAt = Str(r.at(18));
    p.deletedAt = OptStr(r.at(19));
    return p;
}

// The inventory member is left unset; it is attached later from a separate read of the inventories
// table.
template <class R>
model::ProductVariant VariantFrom(const R& r) {
    model::ProductVariant v;
    v.id = Str(r.at(0));
    v.licenseId = I64(r.at(1));
    v.productId = Str(r.at(2));
    v.name = Str(r.at(3));
    v.sku = OptStr(r.at(4));
    v.barcode = OptStr(r.at(5));
    v.imageUrl = OptStr(r.at(6));
    v.sellingPrice = I64(r.at(7));
    v.costPrice = I64(r.at(8));
    v.wholesalePrice = I64(r.at(9));
    v.discountPrice = OptI64(r.at(10));
    v.isActive = Bool(r.at(11));
    v.isDefault = Bool(r.at(12));
    v.unit = Str(r.at(13));
    v.unitValue = OptI64(r.at(14));
    v.createdAt = Str(r.at(15));
    v.updatedAt = Str(r.at(16));
    v.deletedAt = OptStr(r.at(17));
    return v;
}

template <class R>
model::ProductAddon AddonFrom(const R& r) {
    model::ProductAddon a;
    a.id = Str(r.at(0));
    a.licenseId = I64(r.at(1));
    a.productId = Str(r.at(2));
    a.name = Str(r.at(3));
    a.description = OptStr(r.at(4));
    a.price = I64(r.at(5));
    a.isActive = Bool(r.at(6));
    a.displayOrder = I64(r.at(7));
    a.createdAt = Str(r.at(8));
    a.updatedAt = Str(r.at(9));
    a.deletedAt = OptStr(r.at(10));
    return a;
}

template <class R>
model::Category CategoryFrom(const R& r) {
    model::Category c;
    c.id = Str(r.at(0));
    c.licenseId = I64(r.at(1));
    c.parentId = OptStr(r.at(2));
    c.name = Str(r.at(3));
    c.imageUrl = OptStr(r.at(4));
    c.description = OptStr(r.at(5));
    c.isActive = Bool(r.at(6));
    c.displayOrder = I64(r.at(7));
    c.usageCount = I64(r.at(8));
    c.productsCount = I64(r.at(9));
    c.printer = OptStr(r.at(10));
    c.metadata = model::JSONRaw(Str(r.at(11)));
    c.createdAt = Str(r.at(12));
    c.updatedAt = Str(r.at(13));
    c.deletedAt = OptStr(r.at(14));
    return c;
}

template <class R>
model::Inventory InventoryFrom(const R& r) {
    model::Inventory i;
    i.id = Str(r.at(0));
    i.licenseId = I64(r.at(1));
    i.variantId = Str(r.at(2));
    i.stock = I64(r.at(3));
    i.reservedStock = I64(r.at(4));
    i.minStockAlert = I64(r.at(5));
    i.trackInventory = Bool(r.at(6));
    i.locationId = OptStr(r.at(7));
    i.createdAt = Str(r.at(8));
    i.updatedAt = Str(r.at(9));
    i.deletedAt = OptStr(r.at(10));
    return i;
}

// The readers above serve both the rows of Database::query and the cursor of Database::forEach.
struct CursorColumns {
    // Held by reference, so the adapter must not outlive the callback that received the cursor.
    const db::RowCursor& cursor;
    // Returns a temporary, which lives until the end of the reader's statement; the conversion
    // helpers copy out of it before then.
    db::Value at(size_t i) const { return cursor.value(static_cast<int>(i)); }
};

// Plain functions for db::Row, since the template bodies are in this source file and cannot be
// instantiated from a header.
model::Product ReadProduct(const db::Row& r) { return ProductFrom(r); }
model::ProductVariant ReadVariant(const db::Row& r) { return VariantFrom(r); }
model::ProductAddon ReadAddon(const db::Row& r) { return AddonFrom(r); }
model::Category ReadCategory(const db::Row& r) { return CategoryFrom(r); }
model::Inventory ReadInventory(const db::Row& r) { return InventoryFrom(r); }

// Writes the product's own row only; its variants and add-ons need their own inserts. The defaults
// are set on p itself, so after the call it matches what was bound. A product passed as inactive
// is still inserted as active.
void InsertProductRow(db::Database& db, model::Product& p) {
    Stamp(p.id, p.createdAt, p.updatedAt);
    p.isActive = true;
    if (p.inventoryMode.empty()) p.inventoryMode = model::kInventoryModeInherit;
    // Gives the column a JSON object even when the caller supplied no metadata.
    if (p.metadata.empty()) p.metadata = "{}";
    // Binding is by position, so the 19 values must follow the order of the 19 columns. deleted_at
    // is not among them.
    db.execute(
        "INSERT INTO products (id, license_id, category_id, name, description, image_url, base_price, is_active, "
        "is_favorite, usage_count, is_veg, track_inventory, inventory_mode, tax_group_id, metadata, tags, "
        "allergens, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p.id, p.licenseId, OptText(p.categoryId), p.name, OptText(p.description), OptText(p.imageUrl),
         p.basePrice, Flag(p.isActive), Flag(p.isFavorite), p.usageCount, Flag(p.isVeg), Flag(p.trackInventory),
         p.inventoryMode, OptText(p.taxGroupId), p.metadata, p.tags, OptText(p.allergens), p.createdAt,
         p.updatedAt});
}

// isDefault is stored as given and no other variant is touched, so keeping a single default per
// product is up to the caller.
void InsertVariantRow(db::Database& db, model::ProductVariant& v) {
    Stamp(v.id, v.createdAt, v.updatedAt);
    v.isActive = true;
    if (v.unit.empty()) v.unit = model::kDefaultUnit;
    db.execute(
        "INSERT INTO product_variants (id, license_id, product_id, name, sku, barcode, image_url, selling_price, "
        "cost_price, wholesale_price, discount_price, is_active, is_default, unit, unit_value, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {v.id, v.licenseId, v.productId, v.name, OptText(v.sku), OptText(v.barcode), OptText(v.imageUrl),
         v.sellingPrice, v.costPrice, v.wholesalePrice, OptInt(v.discountPrice), Flag(v.isActive),
         Flag(v.isDefault), v.unit, OptInt(v.unitValue), v.createdAt, v.updatedAt});
}

// The new add-on is active whatever the caller set, while its display order is stored as given.
void InsertAddonRow(db::Database& db, model::ProductAddon& a) {
    Stamp(a.id, a.createdAt, a.updatedAt);
    a.isActive = true;
    db.execute(
        "INSERT INTO product_addons (id, license_id, product_id, name, description, price, is_active, "
        "display_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {a.id, a.licenseId, a.productId, a.name, OptText(a.description), a.price, Flag(a.isActive),
         a.displayOrder, a.createdAt, a.updatedAt});
}

// Both counters are taken from the record and not computed from the products; BumpProductCount
// adjusts products_count on an existing row.
void InsertCategoryRow(db::Database& db, model::Category& c) {
    Stamp(c.id, c.createdAt, c.updatedAt);
    c.isActive = true;
    if (c.metadata.empty()) c.metadata = model::JSONRaw("{}");
    db.execute(
        "INSERT INTO categories (id, license_id, parent_id, name, image_url, description, is_active, "
        "display_order, usage_count, products_count, printer, metadata, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {c.id, c.licenseId, OptText(c.parentId), c.name, OptText(c.imageUrl), OptText(c.description),
         Flag(c.isActive), c.displayOrder, c.usageCount, c.productsCount, OptText(c.printer), c.metadata.text(),
         c.createdAt, c.updatedAt});
}

// Tracking is switched on whatever the caller passed. Storing it as off takes a later
// UpdateInventoryRow, which writes the flag as given.
void InsertInventoryRow(db::Database& db, model::Inventory& i) {
    Stamp(i.id, i.createdAt, i.updatedAt);
    i.trackInventory = true;
    db.execute(
        "INSERT INTO inventories (id, license_id, variant_id, stock, reserved_stock, min_stock_alert, "
        "track_inventory, location_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {i.id, i.licenseId, i.variantId, i.stock, i.reservedStock, i.minStockAlert, Flag(i.trackInventory),
         OptText(i.locationId), i.createdAt, i.updatedAt});
}

// Returns the number of rows changed, which is 0 when the id does not belong to this licence and
// product or the variant is deleted. The new updatedAt, and a default unit if it was empty, are
// set on v even then.
int64_t UpdateVariantRow(db::Database& db, model::ProductVariant& v) {
    v.updatedAt = timetext::NowStorage();
    if (v.unit.empty()) v.unit = model::kDefaultUnit;
    return db.execute(
        "UPDATE product_variants SET name = ?, sku = ?, barcode = ?, image_url = ?, selling_price = ?, "
        "cost_price = ?, wholesale_price = ?, discount_price = ?, is_active = ?, is_default = ?, unit = ?, "
        "unit_value = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND product_id = ? AND deleted_at IS NULL",
        {v.name, OptText(v.sku), OptText(v.barcode), OptText(v.imageUrl), v.sellingPrice, v.costPrice,
         v.wholesalePrice, OptInt(v.discountPrice), Flag(v.isActive), Flag(v.isDefault), v.unit,
         OptInt(v.unitValue), v.updatedAt, v.id, v.licenseId, v.productId});
}

// The product id is a condition and not a written column, so an add-on cannot be moved to another
// product this way. A mismatch returns 0.
int64_t UpdateAddonRow(db::Database& db, model::ProductAddon& a) {
    a.updatedAt = timetext::NowStorage();
    return db.execute(
        "UPDATE product_addons SET name = ?, description = ?, price = ?, is_active = ?, display_order = ?, "
        "updated_at = ? WHERE id = ? AND license_id = ? AND product_id = ? AND deleted_at IS NULL",
        {a.name, OptText(a.description), a.price, Flag(a.isActive), a.displayOrder, a.updatedAt, a.id,
         a.licenseId, a.productId});
}

// Writes absolute stock figures, not differences: a record holding 8 sets the row to 8 whatever it
// held before. The variant id takes part in the match, so a row cannot change its variant.
int64_t UpdateInventoryRow(db::Database& db, model::Inventory& i) {
    i.updatedAt = timetext::NowStorage();
    return db.execute(
        "UPDATE inventories SET stock = ?, reserved_stock = ?, min_stock_alert = ?, track_inventory = ?, "
        "location_id = ?, updated_at = ? WHERE id = ? AND license_id = ? AND variant_id = ? AND deleted_at IS NULL",
        {i.stock, i.reservedStock, i.minStockAlert, Flag(i.trackInventory), OptText(i.locationId), i.updatedAt,
         i.id, i.licenseId, i.variantId});
}

namespace {

// Fills the products' category, variants with inventory rows and add-ons, one query per table.
void FillProducts(db::Database& db, std::vector<model::Product>& products, const LoadOptions& options) {
    if (products.empty()) return;
    // Maps a product id to its index in the vector, which must not be reordered or resized while
    // the map is in use. If an id occurs twice, emplace keeps the first index and the children go
    // there.
    std::unordered_map<std::string, size_t> byId;
    byId.reserve(products.size());
    for (size_t i = 0; i < products.size(); ++i) {
        byId.emplace(products[i].id, i);
        // Lets an empty add-on list that was read be told apart from one that was not requested.
        products[i].addonsLoaded = options.addons;
    }

    // The children are read by the found product ids (bound as one JSON array), through the
    // (license_id, product_id) indexes; "+" keeps the planner off the deleted_at indexes.
    std::map<int64_t, nlohmann::json> idsByStore;
    // A set binds each category once: ten products in two categories of one store ask for two ids.
    std::map<int64_t, std::set<std::string>> categoriesByStore;
    // Each query below binds a single license_id, so the ids are grouped by it. Products of stores
    // 3 and 8 lead to two rounds of queries.
    for (const auto& p : products) {
        idsByStore[p.licenseId].push_back(p.id);
        if (p.categoryId) categoriesByStore[p.licenseId].insert(*p.categoryId);
    }

    if (options.category) {
        for (const auto& [store, ids] : categoriesByStore) {
            std::unordered_map<std::string, model::Category> categories;
            // json_each turns the bound array into rows, so the statement needs one placeholder
            // for however many ids there are.
            for (const auto& row : db.query(std::string("SELECT ") + kCategoryColumns +
                                                 " FROM categories c WHERE c.id IN (SELECT value FROM json_each(?)) "
                                                 "AND c.license_id = ? AND +c.deleted_at IS NULL",
                                             {nlohmann::json(ids).dump(), store})) {
                auto c = ReadCategory(row);
                categories.emplace(c.id, std::move(c));
            }
            for (auto& p : products) {
                // The category is copied, not moved, because several products may share it. If it
                // is deleted or belongs to another store, p.category stays unset while categoryId
                // keeps its value.
                if (!p.categoryId || p.licenseId != store) continue;
                auto it = categories.find(*p.categoryId);
                if (it != categories.end()) p.category = it->second;
            }
        }
    }

    // Variants are read whatever the options say; the options control only inventory, add-ons and
    // category.
    for (const auto& [store, idList] : idsByStore) {
        const std::string ids = idList.dump();
        // Variant id -> (product index, variant index), for attaching the inventory rows.
        std::unordered_map<std::string, std::pair<size_t, size_t>> variantAt;
        {
            auto rows = db.query(std::string("SELECT ") + kVariantColumns +
                                     " FROM product_variants v WHERE v.license_id = ? AND v.product_id IN (SELECT "
                                     "value FROM json_each(?)) AND +v.deleted_at IS NULL ORDER BY v.rowid",
                                 {store, ids});
            variantAt.reserve(rows.size());
            for (const auto& row : rows) {
                auto v = ReadVariant(row);
                auto it = byId.find(v.productId);
                if (it == byId.end()) continue;
                auto& list = products[it->second].productVariants;
                // The size before the push is the index the variant is about to get, 0 for the
                // first. This has to happen before v is moved, since its id is the key.
                variantAt.emplace(v.id, std::make_pair(it->second, list.size()));
                list.push_back(std::move(v));
            }
        }

        if (options.inventory && !variantAt.empty()) {
            // Joining through the variants allows the same product id array to be bound again,
            // with no second array of variant ids. The licence is part of the join, so rows of
            // another store do not match.
            for (const auto& row : db.query(std::string("SELECT ") + kInventoryColumns +
                                                 " FROM product_variants v JOIN inventories i ON i.license_id = "
                                                 "v.license_id AND i.variant_id = v.id WHERE v.license_id = ? AND "
                                                 "v.product_id IN (SELECT value FROM json_each(?)) AND +v.deleted_at "
                                                 "IS NULL AND +i.deleted_at IS NULL ORDER BY i.rowid",
                                             {store, ids})) {
                auto inv = ReadInventory(row);
                auto it = variantAt.find(inv.variantId);
                if (it == variantAt.end()) continue;
                auto& variant = products[it->second.first].productVariants[it->second.second];
                // Rows arrive in rowid order and the first one wins: a variant with inventory rows
                // at two locations carries the earlier row only.
                if (!variant.inventory) variant.inventory = std::move(inv);
            }
        }

        // Add-ons are attached in rowid order, not by their display order.
        if (options.addons) {
            for (const auto& row : db.query(std::string("SELECT ") + kAddonColumns +
                                                 " FROM product_addons a WHERE a.license_id = ? AND a.product_id IN "
                                                 "(SELECT value FROM json_each(?)) AND +a.deleted_at IS NULL ORDER BY "
                                                 "a.rowid",
                                             {store, ids})) {
                auto a = ReadAddon(row);
                auto it = byId.find(a.productId);
                if (it != byId.end()) products[it->second].productAddons.push_back(std::move(a));
            }
        }
    }
}

}  // namespace

// The condition is joined into the SQL text, refers to the table as p and takes its values from
// params. As it ends the statement, it may also carry ordering and limits. Nothing is added to it,
// so leaving out deleted products is up to the condition itself.
std::vector<model::Product> LoadProducts(db::Database& db, const std::string& where,
                                         const std::vector<db::Value>& params, const LoadOptions& options) {
    auto lock = db.lock();  // all reads see one state of the tables
    std::vector<model::Product> products;
    {
        // The enclosing block releases the raw rows before the children are loaded.
        auto rows = db.query(std::string("SELECT ") + kProductColumns + " FROM products p WHERE " + where, params);
        products.reserve(rows.size());
        for (const auto& row : rows) products.push_back(ReadProduct(row));
    }
    FillProducts(db, products, options);
    return products;
}

// Reads the store's children into maps, then walks the products once and hands out text of about
// pieceBytes at a time. A piece is a run of objects joined by commas, without enclosing brackets
// and without a comma towards the next piece; those are for emit to add. emit runs while the lock
// is held, so a slow one delays others who need the lock.
void WriteStoreCatalogue(db::Database& db, const std::string& where, const std::vector<db::Value>& params,
                         int64_t store, size_t pieceBytes, const std::function<void(std::string&)>& emit) {
    model::ProductJsonText writer;
    auto lock = db.lock();  // all reads see one state of the tables

    // A variant's first live inventory row in storage order.
    std::unordered_map<std::string, model::Inventory> inventoryOf;
    // The "+" stops SQLite from using an index for the term. The table is then read in rowid
    // order, which suits a read of a whole store and needs no sorting.
    db.forEach(std::string("SELECT ") + kInventoryColumns +
                   " FROM inventories i WHERE +i.license_id = ? AND +i.deleted_at IS NULL ORDER BY i.rowid",
               {store}, [&](const db::RowCursor& row) {
                   auto inv = InventoryFrom(CursorColumns{row});
                   // If the variant already has an entry, try_emplace leaves the map unchanged, so
                   // later rows are ignored. For a new entry the key is copied before the record
                   // is moved from.
                   inventoryOf.try_emplace(inv.variantId, std::move(inv));
               });
    // Product id -> its live variants (with their inventory rows) as text, in storage order.
    std::unordered_map<std::string, std::string> variantsOf;
    // This has to come after the inventory read, because a variant is turned into text at once and
    // cannot receive its inventory later.
    db.forEach(std::string("SELECT ") + kVariantColumns +
                   " FROM product_variants v WHERE +v.license_id = ? AND +v.deleted_at IS NULL ORDER BY v.rowid",
               {store}, [&](const db::RowCursor& row) {
                   auto v = VariantFrom(CursorColumns{row});
                   // The inventory row is moved out and erased, so the map shrinks as variants are
                   // written.
                   if (auto it = inventoryOf.find(v.id); it != inventoryOf.end()) {
                       v.inventory = std::move(it->second);
                       inventoryOf.erase(it);
                   }
                   std::string& text = variantsOf[v.productId];
                   // The comma goes before each object but the first, so two variants give
                   // "{...},{...}" with nothing trailing.
                   if (!text.empty()) text += ',';
                   writer.AppendVariant(text, v);
               });
    // Entries still here matched no live variant, so they are dropped before the remaining tables
    // are read.
    inventoryOf = {};
    std::unordered_map<std::string, std::string> addonsOf;
    db.forEach(std::string("SELECT ") + kAddonColumns +
                   " FROM product_addons a WHERE +a.license_id = ? AND +a.deleted_at IS NULL ORDER BY a.rowid",
               {store}, [&](const db::RowCursor& row) {
                   auto a = AddonFrom(CursorColumns{row});
                   std::string& text = addonsOf[a.productId];
                   if (!text.empty()) text += ',';
                   writer.AppendAddon(text, a);
               });
    // Kept as records, unlike variants and add-ons, because a category is set on the product
    // before that is written.
    std::unordered_map<std::string, model::Category> categories;
    db.forEach(std::string("SELECT ") + kCategoryColumns +
                   " FROM categories c WHERE +c.license_id = ? AND +c.deleted_at IS NULL ORDER BY c.rowid",
               {store}, [&](const db::RowCursor& row) {
                   auto c = CategoryFrom(CursorColumns{row});
                   categories.try_emplace(c.id, std::move(c));
               });

    std::string piece;
    // The size is tested only after a whole product is appended, so a piece can pass the
    // threshold. The extra 65,536 bytes absorb a usual overrun without reallocation; a larger
    // product just makes the string grow.
    piece.reserve(pieceBytes + 64 * 1024);
    // Static, so that childrenOf can return a reference to it for a product without children.
    static const std::string kNone;
    // Uses find because operator[] would add an entry for each product without children.
    auto childrenOf = [](std::unordered_map<std::string, std::string>& texts, const std::string& id) -> const std::string& {
        auto it = texts.find(id);
        return it == texts.end() ? kNone : it->second;
    };
    // Only the condition selects the products; store is not added to it, so both must name the
    // same licence. The appended ORDER BY means the condition must not bring its own ordering or
    // limit.
    db.forEach(std::string("SELECT ") + kProductColumns + " FROM products p WHERE " + where + " ORDER BY p.rowid",
               params, [&](const db::RowCursor& row) {
                   auto p = ProductFrom(CursorColumns{row});
                   if (p.categoryId && p.licenseId == store) {
                       if (auto it = categories.find(*p.categoryId); it != categories.end()) p.category = it->second;
                   }
                   if (!piece.empty()) piece += ',';
                   writer.AppendWithChildren(piece, p, childrenOf(variantsOf, p.id), childrenOf(addonsOf, p.id));
                   // Testing between products means that none is split. With a threshold of 100
                   // and products of 60 bytes, the first piece goes out after the second product,
                   // at 60 + 1 + 60 = 121 bytes.
                   if (piece.size() >= pieceBytes) {
                       // emit may change the buffer or move from it, as clear puts it back into a
                       // known empty state for the next product.
                       emit(piece);
                       piece.clear();
                   }
               });
    // Hands out the remainder below the threshold. If no product matched, emit is not called at
    // all.
    if (!piece.empty()) emit(piece);
}

// Adds to the stored value inside the statement, so no earlier read is needed and two changes both
// take effect. With a count of 5, a delta of -2 leaves 3. A deleted category, or one of another
// licence, is left alone without an error.
void BumpProductCount(db::Database& db, int64_t licenseId, const std::string& categoryId, int64_t delta) {
    db.execute(
        "UPDATE categories SET products_count = products_count + ? WHERE id = ? AND license_id = ? AND "
        "deleted_at IS NULL",
        {delta, categoryId, licenseId});
}

}  // namespace kelvora::server::repository::catalog
