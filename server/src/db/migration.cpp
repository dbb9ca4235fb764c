/*
 * Brings a database up to the schema in SchemaTables(). CheckVersionAndMigrate syncs the configs
 * table first, because db_version is stored there, then runs repairs whose failure is only logged.
 * If the stored version is absent, unreadable or below kSchemaVersion, the full migration compares
 * each table with its twin in an in-memory database built from the specs, adds columns or rebuilds
 * the table, and applies the data steps the old version still needs, with foreign keys off
 * meanwhile. The new version is written last, so a run that throws is repeated by the next one and
 * its steps must stand repetition.
 */
#include "db/migration.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "model/online_order_key.h"
#include "security/security.h"
#include "util/error.h"
#include "util/log.h"
#include "util/time_text.h"
#include "util/text.h"

namespace kelvora::server::db {
using text::Lower;
namespace {

// Lower case with all white space removed: for comparing stored SQL texts.
std::string Squeeze(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Doubles any quote inside the name, so that a"b becomes "a""b" and stays one SQL identifier.
std::string Quote(std::string_view ident) {
    std::string out = "\"";
    for (char c : ident) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

struct ColumnInfo {
    std::string name;
    std::string type;
    bool notNull = false;
    std::optional<std::string> dflt;
    int pk = 0;
};

std::vector<ColumnInfo> Columns(Database& db, const std::string& table) {
    std::vector<ColumnInfo> cols;
    for (const auto& r : db.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                                  {Text(table)})) {
        cols.push_back({r.text("name"), r.text("type"), r.boolean("notnull"), r.optText("dflt_value"),
                        static_cast<int>(r.integer("pk"))});
    }
    return cols;
}

using ForeignKey = std::tuple<std::string, std::string, std::string>;  // parent table, from, to

// Only the parent table and the two column names are compared, in lower case. A change to an ON
// DELETE or ON UPDATE action alone is therefore not seen and causes no rebuild.
std::set<ForeignKey> ForeignKeys(Database& db, const std::string& table) {
    std::set<ForeignKey> out;
    for (const auto& r : db.query("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)", {Text(table)})) {
        out.insert({Lower(r.text("table")), Lower(r.text("from")), Lower(r.text("to"))});
    }
    return out;
}

// The text of every CHECK (...) clause of a CREATE TABLE statement, squeezed.
std::vector<std::string> CheckClauses(std::string_view sql) {
    std::vector<std::string> out;
    std::string lower = Lower(std::string(sql));
    size_t pos = 0;
    while ((pos = lower.find("check", pos)) != std::string::npos) {
        size_t open = lower.find('(', pos);
        if (open == std::string::npos) break;
        // The word must be followed by nothing but white space up to the parenthesis. A column
        // named "checked" also contains "check", but the text between it and the next parenthesis
        // rules it out, and the search moves on past the word.
        bool onlySpace = true;
        for (size_t i = pos + 5; i < open; ++i) onlySpace &= std::isspace(static_cast<unsigned char>(lower[i])) != 0;
        if (!onlySpace) {
            pos += 5;
            continue;
        }
        // Counting the depth finds the parenthesis that closes the clause: "CHECK (a IN (1, 2))"
        // goes to 2 and back to 0 at the last one, and is stored as "check(ain(1,2))".
        int depth = 0;
        size_t i = open;
        for (; i < lower.size(); ++i) {
            if (lower[i] == '(') ++depth;
            if (lower[i] == ')' && --depth == 0) break;
        }
        out.push_back(Squeeze(lower.substr(pos, i + 1 - pos)));
        pos = i;
    }
    return out;
}

// Empty both when no such object exists and when it has no SQL text, as with the automatic index
// behind a UNIQUE constraint. The name is compared with its case.
std::optional<std::string> StoredSql(Database& db, const std::string& type, const std::string& name) {
    auto row = db.queryOne("SELECT sql FROM sqlite_master WHERE type = ? AND name = ?", {Text(type), Text(name)});
    if (!row) return std::nullopt;
    return row->optText("sql");
}

std::string IndexName(std::string_view indexSql) {
    // "CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON ..."
    std::string lower = Lower(std::string(indexSql));
    // For "CREATE UNIQUE INDEX idx_a ON t(x)" the match is at 13, so the name starts at 20 and
    // ends before the space at 25. The positions come from the lowered copy but cut the original,
    // so the name keeps its case.
    size_t at = lower.find(" index ");
    if (at == std::string::npos) throw Error("malformed index statement");
    size_t start = at + 7;
    if (lower.compare(start, 14, "if not exists ") == 0) start += 14;
    size_t end = lower.find_first_of(" (", start);
    return std::string(indexSql.substr(start, end - start));
}

// The zero value a NOT NULL column takes when a rebuild finds no value for it.
std::string ZeroFor(const ColumnInfo& c) {
    // The result is an SQL expression, not a value. A declared default wins; otherwise DATETIME,
    // TEXT or a column without a type gives an empty string literal, and INTEGER or REAL gives 0.
    if (c.dflt) return *c.dflt;
    std::string t = Lower(c.type);
    if (t.find("char") != std::string::npos || t.find("text") != std::string::npos ||
        t.find("clob") != std::string::npos || t.find("json") != std::string::npos || t.empty() ||
        t.find("date") != std::string::npos || t.find("time") != std::string::npos) {
        return "''";
    }
    return "0";
}

// Tells whether ALTER TABLE ADD COLUMN can bring the column in. SQLite refuses that for key and
// unique columns, for NOT NULL without a default on a filled table, and for defaults such as
// CURRENT_TIMESTAMP; SyncTable then rebuilds the table instead.
bool CanAddColumn(const ColumnInfo& c, Database& desired, const std::string& table) {
    if (c.pk) return false;
    if (c.notNull && !c.dflt) return false;
    if (c.dflt) {
        std::string d = Lower(*c.dflt);
        if (d.find("current_") != std::string::npos || d.front() == '(') return false;
    }
    // A column-level UNIQUE shows as an automatic index on that column alone.
    for (const auto& idx : desired.query("SELECT name, origin FROM pragma_index_list(?)", {Text(table)})) {
        // Origin "u" marks an index made by a UNIQUE constraint; those made by CREATE INDEX or the
        // primary key are passed over. Being any one of the constraint's columns is enough, so a
        // new column b in UNIQUE (a, b) also leads to a rebuild.
        if (idx.text("origin") != "u") continue;
        auto cols = desired.query("SELECT name FROM pragma_index_info(?)", {Text(idx.text("name"))});
        for (const auto& col : cols) {
            if (col.text("name") == c.name) return false;
        }
    }
    return true;
}

// NOT NULL is written only together with a default, since the text goes into ADD COLUMN. An
// INTEGER column price, not null with default 0, gives "price" INTEGER NOT NULL DEFAULT 0; without
// the default it becomes nullable. Keys, checks and references are not carried.
std::string ColumnDefinition(const ColumnInfo& c, bool keepNotNull) {
    std::string def = Quote(c.name);
    if (!c.type.empty()) def += " " + c.type;
    if (keepNotNull && c.notNull && c.dflt) def += " NOT NULL";
    if (c.dflt) def += " DEFAULT " + *c.dflt;
    return def;
}

// Replaces the table by one made from the spec: create it under a temporary name, copy the rows,
// drop the old table, rename the new one. Dropping a parent table with foreign keys enforced would
// act on the rows that refer to it, which is why the migration turns them off first.
void RebuildTable(Database& db, const TableSpec& spec, const std::vector<ColumnInfo>& desiredCols,
                  const std::vector<ColumnInfo>& existingCols) {
    const std::string tmp = spec.name + "__rebuild";
    std::string createSql = spec.createSql;
    std::string head = "CREATE TABLE " + spec.name;
    // The spec has to begin with exactly this text, with no quotes and no IF NOT EXISTS, because
    // the head is swapped for the temporary name. Anything else stops here, before the database is
    // touched.
    if (createSql.compare(0, head.size(), head) != 0) throw Error("unexpected table statement for " + spec.name);
    createSql.replace(0, head.size(), "CREATE TABLE " + Quote(tmp));

    // Indexes and triggers of the old table are replayed on the new one.
    std::vector<std::string> saved;
    // They must be read before the drop, which removes them with the table. Automatic indexes have
    // no SQL and come back with the CREATE TABLE itself; rowid order replays the others in the
    // order they are stored.
    for (const auto& r : db.query(
             "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index','trigger') AND sql IS NOT NULL "
             "ORDER BY rowid",
             {Text(spec.name)})) {
        saved.push_back(r.text("sql"));
    }

    // Everything from here to the commit stands or falls together. If the copy or a replayed index
    // fails, the old table is still there with its rows.
    Transaction tx(db);
    db.exec("DROP TABLE IF EXISTS " + Quote(tmp));
    db.exec(createSql);
    std::set<std::string> desiredNames;
    for (const auto& c : desiredCols) desiredNames.insert(Lower(c.name));
    std::vector<std::string> targets, sources;
    for (const auto& old : existingCols) {
        if (desiredNames.count(Lower(old.name))) continue;
        // Nothing is dropped: a surplus column moves over as it was, minus any NOT NULL without default.
        db.exec("ALTER TABLE " + Quote(tmp) + " ADD COLUMN " + ColumnDefinition(old, true));
        targets.push_back(Quote(old.name));
        sources.push_back(Quote(old.name));
    }
    std::map<std::string, const ColumnInfo*> existingByName;
    // Matched in lower case, because SQLite treats column names that differ only in case as the
    // same column.
    for (const auto& c : existingCols) existingByName[Lower(c.name)] = &c;
    for (const auto& c : desiredCols) {
        auto it = existingByName.find(Lower(c.name));
        if (it == existingByName.end()) {
            // A new column that may be null or has a default is left out of the INSERT, and SQLite
            // fills it in. Only NOT NULL without a default needs a value spelled out here, or the
            // copy would fail on the first row.
            if (c.notNull && !c.dflt) {
                targets.push_back(Quote(c.name));
                sources.push_back(ZeroFor(c));
            }
            continue;
        }
        targets.push_back(Quote(c.name));
        // A column may have been nullable before and hold NULLs that the new definition rejects.
        // For a NOT NULL INTEGER qty without a default the source is COALESCE("qty", 0); with
        // default 1 it is COALESCE("qty", 1).
        sources.push_back(c.notNull ? "COALESCE(" + Quote(c.name) + ", " + ZeroFor(c) + ")" : Quote(c.name));
    }
    if (!targets.empty()) {
        std::string cols, vals;
        for (size_t i = 0; i < targets.size(); ++i) {
            cols += (i ? ", " : "") + targets[i];
            vals += (i ? ", " : "") + sources[i];
        }
        db.exec("INSERT INTO " + Quote(tmp) + " (" + cols + ") SELECT " + vals + " FROM " + Quote(spec.name));
    }
    // The old table goes before the new one takes its name. Renaming the old one out of the way
    // instead could make SQLite rewrite the references other tables hold to it.
    db.exec("DROP TABLE " + Quote(spec.name));
    db.exec("ALTER TABLE " + Quote(tmp) + " RENAME TO " + Quote(spec.name));
    for (const auto& sql : saved) {
        std::string lower = Lower(sql);
        // Old indexes come back unless the schema declares one of the same name (created below).
        bool replaced = false;
        // Tells indexes from triggers: "index" comes before " on " in a CREATE INDEX. In a trigger
        // that never uses the word, the first search returns npos, which is not smaller, so the
        // trigger is replayed without looking for an index name.
        if (lower.find("index") < lower.find(" on ")) {
            std::string name = IndexName(sql);
            for (const auto& want : spec.indexSql) replaced |= Lower(IndexName(want)) == Lower(name);
        }
        if (!replaced) db.exec(sql);
    }
    tx.commit();
}

struct PartialIndex {
    const char* name;
    const char* table;
    const char* columns;
};
// The names must be in lower case, as IsPartialRepairIndex lowers only the name it is given. The
// columns are pasted as they stand into the CREATE INDEX of EnsurePartialTableUniqueIndexes.
constexpr PartialIndex kPartialIndexes[] = {
    {"idx_license_table_number", "tables", "license_id, table_number"},
    {"idx_license_section_name", "table_sections", "license_id, name"},
};

bool IsPartialRepairIndex(const std::string& name) {
    for (const auto& idx : kPartialIndexes) {
        if (Lower(name) == idx.name) return true;
    }
    return false;
}

constexpr const char* kOneOpenShiftIndex = "idx_shifts_one_open_per_staff";

// Creates the one-open-shift-per-staff index. A database that already holds two open shifts of one
// staff member cannot carry it: that database keeps working without it (opening a shift still
// checks inside its transaction), and every start says so until the surplus shift is closed.
bool CreateOneOpenShiftIndex(Database& db, const std::string& sql) {
    try {
        db.exec(sql);
        return true;
    } catch (const SqlError& e) {
        // Only a constraint failure means that the rows themselves forbid the index. A locked or
        // full database, or a bad statement, is passed on to the caller.
        if (!e.isConstraint()) throw;
        log::Line(std::string("Warning: ") + kOneOpenShiftIndex +
                  " not created: a staff member has more than one open shift (" + e.what() + ")");
        return false;
    }
}

// The two partial unique indexes are left to their repair, which checks and logs them itself.
void SyncIndexes(Database& db, const TableSpec& spec) {
    for (const auto& sql : spec.indexSql) {
        std::string name = IndexName(sql);
        if (IsPartialRepairIndex(name)) continue;
        auto stored = StoredSql(db, "index", name);
        // An index whose text differs only in case or white space is kept, which saves building it
        // anew. Any other difference drops and recreates it, since SQLite cannot alter an index in
        // place.
        if (stored && Squeeze(*stored) == Squeeze(sql)) continue;
        if (stored) db.exec("DROP INDEX IF EXISTS " + Quote(name));
        if (Lower(name) == kOneOpenShiftIndex) {
            CreateOneOpenShiftIndex(db, sql);
            continue;
        }
        db.exec(sql);
    }
}

std::string DescribeError(const std::exception& e) { return e.what(); }

void EncryptSensitiveConfigs(Database& db) {
    std::vector<Row> rows;
    try {
        rows = db.query("SELECT key, value FROM configs WHERE key IN ('cloud_api_key', 'pos_device_token')");
    } catch (const std::exception& e) {
        throw Error("load sensitive configs: " + DescribeError(e));
    }
    for (const auto& r : rows) {
        std::string key = r.text("key");
        std::string value = r.text("value");
        // Values already encrypted are skipped, so a repeat after a partial run takes up only what
        // is left and does not encrypt a secret twice.
        if (value.empty() || security::IsEncryptedSecret(value)) continue;
        std::string enc;
        try {
            enc = security::EncryptSecret(value);
        } catch (const std::exception& e) {
            throw Error("encrypt " + key + ": " + DescribeError(e));
        }
        try {
            db.execute("UPDATE configs SET value = ?, updated_at = ? WHERE key = ?",
                       {Text(enc), Text(timetext::NowStorage()), Text(key)});
        } catch (const std::exception& e) {
            throw Error("persist encrypted " + key + ": " + DescribeError(e));
        }
    }
}

// Replaces plain PINs of staff who are not deleted by bcrypt hashes of cost 10. Each row is
// written on its own, and the errors name the staff id but not the PIN.
void HashPlainPins(Database& db) {
    std::vector<Row> rows;
    try {
        rows = db.query(
            "SELECT id, pin FROM staffs WHERE deleted_at IS NULL AND pin IS NOT NULL AND pin <> '' ORDER BY id");
    } catch (const std::exception& e) {
        throw Error("load staff pins: " + DescribeError(e));
    }
    for (const auto& r : rows) {
        std::string id = r.text("id");
        std::string pin = r.text("pin");
        // "$2" is how bcrypt hashes begin. Hashing a value that is already a hash or a portable
        // verifier would leave a stored PIN that the staff member's real one no longer matches.
        if (pin.rfind("$2", 0) == 0 || security::IsPortablePinVerifier(pin)) continue;
        std::string hash;
        try {
            hash = security::BcryptHash(pin, 10);
        } catch (const std::exception& e) {
            throw Error("hash pin for " + id + ": " + DescribeError(e));
        }
        try {
            db.execute("UPDATE staffs SET pin = ?, updated_at = ? WHERE id = ?",
                       {Text(hash), Text(timetext::NowStorage()), Text(id)});
        } catch (const std::exception& e) {
            throw Error("persist hashed pin for " + id + ": " + DescribeError(e));
        }
    }
}

void NormalizePurchaseMoney(Database& db) {
    try {
        if (db.tableExists("purchases")) {
            // NULL becomes 0 and fractions are rounded to the nearest whole number, half away from
            // zero: 12.5 is stored as 13. Whole numbers come out unchanged, so a second run alters
            // no amount.
            db.exec(
                "UPDATE purchases SET subtotal = CAST(ROUND(COALESCE(subtotal, 0)) AS INTEGER), "
                "tax_amount = CAST(ROUND(COALESCE(tax_amount, 0)) AS INTEGER), "
                "total_amount = CAST(ROUND(COALESCE(total_amount, 0)) AS INTEGER)");
        }
        if (db.tableExists("purchase_items")) {
            db.exec(
                "UPDATE purchase_items SET unit_price = CAST(ROUND(COALESCE(unit_price, 0)) AS INTEGER), "
                "tax_amount = CAST(ROUND(COALESCE(tax_amount, 0)) AS INTEGER), "
                "total = CAST(ROUND(COALESCE(total, 0)) AS INTEGER)");
        }
    } catch (const std::exception& e) {
        throw Error("normalize purchase money columns: " + DescribeError(e));
    }
}

void RemoveObsoleteConfigs(Database& db) {
    try {
        for (const auto& key : ObsoleteConfigKeys()) db.execute("DELETE FROM configs WHERE key = ?", {Text(key)});
    } catch (const std::exception& e) {
        throw Error("remove obsolete configs: " + DescribeError(e));
    }
}

void DropLegacyTaxGroupTable(Database& db) {
    try {
        if (db.tableExists("product_tax_groups")) db.exec("DROP TABLE product_tax_groups");
    } catch (const std::exception& e) {
        throw Error("drop product_tax_groups table: " + DescribeError(e));
    }
}

// Copies imported ledger entries into the origin ledger, marked as first received from the cloud
// and with the import time as the time applied. It does nothing where the import table does not
// exist.
void BackfillFinancialOrigins(Database& db) {
    if (!db.tableExists("financial_import_ledgers")) return;
    // OR IGNORE passes over an entry that collides with one already in the origin ledger, so
    // existing rows win and a repeat adds no duplicates.
    db.exec(
        "INSERT OR IGNORE INTO financial_origin_ledgers (commit_id, license_id, origin_device_id, "
        "origin_device_sequence, idempotency_key, previous_commit_hash, payload_hash, schema_version, event_type, "
        "business_date, occurred_at, envelope_json, created_at, first_accepted_transport, applied_at) "
        "SELECT commit_id, license_id, origin_device_id, origin_device_sequence, idempotency_key, "
        "previous_commit_hash, payload_hash, schema_version, event_type, business_date, occurred_at, envelope_json, "
        "created_at, 'cloud', imported_at FROM financial_import_ledgers");
}

// Cuts "CONSTRAINT chk_customers_balance CHECK (...)" and its separating comma from a table statement.
std::string WithoutConstraint(const std::string& sql, const std::string& name) {
    // Positions found in the lowered copy are used to cut the original, which relies on Lower
    // keeping the length of the text.
    std::string lower = Lower(sql);
    size_t at = lower.find(Lower(name));
    if (at == std::string::npos) return sql;
    size_t start = lower.rfind("constraint", at);
    if (start == std::string::npos) start = at;
    size_t open = lower.find('(', at);
    int depth = 0;
    size_t end = open;
    for (; end < lower.size(); ++end) {
        if (lower[end] == '(') ++depth;
        if (lower[end] == ')' && --depth == 0) break;
    }
    size_t cutFrom = start;
    // Looks back over white space for the comma before the constraint and cuts from there.
    // "balance INTEGER, CONSTRAINT chk_customers_balance CHECK (balance >= 0))" is left as
    // "balance INTEGER)"; a comma left behind would make the statement invalid.
    size_t comma = lower.find_last_not_of(" \t\r\n", start == 0 ? 0 : start - 1);
    if (comma != std::string::npos && lower[comma] == ',') cutFrom = comma;
    return sql.substr(0, cutFrom) + sql.substr(end + 1);
}

// Works from the stored statement rather than the spec, so the copy has the same columns in the
// same order and the plain SELECT * below lines up. Once the constraint's name is gone from the
// table, a further call returns at once.
void RemoveWalletBalanceCheck(Database& db) {
    auto stored = StoredSql(db, "table", "customers");
    if (!stored || Lower(*stored).find("chk_customers_balance") == std::string::npos) return;
    std::vector<std::string> saved;
    try {
        for (const auto& r : db.query(
                 "SELECT sql FROM sqlite_master WHERE tbl_name = 'customers' AND type IN ('index','trigger') "
                 "AND sql IS NOT NULL ORDER BY rowid")) {
            saved.push_back(r.text("sql"));
        }
    } catch (const std::exception& e) {
        throw Error("read customer indexes: " + DescribeError(e));
    }
    Transaction tx(db);
    try {
        // The quotes are optional in the pattern because a table that was renamed into place by an
        // earlier rebuild is stored with its name quoted.
        std::string copy = std::regex_replace(WithoutConstraint(*stored, "chk_customers_balance"),
                                              std::regex(R"(^\s*CREATE\s+TABLE\s+["`\[]?customers["`\]]?)",
                                                         std::regex::icase),
                                              "CREATE TABLE customers__rebuild");
        db.exec("DROP TABLE IF EXISTS customers__rebuild");
        db.exec(copy);
        db.exec("INSERT INTO customers__rebuild SELECT * FROM customers");
        db.exec("DROP TABLE customers");
        db.exec("ALTER TABLE customers__rebuild RENAME TO customers");
    } catch (const std::exception& e) {
        throw Error("remove unsigned wallet constraint: " + DescribeError(e));
    }
    // The drop took the indexes and triggers along. They are restored before the commit, so a
    // failure here brings back the old table, constraint included.
    try {
        for (const auto& sql : saved) db.exec(sql);
    } catch (const std::exception& e) {
        throw Error("restore customer index or trigger: " + DescribeError(e));
    }
    tx.commit();
}

// Orders taken over from online orders were keyed by the online order's id exactly as sent, so the
// same id in other letters (or braced, or without dashes) made a second order. Every such key is
// rewritten to the canonical form of its UUID, with its request hash. Where one online order has
// already been taken over more than once, the first order (a live one before a deleted one, then
// the oldest) keeps the key and the later ones stay as they are, orders in their own right, without
// it: their money and lines are real and are not merged. All of it in one transaction.
void UnifyOnlineOrderKeys(Database& db) {
    if (!db.tableExists("orders") || !db.columnExists("orders", "creation_idempotency_key")) return;
    Transaction tx(db);
    try {
        // The sort decides who keeps a key: deleted_at IS NOT NULL is 0 for live orders and puts
        // them first, then age counts, and rowid settles equal times.
        std::vector<Row> rows = db.query(
            "SELECT id, license_id, creation_idempotency_key FROM orders "
            "WHERE creation_device_id = ? AND creation_idempotency_key IS NOT NULL "
            "ORDER BY deleted_at IS NOT NULL, created_at, rowid",
            {Text(model::kOnlineCreationDevice)});
        std::set<std::pair<int64_t, std::string>> owned;
        std::vector<std::pair<std::string, model::OnlineOrderKey>> keep;
        std::vector<std::string> later;
        for (const auto& r : rows) {
            auto key = model::OnlineOrderKeyOf(r.text("creation_idempotency_key"));
            if (!key) continue;  // not an id of an online order: left as it is
            // The first order to claim a pair of license and canonical key owns it. Two orders of
            // license 7 with the same UUID, one of them braced, give one owner and one entry in
            // later; the same UUID under license 8 is a different pair and keeps its key.
            if (!owned.emplace(r.integer("license_id"), key->key).second) {
                later.push_back(r.text("id"));
                continue;
            }
            // An owner whose key is already canonical needs no write, which also makes a second
            // run find nothing to change.
            if (key->key != r.text("creation_idempotency_key")) keep.emplace_back(r.text("id"), std::move(*key));
        }
        // The later orders give the key up first, so that no rewrite meets a key still taken.
        for (const auto& id : later) {
            db.execute(
                "UPDATE orders SET creation_device_id = NULL, creation_idempotency_key = NULL, "
                "creation_request_hash = NULL WHERE id = ?",
                {Text(id)});
        }
        for (const auto& [id, key] : keep) {
            db.execute("UPDATE orders SET creation_idempotency_key = ?, creation_request_hash = ? WHERE id = ?",
                       {Text(key.key), Text(key.requestHash), Text(id)});
        }
        tx.commit();
        if (!keep.empty()) log::Line("Unified the keys of " + std::to_string(keep.size()) + " online orders");
        if (!later.empty()) {
            log::Line("Warning: " + std::to_string(later.size()) +
                      " orders repeated an online order taken over before; they stay as separate orders");
        }
    } catch (const std::exception& e) {
        throw Error("unify online order keys: " + DescribeError(e));
    }
}

// version is the one stored before this run, 0 if there was none or it was unreadable, and picks
// the data steps below. From 17, for example, the steps bounded by 10, 15 and 16 are skipped and
// those from 18 onward run. They come after the table sync, so they meet the current columns.
void MigrationBody(Database& db, int64_t version) {
    // The specs are run here first, so SQLite itself reports the wanted columns, keys and defaults
    // in the same form as for the real table. A spec that does not parse fails here, before the
    // tables are synced.
    auto desired = Database::OpenMemory();
    desired->exec("PRAGMA foreign_keys = OFF");
    for (const auto& spec : SchemaTables()) {
        desired->exec(spec.createSql);
        for (const auto& idx : spec.indexSql) desired->exec(idx);
    }
    try {
        for (const auto& spec : SchemaTables()) SyncTable(db, *desired, spec);
    } catch (const std::exception& e) {
        throw Error("auto-migration failed: " + DescribeError(e));
    }
    try {
        // Has to follow the table sync: SyncIndexes leaves these two indexes out, and a table
        // created just now does not have them yet.
        EnsurePartialTableUniqueIndexes(db);
    } catch (const std::exception& e) {
        throw Error("ensure table indexes after auto-migration: " + DescribeError(e));
    }
    log::Line("Syncing category product counts...");
    try {
        // Recounted on every migration, whatever the old version. Deleted products do not count,
        // and a category without products gets 0.
        db.exec(
            "UPDATE categories SET products_count = (SELECT COUNT(*) FROM products "
            "WHERE products.category_id = categories.id AND products.deleted_at IS NULL)");
    } catch (const std::exception& e) {
        throw Error("failed to sync category product counts: " + DescribeError(e));
    }
    if (version <= 10) EncryptSensitiveConfigs(db);
    if (version <= 10) HashPlainPins(db);
    if (version < 15) NormalizePurchaseMoney(db);
    if (version < 16) RemoveObsoleteConfigs(db);
    // The order of this step and the next matters. A database at 17 loses the old table here and
    // then gets the one-column stub, if product_variants still has its tax_group_id column.
    if (version < 18) DropLegacyTaxGroupTable(db);
    if (version < 19) EnsureLegacyTaxGroupTarget(db);
    if (version < 20) EnsurePartialTableUniqueIndexes(db);
    if (version < 25) BackfillFinancialOrigins(db);
    if (version <= 32) RemoveWalletBalanceCheck(db);
    if (version < 39) UnifyOnlineOrderKeys(db);
}

void SetForeignKeys(Database& db, bool on) { db.exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF"); }

void MigrateWithForeignKeysOff(Database& db, int64_t version) {
    try {
        SetForeignKeys(db, false);
    } catch (const std::exception& e) {
        throw Error("disable foreign keys: " + DescribeError(e));
    }
    // Catches its own failure, so that calling it while an error is on its way out does not
    // replace that error.
    auto restore = [&db] {
        try {
            SetForeignKeys(db, true);
        } catch (const std::exception& e) {
            log::Line("WARNING: failed to re-enable foreign keys: " + DescribeError(e));
        }
    };
    try {
        MigrationBody(db, version);
    } catch (...) {
        restore();
        throw;
    }
    std::vector<Row> violations;
    try {
        // With enforcement off, the steps could leave rows pointing at missing parents without any
        // error. This check finds such rows whether or not enforcement is on.
        violations = db.query("PRAGMA foreign_key_check");
    } catch (const std::exception& e) {
        restore();
        throw Error("foreign_key_check: " + DescribeError(e));
    }
    // The changes are already committed at this point and stay. Throwing keeps db_version from
    // being written, so the next run migrates and checks again.
    if (!violations.empty()) {
        restore();
        std::string list;
        for (const auto& v : violations) {
            if (!list.empty()) list += " ";
            list += "{Table:" + v.text("table") + " RowID:" + v.text("rowid") + " Parent:" + v.text("parent") +
                    " FKID:" + v.text("fkid") + "}";
        }
        throw Error("foreign key integrity violations after migration: [" + list + "]");
    }
    restore();
}

}  // namespace

// The migration deletes these keys only when coming from a version below 16. A key added here
// later does not disappear from databases already past that without a step of its own.
const std::vector<std::string>& ObsoleteConfigKeys() {
    static const std::vector<std::string> keys = {
        "sync_interval_minutes", "last_config_sync_at", "legacy_receipt_printer", "cloud_base_url_override",
        "backup_interval_hours", "purchase_money_scale",
    };
    return keys;
}

// Brings one table of db in line with its spec, using its twin in desired for comparison. A
// missing table is simply created; otherwise all differences are collected first, and one that ADD
// COLUMN cannot settle leads to a single rebuild that settles them together. Columns the spec does
// not know are kept and are no reason to rebuild.
void SyncTable(Database& db, Database& desired, const TableSpec& spec) {
    if (!db.tableExists(spec.name)) {
        db.exec(spec.createSql);
        SyncIndexes(db, spec);
        return;
    }
    auto want = Columns(desired, spec.name);
    auto have = Columns(db, spec.name);
    std::map<std::string, const ColumnInfo*> haveByName;
    for (const auto& c : have) haveByName[Lower(c.name)] = &c;

    bool rebuild = false;
    std::vector<const ColumnInfo*> add;
    for (const auto& c : want) {
        auto it = haveByName.find(Lower(c.name));
        if (it == haveByName.end()) {
            if (CanAddColumn(c, desired, spec.name)) {
                add.push_back(&c);
            } else {
                rebuild = true;
            }
            continue;
        }
        const ColumnInfo& h = *it->second;
        // For the primary key only membership is compared, not the position within it. Defaults
        // are compared as exact SQL text, so 0 and '0' differ and cause a rebuild.
        if (Lower(h.type) != Lower(c.type) || h.notNull != c.notNull || (h.pk != 0) != (c.pk != 0) ||
            h.dflt.value_or("") != c.dflt.value_or("")) {
            rebuild = true;
        }
    }
    auto haveFks = ForeignKeys(db, spec.name);
    // Only a reference the table lacks forces a rebuild; one it has beyond the spec does not.
    for (const auto& fk : ForeignKeys(desired, spec.name)) rebuild |= haveFks.count(fk) == 0;
    const std::string storedSql = StoredSql(db, "table", spec.name).value_or("");
    const std::string stored = Squeeze(storedSql);
    for (const auto& check : CheckClauses(spec.createSql)) rebuild |= stored.find(check) == std::string::npos;
    // A check the table has and its spec no longer has (one an upgrade dropped) goes as well.
    const std::string specText = Squeeze(spec.createSql);
    for (const auto& check : CheckClauses(storedSql)) rebuild |= specText.find(check) == std::string::npos;

    if (rebuild) {
        RebuildTable(db, spec, want, have);
    } else {
        // The list in add matters only here, as a rebuild already creates those columns from the
        // spec.
        for (const auto* c : add) db.exec("ALTER TABLE " + Quote(spec.name) + " ADD COLUMN " + ColumnDefinition(*c, true));
    }
    SyncIndexes(db, spec);
}

// Makes the two indexes cover live rows only, so that a deleted table's number can be used again:
// with number 5 deleted, a new 5 under the same license is accepted, while two live ones are not.
void EnsurePartialTableUniqueIndexes(Database& db) {
    for (const auto& idx : kPartialIndexes) {
        if (!db.tableExists(idx.table)) continue;
        std::optional<std::string> sql;
        try {
            sql = StoredSql(db, "index", idx.name);
        } catch (const std::exception& e) {
            throw Error(std::string("inspect ") + idx.name + ": " + DescribeError(e));
        }
        // The text searched for is the one the CREATE below writes, so an index made here is
        // recognised and left alone next time. A full unique index of the same name lacks it and
        // is replaced.
        if (sql && Lower(*sql).find("where deleted_at is null") != std::string::npos) continue;
        try {
            db.exec(std::string("DROP INDEX IF EXISTS ") + idx.name);
        } catch (const std::exception& e) {
            throw Error(std::string("drop ") + idx.name + ": " + DescribeError(e));
        }
        try {
            db.exec(std::string("CREATE UNIQUE INDEX IF NOT EXISTS ") + idx.name + " ON " + idx.table + "(" +
                    idx.columns + ") WHERE deleted_at IS NULL");
        } catch (const std::exception& e) {
            throw Error(std::string("create partial ") + idx.name + ": " + DescribeError(e));
        }
        log::Line(std::string("Rebuilt ") + idx.name + " as a partial unique index (deleted_at IS NULL)");
    }
}

// SQLite refuses writes to a table whose foreign key names a missing parent table once enforcement
// is on. A stub with nothing but the id is enough to resolve the reference, and an existing table
// is not touched.
void EnsureLegacyTaxGroupTarget(Database& db) {
    if (!db.tableExists("product_variants") || !db.columnExists("product_variants", "tax_group_id")) return;
    if (db.tableExists("product_tax_groups")) return;
    try {
        db.exec("CREATE TABLE product_tax_groups (id TEXT PRIMARY KEY)");
    } catch (const std::exception& e) {
        throw Error("create product_tax_groups stub: " + DescribeError(e));
    }
    log::Line("Created product_tax_groups stub to resolve orphan FK on product_variants.tax_group_id");
}

// Gives databases that are already at the current version these indexes too, without a full
// migration. Names are matched exactly as the specs write them.
void EnsureReportIndexes(Database& db) {
    static const std::set<std::string> kNames = {"idx_orders_license_created_at",
                                                 "idx_cash_movements_license_created_at",
                                                 "idx_purchases_license_created_at",
                                                 "idx_order_items_product_order",
                                                 "idx_products_license_id_category"};
    for (const auto& spec : SchemaTables()) {
        for (const auto& ix : spec.indexSql) {
            std::string name = IndexName(ix);
            // An index that exists under the name is left as it is, whatever its text; comparing
            // the text is up to SyncIndexes. A table not created yet gets its indexes from the
            // migration.
            if (!kNames.count(name) || !db.tableExists(spec.name) || StoredSql(db, "index", name)) continue;
            try {
                db.exec(ix);
            } catch (const std::exception& e) {
                throw Error("create " + name + ": " + DescribeError(e));
            }
            log::Line("Created index " + name);
        }
    }
}

void EnsureOneOpenShiftIndex(Database& db) {
    if (!db.tableExists("shifts") || StoredSql(db, "index", kOneOpenShiftIndex)) return;
    for (const auto& spec : SchemaTables()) {
        for (const auto& ix : spec.indexSql) {
            if (IndexName(ix) != kOneOpenShiftIndex) continue;
            try {
                // A false result has already logged its warning, so only success is reported here.
                if (CreateOneOpenShiftIndex(db, ix)) log::Line(std::string("Created index ") + kOneOpenShiftIndex);
            } catch (const std::exception& e) {
                throw Error(std::string("create ") + kOneOpenShiftIndex + ": " + DescribeError(e));
            }
        }
    }
}

void CheckVersionAndMigrate(Database& db) {
    const TableSpec* configs = nullptr;
    for (const auto& spec : SchemaTables()) {
        if (spec.name == "configs") configs = &spec;
    }
    if (!configs) throw Error("failed to migrate config table: no configs table in schema");
    try {
        // The scratch database needs only the configs table, the one SyncTable compares at this
        // point. The other tables wait until the version is known.
        auto scratch = Database::OpenMemory();
        scratch->exec(configs->createSql);
        SyncTable(db, *scratch, *configs);
    } catch (const std::exception& e) {
        throw Error("failed to migrate config table: " + DescribeError(e));
    }

    int64_t version = 0;
    bool due = false;
    std::optional<Row> row;
    try {
        row = db.queryOne("SELECT value FROM configs WHERE key = 'db_version'");
    } catch (const std::exception& e) {
        throw Error("failed to query db_version: " + DescribeError(e));
    }
    if (!row) {
        due = true;
    } else {
        std::string value = row->text("value");
        bool numeric = !value.empty();
        // A sign is skipped only if something follows it: "+7" is read as 7, while a lone "-"
        // fails the digit test and forces a migration.
        size_t start = (value.size() > 1 && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
        for (size_t i = start; i < value.size(); ++i) numeric &= std::isdigit(static_cast<unsigned char>(value[i])) != 0;
        // Eighteen digits fit into 64 bits whatever they are, while nineteen may not, and
        // std::stoll would throw.
        if (numeric && value.size() - start > 18) numeric = false;
        if (!numeric) {
            log::Line("Invalid db_version value '" + value + "', forcing migration");
            due = true;
        } else {
            version = std::stoll(value);
            // A version equal to or above kSchemaVersion is not migrated, so a database written
            // with a higher version keeps it.
            if (version < kSchemaVersion) {
                log::Line("DB version match failed (current: " + std::to_string(version) +
                          ", expected: " + std::to_string(kSchemaVersion) + "). Migrating...");
                due = true;
            }
        }
        if (due && !numeric) version = 0;
    }

    // These four repairs run on each call, even if the version is current. A failure in one is
    // logged and neither holds up the others nor the migration after them.
    try {
        EnsureLegacyTaxGroupTarget(db);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ensureLegacyTaxGroupTarget: ") + e.what());
    }
    try {
        EnsurePartialTableUniqueIndexes(db);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ensurePartialTableUniqueIndexes: ") + e.what());
    }
    try {
        EnsureReportIndexes(db);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ensureReportIndexes: ") + e.what());
    }
    try {
        EnsureOneOpenShiftIndex(db);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ensureOneOpenShiftIndex: ") + e.what());
    }

    if (!due) {
        log::Line("Database is up to date (version " + std::to_string(kSchemaVersion) + ")");
        return;
    }
    log::Line("Starting database auto-migration...");
    MigrateWithForeignKeysOff(db, version);
    try {
        std::string now = timetext::NowStorage();
        // Reached only if the migration did not throw. An existing row keeps its created_at and
        // takes the new value and time; a database without one gets the row inserted.
        db.execute(
            "INSERT INTO configs (key, value, created_at, updated_at) VALUES ('db_version', ?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
            {Text(std::to_string(kSchemaVersion)), Text(now), Text(now)});
    } catch (const std::exception& e) {
        throw Error("failed to update db_version in config: " + DescribeError(e));
    }
    log::Line("Database migrated successfully to version " + std::to_string(kSchemaVersion));
}

}  // namespace kelvora::server::db
