#include "db/read_pool.h"

#include <string>

namespace kelvora::server::db {

ReadPool::ReadPool(Database& writer, size_t size, int64_t cacheKib)
    : writer_(writer), shared_(writer.path() == ":memory:" || writer.path().empty()),
      size_(size == 0 ? 1 : size), cacheKib_(cacheKib) {}

ReadPool::~ReadPool() = default;

ReadPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), db_(other.db_), pooled_(other.pooled_) {
    other.pooled_ = false;
    other.db_ = nullptr;
}

ReadPool::Lease::~Lease() {
    if (pooled_ && db_) pool_->release(db_);
}

ReadPool::Lease ReadPool::acquire() {
    if (shared_) return Lease(this, &writer_, false);
    std::unique_lock lock(mu_);
    for (;;) {
        if (!idle_.empty()) {
            Database* db = idle_.back();
            idle_.pop_back();
            return Lease(this, db, true);
        }
        if (all_.size() < size_) {
            auto db = Database::OpenReadOnly(writer_.path());
            if (cacheKib_ > 0) db->exec("PRAGMA cache_size = -" + std::to_string(cacheKib_) + ";");
            all_.push_back(std::move(db));
            return Lease(this, all_.back().get(), true);
        }
        freed_.wait(lock);
    }
}

void ReadPool::release(Database* db) {
    {
        std::lock_guard lock(mu_);
        idle_.push_back(db);
    }
    freed_.notify_one();
}

}  // namespace kelvora::server::db
