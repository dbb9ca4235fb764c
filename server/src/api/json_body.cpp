/*
 * Parses text as a JSON object and reads typed fields out of it by key. The constructor leaves
 * doc_ an object on both the empty and the rejected path, so lookups need no check of their own. A
 * getter returns empty for a missing field and for one of the wrong type, but only the wrong type
 * clears ok_. No getter sets ok_ again, so its verdict is complete only after the last read.
 */
#include "api/json_body.h"

#include <cmath>

#include "model/value_types.h"
#include "util/json_parse.h"

namespace kelvora::server::api {

JsonBody::JsonBody(const std::string& text, EmptyBody empty) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        doc_ = nlohmann::json::object();
        ok_ = empty == EmptyBody::AsObject;
        return;
    }
    doc_ = jsonparse::Parse(text);
    // Valid JSON such as [1] is refused too, since fields need an object at the top.
    if (doc_.is_discarded() || !doc_.is_object()) {
        ok_ = false;
        doc_ = nlohmann::json::object();
    }
}

// An explicit null counts as absent. The pointer refers into doc_, so it must not outlive this
// object.
const nlohmann::json* JsonBody::member(const char* key) const {
    auto it = doc_.find(key);
    if (it == doc_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool JsonBody::has(const char* key) const { return member(key) != nullptr; }

std::optional<std::string> JsonBody::Text(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (!m->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return m->get<std::string>();
}

// Looks in doc_ directly because member() hides null: {"a":null} gives a filled outer optional
// holding an empty inner one, while {} gives an empty outer one.
std::optional<std::optional<std::string>> JsonBody::NullableText(const char* key) {
    auto it = doc_.find(key);
    if (it == doc_.end()) return std::nullopt;
    if (it->is_null()) return std::optional<std::string>();
    std::optional<std::string> text = Text(key);
    if (!text) return std::nullopt;  // not a text: the body is unreadable
    return text;
}

std::optional<int64_t> JsonBody::FlexInt(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    try {
        return model::FlexibleInt::FromJson(*m).value();
    } catch (const std::exception&) {
        ok_ = false;
        return std::nullopt;
    }
}

std::optional<double> JsonBody::Number(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (!m->is_number()) {
        ok_ = false;
        return std::nullopt;
    }
    return m->get<double>();
}

std::optional<int64_t> WholeNumber(const nlohmann::json& m) {
    // Tested first because is_number_integer() is also true for unsigned values;
    // 9223372036854775808 would otherwise turn negative instead of being refused.
    if (m.is_number_unsigned()) {
        auto v = m.get<uint64_t>();
        if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
    } else if (m.is_number_integer()) {
        return m.get<int64_t>();
    } else if (m.is_number_float()) {
        // 1e3 parses as a float and yields 1000, while 2.5 is refused.
        double d = m.get<double>();
        // Whole numbers only, within the range where a double converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

std::optional<int64_t> JsonBody::Int(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (auto v = WholeNumber(*m)) return v;
    ok_ = false;
    return std::nullopt;
}

std::optional<bool> JsonBody::Bool(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (!m->is_boolean()) {
        ok_ = false;
        return std::nullopt;
    }
    return m->get<bool>();
}

const nlohmann::json* JsonBody::Object(const char* key) {
    const auto* m = member(key);
    if (!m) return nullptr;
    if (!m->is_object()) {
        ok_ = false;
        return nullptr;
    }
    return m;
}

std::optional<std::vector<std::string>> JsonBody::TextList(const char* key) {
    const auto* m = member(key);
    if (!m) return std::nullopt;
    if (!m->is_array()) {
        ok_ = false;
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(m->size());
    // One bad item drops the whole list: ["a",1] returns nothing, whereas [] returns an empty
    // list.
    for (const auto& item : *m) {
        if (!item.is_string()) {
            ok_ = false;
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace kelvora::server::api
