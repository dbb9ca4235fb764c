#pragma once
// What the catalogue sync reads and writes in the local tables, deleted rows included. The entity
// types map to their tables through one fixed list; no table or column name ever comes from
// outside, and every value is bound.
//
// Change times are compared in one canonical form: UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" as SQLite's
// strftime makes it from any stored or RFC 3339 time text (fixed width, so text order is time
// order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// The wire names in push order: the catalogue and layout types, then the customer types.
inline constexpr std::string_view kSyncEntityTypes[] = {"categories",     "products", "variants",  "addons",
                                                        "table-sections", "tables",   "customers", "balance-entries"};

// The local table of an entity type; nothing for any other name.
std::optional<std::string_view> SyncTableOf(std::string_view entityType);
// True for the six types whose upserts the pull writes.
bool IsPulledUpsertType(std::string_view entityType);

// One changed local row.
struct ChangedRow {
    std::string id;
    std::string changedAt;  // canonical: the later of update and deletion time
    std::string updatedAt;  // as stored (a balance entry's created_at)
    std::optional<std::string> deletedAt;
    std::string body;  // the record's JSON form (associations absent or null)
};

// The canonical form of a time text; nothing when the text is not a time.
std::optional<std::string> CanonicalTime(db::Database& db, const std::string& timeText);

// The store's rows of the type whose change time (canonical) lies after `since` (empty: the zero
// time) and not after `until`, ordered by change time, then id. Throws "unknown entityType: %s".
std::vector<ChangedRow> CollectChangedRows(db::Database& db, int64_t licenseId, std::string_view entityType,
                                           const std::string& since, const std::string& until);

// The local row's change time (canonical; "" when it has none), deleted rows included; nothing when
// the row does not exist. Throws "unknown entityType: %s".
std::optional<std::string> LocalModifiedAt(db::Database& db, int64_t licenseId, std::string_view entityType,
                                           const std::string& id);

// Marks the row deleted with the given stored times; a missing row is left missing.
void ApplyTombstone(db::Database& db, int64_t licenseId, std::string_view entityType, const std::string& id,
                    const std::string& deletedAt, const std::string& updatedAt);

// Writes the record of a payload (a JSON object text) whole by its id: inserted when missing,
// every column replaced when present (deleted or not, so a deleted row comes back). The account
// number is the store's, updated_at the given stored time, nested records are ignored. Throws
// "decode category payload: ..." (and so on per type) for a payload that does not decode, and
// "unknown entityType: %s" for a type the pull does not write.
void UpsertPayload(db::Database& db, int64_t licenseId, std::string_view entityType, const std::string& payload,
                   const std::string& updatedAt);

}  // namespace kelvora::server::repository
