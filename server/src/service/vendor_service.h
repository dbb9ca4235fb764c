#pragma once
// Vendors: the suppliers that stock purchases are bought from and that expenses may name. Every
// operation works on the configured store account number and refuses to run without one.
#include <string>
#include <vector>

#include "model/purchase.h"
#include "service/store_account.h"

namespace kelvora::server::repository {
class VendorRepository;
}

namespace kelvora::server::service {

inline constexpr const char* kVendorNameRequired = "vendor name is required";
inline constexpr const char* kVendorIdRequired = "vendor ID is required";

class VendorService {
  public:
    VendorService(repository::VendorRepository& vendors, StoreAccountSource store)
        : vendors_(vendors), store_(std::move(store)) {}

    // Stores the vendor (the record's is_active as given) and returns it as read back.
    model::Supplier Create(model::Supplier vendor);
    // Soft delete; NotFoundError ("record not found") for a missing or deleted vendor.
    void Delete(const std::string& id);
    // Live vendors by name, inactive ones included.
    std::vector<model::Supplier> GetAll();
    model::Supplier GetByID(const std::string& id);
    // Rewrites every field but the creation time and returns the vendor as read back.
    model::Supplier Update(model::Supplier vendor);

  private:
    repository::VendorRepository& vendors_;
    StoreAccountSource store_;
};

}  // namespace kelvora::server::service
