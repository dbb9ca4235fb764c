#pragma once
// The purchase routes under /v1/purchases: list, one purchase, create, replace and delete, behind
// purchases.read and purchases.manage. Integer amounts must be JSON whole numbers (a fraction makes
// the body unreadable); the stored amounts are always the computed ones. A PUT replaces every
// field (notes, received time and created-by left out are cleared) but keeps the creation time.
// Service refusals and database errors answer 400 with their text, the single read 404.
#include <nlohmann/json_fwd.hpp>

#include "api/router.h"
#include "api/router_builder.h"
#include "model/purchase.h"

namespace kelvora::server::service {
class PurchaseService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kPurchasesReadKey = "purchases.read";
inline constexpr const char* kPurchasesManageKey = "purchases.manage";

class PurchaseHandler {
  public:
    explicit PurchaseHandler(service::PurchaseService& purchases) : purchases_(purchases) {}

    void ListPurchases(Context& ctx);
    void GetPurchase(Context& ctx);
    void CreatePurchase(Context& ctx);
    void UpdatePurchase(Context& ctx);
    void DeletePurchase(Context& ctx);

  private:
    service::PurchaseService& purchases_;
};

// Every member of the reply, in order; times as RFC 3339 with milliseconds, receivedAt and
// createdBy null when absent, notes "" when absent.
nlohmann::json PurchaseToJson(const model::Purchase& purchase);

void RegisterPurchaseRoutes(RouteGroup& group, PurchaseHandler& handler,
                            service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar PurchaseRoutes(PurchaseHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
