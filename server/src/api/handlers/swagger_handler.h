#pragma once
// GET /v1/swagger/*: the Swagger UI (files embedded at build time, served by exact name) and the
// Swagger 2.0 document "doc.json", generated from the router's route table at first use.
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::api {

// The registrar of the swagger route. The route table is read when the document is first asked
// for, so it covers every family registered after this one.
RouteRegistrar SwaggerRoutes(std::function<std::vector<RouteInfo>()> routeTable);

// A route pattern as the document writes its path: "/v1/orders/:id" -> "/v1/orders/{id}" (the
// document has no base path); the parameters' names are added to `params` when given.
std::string SwaggerPath(const std::string& pattern, std::vector<std::string>* params = nullptr);

// The document for a route table (exposed for tests).
std::string SwaggerDocument(const std::vector<RouteInfo>& routes);

}  // namespace kelvora::server::api
