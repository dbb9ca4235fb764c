#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/read_pool.h"
#include "db/sql_messages.h"
#include "test_support.h"
#include "util/till_scope.h"

using namespace kelvora::server::db;

TEST(Database, NestedTransactionRollsBackOnlyItsOwnWork) {
    auto db = Database::OpenMemory();
    db->exec("CREATE TABLE t (v INTEGER)");
    {
        Transaction outer(*db);
        db->execute("INSERT INTO t VALUES (?)", {Int(1)});
        {
            Transaction inner(*db);
            db->execute("INSERT INTO t VALUES (?)", {Int(2)});
        }  // not committed: rolled back to its savepoint
        outer.commit();
    }
    auto rows = db->query("SELECT v FROM t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer("v"), 1);
}

// A full disk makes SQLite end the whole transaction, not only the failing statement. The savepoints
// inside it then have nothing to undo, no new one may open a transaction of its own, and the
// commit reports the full disk: nothing of it is kept. The next transaction works as before.
TEST(Database, ATransactionThatSQLiteEndedKeepsNothingAndOpensNothingOfItsOwn) {
    kelvora::test::TempDir dir;
    auto db = Database::Open((dir.path() / "pos.db").string());
    db->exec("CREATE TABLE t (v INTEGER, b BLOB)");
    db->exec("PRAGMA max_page_count = " + std::to_string(std::get<int64_t>(*db->scalar("PRAGMA page_count"))));
    {
        Transaction outer(*db);
        db->execute("INSERT INTO t (v) VALUES (?)", {Int(1)});
        {
            Transaction inner(*db);
            EXPECT_THROW(db->execute("INSERT INTO t VALUES (?, ?)", {Int(2), Blob{std::string(256 * 1024, 'x')}}),
                         SqlError);
            EXPECT_EQ(db->lostTransactionCause(), "database or disk is full");
        }  // its rollback runs no statement and throws nothing
        try {
            Transaction later(*db);
            ADD_FAILURE() << "a savepoint opened after the transaction had ended";
        } catch (const SqlError& e) {
            EXPECT_STREQ(e.what(), "database or disk is full");
        }
        try {
            outer.commit();
            ADD_FAILURE() << "the commit claimed work that SQLite had rolled back";
        } catch (const SqlError& e) {
            EXPECT_EQ(ExplainSqlFailure(e.what()).text, "the disk is full; nothing was saved");
        }
    }
    EXPECT_EQ(db->lostTransactionCause(), "");
    EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM t")), 0);
    Transaction next(*db);
    db->execute("INSERT INTO t (v) VALUES (?)", {Int(3)});
    next.commit();
    EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM t")), 1);
}

// A streamed read hands over every row in place (NULL as empty text); a callback that throws ends
// the statement, so that the same text runs again from its first row, and a failing step throws.
TEST(Database, ForEachStreamsRowsAndEndsTheStatementOnAThrow) {
    auto db = Database::OpenMemory();
    db->exec("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), (NULL, 2), ('c', NULL)");
    const std::string sql = "SELECT k, v FROM t WHERE rowid >= ? ORDER BY rowid";
    std::vector<std::string> seen;
    db->forEach(sql, {Int(1)}, [&](const RowCursor& row) {
        seen.push_back(std::string(row.text(0)) + "=" + (row.isNull(1) ? "null" : std::to_string(row.integer(1))));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "=2", "c=null"}));

    int calls = 0;
    EXPECT_THROW(db->forEach(sql, {Int(1)}, [&](const RowCursor&) {
        if (++calls == 2) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    seen.clear();
    db->forEach(sql, {Int(2)}, [&](const RowCursor& row) { seen.emplace_back(row.text(0)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"", "c"}));
    // No statement was left open: the connection takes writes again.
    db->execute("INSERT INTO t VALUES ('d', 4)");
    EXPECT_EQ(db->query("SELECT k FROM t").size(), 4u);

    EXPECT_THROW(db->forEach("SELECT abs(-9223372036854775807 - 1)", {}, [](const RowCursor&) {}), SqlError);
}

// The count of finished writes to watched tables grows when such a write ends (committed or rolled
// back), once per write, and never for other tables or while the transaction is still open.
TEST(Database, CountsEachFinishedWriteToAWatchedTableOnce) {
    auto db = Database::OpenMemory();
    db->exec("CREATE TABLE watched (v INTEGER CHECK (v < 100)); CREATE TABLE other (v INTEGER)");
    db->WatchTables({"WATCHED"});  // names compare without case, as SQL's do
    struct Case {
        const char* what;
        std::function<void()> write;
        uint64_t counted;
    } cases[] = {
        {"a statement on its own", [&] { db->execute("INSERT INTO watched VALUES (1)"); }, 1},
        {"another table", [&] { db->execute("INSERT INTO other VALUES (1)"); }, 0},
        {"a statement that changes no row", [&] { db->execute("UPDATE watched SET v = 2 WHERE v = 99"); }, 0},
        {"a read", [&] { db->query("SELECT * FROM watched"); }, 0},
        {"three rows in one transaction",
         [&] {
             Transaction tx(*db);
             for (int i = 0; i < 3; ++i) db->execute("INSERT INTO watched VALUES (?)", {Int(i)});
             Transaction inner(*db);
             db->execute("DELETE FROM watched WHERE v = 0");
             inner.commit();
             tx.commit();
         },
         1},
        {"a rolled-back transaction",
         [&] {
             Transaction tx(*db);
             db->execute("UPDATE watched SET v = 5");
         },
         1},
        {"a statement that fails half-way",
         [&] { EXPECT_THROW(db->execute("INSERT INTO watched SELECT 1 UNION ALL SELECT 100"), SqlError); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t before = db->watchedWrites();
        c.write();
        EXPECT_EQ(db->watchedWrites() - before, c.counted);
    }

    // Not while the transaction is open: its rows are not visible to other connections yet.
    uint64_t before = db->watchedWrites();
    Transaction tx(*db);
    db->execute("INSERT INTO watched VALUES (7)");
    EXPECT_EQ(db->watchedWrites(), before);
    tx.commit();
    EXPECT_EQ(db->watchedWrites(), before + 1);
}

TEST(ReadPool, ReadsASnapshotWhileTheWriterGoesOnAndRefusesWrites) {
    kelvora::test::TempDir dir;
    auto writer = Database::Open((dir.path() / "pos.db").string());
    writer->exec("CREATE TABLE t (v INTEGER)");
    writer->execute("INSERT INTO t VALUES (?)", {Int(1)});
    ReadPool pool(*writer, 2);
    {
        auto lease = pool.acquire();
        Transaction snapshot(lease.db());
        EXPECT_EQ(std::get<int64_t>(*lease->scalar("SELECT COUNT(*) FROM t")), 1);
        // The writer is not held by the reader: another thread commits meanwhile.
        std::thread([&] { writer->execute("INSERT INTO t VALUES (?)", {Int(2)}); }).join();
        EXPECT_EQ(std::get<int64_t>(*lease->scalar("SELECT COUNT(*) FROM t")), 1);
        EXPECT_THROW(lease->execute("INSERT INTO t VALUES (3)"), SqlError);
    }
    auto lease = pool.acquire();
    EXPECT_EQ(std::get<int64_t>(*lease->scalar("SELECT COUNT(*) FROM t")), 2);
}

TEST(ReadPool, InMemoryDatabasesLendTheWriter) {
    auto writer = Database::OpenMemory();
    ReadPool pool(*writer);
    auto lease = pool.acquire();
    EXPECT_EQ(&lease.db(), writer.get());
}

// The database's refusals, as SQLite words them, put into words a person understands; the prefix
// of a wrapped error stays.
TEST(SqlMessages, SQLitesOwnTextsInPlainWords) {
    auto db = Database::OpenMemory();
    db->exec(
        "CREATE TABLE parents (id text PRIMARY KEY);"
        "CREATE TABLE payments (id text PRIMARY KEY, transaction_ref varchar(100) UNIQUE,"
        " discount_amount integer CHECK (discount_amount >= 0), amount integer CHECK (amount > 0),"
        " shift_id text NOT NULL, parent_id text REFERENCES parents(id));"
        "INSERT INTO payments (id, transaction_ref, discount_amount, amount, shift_id) VALUES ('p1', 'T', 0, 1, 's');"
        "CREATE TABLE big (v integer); INSERT INTO big VALUES (9223372036854775807), (1);");
    struct Case {
        const char* sql;
        SqlFailure kind;
        const char* plain;
    } cases[] = {
        {"INSERT INTO payments (id, transaction_ref, amount, shift_id) VALUES ('p2', 'T', 1, 's')",
         SqlFailure::Constraint, "this transaction reference is already used"},
        {"INSERT INTO payments (id, discount_amount, amount, shift_id) VALUES ('p3', -1, 1, 's')",
         SqlFailure::Constraint, "discount amount cannot be negative"},
        {"INSERT INTO payments (id, amount, shift_id) VALUES ('p4', 0, 's')", SqlFailure::Constraint,
         "amount must be greater than zero"},
        {"INSERT INTO payments (id, amount) VALUES ('p5', 1)", SqlFailure::Constraint, "shift ID is required"},
        {"INSERT INTO payments (id, amount, shift_id, parent_id) VALUES ('p6', 1, 's', 'nobody')",
         SqlFailure::Constraint, "a record it refers to does not exist, or it is still in use"},
        {"SELECT SUM(v) FROM big", SqlFailure::Overflow, "a total is too large to add up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            db->query(c.sql);
            ADD_FAILURE() << "no failure";
        } catch (const SqlError& e) {
            auto plain = ExplainSqlFailure(e.what());
            EXPECT_EQ(plain.kind, c.kind) << e.what();
            EXPECT_EQ(plain.text, c.plain) << e.what();
            auto wrapped = ExplainSqlFailure(std::string("failed to add payment: ") + e.what());
            EXPECT_EQ(wrapped.text, std::string("failed to add payment: ") + c.plain);
        }
    }
    // A database that may not grow: SQLite's own text of a full disk.
    db->exec("CREATE TABLE filler (b blob)");
    const int64_t pages = std::get<int64_t>(*db->scalar("PRAGMA page_count"));
    db->exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
    try {
        db->execute("INSERT INTO filler VALUES (?)", {Blob{std::string(64 * 1024, 'x')}});
        ADD_FAILURE() << "the database grew";
    } catch (const SqlError& e) {
        EXPECT_EQ(ExplainSqlFailure(e.what()).kind, SqlFailure::Storage) << e.what();
        EXPECT_EQ(ExplainSqlFailure(e.what()).text, "the disk is full; nothing was saved") << e.what();
    }
    EXPECT_EQ(ExplainSqlFailure("create session: database or disk is full").text,
              "create session: the disk is full; nothing was saved");
    EXPECT_EQ(ExplainSqlFailure("create session: database or disk is full").kind, SqlFailure::Storage);
    EXPECT_EQ(ExplainSqlFailure("shift is not open").kind, SqlFailure::None);
}

// With the reads routed, a single SELECT of another thread runs beside a write transaction that
// holds the writer (it sees the last commit); the writing thread's own reads, and every statement
// that is not a plain read, stay on the writer.
TEST(ReadPool, RoutedReadsRunBesideAnOpenWriteAndTheWritersOwnReadsStayWithIt) {
    kelvora::test::TempDir dir;
    auto writer = Database::Open((dir.path() / "pos.db").string());
    writer->exec("CREATE TABLE t (v INTEGER)");
    writer->execute("INSERT INTO t VALUES (?)", {Int(1)});
    ReadPool pool(*writer, 2);
    writer->RouteReadsTo(&pool);
    {
        Transaction tx(*writer);
        writer->execute("INSERT INTO t VALUES (?)", {Int(2)});
        EXPECT_EQ(std::get<int64_t>(*writer->scalar("SELECT COUNT(*) FROM t")), 2);  // its own uncommitted row
        int64_t seen = -1;
        bool alive = false;
        // Without the routing this thread would wait for the transaction, which waits for it.
        std::thread([&] {
            seen = std::get<int64_t>(*writer->scalar("  select COUNT(*) FROM t"));
            alive = writer->ping();
        }).join();
        EXPECT_EQ(seen, 1);
        EXPECT_TRUE(alive);
        {
            auto held = writer->lock();
            EXPECT_EQ(std::get<int64_t>(*writer->scalar("WITH n AS (SELECT COUNT(*) AS c FROM t) SELECT c FROM n")), 2);
        }
        tx.commit();
    }
    // A write statement that reads like one is still a write, and goes to the writer.
    EXPECT_EQ(writer->execute("WITH x(v) AS (SELECT 3) INSERT INTO t SELECT v FROM x"), 1);
    EXPECT_EQ(std::get<int64_t>(*writer->scalar("SELECT COUNT(*) FROM t")), 3);
    writer->RouteReadsTo(nullptr);
}

// A database file Open creates gets 2 KiB pages; one made before, with another size and rows in it,
// keeps its size and its rows (its pages are never rewritten on open).
TEST(Database, NewFilesGetTheSmallPageSizeAndExistingFilesKeepTheirs) {
    kelvora::test::TempDir dir;
    auto pageSize = [](Database& db) { return std::get<int64_t>(*db.scalar("PRAGMA page_size")); };
    {
        auto db = Database::Open(dir.str() + "/new.db");
        db->exec("CREATE TABLE t (v INTEGER)");
        EXPECT_EQ(pageSize(*db), 2048);
    }
    const std::string old = dir.str() + "/old.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; "
                                    "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    for (int open = 0; open < 2; ++open) {
        auto db = Database::Open(old);
        EXPECT_EQ(pageSize(*db), 4096);
        EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT v FROM t")), 7);
        db->execute("INSERT INTO t VALUES (?)", {Int(8)});
    }
    auto db = Database::Open(old);
    EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM t")), 3);
}

// A wait for a read-only connection ends: with every connection a caller may take leased for the
// whole wait, the caller is refused with the busy error (a 503 to a client). The reserve is the
// till's: a thread serving the till takes it while the others wait, and nobody waits for good.
TEST(ReadPool, AWaitForAConnectionEndsAndTheTillKeepsItsReserve) {
    kelvora::test::TempDir dir;
    auto writer = Database::Open((dir.path() / "pos.db").string());
    writer->exec("CREATE TABLE t (v INTEGER)");
    ReadPoolLimits limits;
    limits.wait = std::chrono::milliseconds(50);
    limits.tillReserve = 1;
    ReadPool pool(*writer, 2, 0, limits);

    auto held = pool.acquire();  // another client's long read
    try {
        pool.acquire();
        ADD_FAILURE() << "the reserve went to a caller that is not the till";
    } catch (const ReadBusyError& e) {
        EXPECT_EQ(e.kind(), kelvora::server::ErrorKind::Unavailable);
        EXPECT_STREQ(e.what(), "the database is busy; try again shortly");
    }
    {
        kelvora::server::util::TillScope till(true);
        auto tills = pool.tryAcquire(std::chrono::seconds(30));
        ASSERT_TRUE(tills.has_value());
        EXPECT_NE(&tills->db(), &held.db());
        // Both are taken now: even the till's next read ends its wait.
        EXPECT_FALSE(pool.tryAcquire(std::chrono::milliseconds(20)).has_value());
    }
    // A lease given back is taken by a waiter at once.
    std::optional<ReadPool::Lease> later;
    std::thread waiter([&] {
        if (auto got = pool.tryAcquire(std::chrono::seconds(30))) later.emplace(std::move(*got));
    });
    { auto gone = std::move(held); }
    waiter.join();
    EXPECT_TRUE(later.has_value());
}

// Connections opened ahead (at the server's start) are the pool's own: asking twice opens no more
// than its size, each reads the file as it stands, and the reserve still holds.
TEST(ReadPool, ConnectionsOpenedAheadKeepThePoolsSizeAndItsReserve) {
    kelvora::test::TempDir dir;
    auto writer = Database::Open((dir.path() / "pos.db").string());
    writer->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
    ReadPoolLimits limits;
    limits.wait = std::chrono::milliseconds(20);
    limits.tillReserve = 1;
    ReadPool pool(*writer, 2, 0, limits);
    pool.OpenAll();
    pool.OpenAll();
    auto other = pool.acquire();
    EXPECT_THROW(pool.acquire(), ReadBusyError);
    kelvora::server::util::TillScope till(true);
    auto tills = pool.acquire();
    EXPECT_NE(&tills.db(), &other.db());
    EXPECT_FALSE(pool.tryAcquire(std::chrono::milliseconds(20)).has_value());
    writer->exec("INSERT INTO t VALUES (8)");
    for (auto* lease : {&other, &tills}) {
        EXPECT_EQ(std::get<int64_t>(*(*lease)->scalar("SELECT COUNT(*) FROM t")), 2);
    }
}

// The writer connection goes to its waiters in the order they came: a holder that lets it go and
// asks again at once (an import between two groups) comes after every thread already waiting.
TEST(ConnectionMutex, AHolderThatAsksAgainQueuesBehindTheWaiters) {
    ConnectionMutex mu;
    std::mutex orderMu;
    std::vector<std::string> order;
    auto note = [&](const std::string& who) {
        std::lock_guard lock(orderMu);
        order.push_back(who);
    };
    mu.lock();
    mu.lock();  // nested holds are the holder's own
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&, i] {
            mu.lock();
            note("writer " + std::to_string(i));
            mu.unlock();
        });
        // Each queues before the next starts, so the order of arrival is known.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (mu.waiting() < static_cast<uint64_t>(i + 1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(mu.waiting(), static_cast<uint64_t>(i + 1));
    }
    mu.unlock();
    EXPECT_TRUE(mu.heldByCaller());
    mu.unlock();
    mu.lock();  // the next group
    note("import");
    mu.unlock();
    for (auto& t : writers) t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer 0", "writer 1", "writer 2", "import"}));
    // Free and nobody waiting: try_lock takes it; held by another thread it does not.
    ASSERT_TRUE(mu.try_lock());
    bool other = true;
    std::thread([&] { other = mu.try_lock(); }).join();
    EXPECT_FALSE(other);
    mu.unlock();
}

// Many threads taking turns, nested and with try_lock beside them: each hold is alone, no hand-off
// is lost (a lost one would leave a waiter asleep for good), and at the end nobody waits.
TEST(ConnectionMutex, ManyThreadsTakeTurnsWithoutLosingAHandOff) {
    ConnectionMutex mu;
    int64_t inside = 0, total = 0, maxInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const bool tried = (i + t) % 7 == 0;
                if (tried) {
                    if (!mu.try_lock()) continue;
                } else {
                    mu.lock();
                }
                mu.lock();  // nested: the holder's own
                maxInside = std::max(maxInside, ++inside);
                ++total;
                --inside;
                mu.unlock();
                EXPECT_TRUE(mu.heldByCaller());
                mu.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
    EXPECT_GE(total, 16 * 400 * 6 / 7);
    EXPECT_EQ(mu.waiting(), 0u);
    EXPECT_FALSE(mu.heldByCaller());
    ASSERT_TRUE(mu.try_lock());
    mu.unlock();
}

// The health ping never waits for the writer while a read-only connection can answer, and without
// one it waits a bounded time and then says busy instead of hanging behind a held write.
TEST(Database, APingBesideAHeldWriteAnswersOrSaysBusy) {
    kelvora::test::TempDir dir;
    auto writer = Database::Open((dir.path() / "pos.db").string());
    ReadPool pool(*writer, 1);
    auto memory = Database::OpenMemory();
    struct Case {
        const char* name;
        Database& db;
        bool routed;
        Database::PingResult expected;
    };
    const std::vector<Case> cases = {
        {"file with read-only connections", *writer, true, Database::PingResult::Alive},
        {"writer alone", *memory, false, Database::PingResult::Busy},
    };
    for (const auto& c : cases) {
        if (c.routed) c.db.RouteReadsTo(&pool);
        std::promise<void> holding, release;
        std::thread write([&] {
            Transaction tx(c.db);
            holding.set_value();
            release.get_future().wait();
        });
        holding.get_future().wait();
        EXPECT_EQ(c.db.pingWithin(std::chrono::milliseconds(100)), c.expected) << c.name;
        release.set_value();
        write.join();
        EXPECT_EQ(c.db.pingWithin(std::chrono::milliseconds(100)), Database::PingResult::Alive) << c.name;
        c.db.RouteReadsTo(nullptr);
    }
}
