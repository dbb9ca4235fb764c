#pragma once
// The catalogue sync's bookkeeping per store and entity type (table sync_states): the feed version
// pulled so far, the push cursor, when the type last synced and its last failure. Times are the
// data layer's storage text; empty stands for the zero time.
#include <cstdint>
#include <string>

namespace kelvora::server::model {

// The name of the pull cursor's row (the other rows are named by an entity type).
inline constexpr const char* kPullCursorEntityType = "__pull_catalog_layout_feed__";

struct SyncState {
    int64_t licenseId = 0;
    std::string entityType;
    int64_t lastPulledVersion = 0;
    std::string lastPushedAt;
    std::string lastSyncedAt;
    std::string lastError;
};

}  // namespace kelvora::server::model
