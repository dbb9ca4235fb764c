#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <optional>

#include "core/records/product_report_records.h"
#include "core/records/report_records.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class PosReportsException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's report routes. A call never completes without its record: a
// reply without a data object raises PosReportsException with the server's message or the
// call's own.
class PosReports {
  public:
    explicit PosReports(POSServerService& server) : server_(server) {}

    QCoro::Task<VATReportSnapshot> getMonthlyVATReport(int year, int month);
    QCoro::Task<ProductSalesReportSnapshot> getProductSalesReport(QDate dayInMonth);
    QCoro::Task<SalesDashboard> getSalesDashboard(QDate from, QDate to);
    // An empty staff id asks for the whole branch.
    QCoro::Task<MonthlySalesReportSnapshot> getMonthlySalesReport(QDate dayInMonth, QString staffId = {});
    QCoro::Task<WeeklyCurrentUserReportSnapshot> getWeeklyCurrentUserReport(QDate day);
    QCoro::Task<ShiftExpenseReportSnapshot> getShiftExpenseReport(QDate day, QString staffId = {});
    QCoro::Task<ShiftSalesReportSnapshot> getShiftReport(QDate day, QString staffId = {});
    QCoro::Task<ProfitLoss> getProfitLoss(QDate from, QDate to);
    // The whole history without `from`; `to` is today when none.
    QCoro::Task<ProductStatsReport> getProductStats(QString productId, std::optional<QDate> from = std::nullopt,
                                                    std::optional<QDate> to = std::nullopt);
    QCoro::Task<StockReport> getStockReport(int days = 30, int coverDays = 14);

    static QJsonObject requiredDataMap(const JsonReply& reply, const QString& fallback);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
