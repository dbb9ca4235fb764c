#pragma once
// The report routes under /v1/reports, each behind its permission key: dashboard, stock, profit
// and loss, daily, shift, shift expenses, weekly (the caller's own), monthly, product sales,
// product statistics, VAT and reconciliation.
//
// Scope: the staff filter of the daily, monthly, shift and shift-expense reports is decided here
// from the signed-in member as the server knows them: an owner or manager gets the staffId asked
// for (none: the whole store); anyone else always gets their own figures, whatever was asked.
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class ReportService;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kReportsDashboardKey = "reports.dashboard.read";
inline constexpr const char* kReportsStockKey = "purchases.read";
inline constexpr const char* kReportsProfitKey = "reports.profit.read";
inline constexpr const char* kReportsDailyKey = "reports.daily.read";
inline constexpr const char* kReportsShiftExpensesKey = "expenses.read";
inline constexpr const char* kReportsMonthlyKey = "reports.monthly.read";
inline constexpr const char* kReportsProductsKey = "reports.audit.read";
inline constexpr const char* kReportsVatKey = "reports.vat.read";
inline constexpr const char* kReportsReconciliationKey = "reports.reconciliation.read";

class ReportHandler {
  public:
    // Both must outlive the handler.
    ReportHandler(service::ReportService& reports, service::PermissionService& permissions)
        : reports_(reports), permissions_(permissions) {}

    void GetSalesDashboard(Context& ctx);
    void GetStockReport(Context& ctx);
    void GetProfitLoss(Context& ctx);
    void GetDailySalesReport(Context& ctx);
    void GetShiftSalesReport(Context& ctx);
    void GetShiftExpenseReport(Context& ctx);
    void GetWeeklyCurrentUserReport(Context& ctx);
    void GetMonthlySalesReport(Context& ctx);
    void GetProductSalesReport(Context& ctx);
    void GetProductStats(Context& ctx);
    void GetVATReport(Context& ctx);
    void GetReconciliationReport(Context& ctx);

  private:
    service::ReportService& reports_;
    service::PermissionService& permissions_;
};

void RegisterReportRoutes(RouteGroup& group, ReportHandler& handler, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar ReportRoutes(ReportHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
