#pragma once
// POST /v1/products/import (behind products.import): a multipart upload whose part "file" holds an
// XLSX workbook of products. Answers 200 with {"success": stored rows, "failed": refused rows};
// a file refused as a whole answers 400 with the import's text and stores nothing.
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class ProductService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kProductsImportKey = "products.import";

class ProductImportHandler {
  public:
    // The service must outlive the handler. Prices are read with the configured currency
    // multiplier.
    explicit ProductImportHandler(service::ProductService& products) : products_(products) {}

    void ImportProducts(Context& ctx);

  private:
    service::ProductService& products_;
};

// Registers the import route on the (authenticated /v1) group, as a RouterDeps::families entry
// with a handler of its own.
RouteRegistrar ProductImportRoutes(service::ProductService& products, service::PermissionService& permissions);

}  // namespace kelvora::server::api
