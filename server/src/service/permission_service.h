#pragma once
// Permission definitions and the resolution of a member's rights.
//
// The cloud owns the rules: it sends the catalogue (every key with module, label, description),
// the default role policies (role -> key -> effect) and the store's own rules (per role or per
// staff member). The catalogue and the default role policies are held in memory behind one
// read-write lock and persisted in two settings rows; the store's rules live in the table
// permission_policies.
//
// A key resolves in this order: the member's own rule, the store's rule for the member's role,
// the default role policy, else deny. A key missing from the catalogue is denied to everyone.
// Only a resolved "allow" grants; every effect other than "allow", "deny", "inherit" (in any letter
// case, as the cloud may write them) and the empty text counts as "deny", and only a member whose status is exactly "active" passes a check.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/permission.h"
#include "model/staff.h"
#include "service/interfaces.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::config {
class ConfigStore;
}
namespace kelvora::server::repository {
class PermissionRepository;
class StaffRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

// The roles the permission management lists, in its order.
const std::vector<std::string>& ManagedRoles();

class PermissionServiceImpl final : public PermissionService {
  public:
    // Loads the persisted definitions; a failure is logged as a warning and the service starts
    // with empty definitions (every check denies). `settings` is where definitions are written
    // (nullptr: the process-wide configuration store); they are read straight from `db`.
    //
    // A member's record and rules are kept between checks until `db` ends a write to the staff or
    // permission rule tables (or for a second at most), so a changed rule or status applies to the
    // next check.
    PermissionServiceImpl(db::Database& db, repository::PermissionRepository& rules,
                          repository::StaffRepository& staff, config::ConfigStore* settings = nullptr);
    ~PermissionServiceImpl() override;

    // ---- definitions ---------------------------------------------------------------------------
    // Reads the two settings rows and installs them. Throws (installing nothing) on a read or
    // decode failure.
    void LoadPermissionDefinitions();
    // The cloud configuration sync: persists and installs a new catalogue and default role
    // policies. An empty catalogue or policies without any role change nothing. Both settings rows
    // are written in one transaction; on failure nothing is installed.
    void SyncPermissionDefinitions(std::vector<model::PermissionCatalogEntry> catalog,
                                   model::DefaultRolePolicies defaultRolePolicies);
    // The cloud configuration sync: replaces every rule of the store with the cloud's list.
    // Effects are normalised first ("allow"/"deny" kept, ""/"inherit" dropped, anything else
    // stored as "deny"). All or nothing: a failure (e.g. two rules for one subject and key) keeps
    // the previous rules.
    void SyncLicensePolicies(int64_t licenseId, const std::vector<model::PermissionPolicy>& policies);

    // A copy of the catalogue in the cloud's order (empty while none is installed).
    std::vector<model::PermissionCatalogEntry> Catalog() const;
    bool IsKnownPermission(const std::string& key) const;

    // ---- resolution ----------------------------------------------------------------------------
    // Throws InvalidError "staff ID is required", NotFoundError for a member not in the store,
    // Error(Forbidden) "staff is inactive", or the database's error.
    bool HasPermission(int64_t licenseId, const std::string& staffId, const std::string& key) override;
    // One resolved assignment per catalogue entry, in catalogue order, with effect "allow" or
    // "deny" and source "staff", "role" or "default". The member's status is not consulted.
    std::vector<model::PermissionAssignment> EffectivePermissions(int64_t licenseId,
                                                                  const std::string& staffId);
    // The JSON text of EffectivePermissions (AssignmentsToJson, serialised), empty when the
    // catalogue is: made once and shared until the member, the store's rules or the definitions
    // change.
    std::shared_ptr<const std::string> EffectivePermissionsText(int64_t licenseId, const std::string& staffId);
    // One resolved assignment per catalogue entry for a role (sources "role" or "default").
    std::vector<model::PermissionAssignment> GetRolePolicies(int64_t licenseId, const std::string& role);

    // ---- management ----------------------------------------------------------------------------
    model::Staff GetStaff(int64_t licenseId, const std::string& staffId);
    // The member's own rules, ordered by key, source "staff".
    std::vector<model::PermissionAssignment> GetStaffOverrides(int64_t licenseId, const std::string& staffId);
    // Replace the role's or the member's rules with the given list. Every key must be in the
    // catalogue (InvalidError "unknown permission key: <key>", nothing written); of a repeated key
    // the first entry decides (later ones are not checked); ""/"inherit" leave no rule; "allow"
    // and "deny" are stored; any other effect is InvalidError "invalid permission effect: <effect>"
    // and nothing is written.
    void ReplaceRolePolicies(int64_t licenseId, const std::string& role,
                             const std::vector<model::PermissionAssignment>& assignments);
    void ReplaceStaffOverrides(int64_t licenseId, const std::string& staffId,
                               const std::vector<model::PermissionAssignment>& assignments);

  private:
    struct Definitions {
        std::vector<model::PermissionCatalogEntry> catalog;
        std::set<std::string, std::less<>> known;  // non-empty catalogue keys
        // role -> key -> true (allow) / false (deny); "no rule" entries left out
        std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> defaults;
    };
    std::shared_ptr<const Definitions> Snapshot() const;
    void Install(std::vector<model::PermissionCatalogEntry> catalog,
                 const model::DefaultRolePolicies& defaults);
    // The member (without the PIN check value) and the store's rules that apply to them.
    struct MemberView;
    class MemberCache;
    // Throws what FindByIDAndLicense and ListByLicense throw.
    std::shared_ptr<const MemberView> Member(int64_t licenseId, const std::string& staffId);
    std::vector<model::PermissionPolicy> Normalize(
        const std::shared_ptr<const Definitions>& defs,
        const std::vector<model::PermissionAssignment>& assignments) const;

    db::Database& db_;
    repository::PermissionRepository& rules_;
    repository::StaffRepository& staff_;
    config::ConfigStore* settings_;

    mutable std::shared_mutex mu_;
    std::shared_ptr<const Definitions> defs_;
    std::unique_ptr<MemberCache> members_;
};

}  // namespace kelvora::server::service
