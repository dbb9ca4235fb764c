#pragma once
// The current shape of every table the server owns, as plain DDL. The migration creates missing
// tables from these statements and compares existing ones against them.
//
// Declared types: text / varchar(N) (widths are documentation only, SQLite does not enforce them),
// integer for counts, ids of numbered rows and money in minor units, real for rates and floats,
// numeric for booleans (0/1), datetime for times (stored as text), json for raw JSON documents.
#include <string>
#include <vector>

namespace kelvora::server::db {

struct TableSpec {
    std::string name;
    std::string createSql;              // "CREATE TABLE name (...)", without IF NOT EXISTS
    std::vector<std::string> indexSql;  // "CREATE [UNIQUE] INDEX idx_name ON name(cols) [WHERE ...]"
};

// All tables in creation order: a table referenced by a foreign key always comes before the tables
// that reference it; otherwise the order is the fixed order of the table list.
const std::vector<TableSpec>& SchemaTables();

inline constexpr int kSchemaVersion = 39;

}  // namespace kelvora::server::db
