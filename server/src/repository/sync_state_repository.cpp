/*
 * Loads and saves one sync_states row per account and entity type. Save replaces the whole row, so
 * to change one field a caller loads the state, edits it and saves it again.
 */
#include "repository/sync_state_repository.h"

#include "db/database.h"

namespace kelvora::server::repository {
namespace {

// Stores a missing time as NULL, so that SQL does not take an empty text for a time.
db::Value TimeOrNull(const std::string& t) { return t.empty() ? db::Null() : db::Text(t); }

}  // namespace

model::SyncState SyncStateRepository::Load(int64_t licenseId, const std::string& entityType) {
    model::SyncState state;
    state.licenseId = licenseId;
    state.entityType = entityType;
    auto row = db_.queryOne(
        "SELECT last_pulled_version, last_pushed_at, last_synced_at, last_error FROM sync_states "
        "WHERE license_id = ? AND entity_type = ?",
        {db::Int(licenseId), db::Text(entityType)});
    // The fresh state already carries its key, so it can go straight to Save, which then creates
    // the row.
    if (!row) return state;
    state.lastPulledVersion = row->integer("last_pulled_version");
    state.lastPushedAt = row->text("last_pushed_at");
    state.lastSyncedAt = row->text("last_synced_at");
    state.lastError = row->text("last_error");
    return state;
}

void SyncStateRepository::Save(const model::SyncState& s) {
    // The conflict clause needs a unique key over exactly license_id and entity_type, without
    // which SQLite rejects the statement.
    db_.execute(
        "INSERT INTO sync_states (license_id, entity_type, last_pulled_version, last_pushed_at, last_synced_at, "
        "last_error) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(license_id, entity_type) DO UPDATE SET "
        "last_pulled_version = excluded.last_pulled_version, last_pushed_at = excluded.last_pushed_at, "
        "last_synced_at = excluded.last_synced_at, last_error = excluded.last_error",
        {db::Int(s.licenseId), db::Text(s.entityType), db::Int(s.lastPulledVersion), TimeOrNull(s.lastPushedAt),
         TimeOrNull(s.lastSyncedAt), db::Text(s.lastError)});
}

}  // namespace kelvora::server::repository
