/*
 * Turns stock records into SQL rows and back. Lookups of inventory, product and variant rows
 * filter on the account number and, unless deleted rows are asked for, on an empty deleted_at.
 * SaveStock goes by id alone, so a caller first gets its row through FindLive or GetLive.
 * SaveStock and InsertMovement are separate statements that open no transaction here, so a stock
 * figure and its movement agree only when the caller wraps both. The reference sums read back what
 * InsertMovement booked.
 */
#include "repository/inventory_repository.h"

#include "db/database.h"
#include "repository/catalog_rows.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

// Binds an absent text as SQL NULL, not as an empty string, so that ListProductMovements can read
// it back as absent.
db::Value OptText(const std::optional<std::string>& s) { return s ? db::Value(*s) : db::Value(nullptr); }

// The least text above every text that begins with the prefix, or nothing when there is none.
std::optional<std::string> PrefixEnd(std::string prefix) {
    while (!prefix.empty()) {
        // Compared as unsigned: where char is signed, byte 0xff would read as -1 and pass the test
        // below.
        auto last = static_cast<unsigned char>(prefix.back());
        if (last < 0xff) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        // 0xff cannot be raised, so it is dropped and the byte before it raised instead: "a"
        // followed by 0xff gives "b".
        prefix.pop_back();
    }
    // Reached for an empty prefix or one made of 0xff bytes alone; SumReferencePrefix then sets no
    // upper bound.
    return std::nullopt;
}

}  // namespace

std::optional<model::Inventory> InventoryRepository::FindLive(int64_t licenseId, const std::string& variantId) {
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kInventoryColumns +
                                " FROM inventories i WHERE i.license_id = ? AND i.variant_id = ? AND i.deleted_at IS NULL",
                            {licenseId, variantId});
    if (!row) return std::nullopt;
    return catalog::ReadInventory(*row);
}

model::Inventory InventoryRepository::GetLive(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kInventoryColumns +
                                " FROM inventories i WHERE i.id = ? AND i.license_id = ? AND i.deleted_at IS NULL",
                            {id, licenseId});
    if (!row) throw NotFoundError();
    return catalog::ReadInventory(*row);
}

void InventoryRepository::Insert(model::Inventory& row) { catalog::InsertInventoryRow(db_, row); }

void InventoryRepository::SaveStock(model::Inventory& row) {
    row.updatedAt = timetext::NowStorage();
    // Stock is written as an absolute figure, not as a difference, so reading the row and saving
    // it belong in one transaction.
    db_.execute("UPDATE inventories SET stock = ?, updated_at = ? WHERE id = ?", {row.stock, row.updatedAt, row.id});
}

void InventoryRepository::InsertMovement(model::InventoryMovement& m) {
    // An id set by the caller is kept, while createdAt is overwritten whatever it held.
    if (m.id.empty()) m.id = util::NewUUIDv4();
    m.createdAt = timetext::NowStorage();
    db_.execute(
        "INSERT INTO inventory_movements (id, inventory_id, license_id, type, quantity, reference, note, reason, "
        "created_by, created_at, stock_after) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {m.id, m.inventoryId, m.licenseId, m.type, m.quantity, OptText(m.reference), OptText(m.note),
         OptText(m.reason), OptText(m.createdBy), m.createdAt, m.stockAfter});
}

int64_t InventoryRepository::SumReference(const std::string& inventoryId, const std::string& reference) {
    auto v = db_.scalar("SELECT COALESCE(SUM(quantity), 0) FROM inventory_movements WHERE inventory_id = ? AND "
                        "reference = ?",
                        {inventoryId, reference});
    // COALESCE turns the NULL sum of no rows into 0; the type check keeps std::get from throwing
    // on another kind of value.
    return v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : 0;
}

std::vector<ReferenceTotal> InventoryRepository::SumReferencePrefix(int64_t licenseId, const std::string& prefix) {
    // Searches by range, not LIKE, so % and _ in a prefix stay plain characters. Prefix "ab"
    // becomes reference >= "ab" and < "ac". Movements without a reference drop out, since
    // comparing NULL is never true.
    std::string sql =
        "SELECT inventory_id, reference, SUM(quantity) AS total FROM inventory_movements WHERE license_id = ? "
        "AND reference >= ?";
    std::vector<db::Value> params = {licenseId, prefix};
    if (auto end = PrefixEnd(prefix)) {
        sql += " AND reference < ?";
        params.push_back(*end);
    }
    sql += " GROUP BY inventory_id, reference ORDER BY inventory_id, reference";
    std::vector<ReferenceTotal> out;
    for (const auto& row : db_.query(sql, params)) {
        std::string reference = row.text("reference");
        // The range follows the database's text ordering; this byte check drops a reference that
        // only sorts inside it.
        if (reference.compare(0, prefix.size(), prefix) != 0) continue;
        out.push_back({row.text("inventory_id"), std::move(reference), row.integer("total")});
    }
    return out;
}

std::optional<model::Product> InventoryRepository::FindLiveProduct(int64_t licenseId, const std::string& productId,
                                                                   Rows rows) {
    const char* live = rows == Rows::Live ? " AND p.deleted_at IS NULL" : "";
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kProductColumns +
                                " FROM products p WHERE p.id = ? AND p.license_id = ?" + live,
                            {productId, licenseId});
    if (!row) return std::nullopt;
    return catalog::ReadProduct(*row);
}

std::optional<std::string> InventoryRepository::DefaultVariantID(int64_t licenseId, const std::string& productId,
                                                                 Rows rows) {
    const char* live = rows == Rows::Live ? " AND deleted_at IS NULL" : "";
    // Live rows sort first, then flagged ones. The CASE gives flagged rows their id and the others
    // NULL, so age decides only among unflagged rows: of flagged "a" and "b", "a" wins even if "b"
    // is older.
    auto row = db_.queryOne(
        std::string("SELECT id FROM product_variants WHERE product_id = ? AND license_id = ?") + live +
            " ORDER BY (deleted_at IS NOT NULL) ASC, (is_default <> 0) DESC, CASE WHEN is_default <> 0 THEN id END ASC, "
            "created_at ASC, id ASC LIMIT 1",
        {productId, licenseId});
    if (!row) return std::nullopt;
    return row->text("id");
}

std::vector<model::StockMovementView> InventoryRepository::ListProductMovements(int64_t licenseId,
                                                                                const std::string& productId,
                                                                                int64_t limit, int64_t offset) {
    std::vector<model::StockMovementView> out;
    // The staff join is a LEFT JOIN so that a movement without a known creator still shows. The id
    // in the sort keeps pages stable when several movements share a created_at.
    for (const auto& row : db_.query(
             "SELECT m.id, m.type, m.quantity, m.stock_after, m.reason, m.note, m.reference, m.created_by, "
             "s.name AS staff_name, v.name AS variant_name, m.created_at FROM inventory_movements m "
             "JOIN inventories i ON i.id = m.inventory_id JOIN product_variants v ON v.id = i.variant_id "
             "LEFT JOIN staffs s ON s.id = m.created_by "
             "WHERE m.license_id = ? AND v.product_id = ? ORDER BY m.created_at DESC, m.id DESC LIMIT ? OFFSET ?",
             {licenseId, productId, limit, offset})) {
        model::StockMovementView r;
        r.id = row.text("id");
        r.type = row.text("type");
        r.quantity = row.integer("quantity");
        r.stockAfter = row.integer("stock_after");
        r.reason = row.optText("reason");
        r.note = row.optText("note");
        r.reference = row.optText("reference");
        r.createdBy = row.optText("created_by");
        r.staffName = row.optText("staff_name");
        r.variantName = row.optText("variant_name");
        r.createdAt = row.text("created_at");
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kelvora::server::repository
