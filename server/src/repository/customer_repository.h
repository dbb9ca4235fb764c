#pragma once
// The store's customers (table customers, soft-deleted) and their wallet ledger (balance_entries,
// lines never changed after insert and kept when their customer is deleted).
//
// A balance changes only through CreateWithOpeningBalance (its first value) and
// AdjustBalance/AdjustBalanceWithEntryID, each of which writes one ledger line with the balance
// after it; Update never touches it. Every write to an existing customer moves its updated_at (or,
// for a delete, sets deleted_at) strictly forward, so the catalogue sync can find changes by time.
//
// Statements run on the shared connection; a caller that holds a db::Transaction on the same
// thread (a payment, for instance) gets every write of this store inside that transaction, the
// store's own transactions becoming savepoints of it. Database errors pass unchanged, so a second
// customer with a taken phone or e-mail (live or deleted) fails with SQLite's own text
// "UNIQUE constraint failed: customers.phone" / "customers.email".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/customer.h"
#include "util/error.h"

namespace kelvora::server::db {
class Database;
class Row;
}

namespace kelvora::server::repository {

inline constexpr const char* kInsufficientWalletBalance =
    "insufficient wallet balance; enable Allow Credit Sales to use credit";
inline constexpr const char* kCustomerBalanceTooLarge = "customer balance is too large";

// A debit the wallet does not cover while credit sales are off.
class InsufficientWalletBalanceError : public InvalidError {
  public:
    InsufficientWalletBalanceError() : InvalidError(kInsufficientWalletBalance) {}
};
// A change that would take the balance outside the signed 64-bit range.
class CustomerBalanceTooLargeError : public InvalidError {
  public:
    CustomerBalanceTooLargeError() : InvalidError(kCustomerBalanceTooLarge) {}
};

struct CustomerPageQuery {
    std::string search{};      // trimmed here; matched literally in name, code, phone and e-mail
    std::string customerType{};  // exact; "" for any
    std::string balance{};     // "credit" (< 0), "outstanding" (> 0), "clear" (= 0); else any
    int64_t page = 1;
    int64_t pageSize = 25;
};

struct CustomerPage {
    std::vector<model::Customer> items;
    int64_t total = 0;  // matching rows before paging
    int64_t page = 1;
    int64_t pageSize = 25;
};

struct BalanceEntriesQuery {
    std::string customerId{};  // "" for all
    std::string kind{};        // "" for all
    int64_t page = 1;
    int64_t pageSize = 20;
};

struct BalanceEntryRow {
    std::string id;
    std::string customerId;
    std::string customerName;  // "Deleted customer" when no customer row matches
    std::string phone;         // "" when none
    int64_t amount = 0;
    std::string kind;
    int64_t balanceAfter = 0;
    std::string createdAt;
};

struct BalanceEntriesPage {
    std::vector<BalanceEntryRow> items;
    int64_t total = 0;
    int64_t page = 1;
    int64_t pageSize = 20;
};

struct CustomerBalanceSummary {
    int64_t addedToday = 0;      // positive lines other than opening balances
    int64_t collectedToday = 0;  // minus the negative lines
};

using TimePoint = std::chrono::system_clock::time_point;

class CustomerRepository {
  public:
    virtual ~CustomerRepository() = default;

    // AdjustBalanceWithEntryID with a new ledger line id.
    virtual model::Customer AdjustBalance(const std::string& id, int64_t store, int64_t amount) = 0;
    // Adds the signed amount to the live customer's balance and writes the ledger line `entryId`
    // ("" for a new UUID; payments use "order-payment:<payment id>"), kind "payment" for a
    // negative amount, else "credit", in one transaction. A debit may take the balance below
    // what the wallet holds only while the setting allow_credit_sales is "true" (trimmed, any
    // case): else InsufficientWalletBalanceError. A result outside int64_t:
    // CustomerBalanceTooLargeError. A taken entry id fails and undoes the change. Returns the
    // customer as read back. NotFoundError when there is no live customer of the store.
    virtual model::Customer AdjustBalanceWithEntryID(const std::string& id, int64_t store, int64_t amount,
                                                     const std::string& entryId) = 0;
    // Ledger totals of the store over from <= created_at < to (deleted customers' lines count).
    virtual CustomerBalanceSummary BalanceSummary(int64_t store, TimePoint from, TimePoint to) = 0;
    // Inserts the record: a new UUID when it has none, created_at and updated_at now, the type
    // "regular" when it has none (or an empty one); the record receives these values.
    virtual void Create(model::Customer& customer) = 0;
    // Create with the balance set to `opening`, and for an opening above 0 its "opening" ledger
    // line, in one transaction. A negative opening fails ("opening balance cannot be negative")
    // and writes nothing.
    virtual void CreateWithOpeningBalance(model::Customer& customer, int64_t opening) = 0;
    // Soft delete of the live customer of the store; the ledger lines stay.
    virtual void Delete(const std::string& id, int64_t store) = 0;
    // The store's live customers, newest first.
    virtual std::vector<model::Customer> GetAll(int64_t store) = 0;
    // The live customer with this id, whatever its store.
    virtual model::Customer GetByID(const std::string& id) = 0;
    virtual BalanceEntriesPage ListBalanceEntries(int64_t store, const BalanceEntriesQuery& query) = 0;
    // The store's ledger line with this id (deleted customers' lines too), or none.
    virtual std::optional<model::BalanceEntry> FindBalanceEntry(int64_t store, const std::string& entryId) = 0;
    // Newest first (created_at, then id, descending).
    virtual CustomerPage ListPage(int64_t store, const CustomerPageQuery& query) = 0;
    // The live customer whose e-mail / phone equals the text exactly, whatever its store.
    virtual model::Customer SearchByEmail(const std::string& email) = 0;
    virtual model::Customer SearchByPhone(const std::string& phone) = 0;
    // Writes exactly name, customer code, address, phone, email, tax number, type and tags of the
    // live row with the record's id and account number (an absent value writes NULL), moves
    // updated_at, and reads the row back into the record. Never touches the balance.
    virtual void Update(model::Customer& customer) = 0;
};

class SqlCustomerRepository final : public CustomerRepository {
  public:
    explicit SqlCustomerRepository(db::Database& db) : db_(db) {}

    model::Customer AdjustBalance(const std::string& id, int64_t store, int64_t amount) override;
    model::Customer AdjustBalanceWithEntryID(const std::string& id, int64_t store, int64_t amount,
                                             const std::string& entryId) override;
    CustomerBalanceSummary BalanceSummary(int64_t store, TimePoint from, TimePoint to) override;
    void Create(model::Customer& customer) override;
    void CreateWithOpeningBalance(model::Customer& customer, int64_t opening) override;
    void Delete(const std::string& id, int64_t store) override;
    std::vector<model::Customer> GetAll(int64_t store) override;
    model::Customer GetByID(const std::string& id) override;
    BalanceEntriesPage ListBalanceEntries(int64_t store, const BalanceEntriesQuery& query) override;
    std::optional<model::BalanceEntry> FindBalanceEntry(int64_t store, const std::string& entryId) override;
    CustomerPage ListPage(int64_t store, const CustomerPageQuery& query) override;
    model::Customer SearchByEmail(const std::string& email) override;
    model::Customer SearchByPhone(const std::string& phone) override;
    void Update(model::Customer& customer) override;

  private:
    void insert(model::Customer& customer);
    db::Database& db_;
};

// The next change time of a customer whose stored updated_at is `previous`: now, or `previous`
// plus 1 ms when that is not earlier than now, at millisecond precision.
std::string NextCustomerSyncTime(const std::string& previous);

// The customers table's column list and the reader of a row selected with it, for stores that
// read these rows in their own way (the catalogue sync reads deleted rows as well).
std::string CustomerColumnList();
model::Customer ReadCustomerRow(const db::Row& row);

// The text as a LIKE pattern that matches it literally anywhere (escape character "\").
std::string ContainsPattern(const std::string& text);

}  // namespace kelvora::server::repository
