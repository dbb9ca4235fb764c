/*
 * Stores customers and their balance ledger through parameterised SQL on the shared database
 * handle. Reads go through one column list and one row mapper, so each customer comes back with
 * the same fields whichever query found it. Writes to an existing customer first read its stored
 * updated_at, derive a later change time from it, and then run an UPDATE that checks again that
 * the row is live, all inside one transaction. Balance changes add their ledger line in that same
 * transaction, so the balance and the ledger commit or roll back together. Listings build one
 * WHERE clause and use it for both the count and the page.
 */
#include "repository/customer_repository.h"

#include <limits>

#include "config/config_store.h"
#include "db/database.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::Customer;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The order matters to insert, which binds its values by position against this list: fourteen
// placeholders, then a literal NULL for deleted_at. A column added here needs a value there and a
// read in FromRow.
constexpr const char* kColumns =
    "id, customer_code, license_id, name, address, phone, email, tax_number, balance, customer_type, "
    "loyalty_points, tags, created_at, updated_at, deleted_at";
constexpr const char* kDeletedCustomer = "Deleted customer";

// Reads by column name, so the row must come from a query that selects every name in kColumns.
// Columns read with optText keep NULL apart from an empty string.
Customer FromRow(const db::Row& row) {
    Customer c;
    c.id = row.text("id");
    c.customerCode = row.optText("customer_code");
    c.licenseId = row.integer("license_id");
    c.name = row.text("name");
    c.address = row.optText("address");
    c.phone = row.optText("phone");
    c.email = row.optText("email");
    c.taxNumber = row.optText("tax_number");
    c.balance = row.integer("balance");
    c.customerType = row.optText("customer_type");
    c.loyaltyPoints = row.integer("loyalty_points");
    c.tags = row.text("tags");
    c.createdAt = row.text("created_at");
    c.updatedAt = row.text("updated_at");
    c.deletedAt = row.optText("deleted_at");
    return c;
}

// The clause is pasted into the statement as it stands, so it may hold only fixed SQL text; values
// from callers go in as bound parameters.
std::string Select(const std::string& where) { return std::string("SELECT ") + kColumns + " FROM customers " + where; }

// Turns "no row" into NotFoundError, so callers never handle an empty result. It appends LIMIT 1
// itself, so the clause passed in must not carry a LIMIT of its own.
Customer One(db::Database& db, const std::string& where, const std::vector<db::Value>& params) {
    auto row = db.queryOne(Select(where + " LIMIT 1"), params);
    if (!row) throw NotFoundError();
    return FromRow(*row);
}

// The stored updated_at of the store's live customer; NotFoundError when there is none.
std::string StoredUpdatedAt(db::Database& db, const std::string& id, int64_t store) {
    auto row = db.queryOne("SELECT updated_at FROM customers WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                           {db::Text(id), db::Int(store)});
    if (!row) throw NotFoundError();
    return row->text("updated_at");
}

// A missing setting counts as off. " TRUE " allows credit sales, while "1" or "yes" does not.
bool CreditSalesAllowed(db::Database& db) {
    auto value = config::GetConfigValue(db, config::keys::kAllowCreditSales);
    return value && text::Lower(text::Trim(*value)) == "true";
}

// Rows to skip before a page: page 3 of 25 gives (3 - 1) * 25 = 50. A page or size below 1 starts
// at the first row.
int64_t Offset(int64_t page, int64_t pageSize) {
    if (page < 1 || pageSize < 1) return 0;
    // The product of two 64-bit values can exceed 64 bits, so it is formed in 128 bits and capped
    // at kMax; a huge page number then gives an empty page rather than a wrapped, negative offset.
    __int128 offset = static_cast<__int128>(page - 1) * pageSize;
    return offset > kMax ? kMax : static_cast<int64_t>(offset);
}

}  // namespace

// Works on the stored text, so the result stays later than the previous change even when the clock
// has stood still or gone back. With 10:00:00.250 stored and a clock at 10:00:00.250 or earlier,
// the result is 10:00:00.251. Text that does not parse as a time is ignored and the current time
// is used.
std::string NextCustomerSyncTime(const std::string& previous) {
    using std::chrono::milliseconds;
    auto now = std::chrono::floor<milliseconds>(timetext::Clock::now());
    auto next = now;
    if (auto stored = timetext::ParseStoredTime(previous)) {
        // Both sides are cut to whole milliseconds before comparing; otherwise two changes within
        // one millisecond could look ordered here and yet be equal at the precision this function
        // works in.
        auto storedMs = std::chrono::floor<milliseconds>(*stored);
        if (storedMs >= now) next = storedMs + milliseconds(1);
    }
    return timetext::ToStorage(next);
}

// The names carry no table prefix, so a join with another table that has an id or created_at
// column would make them ambiguous.
std::string CustomerColumnList() { return kColumns; }
model::Customer ReadCustomerRow(const db::Row& row) { return FromRow(row); }

// "5%_a" becomes "%5\%\_a%". The pattern works only with ESCAPE '\' in the LIKE, since SQLite has
// no default escape character. Empty text gives "%%", which matches every non-NULL value.
std::string ContainsPattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

void SqlCustomerRepository::insert(Customer& c) {
    // The defaults are filled in on a copy that is handed back only after the INSERT succeeds, so
    // a constraint failure leaves the caller's record as it was.
    Customer row = c;
    if (row.id.empty()) row.id = util::NewUUIDv4();
    if (!row.customerType || row.customerType->empty()) row.customerType = model::kCustomerTypeDefault;
    const std::string now = timetext::NowStorage();
    row.createdAt = now;
    row.updatedAt = now;
    // A record carrying a deletion time is still inserted as live; the statement writes NULL for
    // that column, and the returned record has to agree.
    row.deletedAt.reset();
    db_.execute(std::string("INSERT INTO customers (") + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
                {db::Text(row.id), db::Opt(row.customerCode), db::Int(row.licenseId), db::Text(row.name),
                 db::Opt(row.address), db::Opt(row.phone), db::Opt(row.email), db::Opt(row.taxNumber),
                 db::Int(row.balance), db::Opt(row.customerType), db::Int(row.loyaltyPoints), db::Text(row.tags),
                 db::Text(row.createdAt), db::Text(row.updatedAt)});
    c = std::move(row);
}

// The balance and loyalty points go in as the record holds them, and no ledger line is written.
void SqlCustomerRepository::Create(Customer& customer) { insert(customer); }

void SqlCustomerRepository::CreateWithOpeningBalance(Customer& customer, int64_t opening) {
    if (opening < 0) throw InvalidError("opening balance cannot be negative");
    db::Transaction tx(db_);
    // The caller's record is replaced only after the commit, so a failure in either insert does
    // not leave it with an id or balance that was rolled back.
    Customer row = customer;
    row.balance = opening;
    // Must run before the ledger insert, which uses the id and creation time that insert fills in.
    insert(row);
    if (opening != 0) {
        db_.execute(
            "INSERT INTO balance_entries (id, license_id, customer_id, amount, kind, balance_after, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {db::Text(util::NewUUIDv4()), db::Int(row.licenseId), db::Text(row.id), db::Int(opening),
             db::Text(model::kBalanceOpening), db::Int(opening), db::Text(row.createdAt)});
    }
    tx.commit();
    customer = std::move(row);
}

Customer SqlCustomerRepository::AdjustBalance(const std::string& id, int64_t store, int64_t amount) {
    return AdjustBalanceWithEntryID(id, store, amount, "");
}

// The limits on the new balance are put into the UPDATE's own WHERE clause, so a change that
// breaks one matches no row; the reason is worked out afterwards by reading the customer. An
// amount of 0 adds no limit, yet still moves updated_at and writes a "credit" line.
Customer SqlCustomerRepository::AdjustBalanceWithEntryID(const std::string& id, int64_t store, int64_t amount,
                                                        const std::string& entryId) {
    db::Transaction tx(db_);
    const char* kind = amount < 0 ? model::kBalancePayment : model::kBalanceCredit;
    // The setting is read only for a debit. The flag is therefore false for a positive amount too,
    // and means something only where amount is below 0.
    const bool creditAllowed = amount < 0 && CreditSalesAllowed(db_);
    // Also the existence check: an unknown, deleted or other store's customer ends here with
    // NotFoundError, before anything is written.
    const std::string next = NextCustomerSyncTime(StoredUpdatedAt(db_, id, store));

    // One conditional update: the check and the change cannot be split by another writer.
    std::string sql =
        "UPDATE customers SET balance = COALESCE(balance, 0) + ?, updated_at = ? "
        "WHERE id = ? AND license_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params = {db::Int(amount), db::Text(next), db::Text(id), db::Int(store)};
    if (amount > 0) {
        sql += " AND COALESCE(balance, 0) <= ?";
        // The limit is moved to the other side so that neither C++ nor SQL computes an overflowing
        // sum. For an amount of 100 the old balance may be at most kMax - 100.
        params.push_back(db::Int(kMax - amount));
    } else if (amount < 0) {
        // The negation of kMin does not fit in int64_t, so this case must leave before -amount is
        // computed below. No balance could cover it anyway, as the largest is one short of that
        // size.
        if (!creditAllowed && amount == kMin) throw InsufficientWalletBalanceError();
        sql += " AND COALESCE(balance, 0) >= ?";
        // Cannot overflow, because amount is negative here: -100 gives kMin + 100, and kMin itself
        // gives 0.
        params.push_back(db::Int(kMin - amount));
        if (!creditAllowed) {
            sql += " AND COALESCE(balance, 0) >= ?";
            // With credit sales off, a debit of 500 (amount -500) needs a balance of at least 500;
            // a balance of 300 matches no row.
            params.push_back(db::Int(-amount));
        }
    }
    if (db_.execute(sql, params) == 0) {
        // Tells apart the reasons for an unmatched update. The wallet check comes first; what
        // remains is a result outside the 64-bit range.
        Customer current = One(db_, "WHERE id = ? AND license_id = ? AND deleted_at IS NULL", {db::Text(id), db::Int(store)});
        if (amount < 0 && !creditAllowed && current.balance < -amount) throw InsufficientWalletBalanceError();
        throw CustomerBalanceTooLargeError();
    }
    // Read back after the update, so balance_after in the ledger line is the balance the database
    // really holds.
    Customer updated = One(db_, "WHERE id = ? AND license_id = ? AND deleted_at IS NULL", {db::Text(id), db::Int(store)});
    db_.execute(
        "INSERT INTO balance_entries (id, license_id, customer_id, amount, kind, balance_after, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {db::Text(entryId.empty() ? util::NewUUIDv4() : entryId), db::Int(store), db::Text(id), db::Int(amount),
         db::Text(kind), db::Int(updated.balance), db::Text(timetext::NowStorage())});
    tx.commit();
    return updated;
}

CustomerBalanceSummary SqlCustomerRepository::BalanceSummary(int64_t store, TimePoint from, TimePoint to) {
    // The time bounds are compared as text, so they are written with ToStorage to match the stored
    // form. With lines of 1000 "opening", 300 "credit" and -200 "payment", added is 300 and
    // collected is 200. An empty range sums to NULL, which COALESCE turns into 0.
    auto row = db_.queryOne(
        "SELECT COALESCE(SUM(CASE WHEN amount > 0 AND kind <> 'opening' THEN amount ELSE 0 END), 0) AS added, "
        "COALESCE(SUM(CASE WHEN amount < 0 THEN -amount ELSE 0 END), 0) AS collected "
        "FROM balance_entries WHERE license_id = ? AND created_at >= ? AND created_at < ?",
        {db::Int(store), db::Text(timetext::ToStorage(from)), db::Text(timetext::ToStorage(to))});
    CustomerBalanceSummary out;
    if (row) {
        out.addedToday = row->integer("added");
        out.collectedToday = row->integer("collected");
    }
    return out;
}

void SqlCustomerRepository::Delete(const std::string& id, int64_t store) {
    db::Transaction tx(db_);
    // The deletion time is built from the last updated_at, so it sorts after the customer's latest
    // edit. updated_at itself is left alone.
    const std::string next = NextCustomerSyncTime(StoredUpdatedAt(db_, id, store));
    if (db_.execute("UPDATE customers SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                    {db::Text(next), db::Text(id), db::Int(store)}) == 0) {
        throw NotFoundError();
    }
    tx.commit();
}

std::vector<Customer> SqlCustomerRepository::GetAll(int64_t store) {
    std::vector<Customer> out;
    for (const auto& row : db_.query(Select("WHERE license_id = ? AND deleted_at IS NULL ORDER BY created_at DESC"),
                                     {db::Int(store)})) {
        out.push_back(FromRow(row));
    }
    return out;
}

Customer SqlCustomerRepository::GetByID(const std::string& id) {
    return One(db_, "WHERE id = ? AND deleted_at IS NULL", {db::Text(id)});
}

Customer SqlCustomerRepository::SearchByEmail(const std::string& email) {
    return One(db_, "WHERE email = ? AND deleted_at IS NULL", {db::Text(email)});
}

Customer SqlCustomerRepository::SearchByPhone(const std::string& phone) {
    return One(db_, "WHERE phone = ? AND deleted_at IS NULL", {db::Text(phone)});
}

// Each filter adds its SQL and its parameters together, because the placeholders are bound by
// position.
CustomerPage SqlCustomerRepository::ListPage(int64_t store, const CustomerPageQuery& query) {
    std::string where = "WHERE license_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params = {db::Int(store)};
    const std::string search = text::Trim(query.search);
    if (!search.empty()) {
        where += " AND (name LIKE ? ESCAPE '\\' OR customer_code LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' "
                 "OR email LIKE ? ESCAPE '\\')";
        const std::string pattern = ContainsPattern(search);
        for (int i = 0; i < 4; ++i) params.push_back(db::Text(pattern));
    }
    if (!query.customerType.empty()) {
        where += " AND customer_type = ?";
        params.push_back(db::Text(query.customerType));
    }
    if (query.balance == "credit") {
        where += " AND COALESCE(balance, 0) < 0";
    } else if (query.balance == "outstanding") {
        where += " AND COALESCE(balance, 0) > 0";
    } else if (query.balance == "clear") {
        where += " AND COALESCE(balance, 0) = 0";
    }

    CustomerPage page;
    page.page = query.page;
    page.pageSize = query.pageSize;
    // Counts before the page size and offset are appended, since this statement has no
    // placeholders for them.
    auto total = db_.queryOne("SELECT COUNT(*) AS n FROM customers " + where, params);
    page.total = total ? total->integer("n") : 0;
    params.push_back(db::Int(query.pageSize));
    params.push_back(db::Int(Offset(query.page, query.pageSize)));
    // The id breaks ties between equal creation times; without it, such rows could repeat or go
    // missing between pages.
    for (const auto& row : db_.query(Select(where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?"), params)) {
        page.items.push_back(FromRow(row));
    }
    return page;
}

std::optional<model::BalanceEntry> SqlCustomerRepository::FindBalanceEntry(int64_t store, const std::string& entryId) {
    auto row = db_.queryOne(
        "SELECT id, license_id, customer_id, amount, kind, balance_after, created_at FROM balance_entries "
        "WHERE license_id = ? AND id = ?",
        {db::Int(store), db::Text(entryId)});
    if (!row) return std::nullopt;
    model::BalanceEntry e;
    e.id = row->text("id");
    e.licenseId = row->integer("license_id");
    e.customerId = row->text("customer_id");
    e.amount = row->integer("amount");
    e.kind = row->text("kind");
    e.balanceAfter = row->integer("balance_after");
    e.createdAt = row->text("created_at");
    return e;
}

// The filters use the alias b, so both the count and the joined query must name the ledger table
// that way.
BalanceEntriesPage SqlCustomerRepository::ListBalanceEntries(int64_t store, const BalanceEntriesQuery& query) {
    std::string where = "WHERE b.license_id = ?";
    std::vector<db::Value> params = {db::Int(store)};
    if (!query.customerId.empty()) {
        where += " AND b.customer_id = ?";
        params.push_back(db::Text(query.customerId));
    }
    if (!query.kind.empty()) {
        where += " AND b.kind = ?";
        params.push_back(db::Text(query.kind));
    }
    BalanceEntriesPage page;
    page.page = query.page;
    page.pageSize = query.pageSize;
    auto total = db_.queryOne("SELECT COUNT(*) AS n FROM balance_entries b " + where, params);
    page.total = total ? total->integer("n") : 0;
    params.push_back(db::Int(query.pageSize));
    params.push_back(db::Int(Offset(query.page, query.pageSize)));
    // The join does not test deleted_at, so a soft-deleted customer still shows its own name. LEFT
    // JOIN keeps lines whose customer row is gone altogether; their name is NULL and gets the
    // fixed label below.
    const auto rows = db_.query(
        "SELECT b.id, b.customer_id, c.name AS customer_name, c.phone AS phone, b.amount, b.kind, b.balance_after, "
        "b.created_at FROM balance_entries b "
        "LEFT JOIN customers c ON c.id = b.customer_id AND c.license_id = b.license_id " +
            where + " ORDER BY b.created_at DESC, b.id DESC LIMIT ? OFFSET ?",
        params);
    for (const auto& row : rows) {
        BalanceEntryRow r;
        r.id = row.text("id");
        r.customerId = row.text("customer_id");
        r.customerName = row.isNull("customer_name") ? kDeletedCustomer : row.text("customer_name");
        r.phone = row.text("phone");
        r.amount = row.integer("amount");
        r.kind = row.text("kind");
        r.balanceAfter = row.integer("balance_after");
        r.createdAt = row.text("created_at");
        page.items.push_back(std::move(r));
    }
    return page;
}

void SqlCustomerRepository::Update(Customer& customer) {
    db::Transaction tx(db_);
    // Taken from the database rather than from the record, whose updatedAt may be out of date by
    // now.
    const std::string stored = StoredUpdatedAt(db_, customer.id, customer.licenseId);
    const std::string next = NextCustomerSyncTime(stored);
    // The editable columns only; the balance, points and times are never written here.
    const int64_t changed = db_.execute(
        "UPDATE customers SET name = ?, customer_code = ?, address = ?, phone = ?, email = ?, tax_number = ?, "
        "customer_type = ?, tags = ?, updated_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
        {db::Text(customer.name), db::Opt(customer.customerCode), db::Opt(customer.address), db::Opt(customer.phone),
         db::Opt(customer.email), db::Opt(customer.taxNumber), db::Opt(customer.customerType),
         db::Text(customer.tags), db::Text(next), db::Text(customer.id), db::Int(customer.licenseId)});
    if (changed == 0) throw NotFoundError();
    // Replaces the whole record, so a balance or points value the caller had changed in it gives
    // way to the stored one.
    customer = One(db_, "WHERE id = ? AND license_id = ?", {db::Text(customer.id), db::Int(customer.licenseId)});
    tx.commit();
}

}  // namespace kelvora::server::repository
