#include "db/database.h"

#include <cstdio>

#include "db/sqlite_setup.h"
#include "db/read_pool.h"
#include "db/sql_functions.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::db {
namespace {

std::string Describe(sqlite3* db, int rc) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return msg;
}

// Whether the text starts with SELECT or WITH: only those can be plain reads.
bool LooksLikeRead(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '\r')) ++i;
    auto starts = [&](std::string_view word) {
        if (sql.size() - i < word.size()) return false;
        for (size_t k = 0; k < word.size(); ++k) {
            if ((sql[i + k] & ~0x20) != word[k]) return false;
        }
        return true;
    };
    return starts("SELECT") || starts("WITH");
}

void LogFailure(std::string_view sql, int rc, std::chrono::steady_clock::time_point started) {
    // Only the statement text and SQLite's code go to the log; bound values never do.
    // Through the log's queue, so that a reader of the output that stalls never holds the writer.
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    char head[64];
    std::snprintf(head, sizeof head, "[SQL] %.3fms error %d: ", ms, rc);
    log::Raw(std::string(head) + std::string(sql));
}

// The page size of the database files Open creates. A commit writes every page it changed to the
// log in full, and an order changes one page of each b-tree it touches (its tables and each of their
// indexes): some fifty pages, whatever their size. 2 KiB pages halve the bytes of each commit
// against SQLite's 4 KiB default and still hold several rows of the widest tables.
constexpr int kNewFilePageSize = 2048;

// Only a file without pages yet takes the size (it is fixed by the first write, which switching to
// WAL makes); an existing database keeps the size it was made with.
void SetNewFilePageSize(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool empty = false;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        empty = sqlite3_column_int64(st, 0) == 0;
    }
    sqlite3_finalize(st);
    if (!empty) return;
    const std::string sql = "PRAGMA page_size = " + std::to_string(kNewFilePageSize) + ";";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void Configure(sqlite3* db, bool wal) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    if (wal) {
        SetNewFilePageSize(db);
        if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw Error("failed to open database: " + msg);
        }
    }
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw Error("failed to enable foreign keys: " + msg);
    }
}

// Steps a prepared statement to its end, calling `onRow` at each row. On a failed step or a throw
// from `onRow` the statement is reset before `onFail` (which does not return) or the rethrow.
template <typename OnRow, typename OnFail>
void StepRows(sqlite3_stmt* st, OnRow&& onRow, OnFail&& onFail) {
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(st);
            onFail(rc);
        }
        try {
            onRow();
        } catch (...) {
            sqlite3_reset(st);
            throw;
        }
    }
    sqlite3_reset(st);
}

}  // namespace

const Value& Row::at(std::string_view column) const {
    for (size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == column) return values_[i];
    }
    throw Error("no column " + std::string(column) + " in result");
}

bool Row::has(std::string_view column) const {
    for (const auto& n : *names_) {
        if (n == column) return true;
    }
    return false;
}

bool Row::isNull(std::string_view column) const {
    return std::holds_alternative<std::nullptr_t>(at(column));
}

std::string Row::text(std::string_view column, std::string fallback) const {
    const Value& v = at(column);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    return fallback;
}

int64_t Row::integer(std::string_view column, int64_t fallback) const {
    const Value& v = at(column);
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            size_t pos = 0;
            long long n = std::stoll(*s, &pos);
            return pos == s->size() ? n : fallback;
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

double Row::real(std::string_view column, double fallback) const {
    const Value& v = at(column);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    return fallback;
}

std::optional<std::string> Row::optText(std::string_view column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<int64_t> Row::optInteger(std::string_view column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}

Database::Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

Database::~Database() {
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
}

std::unique_ptr<Database> Database::Open(const std::string& path) {
    SetUpSqlite();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = Describe(raw, rc);
        sqlite3_close_v2(raw);
        throw Error("failed to open database: " + msg);
    }
    std::unique_ptr<Database> db(new Database(raw, path));
    Configure(raw, true);
    // Every write goes through this connection: a store of a quarter of a million products and a
    // year of orders has indexes far larger than the 2 MiB default cache, so each insert would read
    // its index pages again and a long write would spill dirty pages to the log before its commit.
    // 64 MiB (taken as it fills) keeps the hot index pages.
    db->exec("PRAGMA cache_size = -65536;");
    // A savepoint keeps the prior image of every page it changes in a statement journal; on disk
    // (past its 64 KiB default) each image costs a write call, and a product with its variant,
    // stock row, movement and a dozen index entries changes far more than that per savepoint.
    // Held in memory, the journal lasts only until the savepoint is released.
    db->exec("PRAGMA temp_store = MEMORY;");
    db->exec("PRAGMA wal_autocheckpoint = " + std::to_string(kWalAutocheckpointPages) + ";");
    RegisterSqlFunctions(raw);
    if (!db->ping()) throw Error("failed to ping database: " + Describe(raw, SQLITE_ERROR));
    return db;
}

std::unique_ptr<Database> Database::OpenReadOnly(const std::string& path) {
    SetUpSqlite();
    sqlite3* raw = nullptr;
    // Without SQLite's own lock: a connection is used by one caller at a time (its ConnectionMutex,
    // and the read pool's lease), and a long read makes millions of calls into it.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = Describe(raw, rc);
        sqlite3_close_v2(raw);
        throw Error("failed to open database: " + msg);
    }
    std::unique_ptr<Database> db(new Database(raw, path));
    db->readOnly_ = true;
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    db->exec("PRAGMA query_only = ON;");
    // Long reads walk a year of orders and their lines: a page cache of 32 MiB (taken as it fills)
    // keeps those pages between the queries of one report and the next instead of the 2 MiB default.
    db->exec("PRAGMA cache_size = -32768;");
    RegisterSqlFunctions(raw);
    if (!db->ping()) throw Error("failed to ping database: " + Describe(raw, SQLITE_ERROR));
    return db;
}

std::unique_ptr<Database> Database::OpenMemory() {
    SetUpSqlite();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(raw);
        throw Error("failed to open database: " + std::string(sqlite3_errstr(rc)));
    }
    std::unique_ptr<Database> db(new Database(raw, ":memory:"));
    Configure(raw, false);
    RegisterSqlFunctions(raw);
    return db;
}

void Database::WatchTables(const std::vector<std::string>& tables) {
    std::lock_guard lock(mu_);
    for (const auto& t : tables) {
        bool known = false;
        for (const auto& w : watched_) known = known || sqlite3_stricmp(w.c_str(), t.c_str()) == 0;
        if (!known) watched_.push_back(t);
    }
    sqlite3_update_hook(db_, &Database::OnRowChange, this);
}

void Database::OnRowChange(void* self, int, const char*, const char* table, sqlite3_int64) {
    auto* db = static_cast<Database*>(self);
    if (db->watchedChanged_ || !table) return;
    for (const auto& w : db->watched_) {
        if (sqlite3_stricmp(w.c_str(), table) == 0) {
            db->watchedChanged_ = true;
            return;
        }
    }
}

void Database::countWatchedWrite() {
    // Counted once the write has ended, so that a reader who takes the count afterwards and then
    // reads sees it; while the transaction is open its rows are not visible to readers yet.
    if (!watchedChanged_ || !sqlite3_get_autocommit(db_)) return;
    watchedChanged_ = false;
    watchedWrites_.fetch_add(1, std::memory_order_acq_rel);
}

void Database::fail(std::string_view what, std::string_view sql, int rc,
                    std::chrono::steady_clock::time_point started) {
    countWatchedWrite();
    LogFailure(sql, rc, started);
    std::string message = std::string(what) + Describe(db_, rc);
    if (txDepth_ > 0 && lostCause_.empty() && sqlite3_get_autocommit(db_)) lostCause_ = message;
    throw SqlError(message, sqlite3_extended_errcode(db_));
}

sqlite3_stmt* Database::prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    auto started = std::chrono::steady_clock::now();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) fail("", sql, rc, started);
    if (!st) throw Error("empty statement");
    cache_.emplace(std::string(sql), st);
    return st;
}

void Database::bindAll(sqlite3_stmt* st, std::string_view sql, const std::vector<Value>& params) {
    int expected = sqlite3_bind_parameter_count(st);
    if (expected != static_cast<int>(params.size())) {
        throw Error("statement expects " + std::to_string(expected) + " parameters, got " +
                    std::to_string(params.size()) + ": " + std::string(sql.substr(0, 120)));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        int idx = static_cast<int>(i) + 1;
        const Value& v = params[i];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(st, idx);
        } else if (auto* n = std::get_if<int64_t>(&v)) {
            rc = sqlite3_bind_int64(st, idx, *n);
        } else if (auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(st, idx, *d);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            rc = sqlite3_bind_text64(st, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto* b = std::get_if<Blob>(&v)) {
            rc = sqlite3_bind_blob64(st, idx, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail("bind: ", sql, rc, std::chrono::steady_clock::now());
    }
}

void Database::exec(std::string_view sql) {
    std::lock_guard lock(mu_);
    auto started = std::chrono::steady_clock::now();
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    countWatchedWrite();
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        LogFailure(sql, rc, started);
        if (txDepth_ > 0 && lostCause_.empty() && sqlite3_get_autocommit(db_)) lostCause_ = msg;
        throw SqlError(msg, sqlite3_extended_errcode(db_));
    }
}

std::optional<std::vector<Row>> Database::routedQuery(std::string_view sql, const std::vector<Value>& params) {
    ReadPool* pool = readers_.load();
    if (!pool || mu_.heldByCaller() || !LooksLikeRead(sql)) return std::nullopt;
    std::optional<ReadPool::Lease> lease;
    try {
        lease.emplace(pool->acquire());
    } catch (const std::exception&) {
        return std::nullopt;  // no read-only connection to be had: the writer answers
    }
    Database& reader = lease->db();
    if (&reader == this) return std::nullopt;  // an in-memory database has no second connection
    {
        std::lock_guard lock(reader.mu_);
        sqlite3_stmt* st = reader.prepare(sql);
        if (!sqlite3_stmt_readonly(st)) return std::nullopt;
    }
    return reader.query(sql, params);
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<Value>& params) {
    if (auto routed = routedQuery(sql, params)) return std::move(*routed);
    std::lock_guard lock(mu_);
    auto started = std::chrono::steady_clock::now();
    sqlite3_stmt* st = prepare(sql);
    bindAll(st, sql, params);
    int cols = sqlite3_column_count(st);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int c = 0; c < cols; ++c) names->emplace_back(sqlite3_column_name(st, c));
    std::vector<Row> rows;
    const RowCursor cursor(st);
    StepRows(st, [&] {
        std::vector<Value> values;
        values.reserve(cols);
        for (int c = 0; c < cols; ++c) values.push_back(cursor.value(c));
        rows.emplace_back(names, std::move(values));
    }, [&](int rc) { fail("", sql, rc, started); });
    countWatchedWrite();
    return rows;
}

Value RowCursor::value(int c) const {
    switch (sqlite3_column_type(st_, c)) {
        case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st_, c));
        case SQLITE_FLOAT: return sqlite3_column_double(st_, c);
        case SQLITE_TEXT: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
            return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c)));
        }
        case SQLITE_BLOB: {
            auto* p = static_cast<const char*>(sqlite3_column_blob(st_, c));
            return Blob{std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, c)))};
        }
        default: return nullptr;
    }
}

void Database::forEach(std::string_view sql, const std::vector<Value>& params,
                       const std::function<void(const RowCursor&)>& fn) {
    std::lock_guard lock(mu_);
    auto started = std::chrono::steady_clock::now();
    sqlite3_stmt* st = prepare(sql);
    bindAll(st, sql, params);
    const RowCursor row(st);
    StepRows(st, [&] { fn(row); }, [&](int rc) { fail("", sql, rc, started); });
    countWatchedWrite();
}

int64_t Database::execute(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(mu_);
    query(sql, params);
    return sqlite3_changes64(db_);
}

std::optional<Row> Database::queryOne(std::string_view sql, const std::vector<Value>& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::optional<Value> Database::scalar(std::string_view sql, const std::vector<Value>& params) {
    auto row = queryOne(sql, params);
    if (!row || row->size() == 0) return std::nullopt;
    return row->at(size_t{0});
}

int64_t Database::lastInsertRowId() {
    std::lock_guard lock(mu_);
    return sqlite3_last_insert_rowid(db_);
}

bool Database::ping() {
    try {
        return scalar("SELECT 1").has_value();
    } catch (const std::exception&) {
        return false;
    }
}

Database::PingResult Database::pingWithin(std::chrono::milliseconds wait) {
    try {
        ReadPool* pool = readers_.load();
        if (pool && !mu_.heldByCaller()) {
            auto lease = pool->tryAcquire(wait);
            if (!lease) return PingResult::Busy;
            if (&lease->db() != this) return lease->db().ping() ? PingResult::Alive : PingResult::Failed;
        }
        // This connection, as long as it comes free within the wait.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::unique_lock lock(mu_, std::defer_lock);
        while (!lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return PingResult::Busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ping() ? PingResult::Alive : PingResult::Failed;
    } catch (const std::exception&) {
        return PingResult::Failed;
    }
}

bool Database::tableExists(std::string_view table) {
    return queryOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {Text(std::string(table))})
        .has_value();
}

bool Database::columnExists(std::string_view table, std::string_view column) {
    return queryOne("SELECT 1 FROM pragma_table_info(?) WHERE name = ?",
                    {Text(std::string(table)), Text(std::string(column))})
        .has_value();
}

Transaction::Transaction(Database& db) : db_(db), lock_(db.mu_) {
    depth_ = db_.txDepth_;
    if (depth_ == 0) {
        db_.exec(db_.readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE");
    } else if (!db_.lostCause_.empty()) {
        // Outside a transaction a savepoint would open one of its own and keep what follows.
        throw SqlError(db_.lostCause_, SQLITE_ABORT);
    } else {
        db_.exec("SAVEPOINT sp" + std::to_string(depth_));
    }
    ++db_.txDepth_;
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    if (done_) return;
    if (!db_.lostCause_.empty()) {
        const std::string cause = db_.lostCause_;
        done_ = true;
        if (--db_.txDepth_ == 0) db_.lostCause_.clear();
        throw SqlError(cause, SQLITE_ABORT);
    }
    if (depth_ == 0) {
        db_.exec("COMMIT");
    } else {
        db_.exec("RELEASE sp" + std::to_string(depth_));
    }
    done_ = true;
    --db_.txDepth_;
}

void Transaction::rollback() {
    if (done_) return;
    done_ = true;
    --db_.txDepth_;
    if (!db_.lostCause_.empty()) {
        if (db_.txDepth_ == 0) db_.lostCause_.clear();
        return;  // SQLite has rolled it all back already
    }
    if (depth_ == 0) {
        db_.exec("ROLLBACK");
    } else {
        std::string sp = "sp" + std::to_string(depth_);
        db_.exec("ROLLBACK TO " + sp + "; RELEASE " + sp);
    }
}

}  // namespace kelvora::server::db
