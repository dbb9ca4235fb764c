#pragma once
// The stock ledger: the only writer of stock. A variant's current stock lives in its inventory row
// and every change of it is one inventory movement carrying the new stock (stock_after).
//
// Every function takes the caller's open transaction first, runs all its statements inside it and
// never commits or rolls back: when a function throws, the caller lets its transaction roll back,
// so no partial booking survives and a document write and its stock movements commit together.
//
// Bookings are idempotent by reference. A source (an order item, a purchase, a product edit) books
// its movements under a reference text that names it; re-running a booking compares what the source
// should have moved with what is already booked under its reference and books only the difference
// (BookToTargetTx for one reference, ReconcileReferencePrefixTx for all references of a document).
//
// Reference texts of the sources:
//   "order-item:<order id>:<item id>"           SALE (negative) / RETURN (positive)
//   "purchase-item:<purchase id>:<inventory id>" PURCHASE (positive) / ADJUSTMENT (negative)
//   "product-create:<product id>"               ADJUSTMENT, note "opening stock"
//   "product-edit:<product id>"                 ADJUSTMENT, note from the editor
//
// Failures: "insufficient stock for variant <variant id>" (InvalidError) when a change would leave
// stock below zero while allow_negative_inventory does not read true; NotFoundError for a missing
// product, a product without live variants, or an inventory row of an earlier booking that is gone;
// database errors unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/catalog.h"
#include "repository/inventory_repository.h"

namespace kelvora::server::db {
class Transaction;
}

namespace kelvora::server::service {

inline constexpr const char* kReferenceOrderItem = "order-item:";
inline constexpr const char* kReferencePurchaseItem = "purchase-item:";
inline constexpr const char* kReferenceProductCreate = "product-create:";
inline constexpr const char* kReferenceProductEdit = "product-edit:";
inline constexpr const char* kNoteOpeningStock = "opening stock";
inline constexpr const char* kNoteProductStockAdjustment = "product stock adjustment";

// A boolean setting: its text trimmed and lower-cased, "1"/"yes"/"true" true, "0"/"no"/"false"
// false; anything else, a missing row or a read failure gives `fallback`.
bool ConfigBool(db::Transaction& tx, std::string_view key, bool fallback);

// The mode rule: "track" keeps stock, "ignore" does not, "inherit" follows the setting
// inventory_enabled_by_default (default false); any other text falls back to the product's
// track_inventory flag.
bool ProductTracksInventory(db::Transaction& tx, const model::Product& product);
bool TracksInventory(db::Transaction& tx, std::string_view inventoryMode, bool trackInventory);

// The live inventory row of (store, variant); inserts one with stock 0 when there is none.
model::Inventory EnsureInventoryRecordTx(db::Transaction& tx, int64_t licenseId, const std::string& variantId);

// Applies one signed change to the row under the negative-stock rule and writes its movement; the
// row passed in receives the new stock. A change of 0 does nothing. The note is stored only when it
// is not blank; staff id and reason are stored when given.
void ApplyInventoryDeltaTx(db::Transaction& tx, model::Inventory& row, int64_t change, std::string_view type,
                           const std::string& reference, const std::string& note,
                           const std::optional<std::string>& staffId = std::nullopt,
                           const std::optional<std::string>& reason = std::nullopt);

// Sets the variant's stock to `newStock` through one ADJUSTMENT movement of the difference (none
// when equal), creating its inventory row when needed. Note: `note` trimmed, else `defaultNote`;
// reason: `reason` trimmed, else none. Returns the stock after the call.
int64_t SetVariantStockAbsoluteTx(db::Transaction& tx, int64_t licenseId, const std::string& variantId,
                                  int64_t newStock, const std::string& reference, const std::string& defaultNote,
                                  const std::optional<std::string>& staffId, const std::string& reason,
                                  const std::string& note);

// Sum of the quantities booked on the row under exactly that reference (0 when none).
int64_t SumInventoryReferenceDelta(db::Transaction& tx, const std::string& inventoryId, const std::string& reference);

// --- lookups with per-call caches ---
using InventoryProductCache = std::unordered_map<std::string, model::Product>;  // product id -> product
using DefaultVariantCache = std::unordered_map<std::string, std::string>;      // product id -> variant id

// The live product of the store, read once per cache; NotFoundError when missing or deleted. With
// `rows` WithDeleted a deleted product is found as well: the stock of what was sold before a
// product was retired still comes back when its sale is voided or refunded.
const model::Product& LoadInventoryProduct(
    db::Transaction& tx, int64_t licenseId, const std::string& productId, InventoryProductCache& cache,
    repository::InventoryRepository::Rows rows = repository::InventoryRepository::Rows::Live);
// The product's default variant (the first live one flagged default by lowest id, else the oldest
// live one; with WithDeleted a deleted one when no live one is left), read once per cache;
// NotFoundError when it has none.
std::string ResolveDefaultVariantID(
    db::Transaction& tx, int64_t licenseId, const std::string& productId, DefaultVariantCache& cache,
    repository::InventoryRepository::Rows rows = repository::InventoryRepository::Rows::Live);
// `variantId` trimmed when it is not blank, else the product's default variant (order items that
// name no variant book against it).
std::string ResolveVariantID(
    db::Transaction& tx, int64_t licenseId, const std::string& productId, const std::optional<std::string>& variantId,
    DefaultVariantCache& cache, repository::InventoryRepository::Rows rows = repository::InventoryRepository::Rows::Live);

// --- reference-keyed bookings ---

// How a booking writes its changes: a positive change as `increaseType` with `increaseNote`, a
// negative one as `decreaseType` with `decreaseNote`.
struct MovementKinds {
    std::string increaseType;
    std::string increaseNote;
    std::string decreaseType;
    std::string decreaseNote;
};
// Orders: SALE "order sale sync" / RETURN "order inventory sync".
MovementKinds OrderMovementKinds();
// Purchases: PURCHASE "purchase receive sync" / ADJUSTMENT "purchase reversal sync".
MovementKinds PurchaseMovementKinds();

// Brings the total booked on the row under `reference` to `target` (signed: an order item that
// took 3 units out has the target -3) with one movement of the difference. Returns the change
// booked (0 when already in line).
int64_t BookToTargetTx(db::Transaction& tx, model::Inventory& row, const std::string& reference, int64_t target,
                       const MovementKinds& kinds, const std::optional<std::string>& staffId);

// What one source line should have booked on one inventory row under one reference. Targets with
// the same row and reference add up.
struct StockTarget {
    model::Inventory row;  // from EnsureInventoryRecordTx
    std::string reference;
    int64_t quantity = 0;
};

// Brings every reference that begins with `referencePrefix` in line with the targets: each
// (row, reference) of a target is booked to its target, and each (row, reference) with bookings
// in this store but no target is booked back to 0 (its inventory row is loaded by id in this store;
// NotFoundError when it is gone). Targets are handled in the given order, then the leftovers by
// row id and reference. Every reference of a target must begin with the prefix (InvalidError
// otherwise). Returns the number of movements written.
int64_t ReconcileReferencePrefixTx(db::Transaction& tx, int64_t licenseId, const std::string& referencePrefix,
                                   std::vector<StockTarget> targets, const MovementKinds& kinds,
                                   const std::optional<std::string>& staffId);

}  // namespace kelvora::server::service
