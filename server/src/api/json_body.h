#pragma once
// Typed reads of a JSON request body's members. An absent member and a JSON null both read as
// nothing; a member of the wrong kind marks the body unreadable (ok() false) and reads as nothing,
// so a handler reads every field it needs and then checks ok() once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::api {

class JsonBody {
  public:
    // Parses the text; a body that is not a JSON object is unreadable (an empty body is {}).
    explicit JsonBody(const std::string& text);

    bool ok() const { return ok_; }
    bool has(const char* key) const;  // present and not null

    std::optional<std::string> Text(const char* key);
    // A JSON integer within 64 bits (a number with a zero fraction counts as one).
    std::optional<int64_t> Int(const char* key);
    std::optional<bool> Bool(const char* key);
    // A JSON object member.
    const nlohmann::json* Object(const char* key);
    // An array of texts.
    std::optional<std::vector<std::string>> TextList(const char* key);

  private:
    const nlohmann::json* member(const char* key) const;

    nlohmann::json doc_;
    bool ok_ = true;
};

}  // namespace kelvora::server::api
