#pragma once
// The report service: every back-office report, computed on request from the stored orders,
// payments, refunds, shifts, cash movements, expenses, purchases and stock rows. Nothing is cached.
//
// Every report reads through a read-only connection of the read pool inside one transaction, so
// it sees one consistent snapshot and never holds the connection the tills write through. Every
// query is restricted to the configured store account; without one each report fails with
// InvalidError "store account number is not configured".
//
// Day-based periods (daily, shift, weekly, monthly, product sales, dashboard, profit and loss)
// follow the branch's business day (util/report_periods.h); an absent date means the current
// business day or month. VAT, reconciliation and product statistics take the instants they are
// given.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/report.h"
#include "model/stock_report.h"
#include "service/store_account.h"
#include "util/report_periods.h"

namespace kelvora::server::db {
class ReadPool;
}

namespace kelvora::server::service {

// An optional staff id; absent or empty means all staff.
using ReportStaffFilter = std::optional<std::string>;

inline constexpr const char* kReportStaffIDRequired = "staff ID is required";
inline constexpr const char* kReportStaffNotFound = "staff not found";

class ReportService {
  public:
    ReportService(db::ReadPool& pool, StoreAccountSource store) : pool_(pool), store_(std::move(store)) {}

    // --- sales summaries ---
    model::DailySalesReportResponse GetDailySalesReport(std::optional<reports::Date> day, const ReportStaffFilter& staff);
    model::MonthlySalesReportResponse GetMonthlySalesReport(std::optional<std::chrono::year_month> month,
                                                            const ReportStaffFilter& staff);
    // The week (Monday to Sunday) of one staff member: InvalidError "staff ID is required" for an
    // empty id, "staff not found" when the id names no staff member of the store.
    model::WeeklyCurrentUserReportResponse GetWeeklyCurrentUserReport(std::optional<reports::Date> day,
                                                                      const std::string& staffId);
    model::ShiftSalesReportResponse GetShiftSalesReport(std::optional<reports::Date> day,
                                                        const ReportStaffFilter& staff, bool includeExpenses);
    model::ShiftExpenseReportResponse GetShiftExpenseReport(std::optional<reports::Date> day,
                                                            const ReportStaffFilter& staff);

    // --- finance ---
    // Both bounds inclusive, as given.
    model::VATReportResponse GetVATReport(const reports::Period& period);
    model::ReconciliationReportResponse GetReconciliationReport(const reports::ZonedTime& start,
                                                                const reports::ZonedTime& end);
    model::ProfitLoss GetProfitLoss(reports::Date from, reports::Date to);
    model::SalesDashboard GetSalesDashboard(reports::Date from, reports::Date to);

    // --- products and stock ---
    model::ProductSalesReportResponse GetProductSalesReport(std::optional<std::chrono::year_month> month);
    // Sales history of `periodDays` before `now`; stock should last `coverDays` after reordering.
    model::StockReport GetStockReport(int64_t periodDays, int64_t coverDays, reports::TimePoint now);
    // `to` is exclusive (the midnight after the last day); NotFoundError for a product the store
    // does not have.
    model::ProductStatsResponse GetProductStats(const std::string& productId, std::optional<reports::TimePoint> from,
                                                reports::TimePoint to);

  private:
    class Read;
    db::ReadPool& pool_;
    StoreAccountSource store_;
};

// The stock report's rules for one item (rate, days left, status, suggestion) and for the order of
// its list.
void FillReorder(model::StockReportItem& item, int64_t periodDays, int64_t coverDays);
void SortStockItems(std::vector<model::StockReportItem>& items);

}  // namespace kelvora::server::service
