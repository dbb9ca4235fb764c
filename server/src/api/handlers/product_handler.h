#pragma once
// The product routes under /v1: products with their default variant, further variants and
// add-ons, a product's stock history, the bulk inventory-mode switch and barcode generation, each
// behind RequirePermission with products.read, products.write or products.delete. Replies carry the
// catalogue records' JSON forms inside the envelope; service refusals on writes answer 400 with
// their text, failed reads 500 "Internal server error", missing records 404.
#include <optional>
#include <string>

#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class ProductService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kProductsReadKey = "products.read";
inline constexpr const char* kProductsWriteKey = "products.write";
inline constexpr const char* kProductsDeleteKey = "products.delete";

// The product's inventory mode from a request: absent or blank -> "track" when the flag is set,
// else "inherit"; otherwise the trimmed, lower-cased word when it is one of the three modes;
// nothing for any other text.
std::optional<std::string> ResolveInventoryMode(const std::optional<std::string>& requested, bool trackInventory);

class ProductHandler {
  public:
    explicit ProductHandler(service::ProductService& service) : service_(service) {}

    void ListProducts(Context& ctx);
    void SearchProducts(Context& ctx);
    void GetProduct(Context& ctx);
    void GetStockMovements(Context& ctx);
    void CreateProduct(Context& ctx);
    void GenerateMissingBarcodes(Context& ctx);
    void SetInventoryMode(Context& ctx);
    void UpdateProduct(Context& ctx);
    void DeleteProduct(Context& ctx);
    void GetProductsByCategory(Context& ctx);
    void CreateVariant(Context& ctx);
    void UpdateVariant(Context& ctx);
    void DeleteVariant(Context& ctx);
    void CreateAddon(Context& ctx);
    void UpdateAddon(Context& ctx);
    void DeleteAddon(Context& ctx);

  private:
    service::ProductService& service_;
};

// Registers the routes in their matching order (search before :id). The import route is
// registered by the product import's own registrar.
void RegisterProductRoutes(RouteGroup& group, ProductHandler& handler, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar ProductRoutes(ProductHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
