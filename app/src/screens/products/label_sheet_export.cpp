#include "screens/products/label_sheet_export.h"

#include "services/report_export_service.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include "app_assets.h"
#include "screens/products/barcode_icons.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "core/formats/code128.h"
#include "core/errors/user_facing_error.h"
#include "screens/products/barcode_generate_dialog.h"
#include "screens/products/barcode_sheet_pdf.h"
#include "services/pos_products.h"
#include "services/saved_file.h"

namespace kelvora::app {

namespace {

QByteArray readAsset(const QString& relative) {
    QFile file(QDir(assetsDirectory()).filePath(relative));
    if (!file.open(QIODevice::ReadOnly)) throw UserFacingError(QStringLiteral("Unable to load asset: ") + relative);
    return file.readAll();
}

const QColor kFailure(0xD3, 0x2F, 0x2F);

}  // namespace

LabelSheetAssets loadLabelSheetAssets() {
    ReportFonts fonts = loadReportFonts(assetsDirectory());
    return {readAsset(QStringLiteral("images/top-logo.png")), std::move(fonts.regular), std::move(fonts.arabic)};
}

QCoro::Task<LabelSheetOutcome> exportLabelSheet(QWidget* owner, LabelSheetExportDeps deps, QList<POSProduct> selected) {
    LabelSheetOutcome outcome;
    QPointer<QWidget> guard(owner);
    if (selected.isEmpty()) co_return outcome;
    int withBarcode = 0;
    for (const POSProduct& p : selected)
        if (!p.resolvedBarcode().isEmpty()) ++withBarcode;

    auto ask = showBarcodeGenerateDialog(owner, int(selected.size()), withBarcode, deps.main);
    const std::optional<BarcodeGenerateOptions> options = co_await std::move(ask);
    if (!options || !guard) co_return outcome;

    const QDate today = deps.today ? deps.today() : QDate::currentDate();
    SaveFileRequest saveRequest{QStringLiteral("Save barcode labels"),
                                QStringLiteral("barcodes_") + paperIdentifier(options->layout.paper) + QLatin1Char('_') +
                                    today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".pdf"),
                                QStringLiteral("pdf")};
    auto choose = chooseSavePath(deps.dialogs, owner, saveRequest);
    const std::optional<QString> path = co_await std::move(choose);
    if (!path || !guard) co_return outcome;

    if (deps.setExporting) deps.setExporting(true);
    std::optional<QString> failure;
    int generatedCount = 0;
    try {
        QHash<QString, QString> assigned;
        if (options->generateMissing) {
            QStringList ids;
            for (const POSProduct& p : selected) {
                if (!p.id || p.id->isEmpty()) throw UserFacingError(QStringLiteral("A selected product has no ID. Reload and try again."));
                ids << *p.id;
            }
            auto generate = deps.products.generateMissingBarcodes(ids);
            assigned = co_await std::move(generate);
            generatedCount = int(assigned.size()) - withBarcode;
        }
        BarcodeSheetRequest request;
        for (const POSProduct& p : selected) {
            const QString barcode = (p.id && assigned.contains(*p.id)) ? assigned.value(*p.id).trimmed() : p.resolvedBarcode();
            if (!barcode.isEmpty() && isValidCode128(barcode)) request.items.append({p.name, barcode});
        }
        if (request.items.isEmpty()) throw UserFacingError(QStringLiteral("No printable barcodes are available."));
        const LabelSheetAssets assets = deps.loadAssets ? deps.loadAssets() : loadLabelSheetAssets();
        request.logoPng = assets.logoPng;
        request.regularFont = assets.regularFont;
        request.fallbackFont = assets.fallbackFont;
        request.storeName = deps.configs.getString(QStringLiteral("branch_name")).value_or(QString());
        request.layout = options->layout;
        auto build = buildBarcodeSheetPdfOnWorker(std::move(request));
        const QByteArray pdf = co_await std::move(build);
        writeFileReplacing(*path, pdf);
        outcome.saved = true;
        outcome.generatedMissing = options->generateMissing;
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (guard) {
        if (failure) {
            snack(QStringLiteral("Could not save barcode PDF: ") + *failure, kFailure, toastErrorIcon(), guard);
        } else {
            QString message = QStringLiteral("Barcode PDF saved");
            if (options->generateMissing)
                message += QStringLiteral(" · ") + QString::number(generatedCount) + QStringLiteral(" new barcodes");
            snack(message, std::nullopt, toastDownloadDoneIcon(), guard);
        }
    }
    if (deps.setExporting) deps.setExporting(false);
    co_return outcome;
}

}  // namespace kelvora::app
