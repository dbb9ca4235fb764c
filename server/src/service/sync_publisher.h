#pragma once
// One catalogue sync cycle with the backup server's sync service: the store's changes from other
// devices are pulled page by page (last writer wins), then the local changes of each entity type
// are pushed row by row, each with a deterministic idempotency key. The publisher lives for one
// cycle; everything that lasts is in sync_states.
//
// Push cursor: the rows of a type are collected in order of change time and id, bounded by a
// snapshot time taken before the query (now less 1 ms, so no row can still join a collected
// millisecond), and the type's cursor moves after each millisecond group whose rows were all
// accepted. A type too large for one cycle's time budget therefore completes over several cycles,
// and a row changed in the cursor's own millisecond is never skipped.
//
// Pull: an event whose type cannot be applied here (a customer upsert, a balance entry, an unknown
// type) or whose payload id is empty or differs from its entityId is skipped with a log line and
// the type's last error; the cursor still moves past it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/backup_http.h"
#include "model/sync_state.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

inline constexpr int kPullPageSize = 200;
inline constexpr std::chrono::milliseconds kCatalogSyncBudget{90000};
inline constexpr const char* kSyncMissingConfiguration = "syncPublisher: missing required configuration";

struct SyncPublisherOptions {
    std::string baseURL;       // trailing "/" removed
    std::string deviceSecret;  // trimmed
    int64_t licenseId = 0;
    std::string self;          // this device's id (trimmed)
    std::string accessToken;   // trimmed
    cloud::BackupTransport transport;  // client time-out, trust store, clock
    // How long the cycle may send requests, on the transport's clock.
    std::chrono::milliseconds budget = kCatalogSyncBudget;
};

class SyncPublisher {
  public:
    SyncPublisher(db::Database& db, SyncPublisherOptions options);

    // The cycle: pull, then push every type in order. Every push runs, also after a failed pull;
    // throws the first failure ("pull catalog: ..." first when the pull failed).
    void Run(const cloud::CallContext& ctx);

    void PullCatalog(const cloud::CallContext& ctx);
    void PushEntityType(const cloud::CallContext& ctx, std::string_view entityType);

    model::SyncState LoadState(const std::string& entityType);
    void RecordTypeSuccess(const std::string& entityType);
    void RecordTypeError(const std::string& entityType, const std::string& text);
    void BumpPulledVersion(const std::string& entityType, int64_t version);

    // 64 lowercase hex digits of SHA-256("<licenseId>|<type>|<id>|<version>").
    static std::string DeriveIdempotencyKey(int64_t licenseId, std::string_view entityType, std::string_view entityId,
                                            int64_t version);
    // The push body: the row's members, the envelope's over them, and "payload" with the row JSON;
    // members in byte order of their names. `updatedAt`/`deletedAt` are RFC 3339 texts.
    static std::string MergeEnvelopeAndPayload(int64_t version, const std::string& updatedAt,
                                               const std::optional<std::string>& deletedAt,
                                               const std::string& originDeviceId, const std::string& idempotencyKey,
                                               int64_t licenseId, const std::string& entityId,
                                               const std::string& rowJson);

    struct PullEvent;

  private:
    std::chrono::system_clock::time_point now() const;
    void checkBudget() const;
    // Sends one request; a 2xx reply's body is returned, any other status throws "sync request %s
    // %s failed with status %d: %s" (the body cut to 500 bytes, credentials omitted).
    std::string doJSON(const cloud::CallContext& ctx, const cloud::BackupRequest& request);
    void pushOne(const cloud::CallContext& ctx, std::string_view entityType, const std::string& id,
                 const std::string& updatedAt, const std::optional<std::string>& deletedAt, const std::string& row);
    void applyPulledEvent(const PullEvent& event);
    std::string redact(std::string text) const;

    db::Database& db_;
    SyncPublisherOptions options_;
    std::chrono::system_clock::time_point budgetEnd_;
};

}  // namespace kelvora::server::service
