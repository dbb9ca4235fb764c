#include <gtest/gtest.h>

#include "db/database.h"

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
