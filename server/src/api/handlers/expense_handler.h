#pragma once
// The expense routes under /v1/expenses: the list, the report (expenses together with the shifts'
// manual drawer withdrawals, with a summary in buckets), one expense and recording one, behind
// expenses.read and expenses.manage. "report" is registered before ":id".
//
// Query filter of both lists: shiftId, staffId (who paid), category, paymentSource (empty: no
// condition), startDate and endDate (RFC 3339 with zone; empty or unreadable: no bound).
#include <nlohmann/json_fwd.hpp>

#include "api/router.h"
#include "api/router_builder.h"
#include "service/expense_report.h"

namespace kelvora::server::repository {
class ShiftRepository;
class StaffRepository;
}  // namespace kelvora::server::repository
namespace kelvora::server::service {
class ExpenseService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kExpensesReadKey = "expenses.read";
inline constexpr const char* kExpensesManageKey = "expenses.manage";

class ExpenseHandler {
  public:
    // All three must outlive the handler.
    ExpenseHandler(service::ExpenseService& expenses, repository::ShiftRepository& shifts,
                   repository::StaffRepository& staff)
        : expenses_(expenses), shifts_(shifts), staff_(staff) {}

    void ListExpenses(Context& ctx);
    void GetExpenseReport(Context& ctx);
    void GetExpense(Context& ctx);
    void CreateExpense(Context& ctx);

  private:
    service::ExpenseService& expenses_;
    repository::ShiftRepository& shifts_;
    repository::StaffRepository& staff_;
};

nlohmann::json ExpenseEntryToJson(const service::ExpenseEntry& entry);
nlohmann::json ExpenseSummaryToJson(const service::ExpenseSummary& summary);

void RegisterExpenseRoutes(RouteGroup& group, ExpenseHandler& handler,
                           service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar ExpenseRoutes(ExpenseHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
