/*
 * Builds the whole schema in an in-memory SQLite database from the statements of SchemaTables and
 * checks what the database then does. One test compares the set and order of the tables with a
 * fixed list, using the foreign keys SQLite reports. The others insert rows and look at partial
 * unique indexes, column defaults, checks and foreign keys. CreateSchema gives each test an empty
 * database, and Succeeds turns a refused row into false. Rows stay for the rest of a test, so
 * later statements can depend on earlier ones.
 */
#include "db/schema_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"

using namespace kelvora::server::db;

namespace {

// The fixed table list, in its own order (before moving foreign-key parents forward).
// clang-format off
const std::vector<std::string> kTableList = {
    "configs", "categories", "products", "customers", "balance_entries", "orders", "order_items",
    "order_item_taxes", "payments", "order_refunds", "order_refund_lines", "order_counters",
    "order_assignments", "order_deliveries", "order_item_addons", "companion_order_mutations",
    "product_addons", "product_variants", "taxes", "tax_groups", "tax_group_taxes", "inventories",
    "inventory_movements", "sessions", "audit_logs", "staffs", "permission_policies", "shifts",
    "cash_movements", "suppliers", "purchases", "purchase_items", "expenses", "kitchen_stations",
    "kitchen_routing_rules", "kitchen_tickets", "table_sections", "tables", "sync_states",
    "financial_origin_ledgers", "financial_import_states", "financial_import_ledgers",
    "financial_sale_locations", "financial_correction_locations", "sales_report_states"};
// clang-format on

std::unique_ptr<Database> CreateSchema() {
    auto db = Database::OpenMemory();
    // SQLite enforces foreign keys per connection and only when this setting is on. With it off,
    // rows with missing parents would be accepted and the checks below would prove little.
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys"), Value(int64_t{1}));
    // SQLite accepts a table whose foreign key names a table that doesn't exist yet, so a wrong
    // order would not fail here. The first test checks the order itself.
    for (const auto& t : SchemaTables()) {
        db->exec(t.createSql);
        for (const auto& ix : t.indexSql) db->exec(ix);
    }
    return db;
}

std::vector<std::string> ParentsOf(Database& db, const std::string& table) {
    // SQLite numbers a table's foreign keys from the last declared one; descending ids give the
    // declaration order.
    std::vector<std::string> parents;
    // The column is called table, an SQL keyword, hence the quotes and the alias.
    for (const auto& r : db.query("SELECT \"table\" AS parent FROM pragma_foreign_key_list(?) "
                                  "ORDER BY id DESC",
                                  {Text(table)})) {
        parents.push_back(r.text("parent"));
    }
    return parents;
}

// Runs the statement for real, so an accepted row stays in the database. An error that is not a
// constraint violation, such as a misspelled column, fails the test instead of passing as a
// refused row.
bool Succeeds(Database& db, const std::string& sql) {
    try {
        db.exec(sql);
        return true;
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.isConstraint()) << sql << ": " << e.what();
        return false;
    }
}

}  // namespace

TEST(SchemaTables, CreatesTheFortyFiveListedTablesParentsFirst) {
    auto db = CreateSchema();
    // The sizes are compared as well because the set comparison below would not notice a name
    // listed twice.
    ASSERT_EQ(SchemaTables().size(), kTableList.size());
    EXPECT_EQ(kSchemaVersion, 39);

    std::set<std::string> created;
    for (const auto& r : db->query("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT LIKE 'sqlite_%'")) {
        created.insert(r.text("name"));
    }
    EXPECT_EQ(created, std::set<std::string>(kTableList.begin(), kTableList.end()));

    // Every foreign key points at an existing table created earlier (or at the table itself).
    std::map<std::string, size_t> position;
    // Maps each name to its place in the creation order, so that parent and child can be compared
    // by number.
    for (size_t i = 0; i < SchemaTables().size(); ++i) position[SchemaTables()[i].name] = i;
    for (const auto& [name, pos] : position) {
        for (const auto& parent : ParentsOf(*db, name)) {
            // This must stop the test: the lookup on the next line would add a missing parent at
            // position 0 and then pass.
            ASSERT_TRUE(position.count(parent)) << name << " -> " << parent;
            // Equal positions are allowed for a table that refers to itself.
            EXPECT_LE(position[parent], pos) << name << " is created before its parent " << parent;
        }
    }

    // Apart from moving parents forward, the list order is kept: walking the list and placing
    // each table's missing parents just before it gives exactly the creation order.
    std::vector<std::string> expected;
    std::set<std::string> placed;
    // A std::function rather than a plain lambda, because it calls itself by name.
    std::function<void(const std::string&)> place = [&](const std::string& t) {
        // The table is marked before its parents are visited, so a table that refers to itself
        // ends the recursion here instead of looping.
        if (!placed.insert(t).second) return;
        for (const auto& p : ParentsOf(*db, t)) place(p);
        // Added after its parents. For example, orders refers to staffs, which comes later in the
        // list, so staffs is placed ahead of orders.
        expected.push_back(t);
    };
    for (const auto& t : kTableList) place(t);
    std::vector<std::string> actual;
    for (const auto& t : SchemaTables()) actual.push_back(t.name);
    EXPECT_EQ(actual, expected);

    // Foreign keys never cascade.
    for (const auto& r : db->query("SELECT m.name AS t, f.on_delete AS d, f.on_update AS u "
                                   "FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                                   "WHERE m.type = 'table'")) {
        EXPECT_EQ(r.text("d"), "NO ACTION") << r.text("t");
        EXPECT_EQ(r.text("u"), "NO ACTION") << r.text("t");
    }
}

TEST(SchemaTables, DeletedTableNumbersAndSectionNamesCanBeReused) {
    auto db = CreateSchema();
    struct Case {
        std::string index;
        std::string insertPrefix;  // the key columns come last, as 'T1'/'Bar' for license 1
    };
    const std::vector<Case> cases = {
        {"idx_license_table_number",
         "INSERT INTO tables (id, license_id, capacity, status, table_number, deleted_at) "
         "VALUES ('%ID%', 1, 4, 'available', 'T1', %DEL%)"},
        {"idx_license_section_name",
         "INSERT INTO table_sections (id, license_id, name, deleted_at) "
         "VALUES ('%ID%', 1, 'Bar', %DEL%)"},
    };
    auto fill = [](std::string sql, const std::string& id, const std::string& del) {
        // The lengths 4 and 5 are those of the placeholders. del is inserted as it stands, so a
        // date brings its own quotes and NULL stays an SQL NULL.
        sql.replace(sql.find("%ID%"), 4, id);
        sql.replace(sql.find("%DEL%"), 5, del);
        return sql;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto stored = db->scalar("SELECT sql FROM sqlite_master WHERE name = ?", {Text(c.index)});
        ASSERT_TRUE(stored);
        // Checks the condition in the stored index text too, besides the behaviour tried out
        // below.
        EXPECT_NE(std::get<std::string>(*stored).find("WHERE deleted_at IS NULL"), std::string::npos);

        // Two deleted rows with the same key, then a live one, are all accepted. The second live
        // row is refused, because the index covers just the rows that are not deleted.
        EXPECT_TRUE(Succeeds(*db, fill(c.insertPrefix, "a", "'2024-01-01 10:00:00+04:00'")));
        EXPECT_TRUE(Succeeds(*db, fill(c.insertPrefix, "b", "'2024-02-01 10:00:00+04:00'")));
        EXPECT_TRUE(Succeeds(*db, fill(c.insertPrefix, "c", "NULL")));
        EXPECT_FALSE(Succeeds(*db, fill(c.insertPrefix, "d", "NULL")));
    }

    // Other unique keys are not partial: a deleted customer's phone stays taken.
    db->exec(
        "INSERT INTO customers (id, license_id, name, phone, deleted_at) "
        "VALUES ('c1', 1, 'Ann', '555', '2024-01-01 10:00:00+04:00')");
    EXPECT_FALSE(Succeeds(*db,
                          "INSERT INTO customers (id, license_id, name, phone) "
                          "VALUES ('c2', 1, 'Bob', '555')"));
}

TEST(SchemaTables, DefaultsFillOmittedColumns) {
    auto db = CreateSchema();
    // Parents come first, the staff member before the session and the station before its rule.
    // Each table queried below gets exactly one row, so the queries need no WHERE.
    db->exec(R"sql(
        INSERT INTO staffs (id, license_id, name, password, role, status)
            VALUES ('s1', 1, 'Sam', '', 'cashier', 'active');
        INSERT INTO tables (id, license_id, table_number, capacity, status)
            VALUES ('t1', 1, 'T1', 2, 'available');
        INSERT INTO sessions (id, license_id, staff_id, access_token_hash, refresh_token_hash,
                              access_expires_at, refresh_expires_at)
            VALUES ('x1', 1, 's1', 'a', 'r', '2024-01-01 10:00:00+04:00', '2024-01-02 10:00:00+04:00');
        INSERT INTO kitchen_stations (id, license_id, name) VALUES ('k1', 1, 'Grill');
        INSERT INTO kitchen_routing_rules (id, license_id, station_id) VALUES ('r1', 1, 'k1');
        INSERT INTO customers (id, license_id, name) VALUES ('c1', 1, 'Ann');
        INSERT INTO categories (id, license_id, name) VALUES ('g1', 1, 'Drinks');
        INSERT INTO sales_report_states (license_id, business_date) VALUES (1, '2024-01-01');
    )sql");
    struct Case {
        std::string query;
        std::string expected;  // typeof/value pairs read as text
    };
    // typeof shows the storage class beside the value, so a default stored as the text '1' would
    // read "text:1" and not "integer:1".
    const std::vector<Case> cases = {
        {"SELECT typeof(is_active) || ':' || is_active FROM tables", "integer:1"},
        {"SELECT shape FROM tables", "rectangle"},
        {"SELECT typeof(x) || ':' || (x + y) FROM tables", "real:0.0"},
        {"SELECT typeof(is_active) || ':' || is_active FROM kitchen_stations", "integer:1"},
        {"SELECT priority FROM kitchen_routing_rules", "100"},
        {"SELECT client_kind FROM sessions", "pos"},
        {"SELECT permissions FROM staffs", "[]"},
        {"SELECT customer_type || ':' || balance FROM customers", "regular:0"},
        {"SELECT metadata || ':' || products_count FROM categories", "{}:0"},
        {"SELECT '[' || payload_hash || last_pushed_hash || ']' FROM sales_report_states", "[]"},
    };
    for (const auto& c : cases) {
        auto v = db->queryOne(c.query);
        ASSERT_TRUE(v) << c.query;
        // The value is fetched by the first column's own name, because the expressions in the
        // queries have no alias.
        EXPECT_EQ(v->text(v->names().front()), c.expected) << c.query;
    }
}

TEST(SchemaTables, ChecksAndForeignKeysGuardRows) {
    auto db = CreateSchema();
    // The order o1 is the parent for the payment cases and for the delete at the end. No shift row
    // exists for sh1 and the order is still accepted, so shift_id is not tied to a row in shifts.
    db->exec(R"sql(
        INSERT INTO staffs (id, license_id, name, password, role, status)
            VALUES ('s1', 1, 'Sam', '', 'cashier', 'active');
        INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status,
                            payment_status, subtotal_amount, grand_total, start_time, license_id,
                            shift_id, opened_by_user_id)
            VALUES ('o1', 1, 'pickup', 'pos', 'counter', 'open', 'unpaid', 100, 100,
                    '2024-01-01 10:00:00+04:00', 1, 'sh1', 's1');
    )sql");
    // Stops in the middle of the column list, so a case can add columns of its own, such as
    // rounding_amount.
    const std::string order =
        "INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, "
        "payment_status, subtotal_amount, start_time, license_id, shift_id, ";
    // The amount comes last, so the payment cases differ at the end of the row: 50 is accepted and
    // 0 is not.
    const std::string payment =
        "INSERT INTO payments (id, order_id, payment_method, status, kind, paid_at, license_id, "
        "shift_id, amount) VALUES ";
    struct Case {
        std::string sql;
        bool accepted;
    };
    const std::vector<Case> cases = {
        // A wallet may go below zero; rounding may be negative; order money otherwise may not.
        {"INSERT INTO customers (id, license_id, name, balance) VALUES ('c1', 1, 'Ann', -500)", true},
        {order + "opened_by_user_id, grand_total, rounding_amount) VALUES ('o2', 2, 'pickup', 'pos', "
                 "'counter', 'open', 'unpaid', 0, '2024-01-01', 1, 'sh1', 's1', 0, -3)",
         true},
        {order + "opened_by_user_id, grand_total) VALUES ('o3', 3, 'pickup', 'pos', 'counter', "
                 "'open', 'unpaid', 0, '2024-01-01', 1, 'sh1', 's1', -1)",
         false},
        {order + "opened_by_user_id, grand_total) VALUES ('o4', 4, 'pickup', 'pos', 'counter', "
                 "'open', 'unpaid', 0, '2024-01-01', 1, 'sh1', 'ghost', 0)",
         false},
        {payment + "('p1', 'o1', 'cash', 'completed', 'payment', '2024-01-01', 1, 'sh1', 50)", true},
        {payment + "('p2', 'o1', 'cash', 'completed', 'payment', '2024-01-01', 1, 'sh1', 0)", false},
        {payment + "('p3', 'missing', 'cash', 'completed', 'payment', '2024-01-01', 1, 'sh1', 5)", false},
        {"INSERT INTO tables (id, license_id, table_number, capacity, status) "
         "VALUES ('t1', 1, 'T1', 0, 'available')",
         false},
        {"INSERT INTO order_counters (id, license_id, business_date, next_number) "
         "VALUES ('n1', 1, 'GLOBAL', 0)",
         false},
        {"INSERT INTO order_counters (id, license_id, business_date, next_number) "
         "VALUES ('n2', 1, 'GLOBAL', 1)",
         true},
    };
    // The cases run in order on one database. The counter with next_number 0 is refused and leaves
    // no row, so the same store and date can be inserted right after it with 1.
    for (const auto& c : cases) EXPECT_EQ(Succeeds(*db, c.sql), c.accepted) << c.sql;

    // Parents cannot be removed while children point at them.
    EXPECT_FALSE(Succeeds(*db, "DELETE FROM orders WHERE id = 'o1'"));
}
