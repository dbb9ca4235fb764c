#pragma once
// The stock tables: inventory rows (one per variant and store) and the movements of the stock
// ledger, plus the product and variant lookups the ledger needs. Only the stock ledger
// (service/stock_ledger.h) writes through this store; the stock history reads the movements.
// Statements run on the shared connection, inside the caller's transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// The sum booked under one reference on one inventory row.
struct ReferenceTotal {
    std::string inventoryId;
    std::string reference;
    int64_t quantity = 0;
};

class InventoryRepository {
  public:
    explicit InventoryRepository(db::Database& db) : db_(db) {}

    // The live inventory row of (store, variant), or nothing.
    std::optional<model::Inventory> FindLive(int64_t licenseId, const std::string& variantId);
    // The live row with that id in that store; NotFoundError when none.
    model::Inventory GetLive(int64_t licenseId, const std::string& id);
    // Inserts with the insert rule (new id, time stamps, track flag true).
    void Insert(model::Inventory& row);
    // Writes the row's stock (and updated_at) by id.
    void SaveStock(model::Inventory& row);
    // Inserts a movement (new id when empty, created_at stamped).
    void InsertMovement(model::InventoryMovement& movement);

    // Sum of quantity over the row's movements with exactly that reference; 0 when none.
    int64_t SumReference(const std::string& inventoryId, const std::string& reference);
    // Sums per (inventory row, reference) over the store's movements whose reference begins with
    // the prefix (compared as bytes, no wildcards).
    std::vector<ReferenceTotal> SumReferencePrefix(int64_t licenseId, const std::string& prefix);

    // Which product and variant rows a lookup sees: the live ones, or deleted ones as well.
    enum class Rows { Live, WithDeleted };

    // The product of the store (the row alone, no children); nothing when none.
    std::optional<model::Product> FindLiveProduct(int64_t licenseId, const std::string& productId,
                                                  Rows rows = Rows::Live);
    // The product's default variant in that store: the first one flagged default by lowest id, else
    // the oldest one (ties by lowest id), among the rows asked for (a live one before a deleted one);
    // nothing when it has none.
    std::optional<std::string> DefaultVariantID(int64_t licenseId, const std::string& productId,
                                                Rows rows = Rows::Live);

    // The store's movements of every variant of the product (deleted variants and rows included),
    // newest first (ties by id descending), with variant and staff names.
    std::vector<model::StockMovementView> ListProductMovements(int64_t licenseId, const std::string& productId,
                                                               int64_t limit, int64_t offset);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
