// Report files of 1 000, 5 000 and 20 000 inventory rows: the PDF (laid-out rows on QPdfWriter)
// and the XLSX workbook (libxlsxwriter), each beside the same rows written bare in the same run
// (one drawText line per row on QPdfWriter; plain libxlsxwriter cells). Prints the time, the peak
// resident memory of each build and the file size, and how the PDF time grows with the rows.
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "services/report_export_service.h"

using namespace kelvora::app;

namespace {

// Resets the peak resident size, so that each build reports its own (Linux 4.0+).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Finds the "VmHWM:" line of the status file and reads the number after those six characters:
// std::stol skips the padding and stops at the unit, so "VmHWM:   5120 kB" gives 5120. Returns 0
// when there is no such line.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// One build's result: wall time in milliseconds, peak resident memory in KiB and output size in
// bytes.
struct Figure {
    double ms = 0;
    long peak = 0;
    qint64 bytes = 0;
};

// Runs the build once. The peak is reset before it and read only after the time is taken, so
// reading the status file doesn't count towards the time. The peak covers the whole process,
// including the rows and fonts already in memory, not just what the build allocates.
Figure measure(const std::function<qint64()>& build) {
    resetPeak();
    QElapsedTimer t;
    t.start();
    Figure f;
    f.bytes = build();
    f.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    f.peak = peakKiB();
    return f;
}

PrintableReportData report(int rows) {
    PrintableReportData r;
    r.title = QStringLiteral("Product Report");
    r.subtitle = QStringLiteral("December 2026");
    r.headerLines = {QStringLiteral("Scope: Manager / Owner")};
    PrintableReportSection inventory;
    inventory.title = QStringLiteral("Product Inventory");
    inventory.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        PrintableReportRow row;
        row.label = QStringLiteral("Product %1 • Variant %2").arg(i).arg(i % 7);
        row.value = QStringLiteral("%1 sold • %2 AED").arg(i % 13).arg(i * 1.25);
        // The amount is in hundredths of the currency shown in the text: row 4 reads "5 AED" and
        // holds 500.
        row.amount = i * 125.0;
        row.count = i % 13;
        row.openingStock = 100 + i % 40;
        // Opening less sold: row 45 opens at 105, sells 6 and closes at 99.
        row.closingStock = 100 + i % 40 - i % 13;
        row.lowStock = i % 29 == 0;
        inventory.rows << row;
    }
    // The bare writers read sections[0] only, so the inventory has to stay the first section.
    r.sections = {inventory};
    return r;
}

qint64 barePdf(const PrintableReportData& r, const ReportFonts& fonts) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter, then the writer, before the size is read; the
        // document is complete in the buffer only once painting has ended.
        QPdfWriter writer(&buffer);
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter p(&writer);
        // From here coordinates are in points: one unit is 1200 / 72 device dots, so the pixel
        // size of 10 below comes out as 10 points.
        p.scale(1200 / 72.0, 1200 / 72.0);
        // Static, so the font is registered once, within the first timed build; later calls reuse
        // its id.
        static const int id = QFontDatabase::addApplicationFontFromData(fonts.regular);
        QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
        font.setPixelSize(10);
        p.setFont(font);
        double y = 36;
        for (const PrintableReportRow& row : r.sections[0].rows) {
            // Baselines run from 36 in steps of 14 up to 792, which makes 55 rows a page; 1000
            // rows take 19 pages.
            if (y > 800) {
                writer.newPage();
                y = 36;
            }
            p.drawText(QPointF(36, y), row.label + QStringLiteral("  ") + row.value);
            y += 14;
        }
    }
    return buffer.size();
}

// Dereferences the stock, count and amount of each row, so all four must be set, as report() does.
qint64 bareXlsx(const PrintableReportData& r, const QString& path) {
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Report");
    lxw_row_t n = 0;
    for (const PrintableReportRow& row : r.sections[0].rows) {
        worksheet_write_string(sheet, n, 0, row.label.toUtf8().constData(), nullptr);
        worksheet_write_number(sheet, n, 1, static_cast<double>(*row.openingStock), nullptr);
        worksheet_write_number(sheet, n, 2, static_cast<double>(*row.closingStock), nullptr);
        worksheet_write_number(sheet, n, 3, static_cast<double>(*row.count), nullptr);
        // Hundredths become whole units: 500 is written as 5.
        worksheet_write_number(sheet, n, 4, *row.amount / 100, nullptr);
        ++n;
    }
    // Closing writes the file and frees the workbook with its sheet, so the size can be read only
    // afterwards.
    workbook_close(book);
    return QFileInfo(path).size();
}

void print(const char* what, int rows, const Figure& f, const Figure& base) {
    std::printf("%-5s %6d rows: %9.1f ms  peak %7ld KiB  %9lld bytes   | bare: %8.1f ms  peak %7ld KiB  %9lld bytes  (x%.1f time)\n",
                what, rows, f.ms, f.peak, static_cast<long long>(f.bytes), base.ms, base.peak,
                static_cast<long long>(base.bytes), base.ms > 0 ? f.ms / base.ms : 0.0);
    // Shows each line as soon as its builds are done, even when the output goes to a pipe.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin on construction. Offscreen
    // lets the bench run without a display; a platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The fonts among the app's assets, beside the library (<build>/app/assets).
    const QString assets = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/assets");
    const ReportFonts fonts = loadReportFonts(assets);
    ReportExportInfo info;
    info.storeName = QStringLiteral("Harbour Grocers");
    info.storeAddress = QStringLiteral("12 Harbour Road");
    info.currencyCode = QStringLiteral("AED");
    QTemporaryDir dir;
    // PDF times by row count, kept for the growth ratio after the loop.
    std::map<int, double> pdfMs;
    for (int rows : {1000, 5000, 20000}) {
        const PrintableReportData r = report(rows);
        const Figure pdf = measure([&] { return static_cast<qint64>(buildReportPdf(r, info, fonts).size()); });
        pdfMs[rows] = pdf.ms;
        const Figure barePdfFigure = measure([&] { return barePdf(r, fonts); });
        print("pdf", rows, pdf, barePdfFigure);
        const Figure xlsx = measure([&] { return static_cast<qint64>(buildReportExcel(r, info).size()); });
        // Each pass reuses the same file name, so a larger workbook replaces the one before; the
        // temporary directory is removed at exit.
        const Figure bareXlsxFigure = measure([&] { return bareXlsx(r, dir.filePath(QStringLiteral("bare.xlsx"))); });
        print("xlsx", rows, xlsx, bareXlsxFigure);
    }
    // Linear growth: 20 times the rows take at most 20 times as long (and 20 000 rows at most 10 s).
    std::printf("pdf growth: 20000 rows %.1f ms / 1000 rows %.1f ms = x%.1f (goal <= x20; 20000 rows goal <= 10000 ms: %.2f of it)\n",
                pdfMs[20000], pdfMs[1000], pdfMs[20000] / pdfMs[1000], pdfMs[20000] / 10000.0);
    // Goals are only printed: a missed one shows in the text, not in the exit status.
    return 0;
}
