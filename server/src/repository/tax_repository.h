#pragma once
// The branch's tax rates and tax groups. The cloud is their only source: SyncFromCloud makes the
// tables mirror the cloud's lists for one branch; nothing else writes them. Rows are keyed by the
// cloud's branch id, not by the store's account number. Times are the data layer's storage text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

struct Tax {
    std::string id;  // the cloud's id
    std::string branchId;
    std::string name;
    double rate = 0;  // percent: 5 means 5 %
    bool isActive = true;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

// Membership of a tax in a group, at its position (ascending sort order).
struct TaxGroupTax {
    std::string taxGroupId;
    std::string taxId;
    int64_t sortOrder = 0;
    std::optional<Tax> tax;  // loaded with the group; absent when the tax is not live
};

struct TaxGroup {
    std::string id;  // the cloud's id
    std::string branchId;
    std::string name;
    bool isActive = true;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::vector<TaxGroupTax> taxes;  // the links, by sort order, when loaded
};

class TaxRepository {
  public:
    virtual ~TaxRepository() = default;

    // The live tax / group with that id; NotFoundError ("record not found") when there is none.
    virtual Tax GetTax(const std::string& id) = 0;
    // Without its links.
    virtual TaxGroup GetTaxGroup(const std::string& id) = 0;
    // With its links by sort order (ties in storage order), each with its tax when that is live.
    virtual TaxGroup GetTaxGroupWithTaxes(const std::string& id) = 0;
    // The branch's live groups by name, each loaded like GetTaxGroupWithTaxes; inactive included.
    virtual std::vector<TaxGroup> ListTaxGroups(const std::string& branchId) = 0;
    // The branch's live taxes by name; inactive included.
    virtual std::vector<Tax> ListTaxes(const std::string& branchId) = 0;

    // Replaces the branch's taxes, groups and links with the given lists in one transaction:
    //   - every given tax and group is stamped with `branchId` and inserted, or overwritten by id
    //     (name, rate, active flag, branch; created_at kept; a soft delete cleared);
    //   - each group's links are written under that group's id (sort order overwritten);
    //   - then links of the branch's groups that are no longer given, the branch's groups that are
    //     no longer given, and its taxes that are no longer given are deleted for good.
    // Any failure rolls everything back (the branch keeps what it had) and throws the step's
    // error: "upsert taxes: ...", "upsert tax groups: ...", "upsert tax group links: ...",
    // "list existing links: ...", "delete orphan link: ...", "delete orphan tax groups: ...",
    // "delete orphan taxes: ...". Checked before anything is written (InvalidError): a blank branch
    // id ("branch id is required"), a blank tax, group or link tax id, a rate that is not finite.
    virtual void SyncFromCloud(const std::string& branchId, std::vector<Tax> taxes,
                               std::vector<TaxGroup> groups) = 0;
};

// The SQLite implementation over the shared connection. Inside a caller's transaction (same
// thread) its statements are part of that transaction, and the sync's own transaction becomes a
// savepoint of it.
class SqlTaxRepository final : public TaxRepository {
  public:
    explicit SqlTaxRepository(db::Database& db) : db_(db) {}

    Tax GetTax(const std::string& id) override;
    TaxGroup GetTaxGroup(const std::string& id) override;
    TaxGroup GetTaxGroupWithTaxes(const std::string& id) override;
    std::vector<TaxGroup> ListTaxGroups(const std::string& branchId) override;
    std::vector<Tax> ListTaxes(const std::string& branchId) override;
    void SyncFromCloud(const std::string& branchId, std::vector<Tax> taxes, std::vector<TaxGroup> groups) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
