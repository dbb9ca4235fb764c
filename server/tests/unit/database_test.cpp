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
