/*
 * Answers what a staff member may do by laying the member's own rules over the store's rules for
 * their role and the default role policies, with the catalogue deciding which keys count at all.
 * The definitions are an unchanging snapshot: loading or syncing builds a new one and swaps the
 * pointer under mu_, while a running check keeps the one it took. Members and their rules come
 * through a cache keyed by a database stamp, and Resolve joins them with the snapshot for single
 * checks and whole lists. Rule edits go straight to the rules repository and never touch the
 * cache, so they rely on the stamp to make the change visible.
 */
#include "service/permission_service.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/config_store.h"
#include "db/read_cache.h"
#include "repository/permission_repository.h"
#include "repository/staff_repository.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::service {
namespace {

// key -> granted, for one subject's stored rules ("no rule" effects left out).
using RuleMap = std::map<std::string, bool, std::less<>>;

// A later rule for the same key overwrites an earlier one, but a "no rule" effect leaves the
// earlier one standing: "allow" followed by "inherit" stays granted, "allow" followed by "deny"
// does not.
void AddRule(RuleMap& rules, const std::string& key, std::string_view effect) {
    switch (model::InterpretEffect(effect)) {
        case model::EffectMeaning::NoRule:
            return;
        case model::EffectMeaning::Allow:
            rules[key] = true;
            return;
        case model::EffectMeaning::Deny:
            rules[key] = false;
            return;
    }
}

struct MemberRules {
    RuleMap role;
    RuleMap staff;
};

// Splits the store's whole rule list into the two layers Resolve consults, in one pass. With a
// null staffId the staff layer stays empty, which is how a role is resolved on its own. Role names
// are compared exactly, including letter case.
MemberRules RulesFor(const std::vector<model::PermissionPolicy>& all, const std::string& role,
                     const std::string* staffId) {
    MemberRules out;
    for (const auto& p : all) {
        if (p.subjectType == model::kSubjectRole && p.subjectId == role) {
            AddRule(out.role, p.permissionKey, p.effect);
        } else if (staffId && p.subjectType == model::kSubjectStaff && p.subjectId == *staffId) {
            AddRule(out.staff, p.permissionKey, p.effect);
        }
    }
    return out;
}

model::PermissionAssignment Decided(const std::string& key, bool granted, const char* source) {
    return {key, granted ? model::kEffectAllow : model::kEffectDeny, source};
}

// Compact output. The replace handler puts a substitute character where a string holds invalid
// UTF-8; the library's default handler would throw, and one bad label would then fail the whole
// text.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

const std::vector<std::string>& ManagedRoles() {
    static const std::vector<std::string> roles = {
        model::kRoleOwner,    model::kRoleManager, model::kRoleCashier,  model::kRoleWaiter,
        model::kRoleDelivery, model::kRoleCook,    model::kRoleInventory};
    return roles;
}

struct PermissionServiceImpl::MemberView {
    model::Staff member;
    MemberRules rules;
    // The member's permissions as JSON text, made once for the definitions `textFor` and shared
    // by every reply until the member, their rules or the definitions change (each change brings a
    // new view or new definitions).
    struct Text {
        // Guards madeFor and text, which must change together: the text is valid only for the
        // definitions it was made from.
        std::mutex mu;
        std::shared_ptr<const Definitions> madeFor;
        std::shared_ptr<const std::string> text;
    };
    // Held by pointer because a mutex cannot be moved, while the view is moved into the cache. It
    // also lets the text be filled in later through a view that is otherwise const.
    std::shared_ptr<Text> text = std::make_shared<Text>();
};

// Keyed by licence and staff ID together, so equal staff IDs under two licences never share a
// view. Both tables are named because a view combines the member's record with the policy rules; a
// new source of data in MemberView needs its table listed here too.
class PermissionServiceImpl::MemberCache
    : public db::ReadCache<std::pair<int64_t, std::string>, PermissionServiceImpl::MemberView> {
  public:
    explicit MemberCache(db::Database& db)
        : ReadCache(db, {"staffs", "permission_policies"}, 1024, std::chrono::seconds(1)) {}
};

PermissionServiceImpl::PermissionServiceImpl(db::Database& db, repository::PermissionRepository& rules,
                                             repository::StaffRepository& staff,
                                             config::ConfigStore* settings)
    : db_(db),
      rules_(rules),
      staff_(staff),
      settings_(settings),
      defs_(std::make_shared<Definitions>()),
      members_(std::make_unique<MemberCache>(db)) {
    // defs_ already points to empty definitions here, so a failed load leaves a usable snapshot
    // and Snapshot never returns null.
    try {
        LoadPermissionDefinitions();
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: Failed to load permission definitions from config: ") + e.what());
    }
}

// Defined here, where MemberCache is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
PermissionServiceImpl::~PermissionServiceImpl() = default;

std::shared_ptr<const PermissionServiceImpl::MemberView> PermissionServiceImpl::Member(
    int64_t licenseId, const std::string& staffId) {
    auto key = std::make_pair(licenseId, staffId);
    // Taken before the database reads, so a view read while a write is under way is filed under
    // the earlier stamp and not passed off as newer than it is. Without a stamp the cache is
    // skipped for both lookup and storing, and the view serves this call alone.
    std::optional<uint64_t> stamp = members_->Stamp();
    if (stamp) {
        if (auto seen = members_->Find(key, *stamp)) return seen;
    }
    MemberView view;
    view.member = staff_.FindByIDAndLicense(licenseId, staffId);
    // Cleared before the view is shared, so the PIN check value does not stay in the cache.
    view.member.pin.reset();
    // Needs the member read first: the role that selects the rules comes from that record.
    view.rules = RulesFor(rules_.ListByLicense(licenseId), view.member.role, &view.member.id);
    if (stamp) return members_->Store(key, *stamp, std::move(view));
    return std::make_shared<const MemberView>(std::move(view));
}

// ---- definitions ------------------------------------------------------------------------------

std::shared_ptr<const PermissionServiceImpl::Definitions> PermissionServiceImpl::Snapshot() const {
    // The lock covers only the copy of the pointer. Callers take one snapshot per operation, so
    // the catalogue and defaults they use belong together even if Install runs meanwhile.
    std::shared_lock lock(mu_);
    return defs_;
}

void PermissionServiceImpl::Install(std::vector<model::PermissionCatalogEntry> catalog,
                                    const model::DefaultRolePolicies& defaults) {
    // Built completely before the lock is taken, so readers wait only for the pointer swap. A
    // fresh object each time also matters to EffectivePermissionsText, which recognises changed
    // definitions by their pointer.
    auto next = std::make_shared<Definitions>();
    for (const auto& entry : catalog) {
        // An entry with an empty key stays in the catalogue list but not among the known keys, so
        // it still gets a row in the resolved lists, always as a deny.
        if (!entry.permissionKey.empty()) next->known.insert(entry.permissionKey);
    }
    next->catalog = std::move(catalog);
    for (const auto& [role, effects] : defaults) {
        auto& rules = next->defaults[role];
        for (const auto& [key, effect] : effects) AddRule(rules, key, effect);
    }
    std::unique_lock lock(mu_);
    defs_ = std::move(next);
}

void PermissionServiceImpl::LoadPermissionDefinitions() {
    std::optional<std::string> catalogText;
    std::optional<std::string> policiesText;
    try {
        catalogText = config::GetConfigValue(db_, config::keys::kPermissionCatalogJSON);
    } catch (const std::exception& e) {
        throw Wrap("load permission catalog config", e);
    }
    try {
        policiesText = config::GetConfigValue(db_, config::keys::kPermissionDefaultRolePoliciesJSON);
    } catch (const std::exception& e) {
        throw Wrap("load default role policies config", e);
    }
    // With neither row present, empty definitions replace whatever was installed. If just one row
    // is missing or blank, only that half is empty; policies without a catalogue still deny
    // everything, since no key is known.
    if (!catalogText && !policiesText) {
        Install({}, {});
        return;
    }
    std::vector<model::PermissionCatalogEntry> catalog;
    model::DefaultRolePolicies defaults;
    if (catalogText && !catalogText->empty()) {
        try {
            catalog = model::CatalogFromJson(nlohmann::json::parse(*catalogText));
        } catch (const std::exception& e) {
            throw Wrap("decode permission catalog config", e);
        }
    }
    if (policiesText && !policiesText->empty()) {
        try {
            defaults = model::DefaultRolePoliciesFromJson(nlohmann::json::parse(*policiesText));
        } catch (const std::exception& e) {
            throw Wrap("decode default role policies config", e);
        }
    }
    // Reached only after both texts have decoded, so a failure in either one leaves the previous
    // definitions in force.
    Install(std::move(catalog), defaults);
}

void PermissionServiceImpl::SyncPermissionDefinitions(std::vector<model::PermissionCatalogEntry> catalog,
                                                      model::DefaultRolePolicies defaultRolePolicies) {
    if (catalog.empty() || defaultRolePolicies.empty()) return;

    nlohmann::json catalogJson = nlohmann::json::array();
    for (const auto& entry : catalog) catalogJson.push_back(model::ToJson(entry));
    nlohmann::json policiesJson = nlohmann::json::object();
    for (const auto& [role, effects] : defaultRolePolicies) {
        // Starts as an object so that a role without effects is written as {} and not as null.
        nlohmann::json keys = nlohmann::json::object();
        // Effects are persisted as received. Install interprets them both now and after a reload,
        // so the two paths give the same result.
        for (const auto& [key, effect] : effects) keys[key] = effect;
        policiesJson[role] = std::move(keys);
    }

    // Both rows in one transaction, so a restart never pairs a new catalogue with old policies.
    config::ConfigStore& store = settings_ ? *settings_ : config::Global();
    try {
        store.UpdateConfigs(
            {{std::string(config::keys::kPermissionCatalogJSON), Dump(catalogJson)},
             {std::string(config::keys::kPermissionDefaultRolePoliciesJSON), Dump(policiesJson)}});
    } catch (const std::exception& e) {
        throw Wrap("persist permission catalog config", e);
    }
    // Installed only once the rows are stored; if the write throws, memory keeps matching what a
    // restart would load.
    Install(std::move(catalog), defaultRolePolicies);
}

void PermissionServiceImpl::SyncLicensePolicies(int64_t licenseId,
                                                const std::vector<model::PermissionPolicy>& policies) {
    std::vector<model::PermissionPolicy> normalized;
    normalized.reserve(policies.size());
    for (const auto& p : policies) {
        // More lenient than Normalize, which compares effects exactly: here "ALLOW" becomes
        // "allow" and an unrecognised word becomes "deny" instead of an error. Keys are not
        // checked against the catalogue either; a rule for an unknown key is passed on, and
        // Resolve denies that key anyway.
        auto meaning = model::InterpretEffect(p.effect);
        if (meaning == model::EffectMeaning::NoRule) continue;
        model::PermissionPolicy rule = p;
        rule.effect = meaning == model::EffectMeaning::Allow ? model::kEffectAllow : model::kEffectDeny;
        normalized.push_back(std::move(rule));
    }
    rules_.ReplaceLicensePolicies(licenseId, normalized);
}

std::vector<model::PermissionCatalogEntry> PermissionServiceImpl::Catalog() const {
    return Snapshot()->catalog;
}

bool PermissionServiceImpl::IsKnownPermission(const std::string& key) const {
    auto defs = Snapshot();
    return defs->known.count(key) != 0;
}

// ---- resolution -------------------------------------------------------------------------------

namespace {

// A template because Definitions is a private type of the service, which a free function cannot
// name but can deduce. The first layer holding the key decides, even when it denies: with a role
// rule of allow and a staff rule of deny, the result is deny with source "staff". Remove the staff
// rule and it becomes allow with source "role".
template <class Defs>
model::PermissionAssignment Resolve(const Defs& defs, const std::string& key, const std::string& role,
                                    const MemberRules& rules) {
    if (defs.known.count(key) == 0) return Decided(key, false, model::kSourceDefault);
    if (auto it = rules.staff.find(key); it != rules.staff.end()) {
        return Decided(key, it->second, model::kSourceStaff);
    }
    if (auto it = rules.role.find(key); it != rules.role.end())
        return Decided(key, it->second, model::kSourceRole);
    if (auto r = defs.defaults.find(role); r != defs.defaults.end()) {
        if (auto it = r->second.find(key); it != r->second.end()) {
            // A default policy also reports source "role", so callers cannot tell it from the
            // store's own rule for the role.
            return Decided(key, it->second, model::kSourceRole);
        }
    }
    return Decided(key, false, model::kSourceDefault);
}

}  // namespace

bool PermissionServiceImpl::HasPermission(int64_t licenseId, const std::string& staffId,
                                          const std::string& key) {
    if (staffId.empty()) throw InvalidError("staff ID is required");
    auto seen = Member(licenseId, staffId);
    // Checked before the key is looked at, so an inactive member causes an error even for an
    // unknown key, not a plain false.
    if (seen->member.status != model::kStaffActive) throw Error(ErrorKind::Forbidden, "staff is inactive");
    auto defs = Snapshot();
    return Resolve(*defs, key, seen->member.role, seen->rules).effect == model::kEffectAllow;
}

std::vector<model::PermissionAssignment> PermissionServiceImpl::EffectivePermissions(
    int64_t licenseId, const std::string& staffId) {
    auto seen = Member(licenseId, staffId);
    auto defs = Snapshot();
    std::vector<model::PermissionAssignment> out;
    out.reserve(defs->catalog.size());
    for (const auto& entry : defs->catalog)
        out.push_back(Resolve(*defs, entry.permissionKey, seen->member.role, seen->rules));
    return out;
}

std::shared_ptr<const std::string> PermissionServiceImpl::EffectivePermissionsText(int64_t licenseId,
                                                                                 const std::string& staffId) {
    auto seen = Member(licenseId, staffId);
    auto defs = Snapshot();
    // The slot belongs to the cached view, and `seen` keeps that view alive for as long as the
    // reference is used.
    auto& slot = *seen->text;
    {
        std::lock_guard lock(slot.mu);
        // Comparing pointers is enough: madeFor keeps the old definitions alive, so a new set
        // cannot appear at the same address.
        if (slot.text && slot.madeFor == defs) return slot.text;
    }
    // Built without the lock, so two callers may do the work at once. Each returns the text for
    // its own snapshot, and if the older one is stored last, the next caller sees the mismatch and
    // builds it again.
    std::string text;
    if (!defs->catalog.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : defs->catalog)
            list.push_back(model::ToJson(Resolve(*defs, entry.permissionKey, seen->member.role, seen->rules)));
        text = Dump(list);
    }
    auto made = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(slot.mu);
    slot.madeFor = std::move(defs);
    slot.text = made;
    return made;
}

std::vector<model::PermissionAssignment> PermissionServiceImpl::GetRolePolicies(int64_t licenseId,
                                                                                const std::string& role) {
    // Read from the repository on every call, since the cache holds views of members and not of
    // roles.
    auto all = rules_.ListByLicense(licenseId);
    auto defs = Snapshot();
    auto rules = RulesFor(all, role, nullptr);
    std::vector<model::PermissionAssignment> out;
    out.reserve(defs->catalog.size());
    for (const auto& entry : defs->catalog) out.push_back(Resolve(*defs, entry.permissionKey, role, rules));
    return out;
}

// ---- management -------------------------------------------------------------------------------

model::Staff PermissionServiceImpl::GetStaff(int64_t licenseId, const std::string& staffId) {
    // Goes past the member cache, whose copy has the PIN value cleared.
    return staff_.FindByIDAndLicense(licenseId, staffId);
}

std::vector<model::PermissionAssignment> PermissionServiceImpl::GetStaffOverrides(
    int64_t licenseId, const std::string& staffId) {
    // Looked up first so that an unknown member is reported as an error and not as an empty list
    // of overrides.
    model::Staff member = staff_.FindByIDAndLicense(licenseId, staffId);
    std::vector<model::PermissionAssignment> out;
    // Not filtered by the catalogue: a stored rule whose key has since left it is still listed
    // here, although Resolve denies that key.
    for (const auto& p : rules_.ListBySubject(licenseId, model::kSubjectStaff, member.id)) {
        auto meaning = model::InterpretEffect(p.effect);
        if (meaning == model::EffectMeaning::NoRule) continue;
        out.push_back(Decided(p.permissionKey, meaning == model::EffectMeaning::Allow, model::kSourceStaff));
    }
    return out;
}

std::vector<model::PermissionPolicy> PermissionServiceImpl::Normalize(
    const std::shared_ptr<const Definitions>& defs,
    const std::vector<model::PermissionAssignment>& assignments) const {
    std::vector<model::PermissionPolicy> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& a : assignments) {
        if (defs->known.count(a.permissionKey) == 0) {
            throw InvalidError("unknown permission key: " + a.permissionKey);
        }
        // The key is marked as seen before its effect is examined, so "inherit" followed by
        // "allow" for one key leaves no rule, and an invalid effect on a repeated entry goes
        // unnoticed.
        if (!seen.insert(a.permissionKey).second) continue;  // the first entry of a key decides
        if (a.effect.empty() || a.effect == model::kEffectInherit) continue;
        // Compared exactly: "Allow" or "grant" is refused, never stored as something else.
        if (a.effect != model::kEffectAllow && a.effect != model::kEffectDeny) {
            throw InvalidError("invalid permission effect: " + a.effect);
        }
        // Only key and effect are filled in; the callers pass the subject to the repository
        // separately.
        model::PermissionPolicy rule;
        rule.permissionKey = a.permissionKey;
        rule.effect = a.effect;
        out.push_back(std::move(rule));
    }
    std::sort(out.begin(), out.end(),
              [](const auto& x, const auto& y) { return x.permissionKey < y.permissionKey; });
    return out;
}

void PermissionServiceImpl::ReplaceRolePolicies(int64_t licenseId, const std::string& role,
                                                const std::vector<model::PermissionAssignment>& assignments) {
    // Throws before anything is written if an assignment is refused. A list that is empty or holds
    // only "inherit" reaches the repository as an empty set, which puts the role back on its
    // default policies.
    auto rules = Normalize(Snapshot(), assignments);
    rules_.ReplaceSubjectPolicies(licenseId, model::kSubjectRole, role, rules);
}

void PermissionServiceImpl::ReplaceStaffOverrides(
    int64_t licenseId, const std::string& staffId,
    const std::vector<model::PermissionAssignment>& assignments) {
    // Confirms that the member belongs to this licence before any rule is written under their ID.
    model::Staff member = staff_.FindByIDAndLicense(licenseId, staffId);
    auto rules = Normalize(Snapshot(), assignments);
    rules_.ReplaceSubjectPolicies(licenseId, model::kSubjectStaff, member.id, rules);
}

}  // namespace kelvora::server::service
