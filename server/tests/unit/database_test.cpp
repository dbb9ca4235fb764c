#include <gtest/gtest.h>

#include <thread>

#include "db/database.h"
#include "db/read_pool.h"
#include "test_support.h"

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
