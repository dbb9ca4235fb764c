#include "model/value_types.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "util/error.h"
#include "util/json_parse.h"

namespace kelvora::server::model {
namespace {

using nlohmann::json;

// The value's text in double quotes with its special characters escaped.
std::string Quoted(std::string_view s) { return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace); }

// Parses an optional sign and decimal digits into 64 bits; the error text says why not.
bool ParseDecimal(std::string_view s, int64_t& out, std::string& why) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (digits.empty() || ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        digits.front() == '+') {
        why = "parsing " + Quoted(s) + ": invalid syntax";
        return false;
    }
    if (ec == std::errc::result_out_of_range) {
        why = "parsing " + Quoted(s) + ": value out of range";
        return false;
    }
    return true;
}

std::string KindName(const db::Value& v) {
    if (std::holds_alternative<int64_t>(v)) return "int64";
    if (std::holds_alternative<double>(v)) return "float64";
    if (std::holds_alternative<std::string>(v)) return "string";
    if (std::holds_alternative<db::Blob>(v)) return "[]uint8";
    return "<nil>";
}

std::string ValueText(const db::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return json(*d).dump();
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<db::Blob>(&v)) return b->bytes;
    return "<nil>";
}

}  // namespace

JSONRaw JSONRaw::FromJson(const json& value) { return JSONRaw(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

json JSONRaw::ToJson() const {
    json parsed = jsonparse::Parse(text());
    if (parsed.is_discarded()) throw Error("JSONRaw: stored text is not valid JSON");
    return parsed;
}

JSONRaw JSONRaw::FromDb(const db::Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return JSONRaw("{}");
    if (auto* s = std::get_if<std::string>(&value)) return JSONRaw(*s);
    if (auto* b = std::get_if<db::Blob>(&value)) return JSONRaw(b->bytes);
    throw Error("JSONRaw: unsupported Scan type " + KindName(value));
}

FlexibleInt FlexibleInt::FromJson(const json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    }
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.empty()) return 0;
        int64_t out = 0;
        std::string why;
        if (!ParseDecimal(s, out, why)) {
            throw InvalidError("flexibleInt: cannot convert string " + Quoted(s) + " to int: " + why);
        }
        return out;
    }
    throw InvalidError("flexibleInt: cannot unmarshal " + value.dump(-1, ' ', false, json::error_handler_t::replace) +
                       " into int or string");
}

FlexibleInt FlexibleInt::FromJsonText(std::string_view raw, FlexibleInt current) {
    if (raw.empty()) return current;
    json parsed = jsonparse::Parse(raw);
    if (parsed.is_discarded()) {
        throw InvalidError("flexibleInt: cannot unmarshal " + std::string(raw) + " into int or string");
    }
    // A number's own text decides: 4.0 or 4e0 are refused even though they hold an integer.
    if (parsed.is_number() && raw.find_first_of(".eE") != std::string_view::npos) {
        throw InvalidError("flexibleInt: cannot unmarshal " + std::string(raw) + " into int or string");
    }
    return FromJson(parsed);
}

json FlexibleInt::ToJson() const { return value_; }

FlexibleInt FlexibleInt::FromDb(const db::Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return 0;
    if (auto* i = std::get_if<int64_t>(&value)) return *i;
    if (auto* b = std::get_if<db::Blob>(&value)) {
        int64_t out = 0;
        std::string why;
        if (!ParseDecimal(b->bytes, out, why)) throw Error(why);
        return out;
    }
    throw Error("failed to scan FlexibleInt: " + ValueText(value));
}

}  // namespace kelvora::server::model
