/*
 * Moves catalogue, layout and customer rows between the local tables and the JSON form used by the
 * sync. One table list maps an entity type to its SQL table, and both directions start from it.
 * Outgoing, the change-time expression selects rows, the column list and the row reader for the
 * type turn them into records, and these are dumped as JSON text. Incoming, a payload is parsed,
 * checked member by member against the field list of its type, and written as one
 * insert-or-replace statement. The helpers keep no state between calls apart from constant tables,
 * so ordering and transactions are up to the caller.
 */
#include "repository/catalog_sync_repository.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "model/catalog.h"
#include "model/customer.h"
#include "model/table.h"
#include "repository/catalog_rows.h"
#include "repository/customer_repository.h"
#include "repository/table_repository.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/time_text.h"
#include "util/json_parse.h"

namespace kelvora::server::repository {
namespace {

using nlohmann::json;

// The single quotes belong to the text, because it is spliced into SQL as a string literal. A
// stored "2024-01-02 03:04:05" comes out as "2024-01-02T03:04:05.000Z".
constexpr const char* kCanonicalFormat = "'%Y-%m-%dT%H:%M:%fZ'";

// One row of the type map. The alias has to match the prefix inside the type's column list, since
// the same statement uses both.
struct SyncTable {
    std::string_view wire;
    const char* table;
    const char* alias;    // "" or "x."-style prefix used by the column list
    const char* columns;  // nullptr: built at run time
    const char* label;    // of the payload decoding error
};

// The fixed map of entity types to tables.
constexpr SyncTable kTables[] = {
    {"categories", "categories", "c", nullptr, "category"},
    {"products", "products", "p", nullptr, "product"},
    {"variants", "product_variants", "v", nullptr, "variant"},
    {"addons", "product_addons", "a", nullptr, "addon"},
    {"table-sections", "table_sections", "", nullptr, "table-section"},
    {"tables", "tables", "", nullptr, "table"},
    {"customers", "customers", "", nullptr, "customer"},
    {"balance-entries", "balance_entries", "", nullptr, "balance-entry"},
};

// Returns a reference into the constant table, so it stays valid for the whole run. An unmatched
// name throws before any SQL is built from it.
const SyncTable& TableOf(std::string_view type) {
    for (const auto& t : kTables) {
        if (t.wire == type) return t;
    }
    throw Error("unknown entityType: " + std::string(type));
}

// Wraps a column name or a "?" in SQLite's strftime. The result is SQL NULL when the value is NULL
// or not a time, so callers decide what NULL means by adding coalesce or leaving it out.
std::string Canon(const std::string& column) {
    return std::string("strftime(") + kCanonicalFormat + ", " + column + ")";
}

// Alias "p" with "id" gives "p.id"; with an empty alias the bare "id" is returned, which suits
// tables selected without one.
std::string Prefixed(const SyncTable& t, const char* column) {
    return *t.alias ? std::string(t.alias) + "." + column : std::string(column);
}

// Builds the SQL for a row's change time. SQLite's max with two arguments yields NULL if either is
// NULL, so both are coalesced first; otherwise a live row, whose deleted_at is NULL, would have no
// change time and never be selected. Balance entries are dated by created_at alone.
std::string ChangeExpr(const SyncTable& t) {
    if (t.wire == "balance-entries") return "coalesce(" + Canon("created_at") + ", '')";
    return "max(coalesce(" + Canon(Prefixed(t, "updated_at")) + ", ''), coalesce(" +
           Canon(Prefixed(t, "deleted_at")) + ", ''))";
}

// Picks the select list that the reader in BodyOf expects for the same type, so the two functions
// must be changed together. The last return serves balance entries, the one type left after the
// tests.
std::string ColumnsOf(const SyncTable& t) {
    const std::string_view w = t.wire;
    if (w == "categories") return catalog::kCategoryColumns;
    if (w == "products") return catalog::kProductColumns;
    if (w == "variants") return catalog::kVariantColumns;
    if (w == "addons") return catalog::kAddonColumns;
    if (w == "table-sections") return SectionColumnList();
    if (w == "tables") return TableColumnList();
    if (w == "customers") return CustomerColumnList();
    return "id, license_id, customer_id, amount, kind, balance_after, created_at";
}

// Turns a row selected with ColumnsOf into the record's JSON. The type must be the one the row was
// selected for, because the catalogue readers take columns by position.
json BodyOf(std::string_view w, const db::Row& row) {
    if (w == "categories") return model::ToJson(catalog::ReadCategory(row));
    if (w == "products") {
        model::Product p = catalog::ReadProduct(row);
        // Only the product's own row was read. The flag is cleared before encoding and the
        // variants member is set to null afterwards, so the body does not present unread variants
        // as an empty list.
        p.addonsLoaded = false;
        json out = model::ToJson(p);
        out["productVariants"] = nullptr;
        return out;
    }
    if (w == "variants") return model::ToJson(catalog::ReadVariant(row));
    if (w == "addons") return model::ToJson(catalog::ReadAddon(row));
    if (w == "table-sections") return model::ToJson(ReadSectionRow(row));
    if (w == "tables") return model::ToJson(ReadTableRow(row));
    if (w == "customers") return model::ToJson(ReadCustomerRow(row));
    model::BalanceEntry e;
    e.id = row.text("id");
    e.licenseId = row.integer("license_id");
    e.customerId = row.text("customer_id");
    e.amount = row.integer("amount");
    e.kind = row.text("kind");
    e.balanceAfter = row.integer("balance_after");
    e.createdAt = row.text("created_at");
    return model::ToJson(e);
}

// ---- Payload decoding --------------------------------------------------------------------------

enum class Kind { Text, OptText, Int, OptInt, Bool, Real, OptTime, JsonText };

// Ties a JSON member to its column. Decode treats Text and OptText alike, and Int and OptInt too;
// what makes a field optional in practice is an absent value of NULL instead of a default.
struct Field {
    const char* member;
    const char* column;
    Kind kind;
    db::Value absent;  // the new record's value when the member is missing or null
};

db::Value T(const char* s) { return db::Text(s); }
db::Value I(int64_t v) { return db::Int(v); }
const db::Value kNull = nullptr;

// Gives the writable fields of a pulled type; the lists are built once, on the first call. They
// leave out id, license_id, updated_at and deleted_at because UpsertPayload supplies those itself,
// and listing one here would name its column twice. The types accepted here must stay the same as
// in IsPulledUpsertType.
const std::vector<Field>& FieldsOf(std::string_view w) {
    static const std::vector<Field> category = {
        {"parentId", "parent_id", Kind::OptText, kNull},  {"name", "name", Kind::Text, T("")},
        {"imageUrl", "image_url", Kind::OptText, kNull},  {"description", "description", Kind::OptText, kNull},
        {"isActive", "is_active", Kind::Bool, I(1)},      {"displayOrder", "display_order", Kind::Int, I(0)},
        {"usageCount", "usage_count", Kind::Int, I(0)},   {"productsCount", "products_count", Kind::Int, I(0)},
        {"printer", "printer", Kind::OptText, kNull},     {"metadata", "metadata", Kind::JsonText, T("{}")},
        {"createdAt", "created_at", Kind::OptTime, kNull}};
    // Metadata falls back to an empty object, whereas tags fall back to NULL, so a product sent
    // without tags differs in storage from one sent with an empty array, which is stored as "[]".
    static const std::vector<Field> product = {
        {"categoryId", "category_id", Kind::OptText, kNull},
        {"name", "name", Kind::Text, T("")},
        {"description", "description", Kind::OptText, kNull},
        {"imageUrl", "image_url", Kind::OptText, kNull},
        {"basePrice", "base_price", Kind::Int, I(0)},
        {"isActive", "is_active", Kind::Bool, I(1)},
        {"isFavorite", "is_favorite", Kind::Bool, I(0)},
        {"usageCount", "usage_count", Kind::Int, I(0)},
        {"isVeg", "is_veg", Kind::Bool, I(0)},
        {"trackInventory", "track_inventory", Kind::Bool, I(0)},
        {"inventoryMode", "inventory_mode", Kind::Text, T(model::kInventoryModeInherit)},
        {"taxGroupId", "tax_group_id", Kind::OptText, kNull},
        {"metadata", "metadata", Kind::JsonText, T("{}")},
        {"tags", "tags", Kind::JsonText, kNull},
        {"allergens", "allergens", Kind::OptText, kNull},
        {"createdAt", "created_at", Kind::OptTime, kNull}};
    // A missing discountPrice stays NULL and so remains distinct from a discount price of 0; the
    // other three prices fall back to 0.
    static const std::vector<Field> variant = {
        {"productId", "product_id", Kind::Text, T("")},
        {"name", "name", Kind::Text, T("")},
        {"sku", "sku", Kind::OptText, kNull},
        {"barcode", "barcode", Kind::OptText, kNull},
        {"imageUrl", "image_url", Kind::OptText, kNull},
        {"sellingPrice", "selling_price", Kind::Int, I(0)},
        {"costPrice", "cost_price", Kind::Int, I(0)},
        {"wholesalePrice", "wholesale_price", Kind::Int, I(0)},
        {"discountPrice", "discount_price", Kind::OptInt, kNull},
        {"isActive", "is_active", Kind::Bool, I(1)},
        {"isDefault", "is_default", Kind::Bool, I(0)},
        {"unit", "unit", Kind::Text, T(model::kDefaultUnit)},
        {"unitValue", "unit_value", Kind::OptInt, kNull},
        {"createdAt", "created_at", Kind::OptTime, kNull}};
    static const std::vector<Field> addon = {
        {"productId", "product_id", Kind::Text, T("")},    {"name", "name", Kind::Text, T("")},
        {"description", "description", Kind::OptText, kNull}, {"price", "price", Kind::Int, I(0)},
        {"isActive", "is_active", Kind::Bool, I(1)},        {"displayOrder", "display_order", Kind::Int, I(0)},
        {"createdAt", "created_at", Kind::OptTime, kNull}};
    static const std::vector<Field> section = {
        {"name", "name", Kind::Text, T("")},          {"description", "description", Kind::OptText, kNull},
        {"isActive", "is_active", Kind::Bool, I(1)},  {"displayOrder", "display_order", Kind::Int, I(0)},
        {"color", "color", Kind::OptText, kNull},     {"createdAt", "created_at", Kind::OptTime, kNull}};
    static const std::vector<Field> table = {
        {"sectionId", "section_id", Kind::OptText, kNull},
        {"tableNumber", "table_number", Kind::Text, T("")},
        {"capacity", "capacity", Kind::Int, I(0)},
        {"status", "status", Kind::Text, T(model::kTableAvailable)},
        {"isActive", "is_active", Kind::Bool, I(1)},
        {"x", "x", Kind::Real, db::Value(0.0)},
        {"y", "y", Kind::Real, db::Value(0.0)},
        {"shape", "shape", Kind::Text, T("rectangle")},
        {"name", "name", Kind::Text, T("")},
        {"currentOrderId", "current_order_id", Kind::OptText, kNull},
        {"occupiedAt", "occupied_at", Kind::OptTime, kNull},
        {"occupiedBy", "occupied_by", Kind::OptText, kNull},
        {"createdAt", "created_at", Kind::OptTime, kNull}};
    if (w == "categories") return category;
    if (w == "products") return product;
    if (w == "variants") return variant;
    if (w == "addons") return addon;
    if (w == "table-sections") return section;
    if (w == "tables") return table;
    throw Error("unknown entityType: " + std::string(w));
}

// Being noreturn matters to the switch in Decode: the integer and JSON cases end with this call
// and have no break, so control must not come back.
[[noreturn]] void Bad(const SyncTable& t, const std::string& why) {
    throw InvalidError("decode " + std::string(t.label) + " payload: " + why);
}

// Checks one member and converts it to the value to bind. JSON null counts as missing, so a null
// isActive on a category is stored as 1. Types are not coerced: the string "5" for an integer
// field is rejected.
db::Value Decode(const SyncTable& t, const Field& f, const json& v) {
    const std::string m = f.member;
    if (v.is_null()) return f.absent;
    switch (f.kind) {
        case Kind::Text:
        case Kind::OptText:
            if (!v.is_string()) Bad(t, m + " must be a string");
            return db::Text(v.get<std::string>());
        case Kind::Int:
        case Kind::OptInt:
            if (v.is_number_integer()) return db::Int(v.get<int64_t>());
            // Some senders write whole numbers with a fraction part. 3.0 casts to 3 and compares
            // equal, so 3 is stored; 3.5 also casts to 3, differs from 3.0 and is rejected.
            if (v.is_number_float()) {
                double d = v.get<double>();
                if (d != static_cast<double>(static_cast<int64_t>(d)) || d > 9.2e18 || d < -9.2e18) {
                    Bad(t, m + " must be a whole number");
                }
                return db::Int(static_cast<int64_t>(d));
            }
            Bad(t, m + " must be a number");
        case Kind::Bool:
            if (!v.is_boolean()) Bad(t, m + " must be true or false");
            return db::Int(v.get<bool>() ? 1 : 0);
        case Kind::Real:
            // Integers pass as well, so a coordinate sent as 5 is stored as 5.0.
            if (!v.is_number()) Bad(t, m + " must be a number");
            return db::Value(v.get<double>());
        case Kind::OptTime: {
            if (!v.is_string()) Bad(t, m + " must be an RFC 3339 time");
            // The time is parsed and written back through ToStorage, so the column receives the
            // storage form and not the sender's own spelling.
            auto parsed = timetext::ParseStoredTime(v.get<std::string>());
            if (!parsed) Bad(t, m + " must be an RFC 3339 time");
            return db::Text(timetext::ToStorage(*parsed));
        }
        case Kind::JsonText:
            // A string is taken as text that is already encoded and is stored unchanged. An object
            // or array is dumped compactly, with invalid UTF-8 replaced, because the default
            // handler would throw.
            if (v.is_string()) return db::Text(v.get<std::string>());
            if (v.is_object() || v.is_array()) return db::Text(v.dump(-1, ' ', false, json::error_handler_t::replace));
            Bad(t, m + " must be JSON text, an object or an array");
    }
    return f.absent;
}

}  // namespace

// Unlike TableOf, reports an unknown name by an empty result. For "variants" it gives
// "product_variants"; the view points at a constant and does not expire.
std::optional<std::string_view> SyncTableOf(std::string_view entityType) {
    for (const auto& t : kTables) {
        if (t.wire == entityType) return std::string_view(t.table);
    }
    return std::nullopt;
}

// Customers and balance entries are left out: they can be collected as changed rows, but have no
// field list for writing.
bool IsPulledUpsertType(std::string_view w) {
    return w == "categories" || w == "products" || w == "variants" || w == "addons" || w == "table-sections" ||
           w == "tables";
}

// SQLite itself does the conversion, so the result compares correctly, as text, with the change
// times computed in the queries below. A NULL result is not a string and ends up as nothing.
std::optional<std::string> CanonicalTime(db::Database& db, const std::string& timeText) {
    auto v = db.scalar(std::string("SELECT strftime(") + kCanonicalFormat + ", ?)", {db::Text(timeText)});
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

// The window excludes `since` and includes `until`, so passing one call's `until` as the next
// call's `since` does not return a boundary row twice. Rows deleted in the window are returned
// too, with deletedAt set.
std::vector<ChangedRow> CollectChangedRows(db::Database& db, int64_t licenseId, std::string_view entityType,
                                           const std::string& since, const std::string& until) {
    const SyncTable& t = TableOf(entityType);
    const std::string change = ChangeExpr(t);
    const std::string from = std::string(t.table) + (*t.alias ? std::string(" ") + t.alias : std::string());
    // The change time is selected last so that it does not shift the positions the readers rely
    // on. A `since` that is no time falls back to the lowest text, while `until` has no fallback:
    // if it is no time, the comparison is NULL and no row matches.
    const std::string sql = "SELECT " + ColumnsOf(t) + ", " + change + " AS sync_changed_at FROM " + from +
                            " WHERE " + Prefixed(t, "license_id") + " = ? AND " + change + " > coalesce(" +
                            Canon("?") + ", '') AND " + change + " <= " + Canon("?") + " ORDER BY sync_changed_at, " +
                            Prefixed(t, "id");
    std::vector<ChangedRow> out;
    for (const auto& row : db.query(sql, {db::Int(licenseId), db::Text(since), db::Text(until)})) {
        ChangedRow r;
        r.id = row.text("id");
        r.changedAt = row.text("sync_changed_at");
        // Balance entries are selected without updated_at and deleted_at, so the creation time
        // stands in and deletedAt stays empty.
        if (t.wire == "balance-entries") {
            r.updatedAt = row.text("created_at");
        } else {
            r.updatedAt = row.text("updated_at");
            r.deletedAt = row.optText("deleted_at");
        }
        // Replacing invalid UTF-8 keeps one badly encoded text from throwing and ending the whole
        // collection.
        r.body = BodyOf(t.wire, row).dump(-1, ' ', false, json::error_handler_t::replace);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> LocalModifiedAt(db::Database& db, int64_t licenseId, std::string_view entityType,
                                           const std::string& id) {
    const SyncTable& t = TableOf(entityType);
    // This max takes two arguments and works per row. It is not the aggregate, which would return
    // a row of NULL even for a missing id and hide the difference between missing and undated.
    auto row = db.queryOne("SELECT max(coalesce(" + Canon("updated_at") + ", ''), coalesce(" + Canon("deleted_at") +
                               ", '')) AS modified FROM " + t.table + " WHERE id = ? AND license_id = ?",
                           {db::Text(id), db::Int(licenseId)});
    if (!row) return std::nullopt;
    return row->text("modified");
}

// Touches only the two time columns, so the rest of the record survives. There is no test for a
// live row: a row already deleted gets the new times. Both texts are stored as given, so they must
// already be in storage form.
void ApplyTombstone(db::Database& db, int64_t licenseId, std::string_view entityType, const std::string& id,
                    const std::string& deletedAt, const std::string& updatedAt) {
    const SyncTable& t = TableOf(entityType);
    db.execute(std::string("UPDATE ") + t.table + " SET deleted_at = ?, updated_at = ? WHERE id = ? AND license_id = ?",
               {db::Text(deletedAt), db::Text(updatedAt), db::Text(id), db::Int(licenseId)});
}

// Decodes the whole payload before the single write, so a bad member throws with the table
// unchanged. A member the payload lacks is written as its default even over an existing row; it
// does not keep the old value.
void UpsertPayload(db::Database& db, int64_t licenseId, std::string_view entityType, const std::string& payload,
                   const std::string& updatedAt) {
    if (!IsPulledUpsertType(entityType)) throw Error("unknown entityType: " + std::string(entityType));
    const SyncTable& t = TableOf(entityType);
    json p = jsonparse::Parse(payload);
    if (p.is_discarded() || !p.is_object()) Bad(t, "payload is not a JSON object");
    auto id = p.find("id");
    if (id == p.end() || !id->is_string() || id->get<std::string>().empty()) Bad(t, "id must be a non-empty string");

    // The id has to stay first, because the loop that builds the update list skips index 0. The
    // NULL for deleted_at is what revives a deleted row.
    std::vector<std::string> columns = {"id", "license_id", "updated_at", "deleted_at"};
    std::vector<db::Value> values = {db::Text(id->get<std::string>()), db::Int(licenseId), db::Text(updatedAt),
                                     db::Null()};
    bool created = false;
    for (const Field& f : FieldsOf(entityType)) {
        auto it = p.find(f.member);
        db::Value v = it == p.end() ? f.absent : Decode(t, f, *it);
        // A creation time that is missing or null falls back to the given update time, so
        // created_at is not written as NULL.
        if (std::string_view(f.column) == "created_at") {
            created = true;
            if (std::holds_alternative<std::nullptr_t>(v)) v = db::Text(updatedAt);
        }
        columns.push_back(f.column);
        values.push_back(std::move(v));
    }
    if (!created) {
        columns.push_back("created_at");
        values.push_back(db::Text(updatedAt));
    }
    std::string names, marks, sets;
    // Names, marks and values run in parallel, so their order must match. For the first two
    // columns this gives "id, license_id", "?, ?" and "license_id = excluded.license_id", where
    // excluded is the row the insert tried to add.
    for (size_t i = 0; i < columns.size(); ++i) {
        names += (i ? ", " : "") + columns[i];
        marks += i ? ", ?" : "?";
        if (i) sets += (sets.empty() ? "" : ", ") + columns[i] + " = excluded." + columns[i];
    }
    db.execute(std::string("INSERT INTO ") + t.table + " (" + names + ") VALUES (" + marks +
                   ") ON CONFLICT(id) DO UPDATE SET " + sets,
               values);
}

}  // namespace kelvora::server::repository
