/*
 * Runs schema upgrades on throwaway SQLite databases and checks the resulting tables, indexes,
 * rows and log lines. The fixture opens an empty file; a test then shapes it by hand, usually by
 * migrating once, undoing part of the result and setting db_version back, and calls
 * CheckVersionAndMigrate again. The stored version decides whether a full migration runs, while
 * certain indexes are also restored when the version is already current. A LogCapture has to exist
 * before the call whose lines it checks. The last kind of test calls SyncTable alone, with one
 * in-memory database to change and one as the model.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/database.h"
#include "db/migration.h"
#include "log_capture.h"
#include "security/security.h"
#include "test_support.h"
#include "util/error.h"

using namespace kelvora::server;
using namespace kelvora::server::db;
using kelvora::test::LogCapture;
using kelvora::test::TempDir;

namespace {

// Each test gets its own database file and a fixed secret key, so credentials encrypted by a
// migration can be decrypted again in the same test.
class MigrationTest : public ::testing::Test {
protected:
    // The key is set before the cached seed is dropped, so the next use of the seed reads this
    // value and not one left by another test. The database is opened but not migrated, which lets
    // a test create old tables first.
    void SetUp() override {
        setenv("POS_LOCAL_SECRET_KEY", "migration-test-seed", 1);
        security::ResetSeedCacheForTests();
        db = Database::Open(dir.str() + "/pos.db");
    }
    // The environment and the seed cache belong to the whole process, so both are put back for the
    // tests that follow.
    void TearDown() override {
        unsetenv("POS_LOCAL_SECRET_KEY");
        security::ResetSeedCacheForTests();
    }
    // Reads the version as text, because configs stores it so. The configs table has to exist by
    // then.
    std::string version() {
        auto v = db->scalar("SELECT value FROM configs WHERE key = 'db_version'");
        return v ? std::get<std::string>(*v) : "";
    }
    // Also used to read a single integer column, not just counts. The query must return a row with
    // an integer, as the result is taken without a check.
    int64_t count(const std::string& sql) { return std::get<int64_t>(*db->scalar(sql)); }

    // Declared before db, so the database is closed before the directory object is destroyed.
    TempDir dir;
    std::unique_ptr<Database> db;
};

// Leaves out SQLite's internal tables, whose names begin with sqlite_, so the number depends on
// the application's schema alone.
int64_t UserTables(Database& db) {
    return std::get<int64_t>(
        *db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
}

}  // namespace

TEST_F(MigrationTest, FreshDatabaseGetsEveryTableAndVersion) {
    LogCapture logs;
    CheckVersionAndMigrate(*db);
    // A new table in the schema changes this number, here and in the test of the old database.
    EXPECT_EQ(UserTables(*db), 45);
    EXPECT_EQ(version(), "39");
    EXPECT_EQ(std::get<std::string>(*db->scalar("PRAGMA journal_mode")), "wal");
    // SQLite keeps this setting per connection, so it is read on the connection that did the
    // migration: foreign keys have to be enforced once it is done.
    EXPECT_EQ(std::get<int64_t>(*db->scalar("PRAGMA foreign_keys")), 1);
    int start = logs.indexOf("Starting database auto-migration...");
    int tables = logs.indexOf("Rebuilt idx_license_table_number as a partial unique index (deleted_at IS NULL)");
    int sections = logs.indexOf("Rebuilt idx_license_section_name as a partial unique index (deleted_at IS NULL)");
    int done = logs.indexOf("Database migrated successfully to version 39");
    // With the first position at 0 or above and each later one strictly greater, the four checks
    // prove both that the lines were logged and that they came in this order.
    EXPECT_GE(start, 0);
    EXPECT_LT(start, tables);
    EXPECT_LT(tables, sections);
    EXPECT_LT(sections, done);
    // An empty database has no version to compare, so it must not be reported as a mismatch.
    EXPECT_FALSE(logs.contains("DB version match failed"));

    // The second run shows that starting again on a finished database changes nothing: no
    // migration and no index rebuilt.
    LogCapture second;
    CheckVersionAndMigrate(*db);
    EXPECT_TRUE(second.contains("Database is up to date (version 39)"));
    EXPECT_FALSE(second.contains("Starting database auto-migration"));
    EXPECT_FALSE(second.contains("Rebuilt"));
}

// The schema is already complete in each case and only the version text is changed, so the log and
// the stored version show what was decided. Text that is no number and a lower number both
// migrate.
TEST_F(MigrationTest, StoredVersionDecidesWhetherToMigrate) {
    CheckVersionAndMigrate(*db);
    struct Case {
        const char* stored;
        const char* expectLine;
        bool migrates;
    } cases[] = {
        {"abc", "Invalid db_version value 'abc', forcing migration", true},
        {"38", "DB version match failed (current: 38, expected: 39). Migrating...", true},
        {"40", "Database is up to date (version 39)", false},
        {"39", "Database is up to date (version 39)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        db->execute("UPDATE configs SET value = ? WHERE key = 'db_version'", {Text(c.stored)});
        LogCapture logs;
        CheckVersionAndMigrate(*db);
        EXPECT_TRUE(logs.contains(c.expectLine));
        EXPECT_EQ(logs.contains("Starting database auto-migration..."), c.migrates);
        // A database from a newer release keeps its 40; writing 39 over it would make that release
        // migrate again.
        EXPECT_EQ(version(), c.migrates ? "39" : c.stored);
    }
}

TEST_F(MigrationTest, ReportIndexesReachDatabasesAlreadyAtTheCurrentVersion) {
    CheckVersionAndMigrate(*db);
    const std::vector<std::string> names = {"idx_orders_license_created_at", "idx_cash_movements_license_created_at",
                                            "idx_order_items_product_order", "idx_products_license_id_category"};
    // Dropping the indexes while db_version stays at 39 gives a database that no version
    // comparison would pick out.
    for (const auto& name : names) db->exec("DROP INDEX " + name);
    LogCapture logs;
    CheckVersionAndMigrate(*db);
    EXPECT_TRUE(logs.contains("Database is up to date (version 39)"));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(logs.contains("Created index " + name));
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'"), 1);
    }
    // An index that exists may still go unused. The query fixes license_id and takes a range of
    // created_at in that order, which an index on these two columns serves without a separate
    // sort.
    auto plan = db->query(
        "EXPLAIN QUERY PLAN SELECT id FROM orders WHERE license_id = 7 AND created_at >= '2026-03-01' "
        "ORDER BY created_at");
    bool usesIndex = false;
    // A plan can have several rows, so it is enough that one of them names the index.
    for (const auto& r : plan) usesIndex |= r.text("detail").find("idx_orders_license_created_at") != std::string::npos;
    EXPECT_TRUE(usesIndex);
}

// Two open shifts of one staff member make the unique index impossible. The start has to log this
// and go on, and a later start creates the index once the data allows it.
TEST_F(MigrationTest, OneOpenShiftIndexReachesExistingDatabasesUnlessTheyHoldTwoOpenShifts) {
    CheckVersionAndMigrate(*db);
    // With the index in place the second open shift below could not be inserted.
    db->exec("DROP INDEX idx_shifts_one_open_per_staff");
    db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s1', 7, 'Ana', '', 'cashier', 'active')");
    db->exec("INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES "
             "('a', 's1', 7, '2026-03-01', 'open'), ('b', 's1', 7, '2026-03-02', 'open')");
    const std::string present = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_shifts_one_open_per_staff'";
    // 39 takes the path of a current database and 38 that of a full migration. Both have to cope
    // with the duplicate, and both end at 39.
    for (const char* stored : {"39", "38"}) {
        SCOPED_TRACE(stored);
        db->execute("UPDATE configs SET value = ? WHERE key = 'db_version'", {Text(stored)});
        LogCapture logs;
        EXPECT_NO_THROW(CheckVersionAndMigrate(*db));  // the server still starts
        EXPECT_TRUE(logs.contains("idx_shifts_one_open_per_staff not created: a staff member has more than one open shift"));
        EXPECT_EQ(count(present), 0);
        EXPECT_EQ(version(), "39");
    }

    // Closing one of the two shifts is enough. The version is already 39, so the index is created
    // without a migration.
    db->exec("UPDATE shifts SET status = 'closed' WHERE id = 'a'");
    LogCapture logs;
    CheckVersionAndMigrate(*db);
    EXPECT_TRUE(logs.contains("Created index idx_shifts_one_open_per_staff"));
    EXPECT_EQ(count(present), 1);
    // Shift b is still open, so opening a again would make two for s1, which the index now
    // refuses.
    EXPECT_THROW(db->exec("UPDATE shifts SET status = 'open' WHERE id = 'a'"), SqlError);
}

// The index has the right name and columns but lacks its condition, so a check by name alone would
// take it for correct.
TEST_F(MigrationTest, PartialIndexWithoutDeletedConditionIsRepairedAtEveryStart) {
    CheckVersionAndMigrate(*db);
    db->exec("DROP INDEX idx_license_table_number");
    db->exec("CREATE UNIQUE INDEX idx_license_table_number ON tables(license_id, table_number)");
    LogCapture logs;
    CheckVersionAndMigrate(*db);
    EXPECT_TRUE(logs.contains("Database is up to date (version 39)"));
    EXPECT_TRUE(logs.contains("Rebuilt idx_license_table_number"));
    // SQLite keeps the statement that created an index, which makes the condition visible in
    // sqlite_master.
    auto sql = std::get<std::string>(*db->scalar("SELECT sql FROM sqlite_master WHERE name = 'idx_license_table_number'"));
    EXPECT_NE(sql.find("WHERE deleted_at IS NULL"), std::string::npos);
}

// A database as an old release left it: fewer columns, plain credentials and PINs, the wallet balance
// check, the legacy tax group table, a non-partial table number index and fractional purchase money.
TEST_F(MigrationTest, OldDatabaseMigratesWithoutLosingRows) {
    // The PIN is already in hashed form here, and the migration has to tell it from the plain 1234
    // of s1.
    std::string verifier = security::MakePortablePinVerifier("4321", 10000);
    // Table t1 is deleted but still holds the number A1 under the full unique index, and the
    // purchase has fractional and NULL amounts. Both matter for the checks at the end. Tables not
    // listed here have to be created by the migration.
    db->exec(R"sql(
        CREATE TABLE configs (key varchar(100) PRIMARY KEY, value text, created_at datetime, updated_at datetime);
        INSERT INTO configs VALUES ('db_version', '9', NULL, NULL), ('cloud_api_key', 'plain-key', NULL, NULL),
            ('pos_device_token', 'plain-token', NULL, NULL), ('license_id', '42', NULL, NULL),
            ('sync_interval_minutes', '5', NULL, NULL);
        CREATE TABLE staffs (id text PRIMARY KEY, license_id integer, name varchar(100), role text, status text,
            pin varchar(255), legacy_note text, created_at datetime, updated_at datetime, deleted_at datetime);
        INSERT INTO staffs (id, license_id, name, role, status, pin, legacy_note)
            VALUES ('s1', 42, 'Owner', 'owner', 'active', '1234', 'kept');
        CREATE TABLE customers (id text PRIMARY KEY, license_id integer NOT NULL, name varchar(100) NOT NULL,
            phone varchar(20), balance integer DEFAULT 0, created_at datetime, updated_at datetime, deleted_at datetime,
            CONSTRAINT chk_customers_balance CHECK (balance >= 0));
        CREATE UNIQUE INDEX idx_license_phone ON customers(phone);
        INSERT INTO customers (id, license_id, name, phone, balance) VALUES ('c1', 42, 'Ann', '555', 700);
        CREATE TABLE product_tax_groups (id text PRIMARY KEY);
        CREATE TABLE table_sections (id text PRIMARY KEY, license_id integer NOT NULL, name varchar(100) NOT NULL,
            deleted_at datetime);
        CREATE TABLE tables (id text PRIMARY KEY, license_id integer NOT NULL, table_number varchar(50) NOT NULL,
            capacity integer NOT NULL, status text NOT NULL, deleted_at datetime);
        CREATE UNIQUE INDEX idx_license_table_number ON tables(license_id, table_number);
        INSERT INTO tables VALUES ('t1', 42, 'A1', 4, 'available', '2026-01-01 10:00:00+00:00');
        CREATE TABLE suppliers (id text PRIMARY KEY, license_id integer NOT NULL, name varchar(200) NOT NULL);
        INSERT INTO suppliers VALUES ('v1', 42, 'Farm');
        CREATE TABLE purchases (id text PRIMARY KEY, license_id integer NOT NULL, purchase_no text NOT NULL,
            vendor_id text NOT NULL, vendor_name varchar(200) NOT NULL, subtotal real, tax_amount real,
            total_amount real, status text, FOREIGN KEY (vendor_id) REFERENCES suppliers(id));
        INSERT INTO purchases VALUES ('p1', 42, 'PO-1', 'v1', 'Farm', 10.6, NULL, 12.4, 'received');
    )sql");
    // Inserted apart from the script because the verifier is computed at run time and is bound as
    // a parameter.
    db->execute("INSERT INTO staffs (id, license_id, name, role, status, pin) VALUES ('s2', 42, 'Cashier', "
                "'cashier', 'active', ?)",
                {Text(verifier)});

    CheckVersionAndMigrate(*db);

    EXPECT_EQ(version(), "39");
    EXPECT_EQ(UserTables(*db), 45);  // the legacy tax group table is gone
    // Credentials encrypted in place; obsolete settings removed; other settings kept.
    auto key = std::get<std::string>(*db->scalar("SELECT value FROM configs WHERE key = 'cloud_api_key'"));
    auto token = std::get<std::string>(*db->scalar("SELECT value FROM configs WHERE key = 'pos_device_token'"));
    // rfind with position 0 tests for a prefix: it can only match at the start of the text.
    EXPECT_EQ(key.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(security::DecryptSecret(key), "plain-key");
    EXPECT_EQ(security::DecryptSecret(token), "plain-token");
    EXPECT_EQ(count("SELECT COUNT(*) FROM configs WHERE key = 'sync_interval_minutes'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM configs WHERE key = 'license_id' AND value = '42'"), 1);
    // Plain PIN hashed and still verifying; the portable verifier untouched; surplus column kept.
    auto pin = std::get<std::string>(*db->scalar("SELECT pin FROM staffs WHERE id = 's1'"));
    // Bcrypt hashes begin with $2, so this tells a hash from the old plain text, and the next
    // check proves that it is the hash of 1234.
    EXPECT_EQ(pin.rfind("$2", 0), 0u);
    EXPECT_TRUE(security::BcryptVerify(pin, "1234"));
    // Hashing the verifier a second time would change this text, and the PIN 4321 would no longer
    // match it.
    EXPECT_EQ(std::get<std::string>(*db->scalar("SELECT pin FROM staffs WHERE id = 's2'")), verifier);
    EXPECT_EQ(std::get<std::string>(*db->scalar("SELECT legacy_note FROM staffs WHERE id = 's1'")), "kept");
    // The wallet check is gone: a debt can be stored now. The phone index survived the rebuild.
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = 'c1'"), 700);
    // Under the old check balance >= 0 this update would throw.
    db->execute("UPDATE customers SET balance = -300 WHERE id = 'c1'");
    // The phone 555 already belongs to c1 in the same store, so this insert must fail.
    EXPECT_THROW(db->execute("INSERT INTO customers (id, license_id, name, phone) VALUES ('c2', 42, 'Bo', '555')"),
                 SqlError);
    // A deleted table's number can be used again.
    db->execute("INSERT INTO tables (id, license_id, table_number, capacity, status) VALUES ('t2', 42, 'A1', 2, 'available')");
    // Purchase money in whole units, a null becoming 0.
    auto p = db->queryOne("SELECT subtotal, tax_amount, total_amount FROM purchases WHERE id = 'p1'");
    // 10.6 becomes 11 and 12.4 becomes 12, so amounts are rounded to the nearest unit; cutting off
    // the fraction would give 10 for the first.
    EXPECT_EQ(p->integer("subtotal"), 11);
    EXPECT_EQ(p->integer("tax_amount"), 0);
    EXPECT_EQ(p->integer("total_amount"), 12);
}

// Databases of version 35 held expected cash at 0 or above; the upgrade lets a drawer that paid
// out more than it held show that, and keeps the shifts.
TEST_F(MigrationTest, ExpectedCashBelowZeroCanBeStoredAfterTheUpgrade) {
    CheckVersionAndMigrate(*db);
    // The old table is made from the current definition by changing one column, so the rest of it
    // stays in step with the schema.
    std::string ddl = std::get<std::string>(*db->scalar("SELECT sql FROM sqlite_master WHERE name = 'shifts'"));
    const std::string column = "expected_cash        integer,";
    // The search text has to match the schema down to its spaces. If the column is written
    // differently one day, the test stops here instead of running without the old check.
    ASSERT_NE(ddl.find(column), std::string::npos);
    ddl.replace(ddl.find(column), column.size(), "expected_cash        integer CHECK (expected_cash >= 0),");
    // Dropping the table also drops its indexes, so the one-open-shift index checked near the end
    // has to come from the upgrade.
    db->exec("DROP TABLE shifts");
    db->exec(ddl);
    db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s1', 7, 'Ana', '', 'cashier', 'active')");
    db->exec("INSERT INTO shifts (id, staff_id, license_id, opened_at, status, opening_cash, expected_cash) VALUES "
             "('a', 's1', 7, '2026-03-01', 'open', 500, 0)");
    // Proves that the old check is really in force; without this, the same update succeeding later
    // would show nothing.
    EXPECT_THROW(db->exec("UPDATE shifts SET expected_cash = -700 WHERE id = 'a'"), SqlError);
    db->execute("UPDATE configs SET value = ? WHERE key = 'db_version'", {Text("35")});

    CheckVersionAndMigrate(*db);
    EXPECT_EQ(version(), "39");
    // The table had to be replaced to lose its check, so the row's earlier value shows that the
    // shift was carried over.
    EXPECT_EQ(count("SELECT opening_cash FROM shifts WHERE id = 'a'"), 500);
    db->exec("UPDATE shifts SET expected_cash = -700 WHERE id = 'a'");
    EXPECT_EQ(count("SELECT expected_cash FROM shifts WHERE id = 'a'"), -700);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_shifts_one_open_per_staff'"), 1);
    EXPECT_THROW(db->exec("UPDATE shifts SET opening_cash = -1 WHERE id = 'a'"), SqlError);  // the others stay
}

TEST_F(MigrationTest, ForeignKeyViolationStopsTheStartAndKeepsTheOldVersion) {
    // The old purchases table declares no foreign key, so a purchase can name a vendor that is not
    // in suppliers. The upgraded schema has that key, and the row then breaks it.
    db->exec(R"sql(
        CREATE TABLE configs (key varchar(100) PRIMARY KEY, value text, created_at datetime, updated_at datetime);
        INSERT INTO configs VALUES ('db_version', '30', NULL, NULL);
        CREATE TABLE suppliers (id text PRIMARY KEY, license_id integer NOT NULL, name varchar(200) NOT NULL);
        CREATE TABLE purchases (id text PRIMARY KEY, license_id integer NOT NULL, purchase_no text NOT NULL,
            vendor_id text NOT NULL, vendor_name varchar(200) NOT NULL);
        INSERT INTO purchases VALUES ('p1', 42, 'PO-1', 'missing-vendor', 'Ghost');
    )sql");
    // Written as try and catch, not EXPECT_THROW, because the message is checked too: it has to
    // name the table with the bad row and the table it points to.
    try {
        CheckVersionAndMigrate(*db);
        FAIL() << "expected a foreign key failure";
    } catch (const kelvora::server::Error& e) {
        std::string msg = e.what();
        EXPECT_EQ(msg.rfind("foreign key integrity violations after migration: ", 0), 0u) << msg;
        EXPECT_NE(msg.find("purchases"), std::string::npos);
        EXPECT_NE(msg.find("suppliers"), std::string::npos);
    }
    // With 30 still stored, the next start sees a lower version and tries the migration again,
    // instead of taking the database for finished.
    EXPECT_EQ(version(), "30");
    // Enforcement has to be on again after a failure as well, not just after a migration that
    // succeeds.
    EXPECT_EQ(std::get<int64_t>(*db->scalar("PRAGMA foreign_keys")), 1);
}

// Takes the two ways a table can be brought to its wanted shape: a column added in place, and a
// rebuild where adding a column is not enough.
TEST(MigrationSyncTable, AddsColumnsAndRebuildsWhenTheShapeDiffers) {
    auto db = Database::OpenMemory();
    auto desired = Database::OpenMemory();
    // The spec holds the table's name, its full definition and the indexes that go with it.
    TableSpec spec{"things",
                   "CREATE TABLE things (id text PRIMARY KEY, name varchar(50) NOT NULL, qty integer NOT NULL "
                   "DEFAULT 0 CHECK (qty >= 0), note text)",
                   {"CREATE INDEX idx_things_name ON things(name)"}};
    // The second database holds the table exactly as defined, as the model with which the real one
    // is compared.
    desired->exec(spec.createSql);
    // Only a missing nullable column: added in place.
    db->exec("CREATE TABLE things (id text PRIMARY KEY, name varchar(50) NOT NULL, qty integer NOT NULL DEFAULT 0 "
             "CHECK (qty >= 0))");
    db->exec("INSERT INTO things VALUES ('a', 'x', 1)");
    SyncTable(*db, *desired, spec);
    EXPECT_TRUE(db->columnExists("things", "note"));
    // The index was in neither database, so SyncTable creates it from the spec even when the table
    // itself is not rebuilt.
    EXPECT_TRUE(db->scalar("SELECT 1 FROM sqlite_master WHERE name = 'idx_things_name'").has_value());

    // A missing check and a nullable name: rebuilt, rows and the surplus column kept, nulls filled.
    db->exec("DROP TABLE things");
    db->exec("CREATE TABLE things (id text PRIMARY KEY, name varchar(50), qty integer NOT NULL DEFAULT 0, extra text)");
    db->exec("INSERT INTO things VALUES ('a', NULL, 3, 'e')");
    // SQLite cannot add a check or NOT NULL to an existing column with a plain ALTER TABLE, so the
    // rows have to be copied into a new table. The NULL name would break the new NOT NULL if it
    // were copied as it is.
    SyncTable(*db, *desired, spec);
    auto row = db->queryOne("SELECT name, qty, extra FROM things WHERE id = 'a'");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("name"), "");
    EXPECT_EQ(row->integer("qty"), 3);
    EXPECT_EQ(row->text("extra"), "e");
    // A quantity of -1 was possible in the table as created just above, so the refusal shows that
    // the check came with the rebuild.
    EXPECT_THROW(db->execute("INSERT INTO things (id, name, qty) VALUES ('b', 'y', -1)"), SqlError);
}

// Indexes over columns most rows leave empty hold only the rows with a value. A database of the
// previous version, with those indexes over every row, gets them rebuilt by the upgrade; lookups by
// value still go through them and their unique keys still hold.
TEST_F(MigrationTest, IndexesOverMostlyEmptyColumnsKeepOnlyRowsWithAValue) {
    CheckVersionAndMigrate(*db);
    const std::vector<std::string> sparse = {
        "idx_orders_customer_id",         "idx_orders_table_id",          "idx_orders_source_bill_number",
        "idx_orders_financial_commit_id", "idx_orders_companion_license_id", "idx_order_creation_idem",
        "idx_orders_closed_by_user_id",   "idx_orders_delivery_person_id", "idx_orders_cancelled_by_user_id",
        "idx_orders_voided_by_user_id",   "idx_order_items_variant_id",   "idx_audit_logs_resource_id"};
    // Returns empty text for an absent index, so the searches below fail instead of reading a
    // value that is not there.
    auto storedSql = [&](const std::string& name) {
        auto v = db->scalar("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {Text(name)});
        return v ? std::get<std::string>(*v) : std::string();
    };
    // The previous release's form: the same indexes over every row.
    for (const auto& name : sparse) {
        std::string sql = storedSql(name);
        // Without a condition to cut off, the loop would create the same index again and the test
        // would prove nothing about it.
        ASSERT_NE(sql.find(" WHERE "), std::string::npos) << name;
        db->exec("DROP INDEX " + name);
        db->exec(sql.substr(0, sql.find(" WHERE ")));
    }
    // o1 fills the customer, the financial commit and the creation key, and o2 leaves them NULL,
    // so there is a row on each side of the new conditions. The version goes to 37 last, so that
    // the next call migrates.
    db->exec(R"sql(
        INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s1', 7, 'Ana', '', 'owner', 'active');
        INSERT INTO customers (id, license_id, name) VALUES ('c1', 7, 'Bo');
        INSERT INTO orders (id, order_number, customer_id, order_type, order_channel, order_context, status,
            payment_status, subtotal_amount, grand_total, start_time, license_id, shift_id, opened_by_user_id,
            financial_commit_id, creation_device_id, creation_idempotency_key)
        VALUES ('o1', 1, 'c1', 'pickup', 'pos', 'counter', 'open', 'unpaid', 0, 0, '2026-03-01', 7, 'sh', 's1',
                'fc-1', 'till:1', 'k-1'),
               ('o2', 2, NULL, 'pickup', 'pos', 'counter', 'open', 'unpaid', 0, 0, '2026-03-01', 7, 'sh', 's1',
                NULL, NULL, NULL);
        UPDATE configs SET value = '37' WHERE key = 'db_version';
    )sql");

    CheckVersionAndMigrate(*db);
    EXPECT_EQ(version(), "39");
    for (const auto& name : sparse) {
        SCOPED_TRACE(name);
        EXPECT_NE(storedSql(name).find("IS NOT NULL"), std::string::npos);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 2);

    // Lookups by value use the indexes (the store's customer orders, a table's next open order, a
    // creation key, a financial commit, a variant's lines, a record's trail).
    struct Lookup {
        // The query to explain, and the index that its plan has to name.
        const char* sql;
        const char* index;
    } lookups[] = {
        {"SELECT id FROM orders WHERE license_id = 7 AND customer_id = 'c1' AND deleted_at IS NULL",
         "idx_orders_customer_id"},
        {"SELECT id FROM orders WHERE table_id = 't1' AND id <> 'o1'", "idx_orders_table_id"},
        {"SELECT id FROM orders WHERE license_id = 7 AND creation_device_id = 'till:1' AND "
         "creation_idempotency_key = 'k-1' AND deleted_at IS NULL",
         "idx_order_creation_idem"},
        {"SELECT id FROM orders WHERE financial_commit_id = 'fc-1'", "idx_orders_financial_commit_id"},
        {"SELECT id FROM order_items WHERE variant_id = 'v1'", "idx_order_items_variant_id"},
        {"SELECT id FROM audit_logs WHERE resource_id = 'o1'", "idx_audit_logs_resource_id"},
    };
    // SQLite uses a partial index only if the query's own condition implies the index's. Comparing
    // a column with a value implies that it is not NULL, which is why these lookups need no IS NOT
    // NULL of their own.
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.sql);
        std::string plan;
        for (const auto& r : db->query(std::string("EXPLAIN QUERY PLAN ") + l.sql)) plan += r.text("detail") + "\n";
        EXPECT_NE(plan.find(l.index), std::string::npos) << plan;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE license_id = 7 AND customer_id = 'c1' AND deleted_at IS NULL"),
              1);

    // Unique keys: a second order may leave them empty, never repeat them.
    const std::string insert =
        "INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status, "
        "subtotal_amount, grand_total, start_time, license_id, shift_id, opened_by_user_id, financial_commit_id, "
        "creation_device_id, creation_idempotency_key) VALUES (?, ?, 'pickup', 'pos', 'counter', 'open', 'unpaid', "
        "0, 0, '2026-03-01', 7, 'sh', 's1', ?, ?, ?)";
    // Rows with NULL in these columns are outside the indexes, so o3 can leave them empty although
    // o2 does so too.
    EXPECT_NO_THROW(db->execute(insert, {Text("o3"), Int(3), Null(), Null(), Null()}));
    EXPECT_THROW(db->execute(insert, {Text("o4"), Int(4), Text("fc-1"), Null(), Null()}), SqlError);
    // Device and key count as a pair: till:1 with k-1 belongs to o1, while the same device with
    // k-2 is accepted for o6 below.
    EXPECT_THROW(db->execute(insert, {Text("o5"), Int(5), Null(), Text("till:1"), Text("k-1")}), SqlError);
    EXPECT_NO_THROW(db->execute(insert, {Text("o6"), Int(6), Text("fc-2"), Text("till:1"), Text("k-2")}));
}

// Orders taken over from online orders were keyed by the id as sent. The upgrade keys each by the
// canonical form of its UUID, so that the id in other letters finds it; an online order taken over
// twice before keeps both orders, the first (live before deleted, then oldest) holding the key.
TEST_F(MigrationTest, OnlineOrderKeysBecomeOneForEveryWritingOfTheId) {
    CheckVersionAndMigrate(*db);
    // The first three are one UUID in upper case, in lower case and without hyphens; the fourth is
    // a different UUID in braces. The lower-case form with hyphens is the one the upgrade is
    // expected to store.
    const std::string upper = "9B2C4A1E-7D3F-4C8A-B6E5-1F2A3B4C5D6E";
    const std::string lower = "9b2c4a1e-7d3f-4c8a-b6e5-1f2a3b4c5d6e";
    const std::string bare = "9B2C4A1E7D3F4C8AB6E51F2A3B4C5D6E";
    const std::string other = "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
    db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s1', 7, 'Ana', '', 'owner', 'active')");
    // A null deletion time stands for a live order. The pointers refer to the strings above, which
    // outlive the rows.
    struct Row {
        const char *id, *created, *deleted, *device, *key;
        int64_t store;
    } rows[] = {
        {"o-deleted", "2026-03-01 08:00:00", "2026-03-01 09:00:00", "online", bare.c_str(), 7},
        {"o-first", "2026-03-01 08:05:00", nullptr, "online", upper.c_str(), 7},
        {"o-again", "2026-03-01 08:10:00", nullptr, "online", lower.c_str(), 7},
        {"o-braced", "2026-03-01 08:20:00", nullptr, "online", "{9b2c4a1e-7d3f-4c8a-b6e5-1f2a3b4c5d6e}", 7},
        {"o-other", "2026-03-01 08:30:00", nullptr, "online", other.c_str(), 7},
        {"o-store8", "2026-03-01 08:40:00", nullptr, "online", lower.c_str(), 8},
        {"o-till", "2026-03-01 08:50:00", nullptr, "till:dev", upper.c_str(), 7},
        {"o-odd", "2026-03-01 09:00:00", nullptr, "online", "not-a-uuid", 7},
    };
    // The old unique index compared keys exactly; the rows above are what it let in.
    int64_t number = 0;
    // The key is written to source_bill_number as well, so the original spelling can still be
    // checked after the upgrade. Online rows get the hash of their key as sent; the till row gets
    // a plain h, which must come through unchanged.
    for (const auto& r : rows) {
        db->execute(
            "INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status, "
            "subtotal_amount, grand_total, start_time, license_id, shift_id, opened_by_user_id, created_at, deleted_at, "
            "source_bill_number, creation_device_id, creation_idempotency_key, creation_request_hash) "
            "VALUES (?, ?, 'pickup', 'online', 'counter', 'open', 'unpaid', 0, 0, ?, ?, 'sh', 's1', ?, ?, ?, ?, ?, ?)",
            {Text(r.id), Int(++number), Text(r.created), Int(r.store), Text(r.created),
             r.deleted ? Value(Text(r.deleted)) : Value(nullptr), Text(r.key), Text(r.device), Text(r.key),
             Text(std::string(r.device) == "online" ? security::HashToken("online-order:" + std::string(r.key)) : "h")});
    }
    db->exec("UPDATE configs SET value = '38' WHERE key = 'db_version'");
    LogCapture logs;
    CheckVersionAndMigrate(*db);
    EXPECT_EQ(version(), "39");

    // Joins device, key, hash and source bill number with spaces. NULL columns read as empty text,
    // so an order that lost its key shows three spaces followed by the bill number.
    auto keyOf = [&](const char* id) {
        auto r = db->queryOne("SELECT creation_device_id, creation_idempotency_key, creation_request_hash, "
                              "source_bill_number FROM orders WHERE id = ?",
                              {Text(id)});
        return r->text("creation_device_id") + " " + r->text("creation_idempotency_key") + " " +
               r->text("creation_request_hash") + " " + r->text("source_bill_number");
    };
    // The request hash covers the key, so it has to be computed again from the canonical form when
    // the key changes.
    const std::string hash = security::HashToken("online-order:" + lower);
    const std::string otherKey = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    // o-first takes the key although o-deleted is older, because live orders go before deleted
    // ones, and although o-again already used the canonical spelling, because among live orders
    // age decides. The bill number keeps the spelling that was sent.
    EXPECT_EQ(keyOf("o-first"), "online " + lower + " " + hash + " " + upper);
    EXPECT_EQ(keyOf("o-deleted"), "   " + bare);
    EXPECT_EQ(keyOf("o-again"), "   " + lower);
    EXPECT_EQ(keyOf("o-braced"), "   {9b2c4a1e-7d3f-4c8a-b6e5-1f2a3b4c5d6e}");
    // No other order shares this UUID, so its key is simply rewritten, without the braces and in
    // lower case.
    EXPECT_EQ(keyOf("o-other"), "online " + otherKey + " " + security::HashToken("online-order:" + otherKey) + " " + other);
    EXPECT_EQ(keyOf("o-store8"), "online " + lower + " " + hash + " " + lower);  // another store's own
    EXPECT_EQ(keyOf("o-till"), "till:dev " + upper + " h " + upper);             // a till's key is its own
    // Text that is no UUID has no canonical form, so the key and its hash stay as they were.
    EXPECT_EQ(keyOf("o-odd"), "online not-a-uuid " + security::HashToken("online-order:not-a-uuid") + " not-a-uuid");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 8);  // no order is lost
    // The two are o-first and o-other. o-store8 was in canonical form already and is not counted.
    // The three in the warning are o-deleted, o-again and o-braced.
    EXPECT_TRUE(logs.contains("Unified the keys of 2 online orders"));
    EXPECT_TRUE(logs.contains(
        "Warning: 3 orders repeated an online order taken over before; they stay as separate orders"));
    // The unique index holds the canonical key once per store.
    EXPECT_THROW(db->execute("UPDATE orders SET creation_device_id = 'online', creation_idempotency_key = ? "
                             "WHERE id = 'o-again'",
                             {Text(lower)}),
                 SqlError);
}
