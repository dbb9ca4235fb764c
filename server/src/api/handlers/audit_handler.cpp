#include "api/handlers/audit_handler.h"

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/guards.h"
#include "api/response.h"
#include "repository/audit_repository.h"
#include "util/stored_time.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 500;

std::optional<int64_t> ParseInt(const std::string& text) {
    int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

json ToEntry(const model::AuditLog& a) {
    json out = {{"id", a.id},
                {"licenseId", a.licenseId},
                {"staffId", a.staffId},
                {"action", a.action},
                {"resource", a.resource}};
    if (a.resourceId) out["resourceId"] = *a.resourceId;
    out["route"] = a.route;
    out["method"] = a.method;
    out["statusCode"] = a.statusCode;
    out["success"] = a.success;
    if (!a.metadata.empty()) {
        json meta = jsonparse::Parse(a.metadata);
        if (meta.is_object() && !meta.empty()) out["metadata"] = std::move(meta);
    }
    out["createdAt"] = timetext::StoredTimeToRfc3339(a.createdAt);
    return out;
}

}  // namespace

void AuditHandler::ListLogs(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId) return response::Error(ctx, 401, "License ID not found in context");

    int64_t limit = ParseInt(ctx.Query("limit")).value_or(kDefaultLimit);
    if (limit < 1 || limit > kMaxLimit) limit = kDefaultLimit;
    int64_t offset = ParseInt(ctx.Query("offset")).value_or(0);
    if (offset < 0) offset = 0;

    repository::AuditLogFilter filter{*licenseId, ctx.Query("resource"), ctx.Query("staffId")};
    repository::AuditRepository repo(db_);
    int64_t total = 0;
    try {
        total = repo.Count(filter);
    } catch (const std::exception&) {
        return response::Error(ctx, 500, "Failed to count audit logs");
    }
    std::vector<model::AuditLog> rows;
    try {
        rows = repo.List(filter, limit, offset);
    } catch (const std::exception&) {
        return response::Error(ctx, 500, "Failed to load audit logs");
    }
    json items = json::array();
    for (const auto& row : rows) items.push_back(ToEntry(row));
    response::JSON(ctx, 200,
                   {{"items", std::move(items)}, {"total", total}, {"limit", limit}, {"offset", offset}});
}

void RegisterAuditRoutes(RouteGroup& group, db::Database& db, service::PermissionService& permissions) {
    auto h = std::make_shared<AuditHandler>(db);
    group.Get("/audit/logs", RequirePermission(permissions, kAuditReadKey),
              [h](Context& ctx) { h->ListLogs(ctx); });
}

RouteRegistrar AuditRoutes(db::Database& db, service::PermissionService& permissions) {
    return [&db, &permissions](RouteGroup& group) { RegisterAuditRoutes(group, db, permissions); };
}

}  // namespace kelvora::server::api
