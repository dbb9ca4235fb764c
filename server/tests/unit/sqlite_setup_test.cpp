// SQLite's process-wide settings: no process-wide count of its memory, whose lock every allocation
// of every connection would take (ctest runs each test in a process of its own, so SQLite is first
// used here).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/database.h"
#include "test_support.h"

TEST(SqliteSetUp, ConnectionsKeepNoProcessWideCountOfMemory) {
    kelvora::test::TempDir dir;
    auto db = kelvora::server::db::Database::Open((dir.path() / "pos.db").string());
    db->exec("CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO t SELECT hex(randomblob(500)) FROM n;");
    auto reader = kelvora::server::db::Database::OpenReadOnly((dir.path() / "pos.db").string());
    EXPECT_EQ(std::get<int64_t>(*reader->scalar("SELECT COUNT(*) FROM t")), 200);
    EXPECT_EQ(sqlite3_memory_used(), 0);
}
