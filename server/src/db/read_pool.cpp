#include "db/read_pool.h"

#include <string>

#include "util/till_scope.h"

namespace kelvora::server::db {

ReadPool::ReadPool(Database& writer, size_t size, int64_t cacheKib, ReadPoolLimits limits)
    : writer_(writer), shared_(writer.path() == ":memory:" || writer.path().empty()),
      size_(size == 0 ? 1 : size), cacheKib_(cacheKib), limits_(limits) {
    // Whatever the reserve, every caller may take one connection.
    if (limits_.tillReserve >= size_) limits_.tillReserve = size_ - 1;
}

ReadPool::~ReadPool() = default;

ReadPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), db_(other.db_), pooled_(other.pooled_) {
    other.pooled_ = false;
    other.db_ = nullptr;
}

ReadPool::Lease::~Lease() {
    if (pooled_ && db_) pool_->release(db_);
}

size_t ReadPool::allowance() const { return util::ServingTill() ? size_ : size_ - limits_.tillReserve; }

ReadPool::Lease ReadPool::acquire() {
    auto lease = tryAcquire(limits_.wait);
    if (!lease) throw ReadBusyError();
    return std::move(*lease);
}

std::unique_ptr<Database> ReadPool::OpenOne() const {
    auto db = Database::OpenReadOnly(writer_.path());
    if (cacheKib_ > 0) db->exec("PRAGMA cache_size = -" + std::to_string(cacheKib_) + ";");
    return db;
}

void ReadPool::OpenAll() {
    if (shared_) return;
    // Opened outside the lock, each made ready with a first read (the schema is read then).
    std::vector<std::unique_ptr<Database>> opened;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (all_.size() + opened.size() >= size_) break;
        }
        opened.push_back(OpenOne());
        opened.back()->exec("SELECT count(*) FROM sqlite_schema;");
    }
    std::lock_guard lock(mu_);
    for (auto& db : opened) {
        if (all_.size() >= size_) break;
        idle_.push_back(db.get());
        all_.push_back(std::move(db));
    }
    freed_.notify_all();
}

std::optional<ReadPool::Lease> ReadPool::tryAcquire(std::chrono::milliseconds wait) {
    if (shared_) return Lease(this, &writer_, false);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const size_t allowed = allowance();
    std::unique_lock lock(mu_);
    for (;;) {
        const size_t leased = all_.size() - idle_.size();
        if (leased < allowed) {
            if (!idle_.empty()) {
                Database* db = idle_.back();
                idle_.pop_back();
                return Lease(this, db, true);
            }
            if (all_.size() < size_) {
                all_.push_back(OpenOne());
                return Lease(this, all_.back().get(), true);
            }
        }
        if (freed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a release may have come just as the wait ended.
            if (all_.size() - idle_.size() < allowed && (!idle_.empty() || all_.size() < size_)) continue;
            return std::nullopt;
        }
    }
}

void ReadPool::release(Database* db) {
    std::lock_guard lock(mu_);
    idle_.push_back(db);
    // All: a waiter that may not take the place freed (the till's reserve) must not swallow the
    // wake-up of one that may. Under the lock: the last lease handed back may let the pool be
    // destroyed at once.
    freed_.notify_all();
}

}  // namespace kelvora::server::db
