/*
 * Gives effect texts their meaning and moves permission catalogues and rules between JSON and the
 * model types. Reading is strict about shape: a wrong container throws InvalidError and no partial
 * result is returned. Effect texts are kept as they came, so code acting on them needs
 * InterpretEffect for unknown ones to count as a denial.
 */
#include "model/permission.h"

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace kelvora::server::model {

EffectMeaning InterpretEffect(std::string_view effect) {
    std::string lower(effect);
    for (char& c : lower) {
        // Only ASCII letters change, whatever the locale: 'A' (65) becomes 65 - 65 + 97 = 97, 'a'.
        // Spaces are not trimmed, so " allow" matches no test below and ends as Deny.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.empty() || lower == kEffectInherit) return EffectMeaning::NoRule;
    if (lower == kEffectAllow) return EffectMeaning::Allow;
    return EffectMeaning::Deny;
}

nlohmann::json ToJson(const PermissionCatalogEntry& entry) {
    return {{"permissionKey", entry.permissionKey},
            {"module", entry.module},
            {"label", entry.label},
            {"description", entry.description}};
}

nlohmann::json ToJson(const PermissionAssignment& assignment) {
    nlohmann::json out = {{"permissionKey", assignment.permissionKey}, {"effect", assignment.effect}};
    if (!assignment.source.empty()) out["source"] = assignment.source;
    return out;
}

nlohmann::json CatalogToJson(const std::vector<PermissionCatalogEntry>& catalog) {
    // CatalogFromJson reads null back as an empty list, so the pair round-trips. AssignmentsToJson
    // gives [] instead.
    if (catalog.empty()) return nullptr;
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : catalog) out.push_back(ToJson(entry));
    return out;
}

nlohmann::json AssignmentsToJson(const std::vector<PermissionAssignment>& assignments) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& a : assignments) out.push_back(ToJson(a));
    return out;
}

namespace {

std::string TextMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw InvalidError(std::string("catalog member ") + name + " is not a text");
    return it->get<std::string>();
}

}  // namespace

std::vector<PermissionCatalogEntry> CatalogFromJson(const nlohmann::json& value) {
    std::vector<PermissionCatalogEntry> out;
    if (value.is_null()) return out;
    if (!value.is_array()) throw InvalidError("permission catalog is not a list");
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_object()) throw InvalidError("permission catalog entry is not an object");
        // The values fill the struct by position and are all strings, so reordering its members
        // would swap them without a compile error.
        out.push_back({TextMember(item, "permissionKey"), TextMember(item, "module"),
                       TextMember(item, "label"), TextMember(item, "description")});
    }
    return out;
}

DefaultRolePolicies DefaultRolePoliciesFromJson(const nlohmann::json& value) {
    DefaultRolePolicies out;
    if (value.is_null()) return out;
    if (!value.is_object()) throw InvalidError("default role policies are not an object");
    for (const auto& [role, keys] : value.items()) {
        if (keys.is_null()) {
            // Indexing creates the role with an empty map, so a null role is present without rules
            // rather than missing.
            out[role];
            continue;
        }
        if (!keys.is_object()) throw InvalidError("default policies of a role are not an object");
        auto& effects = out[role];
        for (const auto& [key, effect] : keys.items()) {
            // A null or a number becomes "deny", unlike "", which is kept and means no rule.
            effects[key] = effect.is_string() ? effect.get<std::string>() : std::string(kEffectDeny);
        }
    }
    return out;
}

}  // namespace kelvora::server::model
