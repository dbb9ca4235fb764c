#pragma once
// The read queries of the sales dashboard and the profit-and-loss statement, each over one store's
// sales orders (neither cancelled nor voided, not deleted) or rows of a period (both ends
// inclusive, compared as instants). Nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/report.h"
#include "util/report_periods.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

struct PaymentMethodTotal {
    std::string method;
    int64_t amount = 0;  // completed payments less refunds, voids and reversed payments
    int64_t count = 0;   // completed payments
};

// Sold lines for costing, grouped by their costs: the units kept (sold less returned by completed
// refunds, whatever their date, never below 0 per line) and the number of lines.
struct CostGroup {
    std::optional<int64_t> unitCost;     // recorded on the line when sold
    std::optional<int64_t> currentCost;  // the line's variant, else the product's default variant
    int64_t keptUnits = 0;
    int64_t lines = 0;
};

// Sales orders of one hour of a period (hours counted from the period's start) opened by one staff
// member: the key figures of the group (averageSale left 0).
struct HourStaffTotal {
    int64_t hour = 0;
    std::optional<std::string> staffId;  // nothing when the order names no one
    std::string staffName;               // empty without a staff row
    model::DashboardSummary sums;
};

struct TopBuckets {
    std::vector<model::DashboardBucket> products;
    std::vector<model::DashboardBucket> categories;
};

class DashboardReportRepository {
  public:
    explicit DashboardReportRepository(db::Database& db) : db_(db) {}

    // Counts and sums of the sales orders; averageSale is left 0.
    model::DashboardSummary Summary(int64_t store, const reports::Period& period);
    // Sales orders per hour after the period's start and opening staff member, in one pass: the
    // period's summary, its curve and its staff figures all add up from these groups.
    std::vector<HourStaffTotal> HourStaffTotals(int64_t store, const reports::Period& period);
    // Payment rows paid in the period, whatever their order's state, highest amount first.
    std::vector<PaymentMethodTotal> Payments(int64_t store, const reports::Period& period);
    // The lines of the sales orders grouped by product (key: the line's product id, label: the
    // greatest product name stored on its lines) and by the category of the store's product row
    // (deleted ones too; key: its category id, label: the greatest category name; "" for both
    // without a product row or category): the amount (total less discount), the units and the
    // number of orders, highest amount first (ties by key), at most `limit` groups of each. One read
    // of the period's lines serves both.
    TopBuckets TopProductsAndCategories(int64_t store, const reports::Period& period, int64_t limit);

    // Sum of (grand total - tax) over the sales orders.
    int64_t SalesBase(int64_t store, const reports::Period& period);
    // Sum of (total - tax) over the completed refunds created in the period of the orders the
    // sales base counts (sales orders created in the period).
    int64_t RefundBase(int64_t store, const reports::Period& period);
    std::vector<CostGroup> CostGroups(int64_t store, const reports::Period& period);
    // Expenses dated in the period per category, highest sum first.
    std::vector<model::ProfitLossExpense> ExpensesByCategory(int64_t store, const reports::Period& period);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
