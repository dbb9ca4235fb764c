#include "api/handlers/config_handler.h"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/handler_support.h"
#include "api/response.h"
#include "service/config_service.h"
#include "service/pin_throttle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/time_text.h"
#include "util/text.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
using text::ForLog;
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "Invalid request body";

// {id, name, role, status}: these routes never carry permissions.
json StaffItem(const model::Staff& staff) {
    return {{"id", staff.id}, {"name", staff.name}, {"role", staff.role}, {"status", staff.status}};
}

json StaffList(const std::vector<model::Staff>& staff) {
    json list = json::array();
    for (const auto& s : staff) list.push_back(StaffItem(s));
    return {{"staff", std::move(list)}};
}

// RFC 3339 to the second with the server's offset.
std::string SecondsText(timetext::Clock::time_point t) {
    return timetext::ToRfc3339(std::chrono::floor<std::chrono::seconds>(t));
}

json SyncStatusInfo(const service::SyncStatus& status) {
    json out = {{"active", status.active}};
    if (status.lastAttemptAt) out["lastAttemptAt"] = SecondsText(*status.lastAttemptAt);
    if (status.lastSuccessAt) out["lastSuccessAt"] = SecondsText(*status.lastSuccessAt);
    if (!status.lastError.empty()) out["lastError"] = status.lastError;
    out["refreshInFlight"] = status.refreshInFlight;
    return out;
}

// Reads a text member; absent or null leaves it empty, any other type fails.
bool ReadText(const json& body, const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

ConfigHandler::ConfigHandler(service::ConfigService& service, service::PinThrottle* throttle)
    : service_(service), throttle_(throttle) {
    if (!throttle_) {
        ownThrottle_ = std::make_unique<service::PinThrottle>();
        throttle_ = ownThrottle_.get();
    }
}

ConfigHandler::~ConfigHandler() = default;

void ConfigHandler::GetConfigs(Context& ctx) {
    std::map<std::string, std::string> configs;
    try {
        configs = service_.GetConfigs();
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: reading the settings failed: ") + e.what());
        return response::Error(ctx, 500, "Failed to retrieve configurations");
    }
    json list = json::object();
    for (const auto& [key, value] : configs) list[key] = value;
    response::JSON(ctx, 200,
                   json{{"configs", std::move(list)}, {"sync", SyncStatusInfo(service_.GetSyncStatus())}});
}

void ConfigHandler::RefreshConfigs(Context& ctx) {
    try {
        service_.RefreshConfigs(cloud::CallContext::Background());
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e, 500);
    }
    response::JSON(ctx, 200, json{{"success", true}, {"message", "Configurations refreshed successfully"}});
}

void ConfigHandler::GetStaff(Context& ctx) {
    std::vector<model::Staff> staff;
    try {
        staff = service_.GetStaff();
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e, 500);
    }
    response::JSON(ctx, 200, StaffList(staff));
}

void ConfigHandler::RefreshStaff(Context& ctx) {
    std::vector<model::Staff> staff;
    try {
        staff = service_.RefreshStaff(cloud::CallContext::Background());
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e, 500);
    }
    response::JSON(ctx, 200, StaffList(staff));
}

void ConfigHandler::VerifyStaffPIN(Context& ctx) {
    auto body = jsonparse::Parse(ctx.Body());
    std::string staffId;
    std::string pin;
    if (body.is_discarded() || !body.is_object() || !ReadText(body, "staffId", staffId) ||
        !ReadText(body, "pin", pin)) {
        return response::Error(ctx, 400, kInvalidBody);
    }
    if (staffId.empty() || pin.empty()) return response::Error(ctx, 400, "staffId and pin are required");

    std::optional<service::PinThrottle::Attempt> attempt;
    try {
        attempt.emplace(throttle_->Begin(staffId, ctx.IP()));
    } catch (const service::PinThrottledError& e) {
        log::Line("Warning: PIN check for staff " + ForLog(staffId) + " from " + ctx.IP() +
                  " refused: too many failed PIN attempts");
        ctx.SetHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
        return response::Error(ctx, 429, e.what());
    }

    service::StaffPinCheck check;
    try {
        check = service_.VerifyStaffPIN(cloud::CallContext::Background(), staffId, pin);
    } catch (const std::exception& e) {
        // Probing for staff ids counts like a wrong PIN.
        if (IsRecordNotFound(e)) {
            attempt->Failed();
            return response::Error(ctx, 404, e.what());
        }
        return AnswerRefusal(ctx, e, 500);
    }
    if (!check.valid || !check.staff) {
        attempt->Failed();
        return response::JSON(ctx, 200, json{{"valid", false}});
    }
    attempt->Succeeded();
    response::JSON(ctx, 200, json{{"valid", true}, {"staff", StaffItem(*check.staff)}});
}

void RegisterPublicConfigRoutes(RouteGroup& v1, ConfigHandler& handler, service::AuthService& auth,
                                PeerCheck isLocal) {
    Step localOrAuth = RequireLoopbackOrAuth(auth, std::move(isLocal));
    v1.Get("/configs", localOrAuth, [&handler](Context& ctx) { handler.GetConfigs(ctx); }).LoopbackOnly();
    v1.Post("/configs/refresh", localOrAuth, [&handler](Context& ctx) { handler.RefreshConfigs(ctx); }).LoopbackOnly();
    v1.Get("/staff", localOrAuth, [&handler](Context& ctx) { handler.GetStaff(ctx); }).LoopbackOnly();
    v1.Post("/staff/refresh", localOrAuth, [&handler](Context& ctx) { handler.RefreshStaff(ctx); }).LoopbackOnly();
    v1.Post("/staff/validate-pin", [&handler](Context& ctx) { handler.VerifyStaffPIN(ctx); });
}

}  // namespace kelvora::server::api
