/*
 * Writes audit rows and reads them back in pages, binding the values as statement parameters.
 * Count and List build their condition through the same helper, so a total and its pages agree on
 * which rows match. The condition text and the parameter vector grow side by side, because
 * placeholders are matched by position.
 */
#include "repository/audit_repository.h"

#include "db/database.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

// The WHERE clause of a filter and its parameters.
std::string Where(const AuditLogFilter& f, std::vector<db::Value>& params) {
    // The licence condition does not depend on the filter's contents; a default filter asks for
    // licence 0, not for all licences.
    std::string sql = " WHERE license_id = ?";
    params.push_back(db::Int(f.licenseId));
    // Licence 7 with only staff "s1" set gives " WHERE license_id = ? AND staff_id = ?" and the
    // parameters 7, "s1".
    if (!f.resource.empty()) {
        sql += " AND resource = ?";
        params.push_back(db::Text(f.resource));
    }
    if (!f.staffId.empty()) {
        sql += " AND staff_id = ?";
        params.push_back(db::Text(f.staffId));
    }
    return sql;
}

}  // namespace

void AuditRepository::Insert(model::AuditLog& row) {
    if (row.id.empty()) row.id = util::NewUUIDv4();
    if (row.createdAt.empty()) row.createdAt = timetext::NowStorage();
    // Empty metadata is stored as NULL, not as an empty text.
    db_.execute(
        "INSERT INTO audit_logs (id, license_id, staff_id, action, resource, resource_id, route, method, "
        "status_code, success, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {db::Text(row.id), db::Int(row.licenseId), db::Text(row.staffId), db::Text(row.action),
         db::Text(row.resource), db::Opt(row.resourceId), db::Text(row.route), db::Text(row.method),
         db::Int(row.statusCode), db::Int(row.success ? 1 : 0),
         row.metadata.empty() ? db::Null() : db::Text(row.metadata), db::Text(row.createdAt)});
}

int64_t AuditRepository::Count(const AuditLogFilter& filter) {
    std::vector<db::Value> params;
    std::string sql = "SELECT COUNT(*) AS n FROM audit_logs" + Where(filter, params);
    auto row = db_.queryOne(sql, params);
    return row ? row->integer("n") : 0;
}

std::vector<model::AuditLog> AuditRepository::List(const AuditLogFilter& filter, int64_t limit,
                                                   int64_t offset) {
    std::vector<db::Value> params;
    // Rows with an equal created_at are ordered by rowid, which keeps page boundaries stable among
    // them.
    std::string sql =
        "SELECT id, license_id, staff_id, action, resource, resource_id, route, method, status_code, "
        "success, "
        "metadata, created_at FROM audit_logs" +
        Where(filter, params) + " ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?";
    // LIMIT and OFFSET are the last placeholders, so these follow the filter's parameters. Limit
    // 20 with offset 40 returns matches 41 to 60.
    params.push_back(db::Int(limit));
    params.push_back(db::Int(offset));
    std::vector<model::AuditLog> out;
    for (const auto& r : db_.query(sql, params)) {
        model::AuditLog a;
        a.id = r.text("id");
        a.licenseId = r.integer("license_id");
        a.staffId = r.text("staff_id");
        a.action = r.text("action");
        a.resource = r.text("resource");
        a.resourceId = r.optText("resource_id");
        a.route = r.text("route");
        a.method = r.text("method");
        a.statusCode = static_cast<int>(r.integer("status_code"));
        a.success = r.boolean("success");
        a.metadata = r.text("metadata");
        a.createdAt = r.text("created_at");
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace kelvora::server::repository
