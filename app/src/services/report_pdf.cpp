#include "services/report_export_service.h"

namespace kelvora::app {

QByteArray buildReportPdf(const PrintableReportData&, const ReportExportInfo&, const ReportFonts&) {
    throw ReportExportError(QStringLiteral("PDF export is not available yet"));
}

}  // namespace kelvora::app
