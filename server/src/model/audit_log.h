#pragma once
// One row of the append-only audit trail of authenticated write requests (table audit_logs).
#include <cstdint>
#include <optional>
#include <string>

namespace kelvora::server::model {

struct AuditLog {
    std::string id;
    int64_t licenseId = 0;
    std::string staffId;
    std::string action;    // "create", "update" or "delete"
    std::string resource;  // first path segment after /v1/, or "unknown"
    std::optional<std::string> resourceId;
    std::string route;  // the route pattern as registered, e.g. /v1/orders/:id/status
    std::string method;
    int statusCode = 200;
    bool success = false;
    std::string metadata;   // JSON object text; empty when none
    std::string createdAt;  // storage time text
};

}  // namespace kelvora::server::model
