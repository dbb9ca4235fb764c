#pragma once
// The read queries of the sales dashboard and the profit-and-loss statement, each over one store's
// sales orders (neither cancelled nor voided, not deleted) or rows of a period (both ends
// inclusive, compared as instants). Nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/report.h"
#include "util/report_periods.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// One sales order of a period: when it was created and its net sales.
struct OrderPoint {
    int64_t createdNs = 0;
    int64_t netSales = 0;
};

struct ItemGroup {
    std::string key;
    std::string label;  // the greatest stored name of the group; empty when none
    int64_t amount = 0;
    int64_t orders = 0;
    int64_t quantity = 0;
};

struct PaymentMethodTotal {
    std::string method;
    int64_t amount = 0;  // completed payments less refunds, voids and reversed payments
    int64_t count = 0;   // completed payments
};

// A sold line for costing.
struct CostLine {
    std::string id;
    int64_t quantity = 0;
    int64_t refunded = 0;                 // units returned by completed refunds, whatever their date
    std::optional<int64_t> unitCost;      // recorded on the line when sold
    std::optional<int64_t> currentCost;   // the line's variant, else the product's default variant
};

class DashboardReportRepository {
  public:
    explicit DashboardReportRepository(db::Database& db) : db_(db) {}

    // Counts and sums of the sales orders; averageSale is left 0.
    model::DashboardSummary Summary(int64_t store, const reports::Period& period);
    std::vector<OrderPoint> OrderPoints(int64_t store, const reports::Period& period);
    // Payment rows paid in the period, whatever their order's state, highest amount first.
    std::vector<PaymentMethodTotal> Payments(int64_t store, const reports::Period& period);
    // Lines of the sales orders, highest amount first, at most `limit` groups.
    std::vector<ItemGroup> TopProducts(int64_t store, const reports::Period& period, int64_t limit);
    std::vector<ItemGroup> TopCategories(int64_t store, const reports::Period& period, int64_t limit);
    // Sales orders per opening staff member, highest net sales first; name empty without a staff row.
    std::vector<model::DashboardStaff> Staff(int64_t store, const reports::Period& period);

    // Sum of (grand total - tax) over the sales orders.
    int64_t SalesBase(int64_t store, const reports::Period& period);
    // Sum of (subtotal - tax) over the completed refunds created in the period.
    int64_t RefundBase(int64_t store, const reports::Period& period);
    std::vector<CostLine> CostLines(int64_t store, const reports::Period& period);
    // Expenses dated in the period per category, highest sum first.
    std::vector<model::ProfitLossExpense> ExpensesByCategory(int64_t store, const reports::Period& period);

  private:
    std::vector<ItemGroup> Items(int64_t store, const reports::Period& period, const std::string& keyExpr,
                                 const std::string& labelExpr, int64_t limit);
    db::Database& db_;
};

}  // namespace kelvora::server::repository
