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

// A JSON integer within 64 bits (a number with a zero fraction counts as one); nothing otherwise.
std::optional<int64_t> WholeNumber(const nlohmann::json& value);

// What an empty (or all-blank) body reads as.
enum class EmptyBody { AsObject, Unreadable };

class JsonBody {
  public:
    // Parses the text; a body that is not a JSON object is unreadable, and so is an empty one
    // where the route wants a body.
    explicit JsonBody(const std::string& text, EmptyBody empty = EmptyBody::AsObject);

    bool ok() const { return ok_; }
    bool has(const char* key) const;  // present and not null

    std::optional<std::string> Text(const char* key);
    // Absent: none; null: a present none (the caller clears the field); text: that text.
    std::optional<std::optional<std::string>> NullableText(const char* key);
    // A JSON integer within 64 bits (a number with a zero fraction counts as one).
    std::optional<int64_t> Int(const char* key);
    // A whole number given as a JSON number or as its decimal text ("" reads as 0).
    std::optional<int64_t> FlexInt(const char* key);
    std::optional<bool> Bool(const char* key);
    std::optional<double> Number(const char* key);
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
