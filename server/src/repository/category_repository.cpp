/*
 * Stores and reads menu categories per account in SQL. Deleting only marks a row, and the reads
 * skip marked rows. Category rows are selected with the shared column list under the alias c and
 * decoded by the shared reader, so a query must keep that alias. The full list counts live
 * products afresh, while the other category reads return the stored count, which is adjusted
 * through UpdateProductCount.
 */
#include "repository/category_repository.h"

#include <memory>

#include "db/database.h"
#include "repository/catalog_rows.h"
#include "util/error.h"
#include "util/time_text.h"

namespace kelvora::server::repository {
namespace {

// Binds an absent optional as SQL NULL, which keeps it distinct from an empty text.
db::Value OptText(const std::optional<std::string>& s) { return s ? db::Value(*s) : db::Value(nullptr); }

}  // namespace

// The record is passed by reference because the insert fills it in, for example with a new id when
// it had none.
void SqlCategoryRepository::Create(model::Category& c) { catalog::InsertCategoryRow(db_, c); }

// The test on deleted_at keeps the first deletion time when called again, and an unknown id passes
// silently. updated_at is left alone; the sync still notices the row, as its change time is the
// later of the two. Subcategories and products are not touched.
void SqlCategoryRepository::Delete(int64_t licenseId, const std::string& id) {
    db_.execute("UPDATE categories SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {timetext::NowStorage(), id, licenseId});
}

std::vector<model::Category> SqlCategoryRepository::GetAll(int64_t licenseId) {
    std::vector<model::Category> out;
    // live_count follows the shared columns because ReadCategory reads by position.
    for (const auto& row : db_.query(std::string("SELECT ") + catalog::kCategoryColumns +
                                          ", (SELECT COUNT(*) FROM products p WHERE p.category_id = c.id AND "
                                          "p.license_id = c.license_id AND p.deleted_at IS NULL) AS live_count FROM categories c WHERE "
                                          "c.license_id = ? AND c.deleted_at IS NULL ORDER BY c.display_order ASC",
                                      {licenseId})) {
        auto c = catalog::ReadCategory(row);
        c.productsCount = row.integer("live_count");
        out.push_back(std::move(c));
    }
    return out;
}

model::Category SqlCategoryRepository::GetByID(int64_t licenseId, const std::string& id) {
    // Held until return, so the lock spans the category, parent and children queries.
    auto lock = db_.lock();
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kCategoryColumns +
                                " FROM categories c WHERE c.id = ? AND c.license_id = ? AND c.deleted_at IS NULL",
                            {id, licenseId});
    if (!row) throw NotFoundError();
    auto c = catalog::ReadCategory(*row);
    // Only one level is loaded each way. If the parent is deleted or missing, parentId stays set
    // while parent stays empty, so callers must test parent itself.
    if (c.parentId) {
        auto parent = db_.queryOne(std::string("SELECT ") + catalog::kCategoryColumns +
                                       " FROM categories c WHERE c.id = ? AND c.license_id = ? AND c.deleted_at IS NULL",
                                   {*c.parentId, licenseId});
        if (parent) c.parent = std::make_shared<model::Category>(catalog::ReadCategory(*parent));
    }
    for (const auto& child : db_.query(std::string("SELECT ") + catalog::kCategoryColumns +
                                            " FROM categories c WHERE c.parent_id = ? AND c.license_id = ? AND "
                                            "c.deleted_at IS NULL ORDER BY c.rowid",
                                        {id, licenseId})) {
        c.categories.push_back(catalog::ReadCategory(child));
    }
    return c;
}

// Names may repeat within an account; ordering by id makes the choice among duplicates repeatable.
model::Category SqlCategoryRepository::GetByName(int64_t licenseId, const std::string& name) {
    auto row = db_.queryOne(std::string("SELECT ") + catalog::kCategoryColumns +
                                " FROM categories c WHERE c.license_id = ? AND c.name = ? AND c.deleted_at IS NULL "
                                "ORDER BY c.id ASC LIMIT 1",
                            {licenseId, name});
    if (!row) throw NotFoundError();
    return catalog::ReadCategory(*row);
}

std::vector<model::Product> SqlCategoryRepository::GetProductsByCategory(int64_t licenseId,
                                                                         const std::string& categoryId) {
    catalog::LoadOptions options;
    // Skips the inventory rows; category, variants and add-ons are still loaded.
    options.inventory = false;
    return catalog::LoadProducts(db_, "p.license_id = ? AND p.deleted_at IS NULL AND p.category_id = ?",
                                 {licenseId, categoryId}, options);
}

// The stored product count is left to the product hooks, so a stale record cannot overwrite it.
void SqlCategoryRepository::Update(model::Category& c) {
    // Set on the record before the write, so the caller's copy holds the same time as the row.
    c.updatedAt = timetext::NowStorage();
    int64_t changed = db_.execute(
        "UPDATE categories SET parent_id = ?, name = ?, image_url = ?, description = ?, is_active = ?, "
        "display_order = ?, usage_count = ?, printer = ?, metadata = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
        {OptText(c.parentId), c.name, OptText(c.imageUrl), OptText(c.description), int64_t{c.isActive ? 1 : 0},
         c.displayOrder, c.usageCount, OptText(c.printer), c.metadata.text(), c.updatedAt, c.id,
         c.licenseId});
    // No change means the account has no live row with this id, so the record is inserted and no
    // NotFoundError is raised here.
    if (changed == 0) catalog::InsertCategoryRow(db_, c);
}

// Takes a difference, not a total: -1 lowers the stored count by one.
void SqlCategoryRepository::UpdateProductCount(int64_t licenseId, const std::string& id, int64_t delta) {
    catalog::BumpProductCount(db_, licenseId, id, delta);
}

}  // namespace kelvora::server::repository
