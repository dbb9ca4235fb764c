#pragma once
// Floor sections and restaurant tables of the configured store. Which order occupies a table is
// not edited here (order_table_link.h keeps it); these operations never touch a table's occupancy
// except that deleting a table frees it, so its order can be seated elsewhere.
//
// Errors: InvalidError for refused input ("section name is required", "section name already
// exists", "table number is required", "table number already exists", "capacity must be greater
// than zero", "section not found"); the stores' NotFoundError for a missing section or table on a
// read or update; InvalidError "store account number is not configured" before anything is read
// while no store is configured; store errors unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/table.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class TableRepository;
}

namespace kelvora::server::service {

// The fields a create or update request carries; an update overwrites exactly those present.
// For the nullable ones a present empty value (or null on the wire) clears the field.
struct SectionFields {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> description;
    std::optional<int64_t> displayOrder;
    std::optional<bool> isActive;
    std::optional<std::optional<std::string>> color;
};

struct TableFields {
    std::optional<std::string> tableNumber;
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> sectionId;
    std::optional<int64_t> capacity;
    std::optional<std::string> status;
    std::optional<bool> isActive;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> shape;
};

class RestaurantService {
  public:
    // Everything passed must outlive the service.
    RestaurantService(db::Database& db, repository::TableRepository& tables, StoreAccountSource store);

    model::TableSection CreateSection(const SectionFields& fields);
    // An empty status is stored "available", an empty shape "rectangle"; new sections and tables
    // are always active.
    model::Table CreateTable(const TableFields& fields);
    // The section's tables stay, without a section. Deleting a missing id succeeds.
    void DeleteSection(const std::string& id);
    // Frees and deletes the table, occupied or not. Deleting a missing id succeeds.
    void DeleteTable(const std::string& id);
    model::TableSection GetSectionByID(const std::string& id);
    // By display order, each with its tables.
    std::vector<model::TableSection> GetSections();
    model::Table GetTableByID(const std::string& id);
    // Of one section when the id is given and not empty.
    std::vector<model::Table> GetTables(const std::optional<std::string>& sectionId);
    model::TableSection UpdateSection(const std::string& id, const SectionFields& fields);
    model::Table UpdateTable(const std::string& id, const TableFields& fields);
    void UpdateTableStatus(const std::string& id, const std::string& status);

  private:
    int64_t Store() const;
    void CheckTable(int64_t store, const model::Table& table);

    db::Database& db_;
    repository::TableRepository& tables_;
    StoreAccountSource store_;
};

}  // namespace kelvora::server::service
