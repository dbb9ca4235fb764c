#include "services/report_export_service.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <memory>

#include "app_assets.h"
#include "platform/file_dialogs.h"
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
    QString name = (report.title + QStringLiteral("-") + report.subtitle).toLower();
    name.replace(outside, QStringLiteral("-"));
    name.remove(ends);
    if (name.isEmpty()) name = QStringLiteral("report");
    return name + QStringLiteral(".") + reportExportFormatExtension(format);
}

namespace {

QCoro::Task<bool> askToReplace(QWidget* parent, QString path) {
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace file?"),
                                                QFileInfo(path).fileName() + QStringLiteral(" already exists. Replace it?"),
                                                QMessageBox::Yes | QMessageBox::Cancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setDefaultButton(QMessageBox::Cancel);
    box->open();
    const int answer = co_await qCoro(box.data(), &QDialog::finished);
    const bool replace = box && box->clickedButton() == box->button(QMessageBox::Yes);
    (void)answer;
    if (box) box->deleteLater();
    co_return replace;
}

void writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportExportError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw ReportExportError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
    }
    // commit() flushes and syncs the temporary file before it takes the final name.
    if (!file.commit())
        throw ReportExportError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

}  // namespace

ReportExportService::ReportExportService(platform::FileDialogs& fileDialogs, const Box& configs)
    : fileDialogs_(&fileDialogs), configs_(&configs), assetsDirectory_(kelvora::app::assetsDirectory()) {}

QCoro::Task<std::optional<QString>> ReportExportService::download(PrintableReportData report, ReportExportFormat format,
                                                                  QWidget* dialogParent) const {
    // Copies: the caller may be gone by the time the dialog returns.
    const ReportExportService self = *this;
    QPointer<QWidget> parent(dialogParent);
    const ReportExportInfo info = ReportExportInfo::fromConfigs(*self.configs_);
    QByteArray bytes;
    if (format == ReportExportFormat::pdf) {
        const ReportFonts fonts = loadReportFonts(self.assetsDirectory_);
        bytes = buildReportPdf(report, info, fonts);
    } else {
        bytes = buildReportExcel(report, info);
    }

    const QString extension = reportExportFormatExtension(format);
    platform::FileDialogRequest request;
    request.title = QStringLiteral("Save ") + report.title + QStringLiteral(" as ") + reportExportFormatLabel(format);
    request.suggestedName = reportExportFilename(report, format);
    request.nameFilters = {reportExportFormatLabel(format) + QStringLiteral(" (*.") + extension + QStringLiteral(")")};
    request.defaultSuffix = extension;
    auto dialog = self.fileDialogs_->saveFile(parent.data(), request);
    const std::optional<QString> chosen = co_await std::move(dialog);
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;

    QString path = *chosen;
    if (!path.toLower().endsWith(QStringLiteral(".") + extension)) {
        path += QStringLiteral(".") + extension;
        // The dialog confirmed the name the user typed, not this one.
        if (QFileInfo::exists(path)) {
            bool replace = false;
            if (self.confirmReplace_) {
                auto ask = self.confirmReplace_(parent.data(), path);
                replace = co_await std::move(ask);
            } else {
                auto ask = askToReplace(parent.data(), path);
                replace = co_await std::move(ask);
            }
            if (!replace) co_return std::nullopt;
        }
    }
    writeAtomically(path, bytes);
    co_return path;
}

}  // namespace kelvora::app
