/*
 * Stores tables and their sections, and tracks which order occupies a table. Two column lists, one
 * per record type, drive selecting, reading, inserting and full updates, so those statements
 * cannot drift apart. Sections are read first and then get their tables from one further query,
 * under one lock. Deleting marks a row, and the queries here pass over marked rows. Changes made
 * of two statements run in a transaction, while changes that depend on the current order carry
 * that condition in their WHERE clause.
 */
#include "repository/table_repository.h"

#include <map>

#include "db/database.h"
#include "model/order.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::Table;
using model::TableSection;

// Pairs each column with its record field, once, on the first call; C++ makes that first call
// thread-safe. A new column added here reaches the select, the insert, the read and UpdateTable.
const detail::RecordColumns<Table>& TableColumns() {
    static const auto cols = [] {
        detail::RecordColumns<Table> c;
        c.add("id", &Table::id)
            .add("license_id", &Table::licenseId)
            .add("section_id", &Table::sectionId)
            .add("table_number", &Table::tableNumber)
            .add("capacity", &Table::capacity)
            .add("status", &Table::status)
            .add("is_active", &Table::isActive)
            .add("x", &Table::x)
            .add("y", &Table::y)
            .add("shape", &Table::shape)
            .add("name", &Table::name)
            .add("current_order_id", &Table::currentOrderId)
            .add("occupied_at", &Table::occupiedAt)
            .add("occupied_by", &Table::occupiedBy)
            .add("created_at", &Table::createdAt)
            .add("updated_at", &Table::updatedAt)
            .add("deleted_at", &Table::deletedAt);
        return c;
    }();
    return cols;
}

// Works like TableColumns. The section's list of tables is no column, so it is missing here and is
// filled by AttachTables.
const detail::RecordColumns<TableSection>& SectionColumns() {
    static const auto cols = [] {
        detail::RecordColumns<TableSection> c;
        c.add("id", &TableSection::id)
            .add("license_id", &TableSection::licenseId)
            .add("name", &TableSection::name)
            .add("description", &TableSection::description)
            .add("is_active", &TableSection::isActive)
            .add("display_order", &TableSection::displayOrder)
            .add("color", &TableSection::color)
            .add("created_at", &TableSection::createdAt)
            .add("updated_at", &TableSection::updatedAt)
            .add("deleted_at", &TableSection::deletedAt);
        return c;
    }();
    return cols;
}

// Columns an update never rewrites: the key, the store, the creation time and the delete mark.
const std::vector<std::string> kKeep = {"id", "license_id", "created_at", "deleted_at"};

std::vector<Table> ReadTables(const std::vector<db::Row>& rows) {
    std::vector<Table> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(TableColumns().read(r));
    return out;
}

// Attaches the live tables of the store to their sections, in one query.
void AttachTables(db::Database& db, int64_t licenseId, std::vector<TableSection>& sections) {
    if (sections.empty()) return;
    // Maps a section id to its position in sections, so each table finds its section without a
    // search through the vector.
    std::map<std::string, size_t> index;
    std::vector<std::string> ids;
    for (size_t i = 0; i < sections.size(); ++i) {
        index[sections[i].id] = i;
        ids.push_back(sections[i].id);
    }
    auto rows = db.query("SELECT " + TableColumns().list() +
                             " FROM tables WHERE license_id = ? AND deleted_at IS NULL "
                             "AND section_id IN (SELECT value FROM json_each(?))",
                         {db::Int(licenseId), db::Text(detail::JsonIdArray(ids))});
    for (auto& t : ReadTables(rows)) {
        // The query returns no table without a section, because NULL is never in the list; the
        // fallback merely gives the lookup a string.
        auto it = index.find(t.sectionId.value_or(""));
        if (it != index.end()) sections[it->second].tables.push_back(std::move(t));
    }
}

}  // namespace

// Fills in the caller's record directly, so it holds the new id and times even when the insert
// throws.
void SqlTableRepository::CreateSection(int64_t licenseId, TableSection& s) {
    s.licenseId = licenseId;
    if (s.id.empty()) s.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (s.createdAt.empty()) s.createdAt = now;
    // Unlike the creation time, a given updated_at is overwritten.
    s.updatedAt = now;
    s.isActive = true;  // the column default replaces false on insert
    db_.execute(SectionColumns().insertSql("table_sections"), SectionColumns().values(s));
}

// As in CreateSection, the caller's record is changed in place before the insert. A table also
// gets a default shape when it has none.
void SqlTableRepository::CreateTable(int64_t licenseId, Table& t) {
    t.licenseId = licenseId;
    if (t.id.empty()) t.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (t.createdAt.empty()) t.createdAt = now;
    t.updatedAt = now;
    t.isActive = true;
    if (t.shape.empty()) t.shape = "rectangle";
    db_.execute(TableColumns().insertSql("tables"), TableColumns().values(t));
}

void SqlTableRepository::DeleteSection(int64_t licenseId, const std::string& id) {
    // Keeps both updates together, so a failure cannot leave the tables detached from a section
    // that still exists.
    db::Transaction tx(db_);
    const std::string now = timetext::NowStorage();
    // The tables outlive their section: they are only detached and then show up as tables without
    // one.
    db_.execute(
        "UPDATE tables SET section_id = NULL, updated_at = ? "
        "WHERE license_id = ? AND section_id = ? AND deleted_at IS NULL",
        {db::Text(now), db::Int(licenseId), db::Text(id)});
    db_.execute("UPDATE table_sections SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {db::Text(now), db::Text(id), db::Int(licenseId)});
    tx.commit();
}

void SqlTableRepository::DeleteTable(int64_t licenseId, const std::string& id) {
    // The test on deleted_at keeps the first deletion time when the same table is deleted twice.
    // An unknown id changes nothing and raises no error.
    db_.execute("UPDATE tables SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {db::Text(timetext::NowStorage()), db::Text(id), db::Int(licenseId)});
}

TableSection SqlTableRepository::GetSectionByID(int64_t licenseId, const std::string& id) {
    // Held over both queries, so the section and its tables come from the same state of the data.
    auto lock = db_.lock();
    auto row = db_.queryOne("SELECT " + SectionColumns().list() +
                                " FROM table_sections WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    // AttachTables works on a vector, so the single section is wrapped in one.
    std::vector<TableSection> one{SectionColumns().read(*row)};
    AttachTables(db_, licenseId, one);
    // The explicit move avoids a copy, since front() yields a reference and not a local that would
    // be moved by itself.
    return std::move(one.front());
}

std::vector<TableSection> SqlTableRepository::GetSections(int64_t licenseId) {
    auto lock = db_.lock();
    std::vector<TableSection> out;
    // Sections with the same display_order fall back to stored order, so the list does not jump
    // between calls.
    for (const auto& r : db_.query("SELECT " + SectionColumns().list() +
                                       " FROM table_sections WHERE license_id = ? AND deleted_at IS NULL "
                                       "ORDER BY display_order ASC, rowid ASC",
                                   {db::Int(licenseId)})) {
        out.push_back(SectionColumns().read(r));
    }
    AttachTables(db_, licenseId, out);
    return out;
}

Table SqlTableRepository::GetTableByID(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT " + TableColumns().list() +
                                " FROM tables WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return TableColumns().read(*row);
}

// Without a section id all live tables of the store are returned, those without a section
// included.
std::vector<Table> SqlTableRepository::GetTables(int64_t licenseId, const std::optional<std::string>& sectionId) {
    std::string sql = "SELECT " + TableColumns().list() + " FROM tables WHERE license_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params{db::Int(licenseId)};
    if (sectionId) {
        sql += " AND section_id = ?";
        params.push_back(db::Text(*sectionId));
    }
    return ReadTables(db_.query(sql, params));
}

void SqlTableRepository::OccupyTable(int64_t licenseId, const std::string& tableId, const std::string& orderId,
                                     const std::string& staffId, const std::string& at) {
    // Both steps under one savepoint: a refused second step leaves no half-set occupancy.
    db::Transaction tx(db_);
    const std::string now = timetext::NowStorage();
    // Runs only for a table that is not yet occupied, so the first guest time and staff member
    // stay. A table taken at 10:00 that gets another order at 10:30 keeps 10:00 but points to the
    // new order afterwards.
    db_.execute(
        "UPDATE tables SET occupied_at = ?, occupied_by = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL AND occupied_at IS NULL",
        {db::Text(at), db::Text(staffId), db::Text(now), db::Text(tableId), db::Int(licenseId)});
    int64_t changed = db_.execute(
        "UPDATE tables SET status = ?, current_order_id = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
        {db::Text(model::kTableOccupied), db::Text(orderId), db::Text(now), db::Text(tableId), db::Int(licenseId)});
    // Only the second count is checked, because the first update rightly changes nothing on an
    // occupied table. Throwing before the commit gives up both.
    if (changed == 0) throw NotFoundError("table not found");
    tx.commit();
}

// Frees the table, if asked only while it still holds the expected order. When the table has moved
// on from order A to order B, a release expecting A changes nothing and reports no error.
void SqlTableRepository::ReleaseTable(int64_t licenseId, const std::string& tableId,
                                      const std::optional<std::string>& expectedOrderId) {
    std::string sql =
        "UPDATE tables SET current_order_id = NULL, occupied_at = NULL, occupied_by = NULL, status = ?, "
        "updated_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params{db::Text(model::kTableAvailable), db::Text(timetext::NowStorage()),
                                  db::Text(tableId), db::Int(licenseId)};
    // An empty id counts as no expectation, so the table is then released whatever order it holds.
    if (expectedOrderId && !expectedOrderId->empty()) {
        sql += " AND current_order_id = ?";
        params.push_back(db::Text(*expectedOrderId));
    }
    db_.execute(sql, params);
}

void SqlTableRepository::RepointCurrentOrder(int64_t licenseId, const std::string& tableId,
                                             const std::string& oldOrderId, const std::string& newOrderId) {
    // Swaps the order only while the old one is still current. Status, guest time and staff member
    // stay, since the table remains occupied throughout.
    db_.execute(
        "UPDATE tables SET current_order_id = ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL AND current_order_id = ?",
        {db::Text(newOrderId), db::Text(timetext::NowStorage()), db::Text(tableId), db::Int(licenseId),
         db::Text(oldOrderId)});
}

void SqlTableRepository::UpdateSection(int64_t licenseId, TableSection& s) {
    s.licenseId = licenseId;
    s.updatedAt = timetext::NowStorage();
    // The values must line up with the assignments in the statement below, so both calls get the
    // same kKeep. The two values for the WHERE clause then follow, id before store.
    auto params = SectionColumns().assignmentValues(s, kKeep);
    params.push_back(db::Text(s.id));
    params.push_back(db::Int(licenseId));
    db_.execute("UPDATE table_sections SET " + SectionColumns().assignments(kKeep) +
                    " WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                params);
}

// Writes all columns outside kKeep, the occupancy fields too, so the record must hold current
// values for these and not just the edited ones. An unknown or deleted table changes nothing and
// raises no error.
void SqlTableRepository::UpdateTable(int64_t licenseId, Table& t) {
    t.licenseId = licenseId;
    t.updatedAt = timetext::NowStorage();
    auto params = TableColumns().assignmentValues(t, kKeep);
    params.push_back(db::Text(t.id));
    params.push_back(db::Int(licenseId));
    db_.execute("UPDATE tables SET " + TableColumns().assignments(kKeep) +
                    " WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                params);
}

// Changes the status alone; the current order and the occupancy fields are left to OccupyTable and
// ReleaseTable.
void SqlTableRepository::UpdateTableStatus(int64_t licenseId, const std::string& id, const std::string& status) {
    db_.execute("UPDATE tables SET status = ?, updated_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {db::Text(status), db::Text(timetext::NowStorage()), db::Text(id), db::Int(licenseId)});
}

// Finds the order that can take over a table when another leaves it: the one with the earliest
// start, or the first stored on a tie. The leaving order is excluded by id, so it does not matter
// whether its own status has been changed yet.
std::optional<std::string> SqlTableRepository::NextOpenOrderAt(int64_t licenseId, const std::string& tableId,
                                                               const std::string& leavingOrderId) {
    auto row = db_.queryOne(
        "SELECT id FROM orders WHERE license_id = ? AND table_id = ? AND id <> ? AND order_type = ? "
        "AND status IN (?, ?) AND deleted_at IS NULL ORDER BY start_time ASC, rowid ASC LIMIT 1",
        {db::Int(licenseId), db::Text(tableId), db::Text(leavingOrderId), db::Text(model::kOrderTypeInShop),
         db::Text(model::kOrderOpen), db::Text(model::kOrderInProgress)});
    if (!row) return std::nullopt;
    return row->text("id");
}

// Not limited to a store, so the ids alone decide. Unknown and deleted ids are simply absent from
// the result, which may therefore be shorter than the list.
std::vector<Table> LoadLiveTables(db::Database& db, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    return ReadTables(db.query("SELECT " + TableColumns().list() +
                                   " FROM tables WHERE deleted_at IS NULL AND id IN (SELECT value FROM json_each(?))",
                               {db::Text(detail::JsonIdArray(ids))}));
}

// These four let other code build its own queries: a SELECT made with one of the lists yields rows
// that the matching reader can turn into a record.
std::string TableColumnList() { return TableColumns().list(); }
std::string SectionColumnList() { return SectionColumns().list(); }
model::Table ReadTableRow(const db::Row& row) { return TableColumns().read(row); }
model::TableSection ReadSectionRow(const db::Row& row) { return SectionColumns().read(row); }

}  // namespace kelvora::server::repository
