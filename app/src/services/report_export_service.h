#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/report_forms/printable_report.h"
#include "services/saved_file.h"
#include "core/errors/user_facing_error.h"

class QWidget;

namespace kelvora::app {

class Box;
namespace platform {
class FileDialogs;
}

// The two files a printable report is saved as.
enum class ReportExportFormat { pdf, excel };
QString reportExportFormatLabel(ReportExportFormat format);      // "PDF", "Excel"
QString reportExportFormatExtension(ReportExportFormat format);  // "pdf", "xlsx"

// The store facts both files print, gathered afresh for every download.
struct ReportExportInfo {
    QString storeName;
    QString storeAddress;  // the non-blank address lines joined with ", "
    QString currencyCode;
    qint64 priceMultiplier = 100;

    // From the branch configuration (bConfigs).
    static ReportExportInfo fromConfigs(const Box& configs);
};

// The contents of the three TrueType files the PDF embeds.
struct ReportFonts {
    QByteArray regular;
    QByteArray bold;
    QByteArray arabic;
};

// A report file could not be made or written; the message says why.
class ReportExportError : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The font files among the app's assets ("fonts/Manrope-Regular.ttf", "fonts/Manrope-Bold.ttf"
// and the Arabic fallback "fonts/Amiri-Regular.ttf"). Raises ReportExportError naming a file
// that cannot be read.
inline constexpr const char* kReportRegularFontFile = "fonts/Manrope-Regular.ttf";
inline constexpr const char* kReportBoldFontFile = "fonts/Manrope-Bold.ttf";
inline constexpr const char* kReportArabicFontFile = "fonts/Amiri-Regular.ttf";
ReportFonts loadReportFonts(const QString& assetsDirectory);

// The name the save dialog suggests: title + "-" + subtitle in lower case, runs outside a-z0-9
// as one "-", no hyphens at the ends, "report" when nothing is left; then "." + extension.
QString reportExportFilename(const PrintableReportData& report, ReportExportFormat format);

// The PDF document (A4, repeated table headings, page header and "Page n of N" footer). Raises
// ReportExportError when the fonts cannot be used or the writer fails.
QByteArray buildReportPdf(const PrintableReportData& report, const ReportExportInfo& info, const ReportFonts& fonts);

// The XLSX workbook with its one sheet "Report". Raises ReportExportError when the writer fails.
QByteArray buildReportExcel(const PrintableReportData& report, const ReportExportInfo& info);

// Turns a report into a file the user keeps: builds the bytes, asks for the destination in the
// save dialog, writes them atomically (QSaveFile) and answers the path; none when the user
// cancels. A cheap value: copy it freely (it refers to the app-long file dialogs and box).
class ReportExportService {
  public:
    // Asked before a file is replaced whose name the service made by appending the extension
    // (the dialog itself confirmed only the name the user typed). True replaces it.
    using ConfirmReplace = kelvora::app::ConfirmReplace;

    ReportExportService(platform::FileDialogs& fileDialogs, const Box& configs);

    // Where the fonts are read from; the app's assets directory unless set.
    void setAssetsDirectory(QString directory) { assetsDirectory_ = std::move(directory); }
    // The question before replacing; a modal question in the app's window unless set.
    void setConfirmReplace(ConfirmReplace confirm) { confirmReplace_ = std::move(confirm); }

    // Raises ReportExportError (fonts, building, writing); the caller tells the user.
    QCoro::Task<std::optional<QString>> download(PrintableReportData report, ReportExportFormat format,
                                                 QWidget* dialogParent = nullptr) const;

  private:
    platform::FileDialogs* fileDialogs_;
    const Box* configs_;
    QString assetsDirectory_;
    ConfirmReplace confirmReplace_;
};

}  // namespace kelvora::app
