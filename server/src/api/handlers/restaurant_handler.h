#pragma once
// The table and section routes under /v1/tables: reads need tables.read, changes tables.manage.
// Refused input answers 400 with the service's text, a missing section or table 404.
#include "api/router.h"
#include "service/restaurant_service.h"

namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kTablesReadKey = "tables.read";
inline constexpr const char* kTablesManageKey = "tables.manage";

class RestaurantHandler {
  public:
    // The service must outlive the handler.
    explicit RestaurantHandler(service::RestaurantService& service) : service_(service) {}

    void ListSections(Context& ctx);
    void CreateSection(Context& ctx);
    void GetSection(Context& ctx);
    void UpdateSection(Context& ctx);
    void DeleteSection(Context& ctx);
    void ListTables(Context& ctx);
    void CreateTable(Context& ctx);
    void GetTable(Context& ctx);
    void UpdateTable(Context& ctx);
    void DeleteTable(Context& ctx);

  private:
    service::RestaurantService& service_;
};

// Registers the routes on the group (the authenticated /v1 group), the section routes first so
// that "sections" is never taken for a table id.
void RegisterRestaurantRoutes(RouteGroup& group, RestaurantHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
