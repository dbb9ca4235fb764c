#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <optional>

#include "core/report_records.h"
#include "core/server_client.h"
#include "core/user_facing_error.h"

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

    static QJsonObject requiredDataMap(const JsonReply& reply, const QString& fallback);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
