#pragma once
// The vendor routes under /v1/vendors: list, one vendor, create, replace and delete, behind
// vendors.read and vendors.manage. A PUT replaces every field (a key left out is written empty,
// isActive as true) and keeps the creation time. Service refusals answer 400 with their text, the
// single-vendor read 404.
#include <nlohmann/json_fwd.hpp>

#include "api/router.h"
#include "api/router_builder.h"
#include "model/purchase.h"

namespace kelvora::server::service {
class VendorService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kVendorsReadKey = "vendors.read";
inline constexpr const char* kVendorsManageKey = "vendors.manage";

class VendorHandler {
  public:
    explicit VendorHandler(service::VendorService& vendors) : vendors_(vendors) {}

    void ListVendors(Context& ctx);
    void GetVendor(Context& ctx);
    void CreateVendor(Context& ctx);
    void UpdateVendor(Context& ctx);
    void DeleteVendor(Context& ctx);

  private:
    service::VendorService& vendors_;
};

// id, name, contactPerson, phone, email, address, taxNumber, notes (never null), createdAt
// (RFC 3339 with milliseconds), isActive.
nlohmann::json VendorToJson(const model::Supplier& vendor);

void RegisterVendorRoutes(RouteGroup& group, VendorHandler& handler, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar VendorRoutes(VendorHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
