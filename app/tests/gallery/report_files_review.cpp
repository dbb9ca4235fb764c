// The report file screens on the real local server, for review under Xvfb:
//   report_files_review report-preview|product-stats|vat-report|report-pdf <output>
// report-pdf writes the PDF of a 300-row inventory report to <output> (pages via pdftoppm).
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "components/reports/report_preview_dialog.h"
#include "screens/more/vat_report/vat_report_index.h"
#include "screens/products/product_stats_tab.h"
#include "support/report_files_rig.h"
#include "theme/theme.h"

using namespace kelvora::app;

namespace {

// The data is fixed, so the preview does not depend on what the shop holds. The order of the
// sections matters: longReport changes the inventory by its index, 1.
PrintableReportData previewReport() {
    PrintableReportData report;
    report.title = QStringLiteral("Product Report");
    report.subtitle = QStringLiteral("December 2026");
    report.headerLines = {QStringLiteral("Scope: Manager / Owner"), QStringLiteral("Sorted by units sold, fastest first"),
                          QStringLiteral("Generated 16 Dec 2026 • 09:30 AM")};
    // Each figure is written twice, as text and as a raw number, and the two must be kept in step
    // by hand: 412.5 AED is 41250. The totals match the inventory rows below: 24 + 20 + 14 = 58
    // units and 30000 + 7000 + 4250 = 41250.
    PrintableReportSection summary{QStringLiteral("Product Summary"),
                                   {{QStringLiteral("Products"), QStringLiteral("4"), false, std::nullopt, 4},
                                    {QStringLiteral("Units Sold"), QStringLiteral("58"), false, std::nullopt, 58},
                                    {QStringLiteral("Sales from Products"), QStringLiteral("412.5 AED"), true, 41250}}};
    PrintableReportSection inventory;
    inventory.title = QStringLiteral("Product Inventory");
    // The last three numbers of a row belong together: 80 less 24 sold leaves 56, and 26 less 20
    // leaves 6. Oat Milk leaves one of them out and Green Tea alone sets the closing flag, so both
    // variations are drawn.
    inventory.rows = {{QStringLiteral("Arabica Beans"), QStringLiteral("24 sold • 300 AED"), false, 30000, 24, 80, 56},
                      {QStringLiteral("Green Tea • 50 bags"), QStringLiteral("20 sold • 70 AED"), false, 7000, 20, 26, 6,
                       true},
                      {QStringLiteral("Oat Milk"), QStringLiteral("14 sold • 42.5 AED"), false, 4250, 14, std::nullopt, 12}};
    inventory.note = QStringLiteral("Stock balances for the selected month. The current month is shown to date.");
    // Left without rows on purpose of the layout: the preview then also has to draw a section that
    // is empty.
    PrintableReportSection refunds{QStringLiteral("Refunds"), {}};
    report.sections = {summary, inventory, refunds};
    return report;
}

// Keeps the title, the note and the other sections of the short report and swaps only the
// inventory rows, so the table has to run over several pages.
PrintableReportData longReport() {
    PrintableReportData report = previewReport();
    report.sections[1].rows.clear();
    for (int i = 0; i < 300; ++i) {
        // The padding gives names from "Product 000" to "Product 299". Row 23 has 1 sold (23 %
        // 11), 63 before and 62 after, and is flagged, as is every 23rd row from 0. The balance
        // after sales never drops below 30, since at least 40 is there and at most 10 are sold.
        PrintableReportRow row{QStringLiteral("Product %1").arg(i, 3, 10, QLatin1Char('0')), QString(), false, i * 125.0,
                               i % 11, 40 + i % 30, 40 + i % 30 - i % 11, i % 23 == 0};
        report.sections[1].rows << row;
    }
    // Mixes Latin and Arabic in one label, so the PDF has to shape right-to-left text. It must
    // follow the loop, which creates the row.
    report.sections[1].rows[3].label = QStringLiteral("Dates قهوة عربية");
    return report;
}

}  // namespace

// The PDF view returns before any window is made; the others share one window and a timed picture.
// The exit code is 2 for a wrong argument count, 1 when the setup or the saving fails and 0
// otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: report_files_review <view> <output>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::ReportFilesRig rig;
    std::string why;
    if (!rig.start(&why)) {
        std::fprintf(stderr, "report_files_review: the shop was not set up: %s\n", why.c_str());
        return 1;
    }
    // Stored before the export service and the VAT screen are built, as both are given this box.
    rig.configs->put(QStringLiteral("tax_number"), QStringLiteral("100234567890003"));
    ReportExportService service(rig.dialogs, *rig.configs);

    if (view == QLatin1String("report-pdf")) {
        // Queues the output path as the answer of the rig's file dialogs, so the download gets its
        // target without a user. awaitTask waits for the result here, before app.exec is ever
        // called.
        rig.dialogs.answers = {output};
        const auto saved = test::awaitTask(service.download(longReport(), ReportExportFormat::pdf));
        std::printf("report_files_review: %s %s\n", qPrintable(view), saved ? "saved" : "not saved");
        return saved ? 0 : 1;
    }

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #F6F7F6; }"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(1400, 900);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(view == QLatin1String("product-stats") ? 260 : 0, 0, 0, 0);
    if (view == QLatin1String("product-stats")) {
        auto* tab = new ProductStatsTab(rig.deps(), rig.product(), &window);
        layout->addWidget(tab);
    } else if (view == QLatin1String("vat-report")) {
        layout->addWidget(new VatReportIndex(*rig.server, *rig.configs, *rig.main, rig.dialogs, &window));
    }
    window.show();
    if (view == QLatin1String("report-preview")) {
        // Opened once the window is up, over an otherwise empty window. The lambda uses service by
        // reference, which holds because service lives until exec returns.
        QTimer::singleShot(200, &app, [&] {
            auto* preview = new ReportPreviewDialog(&window, service, previewReport());
            preview->present();
        });
    }
    // Counts from the same moment as the preview's timer, so the dialog has 2.8 seconds to draw.
    // The code given to exit comes back from exec and becomes the program's result.
    QTimer::singleShot(3000, &app, [&] {
        const bool ok = window.grab().save(output);
        std::printf("report_files_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
