#pragma once
// Typed members of a JSON request body. The body must be a JSON object; a member of the wrong type
// marks the whole body unreadable (ok() turns false), so a handler reads every member it wants and
// then answers 400 once when the body was not what it expects. Absent and null members read as
// none, except where a nullable member tells null apart.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kelvora::server::api {

class BodyReader {
  public:
    explicit BodyReader(const std::string& body);
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    bool ok() const { return ok_; }

    std::optional<std::string> Text(const char* name);
    // Absent: none; null: a present none (the caller clears the field); text: that text.
    std::optional<std::optional<std::string>> NullableText(const char* name);
    // A whole number, or its decimal text ("" reads as 0).
    std::optional<int64_t> Integer(const char* name);
    std::optional<bool> Boolean(const char* name);
    std::optional<double> Number(const char* name);

  private:
    const nlohmann::json* Member(const char* name) const;

    std::unique_ptr<nlohmann::json> doc_;
    bool ok_ = false;
};

}  // namespace kelvora::server::api
