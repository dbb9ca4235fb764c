#pragma once
// The branch's expenses (table expenses; never changed or deleted once stored). Reads load each
// expense's supplier, its shift with the shift's staff member, and the staff member who paid it
// (a soft-deleted supplier or staff member loads as absent). The schema refuses a negative amount
// and a shift, supplier or payer that does not exist; database errors pass unchanged. Statements
// join a caller's transaction on the same thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/expense.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// Conditions of a list, joined with AND; a field that is absent (or an empty text) sets none.
struct ExpenseFilter {
    std::optional<std::string> shiftId;
    std::optional<std::string> staffId;  // who paid
    std::optional<std::string> category;
    std::optional<std::string> paymentSource;
    std::optional<std::string> startDate;  // storage time text, expense_date on or after
    std::optional<std::string> endDate;    // storage time text, expense_date on or before
};

class ExpenseRepository {
  public:
    virtual ~ExpenseRepository() = default;

    // Inserts the expense: a new UUID when the id is empty, created_at and updated_at now, payment
    // source "cash" when empty, attachments "[]" when empty; the record receives them.
    virtual void Create(model::Expense& expense) = 0;
    // The store's expenses under the filter, newest expense_date first, then newest created_at.
    virtual std::vector<model::Expense> GetAll(int64_t store, const ExpenseFilter& filter) = 0;
    // NotFoundError when the store has no expense with that id.
    virtual model::Expense GetByID(int64_t store, const std::string& id) = 0;
};

class SqlExpenseRepository final : public ExpenseRepository {
  public:
    explicit SqlExpenseRepository(db::Database& db) : db_(db) {}

    void Create(model::Expense& expense) override;
    std::vector<model::Expense> GetAll(int64_t store, const ExpenseFilter& filter) override;
    model::Expense GetByID(int64_t store, const std::string& id) override;

  private:
    void loadRelations(int64_t store, std::vector<model::Expense>& expenses);
    db::Database& db_;
};

}  // namespace kelvora::server::repository
