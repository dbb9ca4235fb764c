// A review run of the barcode screens (not a test and not a feature): the real local server with
// a small catalogue, and the asked-for view. scripts/screenshot.sh runs it under Xvfb.
//   barcodes_review <view> <output.png>
//   views: bulk-edit, label-options, label-page, barcode-preview
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QToolButton>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "barcode_generator_fixtures.h"
#include "core/formats/code128.h"
#include "screens/more/barcode_generator/barcode_generator_page.h"
#include "screens/products/barcode_generate_dialog.h"
#include "screens/products/barcode_sheet_pdf.h"
#include "screens/products/bulk_actions_dialog.h"
#include "screens/products/label_sheet_export.h"
#include "support/catalogue_rig.h"
#include "theme/theme.h"

using namespace kelvora::app;

namespace {

// Runs after kBarcodeSeed, and the order inside it matters: variants name product ids and
// inventories name variant ids. The c-drinks category is used but not inserted here, so it has to
// exist already. Creation times step by one second (05, 06, 07), which gives the rows a definite
// order. Stock covers three cases against the alert level: milk 24 over 5, bread 3 under 5, latte
// 0 with an alert of 0. The views below look products up by the names "Fresh Milk 1L" and "Café",
// so a rename here must be made there too.
constexpr const char* kMore = R"sql(
INSERT INTO products (id, license_id, name, base_price, category_id, inventory_mode, metadata, created_at, updated_at) VALUES
 ('p-milk', 42, 'Fresh Milk 1L', 450, 'c-drinks', 'track', '{"barcode":"4006381333931"}', '2026-01-01 10:00:05', '2026-01-01 10:00:00'),
 ('p-bread', 42, 'Whole Wheat Bread', 600, NULL, 'track', '{"barcode":"BRD-7781"}', '2026-01-01 10:00:06', '2026-01-01 10:00:00'),
 ('p-latte', 42, 'Café Latte 250ml', 1200, 'c-drinks', 'inherit', '{"barcode":"LAT-250"}', '2026-01-01 10:00:07', '2026-01-01 10:00:00');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES
 ('v-milk', 42, 'p-milk', 'Default', 450, 300, 1, 'pc'), ('v-bread', 42, 'p-bread', 'Default', 600, 300, 1, 'pc'),
 ('v-latte', 42, 'p-latte', 'Default', 1200, 400, 1, 'pc');
INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert) VALUES
 ('i-milk', 42, 'v-milk', 24, 5), ('i-bread', 42, 'v-bread', 3, 5), ('i-latte', 42, 'v-latte', 0, 0);
)sql";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: barcodes_review <view> <output.png>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::CatalogueRig rig;
    std::string why;
    // The || chain stops at the first failure, so the SQL runs only on a started server and kMore
    // only after the seed it builds on.
    if (!rig.start({{"branch_id", "b1"}}, &why) || !rig.real.exec(test::kBarcodeSeed) || !rig.real.exec(kMore)) {
        std::fprintf(stderr, "barcodes_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    rig.setRights({});
    rig.configs->put(QStringLiteral("branch_name"), QStringLiteral("Green Valley Market"));

    // This view needs no window and no app.exec(): it waits for its tasks one by one and returns
    // from main with its own exit code.
    if (view == QLatin1String("label-page")) {
        // The first A4 page of a sheet of the catalogue's barcodes, drawn by pdftoppm.
        const auto products = test::awaitTask(rig.caches->cache().getProducts());
        BarcodeSheetRequest request;
        const LabelSheetAssets assets = loadLabelSheetAssets();
        request.logoPng = assets.logoPng;
        request.regularFont = assets.regularFont;
        request.fallbackFont = assets.fallbackFont;
        // Typed again because the request is filled by hand here; keep it the same as the
        // branch_name setting above.
        request.storeName = QStringLiteral("Green Valley Market");
        request.layout = BarcodeSheetLayout::defaultsFor(BarcodePaperSize::a4);
        // Three rounds repeat the catalogue to fill more of the sheet: 5 usable products would
        // give 15 stickers. Products whose barcode Code 128 cannot encode are left out.
        for (int round = 0; round < 3; ++round)
            for (const POSProduct& p : products)
                if (isValidCode128(p.resolvedBarcode())) request.items.append({p.name, p.resolvedBarcode()});
        // The directory and the PDF in it are deleted when this block ends, so the conversion must
        // be finished by then. QProcess::execute blocks until it is.
        QTemporaryDir dir;
        const QString pdf = dir.filePath("labels.pdf");
        QFile f(pdf);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(test::awaitTask(buildBarcodeSheetPdfOnWorker(request)));
        // Closing flushes Qt's write buffer; pdftoppm opens the file by path and could otherwise
        // read a cut-off PDF.
        f.close();
        // pdftoppm adds the extension itself: "out/page.png" is passed as "out/page" and comes
        // back as "out/page.png". With -singlefile it adds no page number either.
        QString stem = output;
        if (stem.endsWith(QLatin1String(".png"))) stem.chop(4);
        // At 110 dpi an A4 page (8.27 x 11.69 inches) becomes about 910 x 1286 pixels. A negative
        // result means pdftoppm could not start or crashed, and it counts as not saved like any
        // other non-zero code.
        const int rc = QProcess::execute("pdftoppm", {"-r", "110", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, stem});
        std::printf("barcodes_review: %s %s\n", qPrintable(view), rc == 0 ? "saved" : "not saved");
        return rc == 0 ? 0 : 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Products"));
    window.resize(1366, 860);
    // The style sheet selects by this name, so the grey background stays on the window and is not
    // inherited by the dialogs parented to it.
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #ECEFF1; }"));
    window.show();
    // What the last timer will picture. The views below replace it with their dialog where they
    // open one; both sides share this variable by reference, so the value at the moment of the
    // grab counts.
    QWidget* shot = &window;
    BarcodeGeneratorDeps generator{rig.caches->cache(), *rig.configs, *rig.main};

    QTimer::singleShot(300, &app, [&] {
        if (view == QLatin1String("bulk-edit")) {
            auto* dialog = new BulkActionsDialog(rig.deps(), &window);
            dialog->open();
            // The rows to select exist only once the dialog has loaded, so the selection waits for
            // the signal.
            QObject::connect(dialog, &BulkActionsDialog::loaded, dialog, [dialog] {
                dialog->setBulkEdit(true);
                // Rows are matched by product name and not by position, so the sort order does not
                // matter. A name that is not in the list selects nothing.
                for (const char* name : {"Tea", "Fresh Milk 1L", "Chips"})
                    for (int r = 0; r < dialog->visibleCount(); ++r)
                        if (dialog->visibleEntry(r).product.name == QLatin1String(name)) dialog->setSelected(r, true);
                // Row 1 is the second row. Its name cell is left in edit mode so that the picture
                // shows an open editor.
                const QModelIndex name = dialog->table()->model()->index(1, BulkActionsDialog::NameColumn);
                dialog->table()->edit(name);
            });
            shot = dialog;
        } else if (view == QLatin1String("label-options")) {
            auto* dialog = new BarcodeGenerateDialog(4, 2, *rig.main, &window);
            dialog->open();
            dialog->stickerSizeToggle()->click();
            shot = dialog;
        } else if (view == QLatin1String("barcode-preview")) {
            auto* page = new BarcodeGeneratorPage(generator, &window);
            page->resize(window.size());
            page->show();
            // The preview is opened from a list row, so this too has to wait until the page has
            // filled its list.
            QObject::connect(page, &BarcodeGeneratorPage::loaded, page, [page, &shot] {
                for (int r = 0; r < page->list()->count(); ++r)
                    if (page->list()->item(r)->text().startsWith(QStringLiteral("Café"))) page->openRow(r);
                // The second wait gives the preview time to appear. If none is found, shot keeps
                // pointing at the window and the picture shows the page itself.
                QTimer::singleShot(300, page, [page, &shot] {
                    if (auto* d = page->findChild<BarcodePreviewDialog*>()) shot = d;
                });
            });
        }
    });
    // Counted from the start of the event loop, like the 300 ms timer above. For barcode-preview,
    // 300 ms before opening and 300 ms after loading leave about 3.4 seconds for the load.
    QTimer::singleShot(4000, &app, [&] {
        const bool ok = shot->grab().save(output);
        std::printf("barcodes_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
