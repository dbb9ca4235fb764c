/*
 * Turns results and failures into the JSON envelope and hands it to the request context as the
 * reply. The helpers that fill a Response go through Write, which serialises it and then records
 * the error text for the request log. The overload that takes an rvalue skips Response and calls
 * Send directly, so the caller's data is moved and not copied.
 */
#include "api/response.h"

#include "api/router.h"

namespace kelvora::server::api {

nlohmann::json ToJson(const ErrorInfo& error) {
    nlohmann::json out = nlohmann::json::object();
    out["message"] = error.message;
    if (!error.code.empty()) out["code"] = error.code;
    // nlohmann::json counts null, {} and [] as empty, but a scalar such as 0 or "" as non-empty,
    // so a scalar would be written.
    if (!error.details.is_null() && !error.details.empty()) out["details"] = error.details;
    return out;
}

nlohmann::json ToJson(const Response& response) {
    nlohmann::json out = nlohmann::json::object();
    out["success"] = response.success;
    if (response.data) out["data"] = *response.data;
    if (response.error) out["error"] = ToJson(*response.error);
    return out;
}

std::string DumpJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace response {

void Write(Context& ctx, int status, const Response& envelope) {
    ctx.Send(status, DumpJson(ToJson(envelope)), kJsonType);
    // Must come after Send, which clears the stored error message.
    if (envelope.error) ctx.SetErrorMessage(envelope.error->message);
}

void JSON(Context& ctx, int status, const nlohmann::json& data) {
    Response r;
    r.success = IsSuccess(status);
    r.data = data;
    Write(ctx, status, r);
}

void JSON(Context& ctx, int status, nlohmann::json&& data) {
    // The envelope of ToJson(Response) with data and no error, built around the moved data.
    nlohmann::json out = nlohmann::json::object();
    out["success"] = IsSuccess(status);
    out["data"] = std::move(data);
    ctx.Send(status, DumpJson(out), kJsonType);
}

void JSON(Context& ctx, int status) {
    Response r;
    r.success = IsSuccess(status);
    Write(ctx, status, r);
}

void Error(Context& ctx, int status, const std::string& message) {
    Response r;
    r.success = false;
    r.error = ErrorInfo{message, {}, nullptr};
    Write(ctx, status, r);
}

void NotFound(Context& ctx, const std::string& name) { Error(ctx, 404, name + " not found"); }

}  // namespace response
}  // namespace kelvora::server::api
