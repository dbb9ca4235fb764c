#include "services/report_export_service.h"

namespace kelvora::app {

QByteArray buildReportExcel(const PrintableReportData&, const ReportExportInfo&) {
    throw ReportExportError(QStringLiteral("Excel export is not available yet"));
}

}  // namespace kelvora::app
