#pragma once
// Stock purchases: validation and money (purchase_rules.h), the vendor lookup, and the save with
// its stock booking (purchase_stock_booking.h) as one transaction, so that on any failure nothing
// of the purchase, its items or its stock movements remains. Every operation works on the
// configured store account number and refuses to run without one.
#include <string>
#include <vector>

#include "model/purchase.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class PurchaseRepository;
class VendorRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kPurchaseIdRequired = "purchase ID is required";
inline constexpr const char* kPurchaseVendorNotFound = "vendor not found";

class PurchaseService {
  public:
    PurchaseService(db::Database& db, repository::PurchaseRepository& purchases,
                    repository::VendorRepository& vendors, StoreAccountSource store)
        : db_(db), purchases_(purchases), vendors_(vendors), store_(std::move(store)) {}

    // Validates, takes the live vendor's name (inactive vendors too), stores the purchase with its
    // items and books its stock; returns it as read back.
    model::Purchase Create(model::Purchase purchase);
    // Takes back the purchase's stock and deletes it (items for good, the purchase softly).
    void Delete(const std::string& id);
    // Newest first, with items.
    std::vector<model::Purchase> GetAll();
    model::Purchase GetByID(const std::string& id);
    // As Create on the stored purchase: every field replaced (the creation time kept), items
    // re-created, stock brought in line with the new content.
    model::Purchase Update(model::Purchase purchase);

  private:
    // Validation, the store and the vendor; returns the store.
    int64_t prepare(model::Purchase& purchase);

    db::Database& db_;
    repository::PurchaseRepository& purchases_;
    repository::VendorRepository& vendors_;
    StoreAccountSource store_;
};

}  // namespace kelvora::server::service
