#pragma once
// Permission rules of the store and the wire forms around them.
//
// A rule gives one subject (a role name or a staff id) an effect for one dotted permission key.
// Only "allow" and "deny" are rules; "inherit" and the empty text mean "no rule" on input, and
// any other effect text is treated as "deny", so nothing unrecognised ever grants a right.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::model {

inline constexpr const char* kSubjectRole = "role";
inline constexpr const char* kSubjectStaff = "staff";

inline constexpr const char* kEffectAllow = "allow";
inline constexpr const char* kEffectDeny = "deny";
inline constexpr const char* kEffectInherit = "inherit";

// Where a resolved effect came from.
inline constexpr const char* kSourceStaff = "staff";      // the member's own rule
inline constexpr const char* kSourceRole = "role";        // a store or default rule of the role
inline constexpr const char* kSourceDefault = "default";  // nothing decided: denied

// One stored rule (table permission_policies).
struct PermissionPolicy {
    std::string id;
    int64_t licenseId = 0;
    std::string subjectType;  // kSubjectRole or kSubjectStaff
    std::string subjectId;    // role name or staff id
    std::string permissionKey;
    std::string effect;  // "allow" or "deny"
    std::string createdAt;
    std::string updatedAt;
};

// One key of the catalogue the cloud sends.
struct PermissionCatalogEntry {
    std::string permissionKey;
    std::string module;
    std::string label;
    std::string description;
    bool operator==(const PermissionCatalogEntry&) const = default;
};

// Role name -> (permission key -> effect).
using DefaultRolePolicies = std::map<std::string, std::map<std::string, std::string>>;

// One rule on the wire, or one resolved permission (source set).
struct PermissionAssignment {
    std::string permissionKey;
    std::string effect;
    std::string source;  // omitted from JSON when empty
    bool operator==(const PermissionAssignment&) const = default;
};

// What an effect the cloud sent means, in any letter case ("Allow" is "allow"): ""/"inherit": no
// rule; "allow"/"deny": that rule; anything else (" allow", "grant"): "deny".
enum class EffectMeaning { NoRule, Allow, Deny };
EffectMeaning InterpretEffect(std::string_view effect);

// JSON forms ({"permissionKey","module","label","description"}; {"permissionKey","effect","source"}).
nlohmann::json ToJson(const PermissionCatalogEntry& entry);
nlohmann::json ToJson(const PermissionAssignment& assignment);
// A list of catalogue entries; null when empty.
nlohmann::json CatalogToJson(const std::vector<PermissionCatalogEntry>& catalog);
nlohmann::json AssignmentsToJson(const std::vector<PermissionAssignment>& assignments);

// Reads a catalogue from a JSON array of objects (members missing or null read as ""). Throws
// InvalidError when the value is not an array, an entry is not an object or a member not a text.
std::vector<PermissionCatalogEntry> CatalogFromJson(const nlohmann::json& value);
// Reads default role policies from {"role": {"key": "effect", ...}, ...}. Effects are kept as
// texts; a non-text effect reads as "deny". Throws InvalidError when the value or a role's member
// is not an object.
DefaultRolePolicies DefaultRolePoliciesFromJson(const nlohmann::json& value);

}  // namespace kelvora::server::model
