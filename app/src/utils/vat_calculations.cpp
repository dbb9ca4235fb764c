/*
 * Awaits one month's VAT snapshot from the reports client and turns it into the record the callers
 * receive.
 */
#include "utils/vat_calculations.h"

#include "services/pos_reports.h"

namespace kelvora::app::VATCalculations {

QCoro::Task<VATReportData> getMonthlyVATReport(PosReports& reports, int year, int month) {
    auto task = reports.getMonthlyVATReport(year, month);
    const VATReportSnapshot snapshot = co_await std::move(task);
    co_return VATReportData::fromSnapshot(snapshot);
}

}  // namespace kelvora::app::VATCalculations
