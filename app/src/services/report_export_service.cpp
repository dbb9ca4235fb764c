/*
 * Turns a printable report into PDF or Excel bytes and saves them where the user chooses. A
 * download first reads the store facts from the configuration, then builds the whole document in
 * memory, and only then opens the save dialog, so a font or building error surfaces before the
 * user is asked for a destination. The label and extension helpers feed the dialog's title, filter
 * and suggested name, which keeps them in agreement for either format.
 */
#include "services/report_export_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QPointer>
#include <QRegularExpression>
#include <memory>

#include "app_assets.h"
#include "platform/file_dialogs.h"
#include "services/saved_file.h"
#include "services/main_db.h"

namespace kelvora::app {

QString reportExportFormatLabel(ReportExportFormat format) {
    return format == ReportExportFormat::pdf ? QStringLiteral("PDF") : QStringLiteral("Excel");
}

QString reportExportFormatExtension(ReportExportFormat format) {
    return format == ReportExportFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("xlsx");
}

ReportExportInfo ReportExportInfo::fromConfigs(const Box& configs) {
    const MainDB main(configs);
    ReportExportInfo info;
    info.storeName = main.storeName().value_or(QString());
    QStringList address;
    // A missing or blank line is skipped so that it leaves no stray separator: "12 Main St" with a
    // blank second line gives just "12 Main St". Kept lines are joined untrimmed.
    for (const std::optional<QString>& line : {main.storeAddress(), main.address2()})
        if (line && !line->trimmed().isEmpty()) address << *line;
    info.storeAddress = address.join(QStringLiteral(", "));
    info.currencyCode = main.currency();
    info.priceMultiplier = main.priceMultiplier();
    return info;
}

ReportFonts loadReportFonts(const QString& assetsDirectory) {
    const auto read = [&](const char* relative) {
        const QString path = QDir(assetsDirectory).filePath(QString::fromLatin1(relative));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw ReportExportError(QStringLiteral("Cannot read the font ") + path + QStringLiteral(": ") + file.errorString());
        QByteArray bytes = file.readAll();
        // An empty file opens without error, so it is caught here, where the message can still
        // name the path; font registration later knows only which face failed.
        if (bytes.isEmpty()) throw ReportExportError(QStringLiteral("The font ") + path + QStringLiteral(" is empty"));
        return bytes;
    };
    ReportFonts fonts;
    fonts.regular = read(kReportRegularFontFile);
    fonts.bold = read(kReportBoldFontFile);
    fonts.arabic = read(kReportArabicFontFile);
    return fonts;
}

QString reportExportFilename(const PrintableReportData& report, ReportExportFormat format) {
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression ends(QStringLiteral("^-+|-+$"));
    // Lower-casing must come first, because the pattern below would turn capitals into hyphens.
    // "Daily Sales" with "Q1 (North)" becomes "daily-sales-q1-north-", and trimming the ends then
    // gives "daily-sales-q1-north". A title and subtitle with no a-z or 0-9 at all shrink to one
    // hyphen, then to nothing, hence the fallback.
    QString name = (report.title + QStringLiteral("-") + report.subtitle).toLower();
    name.replace(outside, QStringLiteral("-"));
    name.remove(ends);
    if (name.isEmpty()) name = QStringLiteral("report");
    return name + QStringLiteral(".") + reportExportFormatExtension(format);
}

ReportExportService::ReportExportService(platform::FileDialogs& fileDialogs, const Box& configs)
    : fileDialogs_(&fileDialogs), configs_(&configs), assetsDirectory_(kelvora::app::assetsDirectory()) {}

QCoro::Task<std::optional<QString>> ReportExportService::download(PrintableReportData report, ReportExportFormat format,
                                                                  QWidget* dialogParent) const {
    // Copies: the caller may be gone by the time the dialog returns.
    const ReportExportService self = *this;
    QPointer<QWidget> parent(dialogParent);
    const ReportExportInfo info = ReportExportInfo::fromConfigs(*self.configs_);
    QByteArray bytes;
    // Fonts are read only for the PDF, so an Excel export works without the font files.
    if (format == ReportExportFormat::pdf) {
        const ReportFonts fonts = loadReportFonts(self.assetsDirectory_);
        bytes = buildReportPdf(report, info, fonts);
    } else {
        bytes = buildReportExcel(report, info);
    }

    const QString extension = reportExportFormatExtension(format);
    SaveFileRequest request;
    request.title = QStringLiteral("Save ") + report.title + QStringLiteral(" as ") + reportExportFormatLabel(format);
    request.suggestedName = reportExportFilename(report, format);
    request.suffix = extension;
    request.nameFilters = {reportExportFormatLabel(format) + QStringLiteral(" (*.") + extension + QStringLiteral(")")};
    auto choose = chooseSavePath(self.fileDialogs_, parent.data(), std::move(request), self.confirmReplace_);
    const std::optional<QString> path = co_await std::move(choose);
    // Cancelling is a normal outcome, not an error: the built bytes are dropped and nothing is
    // written.
    if (!path) co_return std::nullopt;
    try {
        writeFileReplacing(*path, bytes);
    } catch (const UserFacingError& e) {
        // Rethrown under the type that font and building failures use, with the message kept, so
        // the caller can handle them all in one place.
        throw ReportExportError(e.message());
    }
    co_return path;
}

}  // namespace kelvora::app
