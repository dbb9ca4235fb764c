#pragma once
// Floor sections and restaurant tables (tables table_sections and tables), with the occupancy of a
// table by an order. Both are deleted softly: a deleted row is invisible to every read and update
// here. The table number and the section name are unique per store among live rows only.
//
// Every operation takes the store's account number first and touches only that store's live rows.
// Database errors (constraint errors included) are passed on unchanged. Inside a caller's
// transaction (same thread) every statement is part of it; operations that need several statements
// run under a savepoint of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/table.h"

namespace kelvora::server::db {
class Database;
class Row;
}

namespace kelvora::server::repository {

class TableRepository {
  public:
    virtual ~TableRepository() = default;

    // Stamp the record with the account number, id, times and column defaults (an inactive flag
    // is stored as active, an empty shape as "rectangle"), insert it; the record receives them.
    virtual void CreateSection(int64_t licenseId, model::TableSection& section) = 0;
    virtual void CreateTable(int64_t licenseId, model::Table& table) = 0;
    // The section's tables lose their section, then the section is marked deleted; one unit.
    // A missing section is not reported.
    virtual void DeleteSection(int64_t licenseId, const std::string& id) = 0;
    // Marks the table deleted; a missing table is not reported.
    virtual void DeleteTable(int64_t licenseId, const std::string& id) = 0;
    // With its live tables; NotFoundError ("record not found") when none.
    virtual model::TableSection GetSectionByID(int64_t licenseId, const std::string& id) = 0;
    // By display order, each with its live tables.
    virtual std::vector<model::TableSection> GetSections(int64_t licenseId) = 0;
    // NotFoundError when none; the section is not loaded.
    virtual model::Table GetTableByID(int64_t licenseId, const std::string& id) = 0;
    // All live tables of the store, or of one section.
    virtual std::vector<model::Table> GetTables(int64_t licenseId, const std::optional<std::string>& sectionId) = 0;
    // Puts the order on the table: a free table takes the time and staff of this occupancy, an
    // occupied one keeps those of its first; status becomes "occupied" and the current order this
    // one; both steps in one unit. NotFoundError("table not found") when no live table of the store
    // has the id; the database's unique-key error when the order already occupies another table.
    // `at` is a storage time text.
    virtual void OccupyTable(int64_t licenseId, const std::string& tableId, const std::string& orderId,
                             const std::string& staffId, const std::string& at) = 0;
    // Frees the table (status "available", occupancy cleared). With a non-empty expected order id
    // only while the table still holds that order; otherwise nothing changes and nothing is
    // reported.
    virtual void ReleaseTable(int64_t licenseId, const std::string& tableId,
                              const std::optional<std::string>& expectedOrderId) = 0;
    // Hands the occupancy from one order to another, only while the table holds the old one.
    virtual void RepointCurrentOrder(int64_t licenseId, const std::string& tableId, const std::string& oldOrderId,
                                     const std::string& newOrderId) = 0;
    // Write every column from the record (false, 0 and nulls included); a missing row is not
    // reported.
    virtual void UpdateSection(int64_t licenseId, model::TableSection& section) = 0;
    virtual void UpdateTable(int64_t licenseId, model::Table& table) = 0;
    virtual void UpdateTableStatus(int64_t licenseId, const std::string& id, const std::string& status) = 0;
    // The in-shop order of the store seated at the table, other than the one leaving it, that is
    // open or in progress and started first (deleted orders do not count); none when there is none.
    virtual std::optional<std::string> NextOpenOrderAt(int64_t licenseId, const std::string& tableId,
                                                       const std::string& leavingOrderId) = 0;
};

class SqlTableRepository final : public TableRepository {
  public:
    explicit SqlTableRepository(db::Database& db) : db_(db) {}

    void CreateSection(int64_t licenseId, model::TableSection& section) override;
    void CreateTable(int64_t licenseId, model::Table& table) override;
    void DeleteSection(int64_t licenseId, const std::string& id) override;
    void DeleteTable(int64_t licenseId, const std::string& id) override;
    model::TableSection GetSectionByID(int64_t licenseId, const std::string& id) override;
    std::vector<model::TableSection> GetSections(int64_t licenseId) override;
    model::Table GetTableByID(int64_t licenseId, const std::string& id) override;
    std::vector<model::Table> GetTables(int64_t licenseId, const std::optional<std::string>& sectionId) override;
    void OccupyTable(int64_t licenseId, const std::string& tableId, const std::string& orderId,
                     const std::string& staffId, const std::string& at) override;
    void ReleaseTable(int64_t licenseId, const std::string& tableId,
                      const std::optional<std::string>& expectedOrderId) override;
    void RepointCurrentOrder(int64_t licenseId, const std::string& tableId, const std::string& oldOrderId,
                             const std::string& newOrderId) override;
    void UpdateSection(int64_t licenseId, model::TableSection& section) override;
    void UpdateTable(int64_t licenseId, model::Table& table) override;
    void UpdateTableStatus(int64_t licenseId, const std::string& id, const std::string& status) override;
    std::optional<std::string> NextOpenOrderAt(int64_t licenseId, const std::string& tableId,
                                               const std::string& leavingOrderId) override;

  private:
    db::Database& db_;
};

// The live tables with these ids (any store), by one query; for loading the tables of orders.
std::vector<model::Table> LoadLiveTables(db::Database& db, const std::vector<std::string>& ids);

// The column lists of the two tables (unprefixed) and the readers of a row selected with them, for
// stores that read these rows in their own way (the catalogue sync reads deleted rows as well).
std::string TableColumnList();
std::string SectionColumnList();
model::Table ReadTableRow(const db::Row& row);
model::TableSection ReadSectionRow(const db::Row& row);

}  // namespace kelvora::server::repository
