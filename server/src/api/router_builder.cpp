/*
 * Assembles the router in one pass where position decides access: a step added to the /v1 group
 * guards what is registered after it, so moving a block changes who may call its routes.
 */
#include "api/router_builder.h"

#include "api/guards.h"
#include "util/error.h"

namespace kelvora::server::api {

std::unique_ptr<Router> BuildRouter(const RouterDeps& deps) {
    // These pointers are dereferenced further down, where null would be undefined behaviour.
    if (!deps.database) throw InvalidError("router needs the database");
    if (!deps.authService) throw InvalidError("router needs the auth service");
    if (!deps.permissionService) throw InvalidError("router needs the permission service");

    auto router = std::make_unique<Router>();
    router->SetLicenseFallback(deps.configuredLicenseId);

    router->Use(RequestLogger(deps.requestLog));
    // The HTTP server logs the answers it gives itself through the same sink.
    router->SetRequestLog(deps.requestLog ? deps.requestLog : StandardErrorRequestLog());
    router->Use(Recover());
    router->Use(ErrorRecoveryMiddleware());

    router->Root().Get("/health", HealthHandler(*deps.database, deps.version, deps.schemaVersion));

    RouteGroup v1 = router->Group("/v1");
    if (deps.swagger) deps.swagger(v1);
    for (const auto& registrar : deps.publicRoutes) {
        // Calling an empty std::function throws std::bad_function_call, so empty entries are
        // skipped.
        if (registrar) registrar(v1);
    }

    // Mounted above the public routes, this step would demand a token for login itself.
    v1.UseSignIn(RequireAuth(*deps.authService));
    if (deps.auditMutations) v1.Use(deps.auditMutations);
    for (const auto& registrar : deps.families) {
        if (registrar) registrar(v1);
    }

    // Must follow the families, or they would need this permission too.
    v1.Use(RequirePermission(*deps.permissionService, kPermissionManageKey));
    for (const auto& registrar : deps.permissionRoutes) {
        if (registrar) registrar(v1);
    }
    return router;
}

}  // namespace kelvora::server::api
