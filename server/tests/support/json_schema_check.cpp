#include "json_schema_check.h"

#include <cctype>

#include "api/handlers/swagger_handler.h"

namespace kelvora::test {
namespace {

using nlohmann::json;

const char* KindOf(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_number_integer()) return "integer";
    if (v.is_number()) return "number";
    if (v.is_string()) return "string";
    if (v.is_array()) return "array";
    return "object";
}

bool TypeFits(const std::string& type, const json& v) {
    if (type == "integer") return v.is_number_integer();
    if (type == "number") return v.is_number();
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_boolean();
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    return false;
}

bool Digits(const std::string& s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// YYYY-MM-DD
bool IsDate(const std::string& s) {
    return s.size() >= 10 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' && Digits(s, 8, 2);
}

// RFC 3339: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
bool IsDateTime(const std::string& s) {
    if (!IsDate(s) || s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return false;
    if (!Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) return false;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == start) return false;
    }
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
    return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && Digits(s, i + 1, 2) && s[i + 3] == ':' &&
           Digits(s, i + 4, 2);
}

void Check(const json& doc, const json& schema, const json& v, const std::string& where,
           std::vector<std::string>& out) {
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"];
        const std::string prefix = "#/definitions/";
        if (ref.rfind(prefix, 0) != 0 || !doc["definitions"].contains(ref.substr(prefix.size()))) {
            out.push_back(where + ": unresolved $ref " + ref);
            return;
        }
        Check(doc, doc["definitions"][ref.substr(prefix.size())], v, where, out);
        return;
    }
    if (v.is_null()) {
        if (!schema.value("x-nullable", false) && schema.contains("type")) out.push_back(where + ": null not allowed");
        return;
    }
    if (schema.contains("type") && !TypeFits(schema["type"], v)) {
        out.push_back(where + ": expected " + schema["type"].get<std::string>() + ", got " + KindOf(v));
        return;
    }
    if (schema.contains("enum")) {
        bool found = false;
        for (const auto& e : schema["enum"]) found = found || e == v;
        if (!found) out.push_back(where + ": " + v.dump() + " is not one of " + schema["enum"].dump());
    }
    if (schema.contains("format") && v.is_string()) {
        const std::string format = schema["format"];
        const std::string s = v;
        if ((format == "date-time" && !IsDateTime(s)) || (format == "date" && (s.size() != 10 || !IsDate(s)))) {
            out.push_back(where + ": \"" + s + "\" is not a " + format);
        }
    }
    if (v.is_object()) {
        const json properties = schema.value("properties", json::object());
        for (const auto& key : schema.value("required", json::array())) {
            if (!v.contains(key.get<std::string>())) out.push_back(where + ": missing " + key.get<std::string>());
        }
        for (const auto& [key, member] : v.items()) {
            const std::string at = where + "." + key;
            if (properties.contains(key)) {
                Check(doc, properties[key], member, at, out);
            } else if (schema.contains("additionalProperties")) {
                const json& extra = schema["additionalProperties"];
                if (extra.is_boolean()) {
                    if (!extra.get<bool>()) out.push_back(at + ": not in the document");
                } else {
                    Check(doc, extra, member, at, out);
                }
            }
        }
    }
    if (v.is_array() && schema.contains("items")) {
        for (size_t i = 0; i < v.size(); ++i) {
            Check(doc, schema["items"], v[i], where + "[" + std::to_string(i) + "]", out);
        }
    }
}

}  // namespace

std::vector<std::string> SchemaMismatches(const json& document, const json& schema, const json& value,
                                          const std::string& where) {
    std::vector<std::string> out;
    Check(document, schema, value, where, out);
    return out;
}

std::vector<std::string> ReplyMismatches(const json& document, const std::string& method, const std::string& pattern,
                                         int status, const json& body) {
    std::string verb = method;
    for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string path = kelvora::server::api::SwaggerPath(pattern);
    const json* op = nullptr;
    if (document.contains("paths") && document["paths"].contains(path) && document["paths"][path].contains(verb)) {
        op = &document["paths"][path][verb];
    }
    if (!op) return {method + " " + pattern + ": the document has no such operation"};
    const std::string code = std::to_string(status);
    if (!(*op)["responses"].contains(code)) return {method + " " + pattern + ": the document lists no " + code};
    const json& schema = (*op)["responses"][code].value("schema", json());
    if (!schema.is_object()) return {method + " " + pattern + ": no schema for " + code};
    return SchemaMismatches(document, schema, body);
}

}  // namespace kelvora::test
