#pragma once
// Group commit on the writer connection: concurrent write units (typically one a request) share one
// transaction and so one commit, the disk's slowest step. Each unit runs in a savepoint of its own,
// so a unit that fails undoes only its own work and its caller gets its own error, while the units
// beside it are kept. A caller returns only after the commit that holds its work has reached the
// disk (or with the error that kept it out), so nothing is reported done before it is durable.
//
// Whoever arrives while no batch is being written leads the next one: it waits for the writer
// connection, takes every unit queued by then (up to a limit) and runs them one after another on its
// own thread, in the order they came; the others wait for the outcome of theirs. A unit therefore
// runs on another thread than its caller's, while the caller waits.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace kelvora::server::db {

class Database;

class GroupCommit {
public:
    // The database must outlive this. `maxBatch` bounds how many units one commit holds.
    explicit GroupCommit(Database& db, size_t maxBatch = 64);
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Runs `work` in a savepoint of a shared write transaction and returns once that transaction
    // has committed. An exception from `work` rolls back its savepoint and is rethrown here; a
    // failed commit is rethrown to every unit of the batch. A unit that calls this again runs the
    // inner work in a savepoint of its own unit. Never call it while the calling thread holds the
    // writer connection in any other way: the batch would wait for that thread, and it for the batch.
    void Run(const std::function<void()>& work);

    // Units queued and not yet taken into a batch.
    size_t Waiting();
    // Whether a batch is being written or units wait: a unit that came now would wait too.
    bool Busy();

private:
    struct Unit {
        const std::function<void()>* work = nullptr;
        std::exception_ptr error;
        bool done = false;
    };
    void Lead();
    void WriteBatch(std::deque<Unit*>& batch);

    Database& db_;
    size_t maxBatch_;
    std::mutex mu_;
    std::condition_variable finished_;
    std::deque<Unit*> queue_;
    bool leading_ = false;
};

}  // namespace kelvora::server::db
