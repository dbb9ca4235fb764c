#pragma once
// Expenses of the branch. An expense paid in cash during an open shift by a known payer also takes
// its amount out of that shift's drawer: the open-shift check, the expense and its "expense" cash
// movement (with the shift's totals) are written in one transaction, so a failure stores nothing
// and a retry cannot record the expense twice. Every operation works on the configured store
// account number and refuses to run without one.
#include <string>
#include <vector>

#include "model/expense.h"
#include "repository/expense_repository.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class ShiftRepository;
class PaymentRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kExpenseDescriptionRequired = "expense description is required";
inline constexpr const char* kExpenseCategoryRequired = "expense category is required";
inline constexpr const char* kExpenseAmountNotPositive = "expense amount must be greater than zero";
inline constexpr const char* kExpenseInvalidSource = "invalid expense payment source";
inline constexpr const char* kExpenseShiftClosed = "cannot record expense on a closed shift";
inline constexpr const char* kExpenseIdRequired = "expense ID is required";

class ExpenseService {
  public:
    ExpenseService(db::Database& db, repository::ExpenseRepository& expenses,
                   repository::ShiftRepository& shifts, repository::PaymentRepository& payments,
                   StoreAccountSource store)
        : db_(db), expenses_(expenses), shifts_(shifts), payments_(payments), store_(std::move(store)) {}

    // Checks in order: description, category, amount > 0, payment source (empty: "cash" with a
    // shift, else "credit"; anything but "cash"/"credit" refused), the store. The expense date
    // defaults to now, and a cash expense's payment time too. A named shift must exist in the
    // store (its load error as it comes) and be open. An expense recorded at a till belongs to that
    // till's drawer: the open shift of `deviceId` takes the place of the named one (DrawerShift).
    // Returns the expense as read back, with its relations.
    model::Expense Create(model::Expense expense, const std::string& deviceId = {});
    std::vector<model::Expense> GetAll(const repository::ExpenseFilter& filter);
    model::Expense GetByID(const std::string& id);

    // The configured store, none while there is none.
    std::optional<int64_t> Store() const { return store_ ? store_() : std::nullopt; }

  private:
    db::Database& db_;
    repository::ExpenseRepository& expenses_;
    repository::ShiftRepository& shifts_;
    repository::PaymentRepository& payments_;
    StoreAccountSource store_;
};

}  // namespace kelvora::server::service
