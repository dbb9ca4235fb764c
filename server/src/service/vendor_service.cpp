/*
 * Checks vendor input and then passes it to the repository under the configured store account.
 * Blank names or ids and over-long texts are refused first, so bad input is reported before a
 * missing account. The writes that return a vendor read it again by id.
 */
#include "service/vendor_service.h"

#include "repository/vendor_repository.h"
#include "util/text.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

void CheckVendorTexts(const model::Supplier& vendor) {
    textlimits::RequireFits(vendor.name, 200, "name");
    textlimits::RequireFits(vendor.contactName, 100, "contactName");
    textlimits::RequireFits(vendor.phone, 20, "phone");
    textlimits::RequireFits(vendor.email, 100, "email");
    textlimits::RequireFits(vendor.taxNumber, 50, "taxNumber");
}

}  // namespace

model::Supplier VendorService::Create(model::Supplier vendor) {
    if (text::Trim(vendor.name).empty()) throw InvalidError(kVendorNameRequired);
    CheckVendorTexts(vendor);
    const int64_t store = RequireStoreAccount(store_);
    // Replaces whatever licenseId the caller sent, so the record is stored under the configured
    // account.
    vendor.licenseId = store;
    vendors_.Create(vendor);
    return vendors_.GetByID(store, vendor.id);
}

void VendorService::Delete(const std::string& id) {
    // The trim only detects a blank id; the repository receives the id as given.
    if (text::Trim(id).empty()) throw InvalidError(kVendorIdRequired);
    vendors_.Delete(RequireStoreAccount(store_), id);
}

std::vector<model::Supplier> VendorService::GetAll() { return vendors_.GetAll(RequireStoreAccount(store_)); }

model::Supplier VendorService::GetByID(const std::string& id) {
    if (text::Trim(id).empty()) throw InvalidError(kVendorIdRequired);
    return vendors_.GetByID(RequireStoreAccount(store_), id);
}

model::Supplier VendorService::Update(model::Supplier vendor) {
    if (text::Trim(vendor.id).empty()) throw InvalidError(kVendorIdRequired);
    if (text::Trim(vendor.name).empty()) throw InvalidError(kVendorNameRequired);
    // Same limits as on creation, checked before anything is written.
    CheckVendorTexts(vendor);
    const int64_t store = RequireStoreAccount(store_);
    vendor.licenseId = store;
    vendors_.Update(store, vendor);
    return vendors_.GetByID(store, vendor.id);
}

}  // namespace kelvora::server::service
