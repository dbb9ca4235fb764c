#pragma once
// Permission management: the catalogue, the store's rules per role and per staff member, and a
// member's effective permissions. The routes sit behind the settings.permissions.manage mount
// that the router builder adds; the handler does no resolution of its own.
//   GET /v1/permissions/catalog
//   GET /v1/permissions/roles
//   PUT /v1/permissions/roles/:role
//   GET /v1/permissions/staff/:staffId
//   PUT /v1/permissions/staff/:staffId
//   GET /v1/permissions/staff/:staffId/effective
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class PermissionServiceImpl;
}

namespace kelvora::server::api {

class PermissionHandler {
  public:
    explicit PermissionHandler(service::PermissionServiceImpl& permissions) : permissions_(permissions) {}

    void GetCatalog(Context& ctx);
    void GetRolePolicies(Context& ctx);
    void UpdateRolePolicies(Context& ctx);
    void GetStaffPolicies(Context& ctx);
    void UpdateStaffPolicies(Context& ctx);
    void GetEffectiveStaffPermissions(Context& ctx);

  private:
    service::PermissionServiceImpl& permissions_;
};

// Registers the six routes on the group (the /v1 group, after the permission-management mount).
void RegisterPermissionRoutes(RouteGroup& group, service::PermissionServiceImpl& permissions);
// The same as a RouterDeps::permissionRoutes entry.
RouteRegistrar PermissionRoutes(service::PermissionServiceImpl& permissions);

}  // namespace kelvora::server::api
