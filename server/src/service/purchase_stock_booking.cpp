/*
 * Checks the products of a purchase and translates its items into stock targets. Validation runs
 * before the save and reports missing products or variants as input errors. The sync runs after
 * it, builds one target per item when the purchase is received, and hands the list to the ledger,
 * which compares it with what is booked under the purchase's prefix.
 */
#include "service/purchase_stock_booking.h"

#include <cmath>
#include <vector>

#include "db/database.h"
#include "util/error.h"

namespace kelvora::server::service {

void ValidateStockPurchaseItemsTx(db::Transaction& tx, int64_t licenseId, model::Purchase& purchase) {
    InventoryProductCache products;
    DefaultVariantCache variants;
    for (auto& item : purchase.items) {
        const model::Product* product = nullptr;
        try {
            product = &LoadInventoryProduct(tx, licenseId, item.productId, products);
        } catch (const NotFoundError&) {
            throw InvalidError(kStockPurchaseProductNotFound);
        }
        if (!ProductTracksInventory(tx, *product)) throw InvalidError(kStockPurchaseNeedsTracking);
        try {
            ResolveDefaultVariantID(tx, licenseId, item.productId, variants);
        } catch (const NotFoundError&) {
            throw InvalidError(kStockPurchaseNoVariant);
        }
        item.productName = product->name;
    }
}

int64_t SyncPurchaseInventoryTx(db::Transaction& tx, const model::Purchase& purchase) {
    // The closing colon keeps purchase 7 from also matching the bookings of purchase 71.
    const std::string prefix = std::string(kReferencePurchaseItem) + purchase.id + ":";
    // Stays empty for any status but received; the reconcile call below still runs, and that is
    // what takes earlier bookings back.
    std::vector<StockTarget> targets;
    if (purchase.status == model::kPurchaseReceived) {
        InventoryProductCache products;
        DefaultVariantCache variants;
        for (const auto& item : purchase.items) {
            const model::Product& product =
                LoadInventoryProduct(tx, purchase.licenseId, item.productId, products);
            if (!ProductTracksInventory(tx, product)) throw InvalidError(kStockPurchaseMustTrack);
            const std::string variantId =
                ResolveDefaultVariantID(tx, purchase.licenseId, item.productId, variants);
            const double units = std::trunc(item.quantity);
            // Tested before the cast, because converting a double outside the int64_t range is
            // undefined behaviour.
            if (!std::isfinite(units) || units >= 9223372036854775808.0 || units < -9223372036854775808.0) {
                throw InvalidError("stock purchase quantity is out of range");
            }
            StockTarget t;
            t.row = EnsureInventoryRecordTx(tx, purchase.licenseId, variantId);
            // Two items of one product resolve to the same row and so share a reference:
            // quantities 3 and 2 arrive as two targets that together mean 5.
            t.reference = prefix + t.row.id;
            t.quantity = static_cast<int64_t>(units);
            targets.push_back(std::move(t));
        }
    }
    return ReconcileReferencePrefixTx(tx, purchase.licenseId, prefix, std::move(targets),
                                      PurchaseMovementKinds(), purchase.createdBy);
}

}  // namespace kelvora::server::service
