#pragma once
// Stock purchases (table purchases, soft-deleted) and their lines (purchase_items, deleted for
// good and re-created on every update, so their ids change). A purchase number is unique within a
// store, deleted purchases included (index idx_license_purchase_no); a purchase must name an
// existing supplier row. Multi-statement writes run as one transaction, a savepoint of the caller's
// when the caller holds one on the same thread. Database errors pass unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "model/purchase.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class PurchaseRepository {
  public:
    virtual ~PurchaseRepository() = default;

    // Inserts the purchase and its items: new UUIDs where ids are empty, created_at now unless the
    // record carries one, updated_at now, status "pending" when empty. The record receives them.
    virtual void Create(model::Purchase& purchase) = 0;
    // Deletes the items and soft-deletes the live purchase; NotFoundError (nothing changed) when
    // there is no live purchase of the store with that id.
    virtual void Delete(int64_t store, const std::string& id) = 0;
    // The store's live purchases with their items, newest created_at first.
    virtual std::vector<model::Purchase> GetAll(int64_t store) = 0;
    // The live purchase with its items; NotFoundError when none.
    virtual model::Purchase GetByID(int64_t store, const std::string& id) = 0;
    // Replaces the live row (every column from the record, absent values as NULL, the stored
    // created_at kept, updated_at now) and all its items (new ids); NotFoundError when none.
    virtual void Update(int64_t store, model::Purchase& purchase) = 0;
};

class SqlPurchaseRepository final : public PurchaseRepository {
  public:
    explicit SqlPurchaseRepository(db::Database& db) : db_(db) {}

    void Create(model::Purchase& purchase) override;
    void Delete(int64_t store, const std::string& id) override;
    std::vector<model::Purchase> GetAll(int64_t store) override;
    model::Purchase GetByID(int64_t store, const std::string& id) override;
    void Update(int64_t store, model::Purchase& purchase) override;

  private:
    void insertItems(model::Purchase& purchase, const std::string& now);
    void loadItems(std::vector<model::Purchase>& purchases);
    db::Database& db_;
};

}  // namespace kelvora::server::repository
