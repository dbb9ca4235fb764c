/*
 * Saves, changes and deletes purchases together with their stock. Create and Update share one
 * path: prepare checks the record and fills in store and vendor name before a transaction opens,
 * then the items are checked against products, the purchase is written and its stock is brought in
 * line. Leaving early by an exception skips the commit.
 */
#include "service/purchase_service.h"

#include "db/database.h"
#include "repository/purchase_repository.h"
#include "repository/vendor_repository.h"
#include "service/purchase_rules.h"
#include "service/purchase_stock_booking.h"
#include "util/text.h"

namespace kelvora::server::service {

int64_t PurchaseService::prepare(model::Purchase& purchase) {
    ValidatePurchase(purchase);
    const int64_t store = RequireStoreAccount(store_);
    purchase.licenseId = store;
    try {
        purchase.vendorName = vendors_.GetByID(store, purchase.vendorId).name;
    } catch (const std::exception&) {
        throw InvalidError(kPurchaseVendorNotFound);
    }
    return store;
}

model::Purchase PurchaseService::Create(model::Purchase purchase) {
    const int64_t store = prepare(purchase);
    db::Transaction tx(db_);
    // Runs before the write because it also puts the current product names into the items that are
    // about to be stored.
    ValidateStockPurchaseItemsTx(tx, store, purchase);
    purchases_.Create(purchase);
    // The booking references are built from purchase.id, so the id must be final here.
    SyncPurchaseInventoryTx(tx, purchase);
    tx.commit();
    return purchases_.GetByID(store, purchase.id);
}

model::Purchase PurchaseService::Update(model::Purchase purchase) {
    if (text::Trim(purchase.id).empty()) throw InvalidError(kPurchaseIdRequired);
    const int64_t store = prepare(purchase);
    db::Transaction tx(db_);
    ValidateStockPurchaseItemsTx(tx, store, purchase);
    purchases_.Update(store, purchase);
    SyncPurchaseInventoryTx(tx, purchase);
    tx.commit();
    return purchases_.GetByID(store, purchase.id);
}

void PurchaseService::Delete(const std::string& id) {
    if (text::Trim(id).empty()) throw InvalidError(kPurchaseIdRequired);
    const int64_t store = RequireStoreAccount(store_);
    db::Transaction tx(db_);
    model::Purchase stored = purchases_.GetByID(store, id);
    // Changed only on this local copy: a status other than received leaves no stock targets, so
    // the sync takes back what was booked.
    stored.status = model::kPurchaseCancelled;
    SyncPurchaseInventoryTx(tx, stored);
    purchases_.Delete(store, id);
    tx.commit();
}

std::vector<model::Purchase> PurchaseService::GetAll() {
    return purchases_.GetAll(RequireStoreAccount(store_));
}

model::Purchase PurchaseService::GetByID(const std::string& id) {
    if (text::Trim(id).empty()) throw InvalidError(kPurchaseIdRequired);
    return purchases_.GetByID(RequireStoreAccount(store_), id);
}

}  // namespace kelvora::server::service
