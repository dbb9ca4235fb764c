#pragma once
// Read-only connections for long reads (reports, sweeps, exports), so that a year's figures never
// hold the one connection the tills write through. A lease is one connection for one thread; open
// a `Transaction` on it to read a single consistent snapshot. No wait for a connection is without
// bound, and a reserve of connections can be kept for the till.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "db/database.h"
#include "util/error.h"

namespace kelvora::server::db {

// The refusal of a read that found every connection taken for the whole of its wait.
class ReadBusyError : public Error {
public:
    ReadBusyError() : Error(ErrorKind::Unavailable, "the database is busy; try again shortly") {}
};

struct ReadPoolLimits {
    // How long an acquire waits for a free connection before it gives up.
    std::chrono::milliseconds wait{5000};
    // Connections only a thread serving the till may take (util::ServingTill): other callers
    // share the rest, so that they cannot keep the till's reports and lists waiting.
    size_t tillReserve = 0;
};

class ReadPool {
public:
    // For a database file, up to `size` read-only connections are opened on demand. An in-memory
    // database has no second view of itself: its leases hand out the writer. A page cache size
    // (KiB) replaces the connections' own when given: short reads need less than long ones.
    explicit ReadPool(Database& writer, size_t size = 4, int64_t cacheKib = 0, ReadPoolLimits limits = {});
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;

    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Database& db() { return *db_; }
        Database* operator->() { return db_; }

    private:
        friend class ReadPool;
        Lease(ReadPool* pool, Database* db, bool pooled) : pool_(pool), db_(db), pooled_(pooled) {}
        ReadPool* pool_;
        Database* db_;
        bool pooled_;
    };

    // Opens every connection now, so that no request pays for the opening of one (some ms: the
    // file's schema is read anew) when the others are taken. An in-memory database has none.
    void OpenAll();

    // Waits while every connection the caller may take is leased, at most the pool's wait, then
    // throws ReadBusyError. Opening a connection can throw `Error`.
    Lease acquire();
    // The same with a wait of the caller's; nothing when no connection came free in time.
    std::optional<Lease> tryAcquire(std::chrono::milliseconds wait);

private:
    void release(Database* db);
    // A new read-only connection with the pool's cache size.
    std::unique_ptr<Database> OpenOne() const;
    // Connections the calling thread may have leased at once.
    size_t allowance() const;

    Database& writer_;
    bool shared_;
    size_t size_;
    int64_t cacheKib_;
    ReadPoolLimits limits_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Database>> all_;
    std::vector<Database*> idle_;
};

}  // namespace kelvora::server::db
