#pragma once
// The branch's staff members (table staffs). Rows come from the cloud configuration sync; sign-in
// only rewrites a member's PIN check value when it upgrades a legacy plain PIN. Every find skips
// soft-deleted rows; database errors are passed on unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "model/staff.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class StaffRepository {
  public:
    virtual ~StaffRepository() = default;

    // Every live member of the store, in no particular order.
    virtual std::vector<model::Staff> FindAllByLicense(int64_t licenseId) = 0;
    // The live members of the store with exactly this role.
    virtual std::vector<model::Staff> FindAllByRole(int64_t licenseId, const std::string& role) = 0;
    // The live member with this id in any store; NotFoundError ("record not found") when none.
    virtual model::Staff FindByID(const std::string& id) = 0;
    // The live member with this id in this store; NotFoundError ("record not found") when none.
    virtual model::Staff FindByIDAndLicense(int64_t licenseId, const std::string& id) = 0;

    // Inserts the member, or on an id conflict updates exactly name, role, status, pin and
    // updated_at (a null PIN clears the stored one; every other column keeps its stored value, a
    // deleted row stays deleted). Before the write the record gets a new UUID when it has no id,
    // the current time for an empty created_at/updated_at and "[]" for empty permissions; the
    // caller's record receives these values. A second member of the store with the same phone or
    // e-mail address fails with the database's constraint error.
    virtual void Upsert(model::Staff& staff) = 0;

    // Replaces the member's PIN check value with `replacement` only while the stored value still
    // equals `expected` (a compare-and-set, so a sync that changed the member meanwhile is never
    // overwritten). Touches no other column. False when no live row matched.
    virtual bool ReplacePin(int64_t licenseId, const std::string& id, const std::string& expected,
                            const std::string& replacement) = 0;
};

// The SQLite implementation over the shared connection. Inside a caller's transaction (same
// thread) its statements are part of that transaction.
class SqlStaffRepository final : public StaffRepository {
  public:
    explicit SqlStaffRepository(db::Database& db) : db_(db) {}

    std::vector<model::Staff> FindAllByLicense(int64_t licenseId) override;
    std::vector<model::Staff> FindAllByRole(int64_t licenseId, const std::string& role) override;
    model::Staff FindByID(const std::string& id) override;
    model::Staff FindByIDAndLicense(int64_t licenseId, const std::string& id) override;
    void Upsert(model::Staff& staff) override;
    bool ReplacePin(int64_t licenseId, const std::string& id, const std::string& expected,
                    const std::string& replacement) override;

  private:
    db::Database& db_;
};

// The live members with these ids (any store), by one query; for loading the staff of orders and
// shifts.
std::vector<model::Staff> LoadLiveStaff(db::Database& db, const std::vector<std::string>& ids);

}  // namespace kelvora::server::repository
