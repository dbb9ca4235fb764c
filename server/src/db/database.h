#pragma once
// The server's single SQLite writer connection. Every write of the process runs through it, one after
// another: a statement or a transaction holds the connection (a recursive mutex) until it ends, so
// other threads wait while the owning thread may nest calls freely. Reads that are not part of a
// write (a single SELECT outside any transaction or lock the calling thread holds) can be handed to
// read-only connections (RouteReadsTo), so that they run beside the writer instead of behind it.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace kelvora::server::db {

// How many pages of log the writer lets build up before copying them back into the database file.
// The pages an order changes are mostly the same few (the last leaf of each index), rewritten to
// the log by every commit but copied back once per checkpoint: a longer log copies each of them
// back less often (4000 pages are 8 MiB of log at the page size of new files).
inline constexpr int kWalAutocheckpointPages = 4000;

class ReadPool;

// A recursive mutex that knows whether the calling thread holds it, and that hands itself over in
// the order its waiters came (first come, first served): a thread that lets it go and at once asks
// again queues behind those already waiting, so that a long run of short holds (an import's groups)
// lets every waiting writer in between them instead of taking the connection straight back.
class ConnectionMutex {
public:
    void lock() {
        const auto me = std::this_thread::get_id();
        std::unique_lock guard(mu_);
        if (depth_ > 0 && owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        const uint64_t ticket = nextTicket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
        depth_ = 1;
        owner_.store(me, std::memory_order_relaxed);
    }
    bool try_lock() {
        const auto me = std::this_thread::get_id();
        std::lock_guard guard(mu_);
        if (depth_ > 0 && owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        if (serving_ != nextTicket_) return false;  // held, or others are waiting for it
        ++nextTicket_;
        depth_ = 1;
        owner_.store(me, std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mu_);
            if (--depth_ > 0) return;
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            ++serving_;
            if (serving_ == nextTicket_) return;  // nobody waits
        }
        turn_.notify_all();
    }
    // Only the holder itself can have stored its own id, so this needs no lock.
    bool heldByCaller() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Threads waiting for it now.
    uint64_t waiting() {
        std::lock_guard guard(mu_);
        const uint64_t queued = nextTicket_ - serving_;
        return depth_ > 0 && queued > 0 ? queued - 1 : queued;
    }

private:
    std::mutex mu_;
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;  // the ticket the next caller draws
    uint64_t serving_ = 0;     // the ticket whose turn it is (holding, or about to)
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// A value bound to or read from a statement.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

// Convenience constructors for binding.
inline Value Null() { return nullptr; }
inline Value Int(int64_t v) { return v; }
inline Value Text(std::string v) { return Value(std::move(v)); }
template <class T>
Value Opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Value(*v);
}

// One result row: values by column position, names shared by all rows of a result.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    size_t size() const { return values_.size(); }
    const Value& at(size_t i) const { return values_.at(i); }
    const Value& at(std::string_view column) const;
    bool has(std::string_view column) const;
    bool isNull(std::string_view column) const;

    // Typed reads; NULL gives the fallback. Integers read as text and text as integers convert.
    std::string text(std::string_view column, std::string fallback = {}) const;
    int64_t integer(std::string_view column, int64_t fallback = 0) const;
    double real(std::string_view column, double fallback = 0) const;
    bool boolean(std::string_view column) const { return integer(column) != 0; }
    std::optional<std::string> optText(std::string_view column) const;
    std::optional<int64_t> optInteger(std::string_view column) const;

    const std::vector<std::string>& names() const { return *names_; }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

// The row a statement stands on while it is stepped (Database::forEach): columns by position,
// read in place. Valid only during the call it is passed to.
class RowCursor {
public:
    explicit RowCursor(sqlite3_stmt* st) : st_(st) {}
    bool isNull(int column) const { return sqlite3_column_type(st_, column) == SQLITE_NULL; }
    int64_t integer(int column) const { return sqlite3_column_int64(st_, column); }
    // NULL reads as empty text.
    std::string_view text(int column) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, column))) : std::string_view();
    }
    // The column as Database::query holds it.
    Value value(int column) const;

private:
    sqlite3_stmt* st_;
};

// Raised for SQL failures; the text names the failing operation and SQLite's message, never values.
class SqlError : public std::runtime_error {
public:
    SqlError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }  // extended result code
    bool isConstraint() const noexcept { return (code_ & 0xff) == SQLITE_CONSTRAINT; }
    bool isUnique() const noexcept {
        return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
    }
    bool isForeignKey() const noexcept {
        return code_ == SQLITE_CONSTRAINT_FOREIGNKEY || code_ == SQLITE_CONSTRAINT_TRIGGER;
    }

private:
    int code_;
};

class Database {
public:
    // Opens (creating when missing) the database file with the fixed settings: read-write, WAL,
    // busy time-out 5000 ms, foreign keys on. Errors carry the texts the start-up routine logs.
    static std::unique_ptr<Database> Open(const std::string& path);
    // An in-memory database with the same settings (no WAL), for scratch work and tests.
    static std::unique_ptr<Database> OpenMemory();
    // A read-only connection to an existing database file (same busy time-out, writes refused).
    // With WAL each read transaction sees one consistent snapshot while the writer goes on.
    static std::unique_ptr<Database> OpenReadOnly(const std::string& path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // Runs one statement with bound parameters; returns the number of changed rows.
    int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
    // The first row, or nothing. Finding nothing is not a failure.
    std::optional<Row> queryOne(std::string_view sql, const std::vector<Value>& params = {});
    // Runs one statement on this connection and hands each row to `fn` as it is stepped, keeping
    // none of them: for reads too large to hold as rows. `fn` must not run the same statement text
    // on this connection; an exception from it ends the statement and passes on.
    void forEach(std::string_view sql, const std::vector<Value>& params, const std::function<void(const RowCursor&)>& fn);
    // The first column of the first row, or nothing.
    std::optional<Value> scalar(std::string_view sql, const std::vector<Value>& params = {});

    int64_t lastInsertRowId();
    bool ping();
    // A ping that never waits longer than `wait` for a connection: on a read-only connection of
    // the routed pool when there is one, else on this connection. Busy: none came free in time.
    enum class PingResult { Alive, Busy, Failed };
    PingResult pingWithin(std::chrono::milliseconds wait);
    bool tableExists(std::string_view table);
    bool columnExists(std::string_view table, std::string_view column);

    // Holds the connection for the calling thread (statements and transactions take it too). Reads
    // made while it is held stay on this connection and see the state the holder works on.
    std::unique_lock<ConnectionMutex> lock() { return std::unique_lock(mu_); }
    // From now on a single read statement (SELECT or WITH, read-only) that the calling thread makes
    // while holding neither this connection nor a transaction runs on a connection of `pool`
    // instead. The pool must outlive the database; nullptr ends the routing.
    void RouteReadsTo(ReadPool* pool) { readers_.store(pool); }
    // Whether the calling thread holds this connection (inside a statement, transaction or lock).
    bool heldByCaller() const { return mu_.heldByCaller(); }
    // Threads waiting for this connection now (its holder not counted).
    uint64_t waitingForConnection() { return mu_.waiting(); }
    // Adds tables to those whose writes are counted: watchedWrites() grows once each time a
    // transaction (or a statement outside one) that changed a row of a watched table has ended,
    // committed or rolled back, before the call that ended it returns. A read begun after the
    // count was taken sees every write counted up to then. Rows are seen through SQLite's update
    // hook, which misses a DELETE without a WHERE clause (emptied without visiting its rows).
    void WatchTables(const std::vector<std::string>& tables);
    uint64_t watchedWrites() const { return watchedWrites_.load(std::memory_order_acquire); }
    // For the thread holding this connection: whether a row of a watched table has changed since
    // `stamp` (a watchedWrites() value) was taken, the rows of the write now under way that are
    // not yet committed included.
    bool watchedChangedSince(uint64_t stamp) const { return watchedChanged_ || watchedWrites() != stamp; }
    sqlite3* handle() { return db_; }
    // Some failures (a full disk, an I/O error) make SQLite end the whole open transaction, not
    // just the statement. Then this is the text of that failure until the outermost Transaction has
    // ended; empty while the open transaction stands.
    const std::string& lostTransactionCause() const { return lostCause_; }
    const std::string& path() const { return path_; }
    bool readOnly() const { return readOnly_; }

private:
    friend class Transaction;
    Database(sqlite3* db, std::string path);
    sqlite3_stmt* prepare(std::string_view sql);
    void bindAll(sqlite3_stmt* st, std::string_view sql, const std::vector<Value>& params);
    [[noreturn]] void fail(std::string_view what, std::string_view sql, int rc,
                           std::chrono::steady_clock::time_point started);

    sqlite3* db_;
    std::string path_;
    std::optional<std::vector<Row>> routedQuery(std::string_view sql, const std::vector<Value>& params);
    static void OnRowChange(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
    // Counts a finished write to a watched table; called with the connection held.
    void countWatchedWrite();

    ConnectionMutex mu_;
    std::atomic<ReadPool*> readers_{nullptr};
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
    int txDepth_ = 0;
    std::string lostCause_;  // see lostTransactionCause()
    bool readOnly_ = false;
    std::vector<std::string> watched_;  // written with the connection held, read by its hook
    bool watchedChanged_ = false;       // a watched row changed in the write now under way
    std::atomic<uint64_t> watchedWrites_{0};
};

// RAII transaction: rolls back unless committed. A transaction opened while the same thread already
// holds one becomes a savepoint of it: its rollback undoes only its own work, and nothing is
// durable until the outermost transaction commits. On a read-only connection it is a deferred read
// transaction: every statement inside it sees one snapshot. Once SQLite has ended the whole
// transaction on its own (see Database::lostTransactionCause), a rollback has nothing left to undo
// and runs no statement, while a commit, and a savepoint opened inside it, throw the SqlError of
// that cause: nothing of it is kept, and nothing done after it can start a transaction of its own.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    void rollback();
    Database& db() { return db_; }

private:
    Database& db_;
    std::unique_lock<ConnectionMutex> lock_;
    int depth_;
    bool done_ = false;
};

}  // namespace kelvora::server::db
