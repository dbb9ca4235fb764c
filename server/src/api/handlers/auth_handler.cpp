#include "api/handlers/auth_handler.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/handler_support.h"
#include "api/response.h"
#include "model/auth_principal.h"
#include "model/product_json_text.h"
#include "security/security.h"
#include "service/auth_service.h"
#include "service/companion_authorizer.h"
#include "service/pin_throttle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/time_text.h"
#include "util/text.h"
#include "util/text_limits.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
using text::Trim;
using text::ForLog;
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "Invalid request body";

struct LoginRequest {
    std::string staffId;
    std::string pin;
    std::string clientKind;
    std::string deviceId;
    std::string deviceName;
    int64_t companionLicenseId = 0;
    std::string coreDeviceToken;
};

// Reads a text member; absent or null leaves the value empty, any other type fails.
bool ReadText(const json& body, const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool ReadInteger(const json& body, const char* key, int64_t& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (it->is_number_unsigned()) {
        if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(it->get<uint64_t>());
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
}

std::optional<json> ParseObject(const std::string& body) {
    auto j = jsonparse::Parse(body);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::optional<LoginRequest> ParseLogin(const std::string& body) {
    auto j = ParseObject(body);
    if (!j) return std::nullopt;
    LoginRequest r;
    if (!ReadText(*j, "staffId", r.staffId) || !ReadText(*j, "pin", r.pin) ||
        !ReadText(*j, "clientKind", r.clientKind) || !ReadText(*j, "deviceId", r.deviceId) ||
        !ReadText(*j, "deviceName", r.deviceName) ||
        !ReadInteger(*j, "companionLicenseId", r.companionLicenseId) ||
        !ReadText(*j, "coreDeviceToken", r.coreDeviceToken)) {
        return std::nullopt;
    }
    return r;
}

}  // namespace

AuthHandler::AuthHandler(service::StaffAuthService& auth, EffectivePermissionSource* permissions,
                         service::CompanionLANAuthorizer* companion, service::PinThrottle* throttle)
    : auth_(auth), permissions_(permissions), companion_(companion), throttle_(throttle) {
    if (!throttle_) {
        ownThrottle_ = std::make_unique<service::PinThrottle>();
        throttle_ = ownThrottle_.get();
    }
}

AuthHandler::~AuthHandler() = default;

namespace {

// {id, name, role, status, permissions (left out when empty)}; throws the resolution's error.
json StaffItem(EffectivePermissionSource* permissions, const model::Staff& staff) {
    json item = {{"id", staff.id}, {"name", staff.name}, {"role", staff.role}, {"status", staff.status}};
    if (permissions) {
        auto list = permissions->EffectivePermissions(staff.licenseId, staff.id);
        if (!list.empty()) item["permissions"] = model::AssignmentsToJson(list);
    }
    return item;
}

json TokenResponse(const service::AuthTokens& tokens, json staffItem) {
    return {{"accessToken", tokens.accessToken},
            {"refreshToken", tokens.refreshToken},
            {"accessExpiresAt", timetext::ToRfc3339(tokens.accessExpiresAt)},
            {"refreshExpiresAt", timetext::ToRfc3339(tokens.refreshExpiresAt)},
            {"staff", std::move(staffItem)}};
}

}  // namespace

void AuthHandler::Login(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId || *licenseId <= 0) return response::Error(ctx, 401, service::kNoStoreAccount);

    auto req = ParseLogin(ctx.Body());
    if (!req) return response::Error(ctx, 400, kInvalidBody);
    // The session keeps the device's id and name in columns of 64 and 100 characters.
    if (!textlimits::Fits(req->deviceId, 64)) return response::Error(ctx, 400, textlimits::TooLongText("deviceId", 64));
    if (!textlimits::Fits(req->deviceName, 100)) {
        return response::Error(ctx, 400, textlimits::TooLongText("deviceName", 100));
    }

    // Locked staff members and addresses are refused before anything else runs, the cloud call of
    // a companion sign-in included.
    std::optional<service::PinThrottle::Attempt> attempt;
    try {
        attempt.emplace(throttle_->Begin(req->staffId, ctx.IP()));
    } catch (const service::PinThrottledError& e) {
        log::Line("Warning: sign-in for staff " + ForLog(req->staffId) + " from " + ctx.IP() +
                  " refused: too many failed PIN attempts");
        ctx.SetHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
        return response::Error(ctx, 429, e.what());
    }

    if (Trim(req->clientKind) == model::kClientKindCompanionLAN) {
        if (!companion_) return response::Error(ctx, 503, "Companion LAN authorization is not configured");
        try {
            companion_->Validate(req->coreDeviceToken, *licenseId, req->companionLicenseId, req->deviceId);
        } catch (const std::exception& e) {
            log::Line("Warning: companion sign-in for staff " + ForLog(req->staffId) + " from " + ctx.IP() +
                      " refused: " + e.what());
            return response::Error(ctx, 401, e.what());
        }
    }

    service::AuthTokens tokens;
    try {
        tokens = auth_.LoginDevice(
            *licenseId, req->staffId, req->pin,
            service::AuthClient{req->clientKind, req->deviceId, req->deviceName, req->companionLicenseId});
    } catch (const service::InvalidCredentialsError& e) {
        attempt->Failed();
        log::Line("Warning: failed sign-in for staff " + ForLog(req->staffId) + " from " + ctx.IP() + ": " +
                  e.what());
        return response::Error(ctx, 401, e.what());
    } catch (const std::exception& e) {
        // A refused sign-in is 401; a failure to read the staff member or to save the session (a
        // full disk) is the server's and must not read as a wrong PIN.
        auto* refusal = dynamic_cast<const Error*>(&e);
        if (!refusal || refusal->kind() == ErrorKind::Internal) {
            return AnswerInternalFailure(ctx, "sign-in failed", e);
        }
        log::Line("Warning: sign-in for staff " + ForLog(req->staffId) + " from " + ctx.IP() +
                  " refused: " + e.what());
        return response::Error(ctx, 401, e.what());
    }
    attempt->Succeeded();

    ReplyWithTokens(ctx, tokens);
}

void AuthHandler::ReplyWithTokens(Context& ctx, const service::AuthTokens& tokens) {
    json item;
    try {
        item = StaffItem(permissions_, tokens.staff);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e, 500);
    }
    response::JSON(ctx, 200, TokenResponse(tokens, std::move(item)));
}

void AuthHandler::Refresh(Context& ctx) {
    auto body = ParseObject(ctx.Body());
    std::string refreshToken;
    if (!body || !ReadText(*body, "refreshToken", refreshToken))
        return response::Error(ctx, 400, kInvalidBody);

    service::AuthTokens tokens;
    try {
        tokens = auth_.Refresh(refreshToken);
    } catch (const std::exception& e) {
        return AnswerCredentialRefusal(ctx, "refreshing a session failed", e);
    }
    ReplyWithTokens(ctx, tokens);
}

void AuthHandler::Logout(Context& ctx) {
    std::string token = security::NormalizeBearerToken(ctx.Header("Authorization"));
    try {
        auth_.Logout(token);
    } catch (const std::exception& e) {
        return AnswerCredentialRefusal(ctx, "signing out failed", e);
    }
    response::JSON(ctx, 200, json{{"message", "Logged out successfully"}});
}

std::shared_ptr<const std::string> EffectivePermissionSource::EffectivePermissionsText(int64_t licenseId,
                                                                                     const std::string& staffId) {
    auto list = EffectivePermissions(licenseId, staffId);
    if (list.empty()) return std::make_shared<const std::string>();
    return std::make_shared<const std::string>(DumpJson(model::AssignmentsToJson(list)));
}

void AuthHandler::Me(Context& ctx) {
    const model::Staff* staff = ctx.GetAuthenticatedStaff();
    const model::AuthPrincipal* principal = ctx.GetAuthMeta();
    if (!staff || !principal) return response::Error(ctx, 401, "Missing authenticated staff");

    // Asked on every screen change: the member's permissions are kept as text by the source, and
    // the reply is written around them as the envelope of the tree form would be.
    std::shared_ptr<const std::string> permissions;
    try {
        if (permissions_) permissions = permissions_->EffectivePermissionsText(staff->licenseId, staff->id);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e, 500);
    }
    std::string body = "{\"data\":{\"accessExpiresAt\":";
    body.reserve(256 + (permissions ? permissions->size() : 0));
    model::AppendJsonString(body, timetext::ToRfc3339(principal->accessExpiresAt));
    body += ",\"licenseId\":";
    body += std::to_string(staff->licenseId);
    body += ",\"refreshExpiresAt\":";
    model::AppendJsonString(body, timetext::ToRfc3339(principal->refreshExpiresAt));
    body += ",\"staff\":{\"id\":";
    model::AppendJsonString(body, staff->id);
    body += ",\"name\":";
    model::AppendJsonString(body, staff->name);
    if (permissions && !permissions->empty()) {
        body += ",\"permissions\":";
        body += *permissions;
    }
    body += ",\"role\":";
    model::AppendJsonString(body, staff->role);
    body += ",\"status\":";
    model::AppendJsonString(body, staff->status);
    body += "}},\"success\":true}";
    ctx.Send(200, std::move(body), kJsonType);
}

void RegisterAuthRoutes(RouteGroup& v1, AuthHandler& handler) {
    v1.Post("/auth/login", [&handler](Context& ctx) { handler.Login(ctx); });
    v1.Post("/auth/refresh", [&handler](Context& ctx) { handler.Refresh(ctx); });
}

void RegisterProtectedAuthRoutes(RouteGroup& v1, AuthHandler& handler) {
    v1.Post("/auth/logout", [&handler](Context& ctx) { handler.Logout(ctx); });
    v1.Get("/auth/me", [&handler](Context& ctx) { handler.Me(ctx); });
}

}  // namespace kelvora::server::api
