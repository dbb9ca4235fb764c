#pragma once
// Read-only connections for long reads (reports, sweeps, exports), so that a year's figures never
// hold the one connection the tills write through. A lease is one connection for one thread; open
// a `Transaction` on it to read a single consistent snapshot.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "db/database.h"

namespace kelvora::server::db {

class ReadPool {
public:
    // For a database file, up to `size` read-only connections are opened on demand. An in-memory
    // database has no second view of itself: its leases hand out the writer. A page cache size
    // (KiB) replaces the connections' own when given: short reads need less than long ones.
    explicit ReadPool(Database& writer, size_t size = 4, int64_t cacheKib = 0);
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

    // Waits while every connection is leased. Opening a connection can throw `Error`.
    Lease acquire();

private:
    void release(Database* db);

    Database& writer_;
    bool shared_;
    size_t size_;
    int64_t cacheKib_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Database>> all_;
    std::vector<Database*> idle_;
};

}  // namespace kelvora::server::db
