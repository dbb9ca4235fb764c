#pragma once
// How a stock purchase moves stock, through the stock ledger inside the caller's transaction.
//
// While a purchase is "received", the stock booked for it on the inventory row of each item's
// product's default variant equals the sum of those items' quantities (each cut toward zero to
// whole units); for every other status it is zero. A booking writes only the difference from
// what is already booked under "purchase-item:<purchase id>:<inventory id>", so it can run after
// every save: a repeated save books nothing, an edit books the changes, and a status change away
// from "received" (or a delete, booked as "cancelled") takes everything back.
#include <cstdint>

#include "model/purchase.h"
#include "service/stock_ledger.h"

namespace kelvora::server::db {
class Transaction;
}

namespace kelvora::server::service {

inline constexpr const char* kStockPurchaseProductNotFound = "stock purchase product not found";
inline constexpr const char* kStockPurchaseNeedsTracking =
    "stock purchases require a product with inventory tracking enabled; record other costs as expenses";
inline constexpr const char* kStockPurchaseNoVariant = "stock purchase product has no variant";
inline constexpr const char* kStockPurchaseMustTrack = "stock purchase product must track inventory";

// Before a save: every item must name a live product of the store that keeps stock and has a
// variant (InvalidError with the texts above); each item's product name becomes the product's
// current name. Lookups are cached per product within the call.
void ValidateStockPurchaseItemsTx(db::Transaction& tx, int64_t licenseId, model::Purchase& purchase);

// Brings the purchase's stock movements in line with it (see above), as made by its createdBy.
// NotFoundError for a product that is gone or has no variant; InvalidError "stock purchase
// product must track inventory"; the ledger's own failures unchanged. Returns the movements
// written.
int64_t SyncPurchaseInventoryTx(db::Transaction& tx, const model::Purchase& purchase);

}  // namespace kelvora::server::service
