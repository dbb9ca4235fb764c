#pragma once
// The reply records of the sales and finance reports: sales summaries (daily, monthly, weekly,
// shift), the shift expense report, VAT, reconciliation, the sales dashboard and profit and loss.
// Money in minor units, counts as 64-bit integers. Dates are "YYYY-MM-DD" or "YYYY-MM" text; times
// are already wire text (RFC 3339) where a record holds one.
//
// Lists marked "null when empty" are filled straight from a grouped query and are written as null
// when it found nothing; the other lists are always written as lists.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::model {

// The totals of the sales orders of a period.
struct SalesTotals {
    int64_t orderCount = 0;
    int64_t grossSales = 0;      // grand totals
    int64_t netSales = 0;        // net sales of each order
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t roundingAmount = 0;
    int64_t refundAmount = 0;    // refunded amounts of the orders
};

struct PaymentBreakdownEntry {
    std::string paymentMethod;
    int64_t paymentsTotal = 0;  // completed payments
    int64_t refundsTotal = 0;   // refunds, voids and reversed payments
    int64_t netTotal = 0;
};

struct ReportAmountBucket {
    std::string key;
    std::string label;
    int64_t amount = 0;
    int64_t count = 0;  // left out when 0
};

struct ReportStaffSummary {
    std::string id;
    std::string name;
    std::string role;  // left out when empty
};

struct ShiftSnapshot {
    int64_t shiftCount = 0;
    int64_t openingCash = 0;
    int64_t expectedCash = 0;
};

struct ShiftCashMovementSummary {
    int64_t cashIn = 0;
    int64_t cashOut = 0;
    int64_t sales = 0;
    int64_t refunds = 0;
    int64_t expenses = 0;
};

struct ShiftExpenseSummary {
    bool available = false;
    int64_t totalCount = 0;
    int64_t totalAmount = 0;
    int64_t cashAmount = 0;
    int64_t creditAmount = 0;
    std::vector<ReportAmountBucket> byCategory;  // null when empty
};

struct ShiftExpenseReportItem {
    std::string id;
    std::optional<std::string> shiftId;
    std::string category;
    std::string description;
    int64_t amount = 0;
    std::string paymentSource;
    std::string expenseDate;  // RFC 3339 to the second, with the stored offset
    std::optional<std::string> invoiceRef;
    std::string paidByName;   // left out when empty
    std::string shiftStaff;   // left out when empty
};

struct DailySalesReportResponse {
    std::string businessDate;
    std::optional<std::string> staffId;
    SalesTotals totals;
    std::vector<PaymentBreakdownEntry> paymentBreakdown;
};

struct WeeklySalesBucket {
    std::string label;  // "Week 1" ...
    std::string startDate;
    std::string endDate;
    int64_t orderCount = 0;
    int64_t salesTotal = 0;
};

struct MonthlySalesReportResponse {
    std::string month;
    std::optional<std::string> staffId;
    SalesTotals totals;
    std::vector<WeeklySalesBucket> weeklySales;
    std::vector<PaymentBreakdownEntry> paymentBreakdown;
};

struct WeeklySalesDay {
    std::string label;  // "Mon 09"
    std::string date;
    int64_t orderCount = 0;
    int64_t salesTotal = 0;
};

struct WeeklyCurrentUserReportResponse {
    std::string startDate;
    std::string endDate;
    ReportStaffSummary staff;
    SalesTotals totals;
    std::vector<PaymentBreakdownEntry> paymentBreakdown;
    std::vector<ReportAmountBucket> orderTypeBreakdown;  // null when empty
    std::vector<WeeklySalesDay> dailySales;
};

struct ShiftSalesReportResponse {
    std::string businessDate;
    std::vector<ReportStaffSummary> staff;  // null when empty
    ShiftSnapshot shifts;
    SalesTotals totals;
    std::vector<PaymentBreakdownEntry> paymentBreakdown;
    ShiftCashMovementSummary cashMovements;
    ShiftExpenseSummary expenseSummary;
};

struct ShiftExpenseReportResponse {
    std::string businessDate;
    std::vector<ReportStaffSummary> staff;  // null when empty
    int64_t shiftCount = 0;
    int64_t totalCount = 0;
    int64_t totalAmount = 0;
    int64_t cashAmount = 0;
    int64_t creditAmount = 0;
    std::vector<ReportAmountBucket> byCategory;
    std::vector<ShiftExpenseReportItem> items;
};

struct VATReportResponse {
    int64_t salesAmount = 0;
    int64_t salesVAT = 0;
    int64_t salesTotal = 0;
    int64_t purchasesAmount = 0;
    int64_t purchasesVAT = 0;
    int64_t purchasesTotal = 0;
    int64_t netSalesAmount = 0;
    int64_t netVAT = 0;
    int64_t netTotal = 0;
};

struct ReconciliationReportResponse {
    std::string startDate;  // RFC 3339 to the second, with the offset the request used
    std::string endDate;
    int64_t orderCount = 0;
    int64_t grossSales = 0;
    int64_t netSales = 0;
    int64_t refundAmount = 0;
    int64_t expensesTotal = 0;
    int64_t purchasesTotal = 0;
    int64_t cashSales = 0;
    int64_t cashRefunds = 0;
    int64_t cashExpenses = 0;
    int64_t cashIn = 0;
    int64_t cashOut = 0;
    int64_t expectedCash = 0;
    std::vector<PaymentBreakdownEntry> paymentBreakdown;
};

struct DashboardSummary {
    int64_t orders = 0;
    int64_t grossSales = 0;  // before discounts
    int64_t discounts = 0;
    int64_t refunds = 0;
    int64_t netSales = 0;
    int64_t tax = 0;
    int64_t averageSale = 0;
};

struct DashboardPoint {
    std::string start;  // RFC 3339, local offset
    int64_t netSales = 0;
    int64_t orders = 0;
};

struct DashboardBucket {
    std::string key;
    std::string label;
    int64_t amount = 0;
    int64_t count = 0;
    int64_t quantity = 0;  // left out when 0
};

struct DashboardStaff {
    std::string staffId;
    std::string name;
    int64_t orders = 0;
    int64_t netSales = 0;
    int64_t discounts = 0;
    int64_t refunds = 0;
};

struct SalesDashboard {
    std::string from;
    std::string to;
    bool hourly = false;
    DashboardSummary current;
    DashboardSummary previous;
    std::vector<DashboardPoint> series;
    std::vector<DashboardBucket> byPayment;      // null when empty
    std::vector<DashboardBucket> topProducts;    // null when empty
    std::vector<DashboardBucket> topCategories;  // null when empty
    std::vector<DashboardStaff> byStaff;         // null when empty
};

struct ProfitLossExpense {
    std::string category;
    int64_t amount = 0;
};

struct ProfitLoss {
    std::string from;
    std::string to;
    int64_t revenue = 0;
    int64_t costOfGoods = 0;
    int64_t grossProfit = 0;
    double grossMargin = 0;
    int64_t expenses = 0;
    std::vector<ProfitLossExpense> expensesByCategory;  // null when empty
    int64_t netProfit = 0;
    int64_t estimatedCostLines = 0;
    int64_t missingCostLines = 0;
};

nlohmann::json ToJson(const WeeklySalesBucket& bucket);
nlohmann::json ToJson(const WeeklySalesDay& day);
nlohmann::json ToJson(const DashboardSummary& summary);
nlohmann::json ToJson(const DashboardPoint& point);
nlohmann::json ToJson(const DashboardBucket& bucket);
nlohmann::json ToJson(const DashboardStaff& staff);
nlohmann::json ToJson(const ProfitLossExpense& expense);
nlohmann::json ToJson(const PaymentBreakdownEntry& entry);
nlohmann::json ToJson(const ReportAmountBucket& bucket);
nlohmann::json ToJson(const ReportStaffSummary& staff);
nlohmann::json ToJson(const ShiftCashMovementSummary& summary);
nlohmann::json ToJson(const ShiftExpenseSummary& summary);
nlohmann::json ToJson(const ShiftExpenseReportItem& item);
nlohmann::json ToJson(const DailySalesReportResponse& report);
nlohmann::json ToJson(const MonthlySalesReportResponse& report);
nlohmann::json ToJson(const WeeklyCurrentUserReportResponse& report);
nlohmann::json ToJson(const ShiftSalesReportResponse& report);
nlohmann::json ToJson(const ShiftExpenseReportResponse& report);
nlohmann::json ToJson(const VATReportResponse& report);
nlohmann::json ToJson(const ReconciliationReportResponse& report);
nlohmann::json ToJson(const SalesDashboard& dashboard);
nlohmann::json ToJson(const ProfitLoss& statement);

}  // namespace kelvora::server::model
