#pragma once
// Builds the server's route table once at start, in the order in which requests later meet it:
//   1. request logger, fault guard, error recovery (application-wide)
//   2. GET /health
//   3. /v1: the API document (GET /v1/swagger/*), the public routes,
//      the authenticated mounts (RequireAuth, then the audit step), the route families,
//      then the permission-management mount (settings.permissions.manage) and its routes.
// A /v1 path that no public route answers therefore needs a valid token, and one that no route
// answers at all needs settings.permissions.manage before it gets the 404/405.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/router.h"
#include "db/schema_tables.h"

namespace kelvora::server::db {
class Database;
}  // namespace kelvora::server::db
namespace kelvora::server::service {
struct AuthService;
struct PermissionService;
struct ShiftService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kPermissionManageKey = "settings.permissions.manage";

// Adds a family of routes to a group (the /v1 group for every hook below).
using RouteRegistrar = std::function<void(RouteGroup& group)>;

struct RouterDeps {
    db::Database* database = nullptr;                         // required
    std::string version = "dev";                              // GET /health serverVersion
    int schemaVersion = db::kSchemaVersion;                   // GET /health schemaVersion
    service::AuthService* authService = nullptr;              // required
    service::PermissionService* permissionService = nullptr;  // required
    service::ShiftService* shiftService = nullptr;            // for the shift close guard
    // The configured account number, for GetLicenseID when a request carries none.
    LicenseFallback configuredLicenseId;
    // Where the request log lines go (standard error when empty).
    RequestLogSink requestLog;

    RouteRegistrar swagger;                        // GET /v1/swagger/*, public
    std::vector<RouteRegistrar> publicRoutes;      // auth login/refresh, configs, staff directory
    Step auditMutations;                           // second mount on /v1, after RequireAuth; optional
    std::vector<RouteRegistrar> families;          // authenticated route families, in order
    std::vector<RouteRegistrar> permissionRoutes;  // behind settings.permissions.manage
};

// Throws InvalidError when a required dependency is missing.
std::unique_ptr<Router> BuildRouter(const RouterDeps& deps);

}  // namespace kelvora::server::api
