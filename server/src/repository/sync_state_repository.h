#pragma once
// The rows of sync_states, written whole by (account number, entity type). Database errors pass
// through unchanged.
#include <cstdint>
#include <string>

#include "model/sync_state.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class SyncStateRepository {
  public:
    explicit SyncStateRepository(db::Database& db) : db_(db) {}

    // The stored row, or a fresh one (version 0, zero times, no error) when there is none.
    model::SyncState Load(int64_t licenseId, const std::string& entityType);
    // Inserts the row or replaces every column of the existing one.
    void Save(const model::SyncState& state);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
