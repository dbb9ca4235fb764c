#pragma once
// The audit trail (table audit_logs): rows are inserted once and never changed or deleted.
#include <cstdint>
#include <string>
#include <vector>

#include "model/audit_log.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// Exact-match filters of the list; empty texts do not filter.
struct AuditLogFilter {
    int64_t licenseId = 0;
    std::string resource;
    std::string staffId;
};

class AuditRepository {
  public:
    explicit AuditRepository(db::Database& db) : db_(db) {}

    // Fills an empty id with a new UUID and created_at with the current time, then inserts.
    void Insert(model::AuditLog& row);
    int64_t Count(const AuditLogFilter& filter);
    // Newest first.
    std::vector<model::AuditLog> List(const AuditLogFilter& filter, int64_t limit, int64_t offset);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
