#pragma once
// The store's suppliers (table suppliers, soft-deleted). No key makes a name or phone unique;
// is_active is an ordinary flag no read filters on. Statements run on the shared connection and
// join a caller's transaction on the same thread. Database errors pass unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "model/purchase.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class VendorRepository {
  public:
    virtual ~VendorRepository() = default;

    // Inserts every field as given (is_active false included): a new UUID when the id is empty,
    // created_at and updated_at now; the record receives them.
    virtual void Create(model::Supplier& supplier) = 0;
    // Soft delete of the live row; NotFoundError when none matched.
    virtual void Delete(int64_t store, const std::string& id) = 0;
    // The store's live suppliers by name, active and inactive alike.
    virtual std::vector<model::Supplier> GetAll(int64_t store) = 0;
    // The live supplier of the store; NotFoundError when none.
    virtual model::Supplier GetByID(int64_t store, const std::string& id) = 0;
    // Writes every column but created_at (absent values write NULL) on the live row of the store
    // with the record's id, updated_at now; NotFoundError when none matched.
    virtual void Update(int64_t store, model::Supplier& supplier) = 0;
};

class SqlVendorRepository final : public VendorRepository {
  public:
    explicit SqlVendorRepository(db::Database& db) : db_(db) {}

    void Create(model::Supplier& supplier) override;
    void Delete(int64_t store, const std::string& id) override;
    std::vector<model::Supplier> GetAll(int64_t store) override;
    model::Supplier GetByID(int64_t store, const std::string& id) override;
    void Update(int64_t store, model::Supplier& supplier) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
