#pragma once
// GET /v1/audit/logs (reports.audit.read): the store's audit trail, newest first, page by page.
// Query: limit (1..500, else 100), offset (negative: 0), resource and staffId (exact matches).
// Reply data: {items, total, limit, offset}.
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kAuditReadKey = "reports.audit.read";

class AuditHandler {
  public:
    explicit AuditHandler(db::Database& db) : db_(db) {}
    void ListLogs(Context& ctx);

  private:
    db::Database& db_;
};

void RegisterAuditRoutes(RouteGroup& group, db::Database& db, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar AuditRoutes(db::Database& db, service::PermissionService& permissions);

}  // namespace kelvora::server::api
