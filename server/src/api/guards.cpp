#include "api/guards.h"

#include <chrono>
#include <exception>
#include <optional>

#include "api/handler_support.h"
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
        AnswerRefusal(ctx, e, 403);
        return std::nullopt;
    }
}

// Authenticates the bearer token and fills the locals; false when it has answered 401.
bool Authenticate(Context& ctx, service::AuthService& auth) {
    std::string token = security::NormalizeBearerToken(ctx.Header("Authorization"));
    if (token.empty()) {
        response::Error(ctx, 401, "Missing bearer token");
        return false;
    }
    model::AuthPrincipal principal;
    try {
        principal = auth.Authenticate(token);
    } catch (const std::exception& e) {
        AnswerCredentialRefusal(ctx, "checking a token failed", e);
        return false;
    }
    ctx.SetLicenseID(principal.licenseId);
    ctx.SetAuthenticatedStaff(principal.staff);
    ctx.SetAuthMeta(std::move(principal));
    return true;
}

}  // namespace

Step RequireAuth(service::AuthService& auth) {
    return [&auth](Context& ctx) {
        if (Authenticate(ctx, auth)) ctx.Next();
    };
}

bool IsLoopbackPeer(const std::string& address) {
    std::string_view a = address;
    if (a == "::1") return true;
    for (std::string_view mapped : {"::ffff:", "::FFFF:"}) {
        if (a.substr(0, mapped.size()) == mapped) {
            a.remove_prefix(mapped.size());
            break;
        }
    }
    // A dotted IPv4 address whose first byte is 127: three more bytes follow.
    if (a.substr(0, 4) != "127.") return false;
    int parts = 1;  // of the remaining three
    int digits = 0;
    int value = 0;
    for (char c : a.substr(4)) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
            value = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > 3) return false;
        value = value * 10 + (c - '0');
        if (value > 255) return false;
    }
    return parts == 3 && digits > 0;
}

Step RequireLoopbackOrAuth(service::AuthService& auth, PeerCheck isLocal) {
    if (!isLocal) isLocal = IsLoopbackPeer;
    return [&auth, isLocal = std::move(isLocal)](Context& ctx) {
        if (isLocal(ctx.IP()) || Authenticate(ctx, auth)) ctx.Next();
    };
}

Step RequirePermission(service::PermissionService& permissions, std::string key, std::string refusal) {
    return [&permissions, key = std::move(key), refusal = std::move(refusal)](Context& ctx) {
        auto who = RequireIdentity(ctx);
        if (!who) return;
        auto granted = Check(ctx, permissions, *who, key);
        if (!granted) return;
        if (!*granted) return response::Error(ctx, 403, refusal);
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
            return AnswerRefusal(ctx, e);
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
        } catch (const std::exception& e) {
            AnswerUnexpectedFault(ctx, e.what());
        } catch (...) {
            AnswerUnexpectedFault(ctx, "unknown exception");
        }
    };
}

Step HealthHandler(db::Database& database, std::string version, int schemaVersion) {
    // The check waits a bounded time for a connection and never for the writer while a read-only
    // connection can answer: a flood of writes must not make a working server look dead. A server
    // whose database stayed taken for the whole wait still answers; it says the database is busy.
    constexpr auto kPingWait = std::chrono::milliseconds(1000);
    return [&database, version = std::move(version), schemaVersion](Context& ctx) {
        if (database.handle() == nullptr) return response::Error(ctx, 503, "Database connection error");
        const auto ping = database.pingWithin(kPingWait);
        if (ping == db::Database::PingResult::Failed) return response::Error(ctx, 503, "Database ping failed");
        response::JSON(ctx, 200,
                       {{"status", "ok"},
                        {"serverVersion", version},
                        {"schemaVersion", schemaVersion},
                        {"database", ping == db::Database::PingResult::Busy ? "busy" : "connected"}});
    };
}

}  // namespace kelvora::server::api
