#pragma once
// The stock ledger as the order booking sees it: every call runs inside the transaction it was made
// with, so an order's write and its stock movements commit together.
#include <map>
#include <string>

#include "model/catalog.h"
#include "repository/inventory_repository.h"
#include "service/order_stock_booking.h"
#include "service/stock_ledger.h"

namespace kelvora::server::db {
class Transaction;
}

namespace kelvora::server::service {

// One per booking run: it caches products and default variants for the run only.
class TransactionOrderStockLedger final : public OrderStockLedger {
  public:
    explicit TransactionOrderStockLedger(db::Transaction& tx);

    bool ProductTracksInventory(int64_t licenseId, const std::string& productId) override;
    std::string ResolveVariant(int64_t licenseId, const std::string& productId,
                               const std::optional<std::string>& variantId) override;
    InventoryRow EnsureInventoryRow(int64_t licenseId, const std::string& variantId) override;
    InventoryRow GetInventoryRow(int64_t licenseId, const std::string& inventoryId) override;
    int64_t SumReference(const std::string& inventoryId, const std::string& reference) override;
    std::vector<ReferenceTotal> SumReferencesWithPrefix(int64_t licenseId, const std::string& prefix) override;
    void ApplyDelta(InventoryRow& row, int64_t change, const std::string& type, const std::string& reference,
                    const std::string& note, const std::optional<std::string>& staffId) override;

  private:
    InventoryRow Keep(model::Inventory row);

    db::Transaction& tx_;
    repository::InventoryRepository inventories_;
    InventoryProductCache products_;
    DefaultVariantCache variants_;
    std::map<std::string, model::Inventory> rows_;  // the rows handed out, by id
};

}  // namespace kelvora::server::service
