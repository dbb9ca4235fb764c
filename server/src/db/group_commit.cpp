#include "db/group_commit.h"

#include <optional>
#include <vector>

#include "db/database.h"

namespace kelvora::server::db {
namespace {

// The failure of the units whose work went with a transaction that a failure beside them ended:
// the cause itself when the database knows it (a full disk is full for every writer alike).
std::exception_ptr SharedWriteLost(const Database& db) {
    const std::string& cause = db.lostTransactionCause();
    return std::make_exception_ptr(SqlError(
        cause.empty() ? "the shared write transaction was rolled back by a failure beside this one" : cause,
        SQLITE_ABORT));
}

}  // namespace

GroupCommit::GroupCommit(Database& db, size_t maxBatch) : db_(db), maxBatch_(maxBatch < 1 ? 1 : maxBatch) {}

size_t GroupCommit::Waiting() {
    std::lock_guard lock(mu_);
    return queue_.size();
}

bool GroupCommit::Busy() {
    std::lock_guard lock(mu_);
    return leading_ || !queue_.empty();
}

namespace {
// Set on the thread writing a batch: a unit that asks for a shared commit again is part of its own.
thread_local bool tWritingBatch = false;
}  // namespace

void GroupCommit::Run(const std::function<void()>& work) {
    if (tWritingBatch) {
        Transaction own(db_);
        work();
        own.commit();
        return;
    }
    Unit unit;
    unit.work = &work;
    std::unique_lock lock(mu_);
    queue_.push_back(&unit);
    while (!unit.done) {
        if (leading_) {
            finished_.wait(lock);
            continue;
        }
        leading_ = true;
        lock.unlock();
        Lead();
        lock.lock();
    }
    if (unit.error) std::rethrow_exception(unit.error);
}

void GroupCommit::Lead() {
    std::vector<Unit*> taken;
    {
        // Units that arrive while the connection is busy with other writes join this batch.
        auto connection = db_.lock();
        std::deque<Unit*> batch;
        {
            std::lock_guard lock(mu_);
            while (!queue_.empty() && batch.size() < maxBatch_) {
                batch.push_back(queue_.front());
                queue_.pop_front();
            }
        }
        taken.assign(batch.begin(), batch.end());
        tWritingBatch = true;
        try {
            WriteBatch(batch);
        } catch (...) {
            // Only bookkeeping can throw here (out of memory): no unit may count as written.
            for (Unit* u : taken) {
                if (!u->error) u->error = std::current_exception();
            }
        }
        tWritingBatch = false;
    }
    {
        std::lock_guard lock(mu_);
        for (Unit* u : taken) u->done = true;
        leading_ = false;
    }
    finished_.notify_all();
}

void GroupCommit::WriteBatch(std::deque<Unit*>& batch) {
    while (!batch.empty()) {
        std::optional<Transaction> tx;
        try {
            tx.emplace(db_);
        } catch (...) {
            for (Unit* u : batch) u->error = std::current_exception();
            return;
        }
        std::vector<Unit*> kept;  // units whose work is in the open transaction
        kept.reserve(batch.size());
        bool lost = false;
        while (!batch.empty() && !lost) {
            Unit* u = batch.front();
            batch.pop_front();
            try {
                Transaction own(db_);
                (*u->work)();
                own.commit();
            } catch (...) {
                u->error = std::current_exception();
            }
            if (sqlite3_get_autocommit(db_.handle())) {
                // Some failures (disk full, I/O errors) end the whole transaction, not just the
                // statement: the work of the units before this one went with it. The units after it
                // start over in a transaction of their own.
                lost = true;
                if (!u->error) u->error = SharedWriteLost(db_);
                for (Unit* k : kept) k->error = SharedWriteLost(db_);
                kept.clear();
            } else if (!u->error) {
                kept.push_back(u);
            }
        }
        if (lost || kept.empty()) {
            tx.reset();  // nothing to keep: rolled back, no commit
            continue;
        }
        try {
            tx->commit();
        } catch (...) {
            for (Unit* k : kept) k->error = std::current_exception();
        }
    }
}

}  // namespace kelvora::server::db
