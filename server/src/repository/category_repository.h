#pragma once
// Categories of the catalogue tree, scoped to the store's account number (single-row lookups,
// updates and deletes included). Reads skip soft-deleted rows. Constraint failures (a second
// category of one name under one parent, deleted rows included; an unknown parent id) come back as
// db::SqlError unchanged. Statements run on the shared connection, inside a caller's transaction
// when one is open on this thread.
#include <cstdint>
#include <string>
#include <vector>

#include "model/catalog.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class CategoryRepository {
  public:
    virtual ~CategoryRepository() = default;

    virtual void Create(model::Category& category) = 0;
    // Soft delete; no error when no live row matches. Products keep their category_id.
    virtual void Delete(int64_t licenseId, const std::string& id) = 0;
    // The store's live categories by display order, each with productsCount counted at read time
    // (live products with that category).
    virtual std::vector<model::Category> GetAll(int64_t licenseId) = 0;
    // With its live parent and live children; the stored productsCount. NotFoundError when none.
    virtual model::Category GetByID(int64_t licenseId, const std::string& id) = 0;
    // The live category of the store with exactly that name (any parent), lowest id first.
    virtual model::Category GetByName(int64_t licenseId, const std::string& name) = 0;
    // The category's live products with their live variants (no inventory rows), add-ons and category.
    virtual std::vector<model::Product> GetProductsByCategory(int64_t licenseId, const std::string& categoryId) = 0;
    // Writes every column of the live row by id, inserting the record when no live row of the store
    // has that id.
    virtual void Update(model::Category& category) = 0;
    // products_count += delta on the live row, by expression (no updated_at change).
    virtual void UpdateProductCount(int64_t licenseId, const std::string& id, int64_t delta) = 0;
};

class SqlCategoryRepository final : public CategoryRepository {
  public:
    explicit SqlCategoryRepository(db::Database& db) : db_(db) {}

    void Create(model::Category& category) override;
    void Delete(int64_t licenseId, const std::string& id) override;
    std::vector<model::Category> GetAll(int64_t licenseId) override;
    model::Category GetByID(int64_t licenseId, const std::string& id) override;
    model::Category GetByName(int64_t licenseId, const std::string& name) override;
    std::vector<model::Product> GetProductsByCategory(int64_t licenseId, const std::string& categoryId) override;
    void Update(model::Category& category) override;
    void UpdateProductCount(int64_t licenseId, const std::string& id, int64_t delta) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
