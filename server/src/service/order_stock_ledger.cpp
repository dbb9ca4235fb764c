/*
 * Passes each call of the order booking, together with the one transaction given at construction,
 * to the shared stock functions and the inventory repository. Rows go out in a reduced form while
 * the full record is kept by id, and ApplyDelta finds that record again to change it. A row
 * therefore has to be obtained from this same object before a change can be booked on it.
 */
#include "service/order_stock_ledger.h"

#include "db/database.h"
#include "util/error.h"

namespace kelvora::server::service {

TransactionOrderStockLedger::TransactionOrderStockLedger(db::Transaction& tx) : tx_(tx), inventories_(tx.db()) {}

bool TransactionOrderStockLedger::ProductTracksInventory(int64_t licenseId, const std::string& productId) {
    // Orders keep their lines when a product is retired: its old sales still book their stock.
    return service::ProductTracksInventory(
        tx_, LoadInventoryProduct(tx_, licenseId, productId, products_, repository::InventoryRepository::Rows::WithDeleted));
}

std::string TransactionOrderStockLedger::ResolveVariant(int64_t licenseId, const std::string& productId,
                                                        const std::optional<std::string>& variantId) {
    return ResolveVariantID(tx_, licenseId, productId, variantId, variants_,
                            repository::InventoryRepository::Rows::WithDeleted);
}

OrderStockLedger::InventoryRow TransactionOrderStockLedger::EnsureInventoryRow(int64_t licenseId,
                                                                               const std::string& variantId) {
    return Keep(EnsureInventoryRecordTx(tx_, licenseId, variantId));
}

OrderStockLedger::InventoryRow TransactionOrderStockLedger::GetInventoryRow(int64_t licenseId,
                                                                            const std::string& inventoryId) {
    return Keep(inventories_.GetLive(licenseId, inventoryId));
}

int64_t TransactionOrderStockLedger::SumReference(const std::string& inventoryId, const std::string& reference) {
    return SumInventoryReferenceDelta(tx_, inventoryId, reference);
}

std::vector<OrderStockLedger::ReferenceTotal> TransactionOrderStockLedger::SumReferencesWithPrefix(
    int64_t licenseId, const std::string& prefix) {
    std::vector<ReferenceTotal> out;
    for (auto& t : inventories_.SumReferencePrefix(licenseId, prefix)) {
        out.push_back({t.inventoryId, t.reference, t.quantity});
    }
    return out;
}

void TransactionOrderStockLedger::ApplyDelta(InventoryRow& row, int64_t change, const std::string& type,
                                             const std::string& reference, const std::string& note,
                                             const std::optional<std::string>& staffId) {
    // Rows reach the booking only through EnsureInventoryRow and GetInventoryRow, which keep them.
    auto it = rows_.find(row.id);
    if (it == rows_.end()) throw Error("inventory row " + row.id + " was not loaded");
    model::Inventory& inventory = it->second;
    inventory.stock = row.stock;  // the booking reads every row afresh before it changes it
    ApplyInventoryDeltaTx(tx_, inventory, change, type, reference, note, staffId);
    // The new stock goes back to the caller's row as well, so that a further change through it
    // starts from the right figure: stock 10 with a change of -3 leaves 7 in both copies.
    row.stock = inventory.stock;
}

// Copies out the reduced row before the record is moved into the map, because a moved-from record
// could no longer supply its fields. Loading the same row again replaces the kept record, so the
// map holds the latest read.
OrderStockLedger::InventoryRow TransactionOrderStockLedger::Keep(model::Inventory row) {
    InventoryRow out{row.id, row.variantId, row.stock};
    // std::move is only a cast here, so row.id is still intact when the map looks up its key; the
    // contents move in the assignment itself.
    rows_[row.id] = std::move(row);
    return out;
}

}  // namespace kelvora::server::service
