/*
 * Reads taxes, tax groups and their links from the database into plain structs, and rewrites one
 * branch's share of the three tables from lists passed in. The read methods build their SQL from
 * shared column lists and turn rows into structs through the small Read functions, so a column
 * must be changed in both places. Reads of a group with its links need two queries and hold the
 * database lock across both. The sync validates its input first, then writes taxes, groups and
 * links, and only afterwards deletes what was not listed, links before groups and groups before
 * taxes. Its database work sits in one transaction that takes effect at the final commit.
 */
#include "repository/tax_repository.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "db/database.h"
#include "util/error.h"
#include "util/time_text.h"

namespace kelvora::server::repository {
namespace {

// ReadTax looks columns up by name, so each column it reads must appear here; the link query
// repeats the same columns with its own prefix.
constexpr const char* kTaxColumns = "id, branch_id, name, rate, is_active, created_at, updated_at, deleted_at";
constexpr const char* kGroupColumns = "id, branch_id, name, is_active, created_at, updated_at, deleted_at";

// True for an empty string as well as for one made only of spaces, tabs and line ends, because
// both searches find no other character.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The prefix is put before every column name, so one reader serves both a plain row ("id") and a
// joined one ("t_id").
Tax ReadTax(const db::Row& row, const std::string& prefix = "") {
    Tax t;
    t.id = row.text(prefix + "id");
    t.branchId = row.text(prefix + "branch_id");
    t.name = row.text(prefix + "name");
    t.rate = row.real(prefix + "rate");
    t.isActive = row.boolean(prefix + "is_active");
    t.createdAt = row.text(prefix + "created_at");
    t.updatedAt = row.text(prefix + "updated_at");
    t.deletedAt = row.optText(prefix + "deleted_at");
    return t;
}

TaxGroup ReadGroup(const db::Row& row) {
    TaxGroup g;
    g.id = row.text("id");
    g.branchId = row.text("branch_id");
    g.name = row.text("name");
    g.isActive = row.boolean("is_active");
    g.createdAt = row.text("created_at");
    g.updatedAt = row.text("updated_at");
    g.deletedAt = row.optText("deleted_at");
    return g;
}

// Links with their live tax (the tax columns carry the prefix "t_" and are NULL when the tax is
// missing or deleted), in sort order, ties in storage order.
constexpr const char* kLinkSelect =
    "SELECT l.tax_group_id, l.tax_id, l.sort_order, t.id AS t_id, t.branch_id AS t_branch_id, "
    "t.name AS t_name, t.rate AS t_rate, t.is_active AS t_is_active, t.created_at AS t_created_at, "
    "t.updated_at AS t_updated_at, t.deleted_at AS t_deleted_at "
    "FROM tax_group_taxes l LEFT JOIN taxes t ON t.id = l.tax_id AND t.deleted_at IS NULL ";

TaxGroupTax ReadLink(const db::Row& row) {
    TaxGroupTax link;
    link.taxGroupId = row.text("tax_group_id");
    link.taxId = row.text("tax_id");
    link.sortOrder = row.integer("sort_order");
    // The joined id doubles as the test for a live tax: when it is NULL the other tax columns are
    // NULL too and must not be read. The link is still returned, with its tax id but no tax.
    if (!row.isNull("t_id")) link.tax = ReadTax(row, "t_");
    return link;
}

// Runs one step; a failure becomes "<prefix>: <cause>".
template <class F>
void Step(const char* prefix, F&& f) {
    // Throwing out of here leaves the caller's function before its commit, so a failed step also
    // abandons the steps that ran before it.
    try {
        f();
    } catch (const std::exception& e) {
        throw Wrap(prefix, e);
    }
}

// Packs a whole list into one JSON text, so a statement needs a single bound parameter however
// many ids there are. An empty list gives "[]".
std::string IdArray(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

Tax SqlTaxRepository::GetTax(const std::string& id) {
    auto row = db_.queryOne(std::string("SELECT ") + kTaxColumns + " FROM taxes WHERE id = ? AND deleted_at IS NULL",
                             {db::Text(id)});
    if (!row) throw NotFoundError();
    return ReadTax(*row);
}

TaxGroup SqlTaxRepository::GetTaxGroup(const std::string& id) {
    auto row = db_.queryOne(
        std::string("SELECT ") + kGroupColumns + " FROM tax_groups WHERE id = ? AND deleted_at IS NULL",
        {db::Text(id)});
    if (!row) throw NotFoundError();
    return ReadGroup(*row);
}

TaxGroup SqlTaxRepository::GetTaxGroupWithTaxes(const std::string& id) {
    auto lock = db_.lock();  // the group and its links from one state of the tables
    // Throws NotFoundError for a missing or deleted group, so the link query runs only for a live
    // one.
    TaxGroup group = GetTaxGroup(id);
    for (const auto& row : db_.query(std::string(kLinkSelect) +
                                          "WHERE l.tax_group_id = ? ORDER BY l.sort_order ASC, l.rowid ASC",
                                      {db::Text(id)})) {
        group.taxes.push_back(ReadLink(row));
    }
    return group;
}

std::vector<TaxGroup> SqlTaxRepository::ListTaxGroups(const std::string& branchId) {
    auto lock = db_.lock();
    std::vector<TaxGroup> groups;
    // Maps a group id to its position in the vector. Positions stay valid while the vector grows,
    // whereas pointers to its elements would not.
    std::map<std::string, size_t> index;
    for (const auto& row : db_.query(std::string("SELECT ") + kGroupColumns +
                                          " FROM tax_groups WHERE branch_id = ? AND deleted_at IS NULL "
                                          "ORDER BY name ASC, id ASC",
                                      {db::Text(branchId)})) {
        groups.push_back(ReadGroup(row));
        index[groups.back().id] = groups.size() - 1;
    }
    if (groups.empty()) return groups;
    // One query fetches the links of all groups, instead of one query per group. They arrive
    // sorted across groups, and appending keeps that order within each: links B/1, A/2, B/3 give A
    // the link 2 and B the links 1 and 3.
    for (const auto& row : db_.query(std::string(kLinkSelect) +
                                          "WHERE l.tax_group_id IN (SELECT id FROM tax_groups "
                                          "WHERE branch_id = ? AND deleted_at IS NULL) "
                                          "ORDER BY l.sort_order ASC, l.rowid ASC",
                                      {db::Text(branchId)})) {
        TaxGroupTax link = ReadLink(row);
        auto it = index.find(link.taxGroupId);
        if (it != index.end()) groups[it->second].taxes.push_back(std::move(link));
    }
    return groups;
}

std::vector<Tax> SqlTaxRepository::ListTaxes(const std::string& branchId) {
    std::vector<Tax> taxes;
    // The id settles the order of taxes that share a name, so repeated calls list them alike.
    for (const auto& row : db_.query(std::string("SELECT ") + kTaxColumns +
                                          " FROM taxes WHERE branch_id = ? AND deleted_at IS NULL "
                                          "ORDER BY name ASC, id ASC",
                                      {db::Text(branchId)})) {
        taxes.push_back(ReadTax(row));
    }
    return taxes;
}

void SqlTaxRepository::SyncFromCloud(const std::string& branchId, std::vector<Tax> taxes,
                                  std::vector<TaxGroup> groups) {
    // Refuse what would store rows nobody can address before anything is written.
    if (Blank(branchId)) throw InvalidError("branch id is required");
    for (const auto& t : taxes) {
        if (Blank(t.id)) throw InvalidError("upsert taxes: tax id is required");
        // Rejects NaN and both infinities; negative or large finite rates pass.
        if (!std::isfinite(t.rate)) throw InvalidError("upsert taxes: tax rate must be a finite number");
    }
    for (const auto& g : groups) {
        if (Blank(g.id)) throw InvalidError("upsert tax groups: tax group id is required");
        for (const auto& link : g.taxes) {
            if (Blank(link.taxId)) throw InvalidError("upsert tax group links: tax id is required");
        }
    }

    // 1. Every row belongs to the branch being synced, whatever the cloud named.
    for (auto& t : taxes) t.branchId = branchId;
    // The clean-up below selects by branch, so this stamp decides what it sees. A group taken over
    // from another branch brings its earlier links into that check.
    for (auto& g : groups) g.branchId = branchId;

    db::Database& db = db_;
    db::Transaction tx(db);
    // Read once, so all rows written by one sync carry the same time; a newly inserted row has
    // equal creation and update times.
    const std::string now = timetext::NowStorage();

    // 2. Taxes: insert, or overwrite by id (in any branch), keeping created_at.
    Step("upsert taxes", [&] {
        // If an id occurs twice in the list, the later entry overwrites the earlier one.
        for (const auto& t : taxes) {
            db.execute(
                "INSERT INTO taxes (id, branch_id, name, rate, is_active, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET branch_id = excluded.branch_id, name = excluded.name, "
                "rate = excluded.rate, is_active = excluded.is_active, updated_at = excluded.updated_at, "
                "deleted_at = NULL",
                {db::Text(t.id), db::Text(t.branchId), db::Text(t.name), t.rate, db::Int(t.isActive ? 1 : 0),
                 db::Text(now), db::Text(now)});
        }
    });

    // 3. The links of all groups, in group order and link order, each under its own group's id.
    std::vector<TaxGroupTax> links;
    for (auto& g : groups) {
        for (auto& link : g.taxes) {
            // Whatever group id the caller put in the link is replaced. The attached tax is
            // dropped because only the two ids and the sort order are stored.
            link.taxGroupId = g.id;
            link.tax.reset();
            links.push_back(std::move(link));
        }
        g.taxes.clear();
    }

    // 4. Groups.
    Step("upsert tax groups", [&] {
        for (const auto& g : groups) {
            db.execute(
                "INSERT INTO tax_groups (id, branch_id, name, is_active, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET branch_id = excluded.branch_id, name = excluded.name, "
                "is_active = excluded.is_active, updated_at = excluded.updated_at, deleted_at = NULL",
                {db::Text(g.id), db::Text(g.branchId), db::Text(g.name), db::Int(g.isActive ? 1 : 0),
                 db::Text(now), db::Text(now)});
        }
    });

    // 5. Links.
    Step("upsert tax group links", [&] {
        for (const auto& link : links) {
            db.execute(
                "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES (?, ?, ?) "
                "ON CONFLICT(tax_group_id, tax_id) DO UPDATE SET sort_order = excluded.sort_order",
                {db::Text(link.taxGroupId), db::Text(link.taxId), db::Int(link.sortOrder)});
        }
    });

    // 6-8. Links of the branch's groups that the cloud no longer lists.
    std::set<std::pair<std::string, std::string>> kept;
    // Built from the flattened list, since the groups' own link lists were emptied above.
    for (const auto& link : links) kept.emplace(link.taxGroupId, link.taxId);
    std::vector<std::pair<std::string, std::string>> stored;
    Step("list existing links", [&] {
        // Must run before the groups are deleted: the join finds a link only through its group's
        // row. Groups not listed any more, and softly deleted ones, are therefore still covered
        // here.
        for (const auto& row : db.query("SELECT l.tax_group_id, l.tax_id FROM tax_group_taxes l "
                                        "JOIN tax_groups g ON g.id = l.tax_group_id WHERE g.branch_id = ?",
                                        {db::Text(branchId)})) {
            stored.emplace_back(row.text("tax_group_id"), row.text("tax_id"));
        }
    });
    Step("delete orphan link", [&] {
        for (const auto& key : stored) {
            // With g1/a and g1/b stored and only g1/a given, g1/b is the one deleted.
            if (kept.count(key)) continue;
            db.execute("DELETE FROM tax_group_taxes WHERE tax_group_id = ? AND tax_id = ?",
                       {db::Text(key.first), db::Text(key.second)});
        }
    });

    // 9-10. Groups, then taxes, of the branch that the cloud no longer lists; for good.
    std::vector<std::string> groupIds, taxIds;
    for (const auto& g : groups) groupIds.push_back(g.id);
    for (const auto& t : taxes) taxIds.push_back(t.id);
    Step("delete orphan tax groups", [&] {
        // An empty list makes NOT IN true for every row, so all groups of the branch go, softly
        // deleted ones included. The branch condition keeps other branches' groups out of it.
        db.execute("DELETE FROM tax_groups WHERE branch_id = ? AND id NOT IN (SELECT value FROM json_each(?))",
                   {db::Text(branchId), db::Text(IdArray(groupIds))});
    });
    Step("delete orphan taxes", [&] {
        // Works like the group deletion: with taxes a, b and c stored for the branch and a and c
        // given, b is removed, and an empty list removes all three.
        db.execute("DELETE FROM taxes WHERE branch_id = ? AND id NOT IN (SELECT value FROM json_each(?))",
                   {db::Text(branchId), db::Text(IdArray(taxIds))});
    });

    // 11.
    tx.commit();
}

}  // namespace kelvora::server::repository
