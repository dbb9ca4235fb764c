#pragma once
// The category routes under /v1, behind categories.read and categories.write (deleting included).
// A category created here is always stored active; an update replaces the fields it gives.
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class CategoryService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kCategoriesReadKey = "categories.read";
inline constexpr const char* kCategoriesWriteKey = "categories.write";

class CategoryHandler {
  public:
    explicit CategoryHandler(service::CategoryService& service) : service_(service) {}

    void ListCategories(Context& ctx);
    void GetCategory(Context& ctx);
    void CreateCategory(Context& ctx);
    void UpdateCategory(Context& ctx);
    void DeleteCategory(Context& ctx);
    void GetProductsByCategory(Context& ctx);

  private:
    service::CategoryService& service_;
};

void RegisterCategoryRoutes(RouteGroup& group, CategoryHandler& handler, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar CategoryRoutes(CategoryHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
