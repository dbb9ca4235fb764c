#include "api/guards.h"

#include <exception>
#include <optional>

#include "api/response.h"
#include "db/database.h"
#include "security/security.h"
#include "service/interfaces.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::api {
namespace {

constexpr const char* kForbidden = "Forbidden";

// The account number and staff member a permission check needs; answers 401 when either is missing.
struct Who {
    int64_t licenseId = 0;
    const model::Staff* staff = nullptr;
};

std::optional<Who> RequireIdentity(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId) {
        response::Error(ctx, 401, "License ID not found in context");
        return std::nullopt;
    }
    const model::Staff* staff = ctx.GetAuthenticatedStaff();
    if (!staff) {
        response::Error(ctx, 401, "Missing authenticated staff");
        return std::nullopt;
    }
    return Who{*licenseId, staff};
}

// HasPermission, answering 403 with the error's text when the check fails. Empty on failure.
std::optional<bool> Check(Context& ctx, service::PermissionService& permissions, const Who& who,
                          const std::string& key) {
    try {
        return permissions.HasPermission(who.licenseId, who.staff->id, key);
    } catch (const std::exception& e) {
        response::Error(ctx, 403, e.what());
        return std::nullopt;
    }
}

}  // namespace

Step RequireAuth(service::AuthService& auth) {
    return [&auth](Context& ctx) {
        std::string token = security::NormalizeBearerToken(ctx.Header("Authorization"));
        if (token.empty()) return response::Error(ctx, 401, "Missing bearer token");
        model::AuthPrincipal principal;
        try {
            principal = auth.Authenticate(token);
        } catch (const std::exception& e) {
            return response::Error(ctx, 401, e.what());
        }
        ctx.SetLicenseID(principal.licenseId);
        ctx.SetAuthenticatedStaff(principal.staff);
        ctx.SetAuthMeta(std::move(principal));
        ctx.Next();
    };
}

Step RequirePermission(service::PermissionService& permissions, std::string key) {
    return [&permissions, key = std::move(key)](Context& ctx) {
        auto who = RequireIdentity(ctx);
        if (!who) return;
        auto granted = Check(ctx, permissions, *who, key);
        if (!granted) return;
        if (!*granted) return response::Error(ctx, 403, kForbidden);
        ctx.Next();
    };
}

Step RequireShiftClosePermission(service::PermissionService& permissions, service::ShiftService& shifts) {
    return [&permissions, &shifts](Context& ctx) {
        auto who = RequireIdentity(ctx);
        if (!who) return;
        auto any = Check(ctx, permissions, *who, "shifts.close.any");
        if (!any) return;
        if (*any) return ctx.Next();

        std::string id = ctx.Param("id");
        if (id.empty()) return response::Error(ctx, 400, "shift ID is required");
        std::string ownerId;
        try {
            ownerId = shifts.GetShiftByID(id).staffId;
        } catch (const std::exception& e) {
            if (IsRecordNotFound(e)) return response::NotFound(ctx, "shift");
            return response::Error(ctx, 400, e.what());
        }
        if (ownerId == who->staff->id) {
            auto self = Check(ctx, permissions, *who, "shifts.close.self");
            if (!self) return;
            if (*self) return ctx.Next();
        }
        response::Error(ctx, 403, kForbidden);
    };
}

Step ErrorRecoveryMiddleware() {
    return [](Context& ctx) {
        try {
            ctx.Next();
            return;
        } catch (const std::exception& e) {
            log::Line(std::string("Warning: unexpected fault in ") + ctx.Method() + " " + ctx.Path() + ": " +
                      e.what());
        } catch (...) {
            log::Line("Warning: unexpected fault in " + ctx.Method() + " " + ctx.Path());
        }
        ctx.ResetReply();
        response::Error(ctx, 500, "Internal server error");
    };
}

Step HealthHandler(db::Database& database, std::string version, int schemaVersion) {
    return [&database, version = std::move(version), schemaVersion](Context& ctx) {
        if (database.handle() == nullptr) return response::Error(ctx, 503, "Database connection error");
        bool alive = false;
        try {
            alive = database.ping();
        } catch (const std::exception&) {
            alive = false;
        }
        if (!alive) return response::Error(ctx, 503, "Database ping failed");
        response::JSON(ctx, 200,
                       {{"status", "ok"},
                        {"serverVersion", version},
                        {"schemaVersion", schemaVersion},
                        {"database", "connected"}});
    };
}

}  // namespace kelvora::server::api
