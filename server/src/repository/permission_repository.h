#pragma once
// The store's permission rules (table permission_policies). Rows are replaced wholesale per store
// or per subject, each replacement in one transaction; errors are the database's, unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/permission.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class PermissionRepository {
  public:
    virtual ~PermissionRepository() = default;
    // Every rule of the store, ordered by subject type, subject id, then key.
    virtual std::vector<model::PermissionPolicy> ListByLicense(int64_t licenseId) = 0;
    // The subject's rules, ordered by key.
    virtual std::vector<model::PermissionPolicy> ListBySubject(int64_t licenseId,
                                                               const std::string& subjectType,
                                                               const std::string& subjectId) = 0;
    // Deletes every rule of the store, then inserts the given ones (each gets the account number;
    // subject, key and effect are stored as given). All or nothing.
    virtual void ReplaceLicensePolicies(int64_t licenseId,
                                        const std::vector<model::PermissionPolicy>& policies) = 0;
    // Deletes the subject's rules, then inserts the given ones under that subject. All or nothing.
    virtual void ReplaceSubjectPolicies(int64_t licenseId, const std::string& subjectType,
                                        const std::string& subjectId,
                                        const std::vector<model::PermissionPolicy>& policies) = 0;
};

// The SQLite implementation over the shared connection. A replacement opened inside a caller's
// transaction runs as a savepoint of it.
class SqlPermissionRepository final : public PermissionRepository {
  public:
    explicit SqlPermissionRepository(db::Database& db) : db_(db) {}

    std::vector<model::PermissionPolicy> ListByLicense(int64_t licenseId) override;
    std::vector<model::PermissionPolicy> ListBySubject(int64_t licenseId, const std::string& subjectType,
                                                       const std::string& subjectId) override;
    void ReplaceLicensePolicies(int64_t licenseId,
                                const std::vector<model::PermissionPolicy>& policies) override;
    void ReplaceSubjectPolicies(int64_t licenseId, const std::string& subjectType,
                                const std::string& subjectId,
                                const std::vector<model::PermissionPolicy>& policies) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
