#pragma once
// The kitchen display routes under /v1/kds: stations and routing rules (read with kds.read, changed
// with kds.manage) and the tickets the displays list (kds.read) and bump (kds.bump). They work on
// the configured store. A refused request answers 400 with the service's text; a missing station or
// rule on an update answers 404.
#include "api/router.h"
#include "service/kds_service.h"

namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kKdsReadPermission = "kds.read";
inline constexpr const char* kKdsManagePermission = "kds.manage";
inline constexpr const char* kKdsBumpPermission = "kds.bump";

class KDSHandler {
  public:
    // The service must outlive the handler.
    explicit KDSHandler(service::KDSService& kds) : kds_(kds) {}

    void ListStations(Context& ctx);
    void CreateStation(Context& ctx);
    void UpdateStation(Context& ctx);
    void DeleteStation(Context& ctx);
    void ListRoutingRules(Context& ctx);
    void CreateRoutingRule(Context& ctx);
    void UpdateRoutingRule(Context& ctx);
    void DeleteRoutingRule(Context& ctx);
    void ListTickets(Context& ctx);
    void UpdateTicketStatus(Context& ctx);

  private:
    service::KDSService& kds_;
};

void RegisterKDSRoutes(RouteGroup& group, KDSHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
