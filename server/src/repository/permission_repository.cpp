/*
 * Reads and replaces rows of permission_policies on the shared connection. Both list queries
 * select the same columns and pass through FromRows, which keeps the order the SQL gives. Both
 * replacements take one timestamp, open a transaction, delete the rows in scope, force the scope's
 * keys onto a copy of each given policy and hand it to Insert. Nothing is kept until commit, so a
 * failing insert leaves the earlier rules in place.
 */
#include "repository/permission_repository.h"

#include "db/database.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

// FromRow looks values up by these names, so a column added there must be listed here too.
constexpr const char* kColumns =
    "id, license_id, subject_type, subject_id, permission_key, effect, created_at, updated_at";

model::PermissionPolicy FromRow(const db::Row& row) {
    model::PermissionPolicy p;
    p.id = row.text("id");
    p.licenseId = row.integer("license_id");
    p.subjectType = row.text("subject_type");
    p.subjectId = row.text("subject_id");
    p.permissionKey = row.text("permission_key");
    p.effect = row.text("effect");
    p.createdAt = row.text("created_at");
    p.updatedAt = row.text("updated_at");
    return p;
}

std::vector<model::PermissionPolicy> FromRows(const std::vector<db::Row>& rows) {
    std::vector<model::PermissionPolicy> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(FromRow(row));
    return out;
}

// Fills only what is blank: a policy read earlier and passed back keeps its id and both its times,
// while one with empty fields gets a new UUID and now for each. Opens no transaction of its own;
// the callers hold one around the whole list.
void Insert(db::Database& db, const model::PermissionPolicy& p, const std::string& now) {
    std::string id = p.id.empty() ? util::NewUUIDv4() : p.id;
    std::string createdAt = p.createdAt.empty() ? now : p.createdAt;
    std::string updatedAt = p.updatedAt.empty() ? now : p.updatedAt;
    db.execute(
        "INSERT INTO permission_policies (id, license_id, subject_type, subject_id, permission_key, effect, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {db::Text(id), db::Int(p.licenseId), db::Text(p.subjectType), db::Text(p.subjectId),
         db::Text(p.permissionKey), db::Text(p.effect), db::Text(createdAt), db::Text(updatedAt)});
}

}  // namespace

std::vector<model::PermissionPolicy> SqlPermissionRepository::ListByLicense(int64_t licenseId) {
    return FromRows(db_.query(std::string("SELECT ") + kColumns +
                                  " FROM permission_policies WHERE license_id = ? "
                                  "ORDER BY subject_type ASC, subject_id ASC, permission_key ASC",
                              {db::Int(licenseId)}));
}

std::vector<model::PermissionPolicy> SqlPermissionRepository::ListBySubject(int64_t licenseId,
                                                                            const std::string& subjectType,
                                                                            const std::string& subjectId) {
    return FromRows(db_.query(std::string("SELECT ") + kColumns +
                                  " FROM permission_policies WHERE license_id = ? AND subject_type = ? "
                                  "AND subject_id = ? ORDER BY permission_key ASC",
                              {db::Int(licenseId), db::Text(subjectType), db::Text(subjectId)}));
}

void SqlPermissionRepository::ReplaceLicensePolicies(int64_t licenseId,
                                                     const std::vector<model::PermissionPolicy>& policies) {
    const std::string now = timetext::NowStorage();
    db::Transaction tx(db_);
    // Must come before the inserts, so a policy that keeps its id does not meet its own old row.
    // With an empty list this is the whole effect: the rules are cleared.
    db_.execute("DELETE FROM permission_policies WHERE license_id = ?", {db::Int(licenseId)});
    for (auto p : policies) {
        // The loop works on a copy, since the list is const, and the licenseId a policy carries is
        // overridden here, so no row can land outside the scope just deleted.
        p.licenseId = licenseId;
        Insert(db_, p, now);
    }
    tx.commit();
}

void SqlPermissionRepository::ReplaceSubjectPolicies(int64_t licenseId, const std::string& subjectType,
                                                     const std::string& subjectId,
                                                     const std::vector<model::PermissionPolicy>& policies) {
    const std::string now = timetext::NowStorage();
    db::Transaction tx(db_);
    db_.execute(
        "DELETE FROM permission_policies WHERE license_id = ? AND subject_type = ? AND subject_id = ?",
        {db::Int(licenseId), db::Text(subjectType), db::Text(subjectId)});
    for (auto p : policies) {
        // All three scope keys are overwritten, so a policy listed for subject B but passed for
        // subject A is stored under A.
        p.licenseId = licenseId;
        p.subjectType = subjectType;
        p.subjectId = subjectId;
        Insert(db_, p, now);
    }
    tx.commit();
}

}  // namespace kelvora::server::repository
