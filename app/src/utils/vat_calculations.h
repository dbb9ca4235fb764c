#pragma once

#include <QCoroTask>

#include "core/records/vat_report_data.h"

namespace kelvora::app {

class PosReports;

// The VAT figures of one calendar month (1 to 12) from the server, with no per-tax breakdown.
// Raises the client's PosReportsException unchanged.
namespace VATCalculations {
QCoro::Task<VATReportData> getMonthlyVATReport(PosReports& reports, int year, int month);
}

}  // namespace kelvora::app
