#pragma once
// Floor sections and restaurant tables with their occupancy by an order. Times are the data layer's
// storage text.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::model {

inline constexpr const char* kTableAvailable = "available";
inline constexpr const char* kTableOccupied = "occupied";
inline constexpr const char* kTableReserved = "reserved";
inline constexpr const char* kTableCleaning = "cleaning";

struct TableSection;

struct Table {
    std::string id;
    int64_t licenseId = 0;
    std::optional<std::string> sectionId;
    std::string tableNumber;
    int64_t capacity = 0;
    std::string status;
    bool isActive = true;
    double x = 0;
    double y = 0;
    std::string shape;  // "rectangle" when stored empty
    std::string name;
    std::optional<std::string> currentOrderId;
    std::optional<std::string> occupiedAt;
    std::optional<std::string> occupiedBy;  // staff id of who seated it
    std::shared_ptr<TableSection> section;   // never loaded by the table store
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

struct TableSection {
    std::string id;
    int64_t licenseId = 0;
    std::string name;
    std::optional<std::string> description;
    bool isActive = true;
    int64_t displayOrder = 0;
    std::optional<std::string> color;
    std::vector<Table> tables;  // live tables of the section, when loaded
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

// Wire forms (lower camel case keys, times as RFC 3339); absent optional members are left out and
// the delete mark never leaves.
nlohmann::json ToJson(const Table& table);
nlohmann::json ToJson(const TableSection& section);

}  // namespace kelvora::server::model
