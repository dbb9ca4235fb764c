#pragma once
// Values read from the database and kept until a write changes a table they were read from, for
// the look-ups every request repeats (its session, its staff member, the member's permission
// rules).
//
// The protocol: take a `Stamp` before reading, `Find` with it, and on a miss read the database and
// `Store` the value under the same stamp. The stamp is the writer's count of finished writes to
// the watched tables (Database::WatchTables), so a value is handed out only while no such write
// has ended since its read began: a write committed before a look-up is never hidden by a value
// read before it. A value also expires after `maxAge`, which bounds how long a change made to the
// file by another process (which the writer cannot see) stays unseen. A caller inside a write gets
// no stamp: its reads see its own uncommitted rows and must neither use nor fill the cache.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvora::server::db {

template <class Key, class Value>
class ReadCache {
  public:
    using Clock = std::chrono::steady_clock;

    ReadCache(Database& db, std::vector<std::string> tables, size_t capacity, Clock::duration maxAge)
        : db_(db), capacity_(capacity == 0 ? 1 : capacity), maxAge_(maxAge) {
        db_.WatchTables(std::move(tables));
    }
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    std::optional<uint64_t> Stamp() const {
        if (db_.heldByCaller()) return std::nullopt;
        return db_.watchedWrites();
    }

    // The value stored for `key` under `stamp` while it is still fresh; nullptr otherwise.
    std::shared_ptr<const Value> Find(const Key& key, uint64_t stamp) const {
        std::lock_guard lock(mu_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        if (it->second.stamp != stamp || Clock::now() - it->second.readAt > maxAge_) return nullptr;
        return it->second.value;
    }

    // Keeps `value`, read after `stamp` was taken, and hands it back. A full cache starts over.
    std::shared_ptr<const Value> Store(const Key& key, uint64_t stamp, Value value) {
        auto kept = std::make_shared<const Value>(std::move(value));
        std::lock_guard lock(mu_);
        if (entries_.size() >= capacity_ && entries_.find(key) == entries_.end()) entries_.clear();
        entries_.insert_or_assign(key, Entry{stamp, Clock::now(), kept});
        return kept;
    }

  private:
    struct Entry {
        uint64_t stamp;
        Clock::time_point readAt;
        std::shared_ptr<const Value> value;
    };

    Database& db_;
    size_t capacity_;
    Clock::duration maxAge_;
    mutable std::mutex mu_;
    std::map<Key, Entry, std::less<>> entries_;
};

}  // namespace kelvora::server::db
