#pragma once
// The reply envelope of every JSON answer the server's own code writes:
//   {"success": <2xx>, "data": <value, omitted when absent>,
//    "error": {"message": ..., "code": <omitted when empty>, "details": <omitted when empty>}}
// JSON text is written with invalid UTF-8 replaced, never thrown.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelvora::server::api {

class Context;

struct ErrorInfo {
    std::string message;
    std::string code;        // omitted when empty
    nlohmann::json details;  // an object; omitted when null or empty
};

struct Response {
    bool success = false;
    std::optional<nlohmann::json> data;  // omitted when absent
    std::optional<ErrorInfo> error;      // omitted when absent
};

nlohmann::json ToJson(const ErrorInfo& error);
nlohmann::json ToJson(const Response& response);
// Serialises without throwing: invalid UTF-8 sequences become U+FFFD.
std::string DumpJson(const nlohmann::json& value);

namespace response {

inline bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Writes the envelope with success by the status and the given data, no error.
void JSON(Context& ctx, int status, const nlohmann::json& data);
// The same, taking the data over without a copy (for large lists).
void JSON(Context& ctx, int status, nlohmann::json&& data);
// The same without data (the key is left out).
void JSON(Context& ctx, int status);
// Writes the envelope with success false, no data and error.message = message.
void Error(Context& ctx, int status, const std::string& message);
// Error with 404 and "<name> not found".
void NotFound(Context& ctx, const std::string& name);
// Writes any envelope as it is.
void Write(Context& ctx, int status, const Response& envelope);

}  // namespace response
}  // namespace kelvora::server::api
