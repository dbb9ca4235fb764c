#pragma once
#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema_tables.h"

namespace kelvora::server::db {

// Compares the stored schema version with the current one and, when it is lower, missing or
// unreadable, brings every table to its current shape and runs the upgrade steps. Throws an Error
// whose text the start-up routine logs before it ends the process.
void CheckVersionAndMigrate(Database& db);

// Brings one table to the shape of its spec: creates it, adds missing columns, or rebuilds it
// (keeping every row and every surplus column) when a column, foreign key or check differs; then
// creates or replaces its indexes. `desired` is a scratch database holding the schema's table.
void SyncTable(Database& db, Database& desired, const TableSpec& spec);

// The two repairs that also run at every start.
void EnsurePartialTableUniqueIndexes(Database& db);
void EnsureLegacyTaxGroupTarget(Database& db);
// Creates the store-and-time indexes of orders, cash movements and purchases and the by-product
// index of order lines that the reports read by, when a database already at the current version
// lacks them; also runs at every start.
void EnsureReportIndexes(Database& db);
// Creates the index that allows one open shift per staff member when a database lacks it; a
// database that already holds two open shifts of one member is left without it and warned about.
// Also runs at every start.
void EnsureOneOpenShiftIndex(Database& db);

// Settings keys that earlier versions wrote and nothing reads any more.
const std::vector<std::string>& ObsoleteConfigKeys();

}  // namespace kelvora::server::db
