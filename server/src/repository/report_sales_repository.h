#pragma once
// The read queries of the sales summary, shift, VAT and reconciliation reports. Every query is
// restricted to one store's rows and to a period (both ends inclusive, compared as instants);
// a staff filter, when given and not empty, narrows to one staff member as each query says.
// Nothing is written. Run it on a read connection inside one transaction to read one snapshot.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/report.h"
#include "util/report_periods.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

using StaffFilter = std::optional<std::string>;

struct TaxSums {
    int64_t base = 0;
    int64_t tax = 0;
    int64_t gross = 0;
};

struct OrderTypeTotal {
    std::string orderType;
    int64_t amount = 0;  // net sales
    int64_t count = 0;
};

class ReportSalesRepository {
  public:
    explicit ReportSalesRepository(db::Database& db) : db_(db) {}

    // Sales orders created in the period (filter: who opened them).
    model::SalesTotals OrderSummary(int64_t store, const reports::Period& period, const StaffFilter& staff);
    // Payment rows paid in the period by method, in the grouped query's order (filter: who opened
    // the paying order; the order's state plays no part).
    std::vector<model::PaymentBreakdownEntry> PaymentBreakdown(int64_t store, const reports::Period& period,
                                                               const StaffFilter& staff);
    // Sales orders by order type, highest net sales first.
    std::vector<OrderTypeTotal> OrderTypeBreakdown(int64_t store, const reports::Period& period,
                                                   const StaffFilter& staff);
    // Staff members who opened a shift in the period (deleted ones too), by name.
    std::vector<model::ReportStaffSummary> ShiftStaff(int64_t store, const reports::Period& period,
                                                      const StaffFilter& staff);
    // The live staff member of the store; nothing when there is none.
    std::optional<model::ReportStaffSummary> StaffMember(int64_t store, const std::string& id);
    // Shifts opened in the period (filter: the shift's staff member).
    model::ShiftSnapshot ShiftTotals(int64_t store, const reports::Period& period, const StaffFilter& staff);
    // Drawer movements made in the period that belong to a shift, summed per type (filter: the
    // shift's staff member).
    model::ShiftCashMovementSummary ShiftCashMovements(int64_t store, const reports::Period& period,
                                                       const StaffFilter& staff);
    // Expenses dated in the period, with or without a shift (filter: who paid); `available` set.
    model::ShiftExpenseSummary ExpenseSummary(int64_t store, const reports::Period& period, const StaffFilter& staff);
    // Expenses dated in the period that belong to a shift of the store, earliest first (filter: the
    // shift's staff member).
    std::vector<model::ShiftExpenseReportItem> ShiftExpenseItems(int64_t store, const reports::Period& period,
                                                                 const StaffFilter& staff);

    // VAT: paid (in any part, refunded or voided) orders that were not cancelled, completed refunds,
    // received purchases; all by their creation time.
    TaxSums VatSales(int64_t store, const reports::Period& period);
    TaxSums VatRefunds(int64_t store, const reports::Period& period);
    TaxSums ReceivedPurchases(int64_t store, const reports::Period& period);
    // Every expense dated in the period.
    int64_t ExpensesTotal(int64_t store, const reports::Period& period);
    // Every drawer movement made in the period, summed per type and purpose.
    std::map<std::pair<std::string, std::string>, int64_t> CashMovementsByType(int64_t store,
                                                                               const reports::Period& period);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
