#pragma once
// Two tolerant value types that records use where a value crosses both the JSON wire and the
// database: JSONRaw (raw JSON text kept as received, empty meaning {}) and FlexibleInt (an integer
// that JSON may give as a number or as decimal text).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "db/database.h"

namespace kelvora::server::model {

class JSONRaw {
public:
    JSONRaw() = default;
    explicit JSONRaw(std::string text) : text_(std::move(text)) {}

    // The stored text; empty stands for the empty object.
    const std::string& raw() const { return text_; }
    // The text to write anywhere: {} for empty.
    std::string text() const { return text_.empty() ? "{}" : text_; }
    bool empty() const { return text_.empty(); }

    // From a JSON member: its JSON text, whatever its kind (null included).
    static JSONRaw FromJson(const nlohmann::json& value);
    // Embeds the stored text as a JSON value; throws when it is not valid JSON.
    nlohmann::json ToJson() const;
    // From a column: NULL -> {}, text or bytes -> a copy; other kinds are an error.
    static JSONRaw FromDb(const db::Value& value);
    // Always bound as bytes ({} for empty).
    db::Value ToDb() const { return db::Blob{text()}; }

    bool operator==(const JSONRaw&) const = default;

private:
    std::string text_;
};

class FlexibleInt {
public:
    FlexibleInt() = default;
    FlexibleInt(int64_t v) : value_(v) {}  // NOLINT: converts like the integer it holds
    operator int64_t() const { return value_; }
    int64_t value() const { return value_; }

    // A number without fraction or exponent, null (0), or a decimal text ("" is 0). Throws
    // InvalidError with the texts the wire expects otherwise.
    static FlexibleInt FromJson(const nlohmann::json& value);
    // The raw member text; an empty text leaves `current` as it was.
    static FlexibleInt FromJsonText(std::string_view raw, FlexibleInt current);
    nlohmann::json ToJson() const;
    // NULL -> 0, integer -> itself, bytes -> decimal text; anything else is an error.
    static FlexibleInt FromDb(const db::Value& value);
    db::Value ToDb() const { return value_; }

private:
    int64_t value_ = 0;
};

}  // namespace kelvora::server::model
