// Report files: the PDF (checked with poppler's pdfinfo, pdffonts and pdftotext), the XLSX
// workbook (its sheet, column, merge and number-format XML), the suggested names and the save
// step (extension, replacing, atomic writes).
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/storage/box.h"
#include "services/report_export_service.h"
#include "utils/arabic_forms.h"
#include "support/fake_platform.h"
#include "support/openpyxl_reader.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;

namespace {

// Returns standard output with standard error appended, so a tool's complaints show up in failure
// messages and can be searched for like its normal text. The exit code is not looked at. If the
// program cannot start or runs past 30 seconds, the caller gets a placeholder sentence, which
// matches none of the expected texts.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Reads one entry of an in-memory zip archive, such as an XML part of a workbook. An archive that
// will not open or an entry that is not there gives an empty array rather than an error, so
// callers notice it when the text they look for is missing.
QByteArray zipEntry(const QByteArray& archive, const char* name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The bytes still belong to archive, which has to
    // outlive the zip handle.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    QByteArray out;
    if (zip) {
        if (zip_file_t* file = zip_fopen(zip, name, 0)) {
            char buffer[8192];
            // zip_fread returns 0 at the end of the entry and a negative number on an error. Both
            // end the loop, so a read that fails halfway returns the bytes gathered so far.
            zip_int64_t n;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<int>(n));
            zip_fclose(file);
        }
        // A successful zip_open_from_source takes over the source, so closing the archive releases
        // it too. Freeing the source here as well would be a double free.
        zip_close(zip);
    } else if (source) {
        // When opening fails the source still belongs to the caller, so this is the one path that
        // frees it by hand.
        zip_source_free(source);
    }
    zip_error_fini(&error);
    return out;
}

// Derives every figure from i, so a row can be recognised in the output. For i = 12 the label is
// "Product 012", the value "3 sold • 12.00 AED", the amount 1200, the count 12 % 9 = 3, the
// opening stock 62 and the closing stock 62 - 3 = 59.
PrintableReportRow inventoryRow(int i, bool lowStock) {
    PrintableReportRow row;
    row.label = QStringLiteral("Product %1").arg(i, 3, 10, QLatin1Char('0'));
    row.value = QStringLiteral("%1 sold • %2.00 AED").arg(i % 9).arg(i);
    row.amount = i * 100;
    row.count = i % 9;
    row.openingStock = 50 + i;
    row.closingStock = 50 + i - i % 9;
    row.lowStock = lowStock;
    return row;
}

// Builds three sections in a fixed order: a summary, the stock table, and one with neither rows
// nor a note. Tests rely on that order: one reaches the table as sections[1], and another expects
// the "No data available" of the empty section on the last page.
PrintableReportData inventoryReport(int rows) {
    PrintableReportData report;
    report.title = QStringLiteral("Product Report");
    report.subtitle = QStringLiteral("December 2026");
    // The second header line holds only spaces, so each report made here also carries a blank
    // line.
    report.headerLines = {QStringLiteral("Scope: Manager / Owner"), QStringLiteral("   ")};
    PrintableReportSection summary;
    summary.title = QStringLiteral("Product Summary");
    // The positional fields after the flag are the amount, then the count. The first row has a
    // count and no amount, the second an amount and no count.
    summary.rows = {{QStringLiteral("Products"), QString::number(rows), false, std::nullopt, rows},
                    {QStringLiteral("Sales from Products"), QStringLiteral("1234.5 AED"), true, 123450}};
    PrintableReportSection inventory;
    inventory.title = QStringLiteral("Product Inventory");
    // Rows 0, 17, 34 and so on are marked as low stock: 18 of 300 rows, but only row 0 in a report
    // of three.
    for (int i = 0; i < rows; ++i) inventory.rows << inventoryRow(i, i % 17 == 0);
    inventory.note = QStringLiteral("Stock balances for the selected month.");
    PrintableReportSection empty;
    empty.title = QStringLiteral("Refunds");
    report.sections = {summary, inventory, empty};
    return report;
}

}  // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for its namesake. The
// members are shared by all tests: saved files pile up in one temporary folder, and the store
// settings stay as the last setStore left them. A test whose result depends on the store therefore
// has to set it first, and file names should not be reused by accident, since an existing target
// can bring up the replace question.
class ReportExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Filled by initTestCase. service() and setStore() dereference configs, so neither may run
    // before that.
    Boxes boxes_;
    // Stands in for the save dialog. A test puts the path to be picked into answers before calling
    // download, and reads from requests what the dialog was asked. As the object is shared,
    // requests is read through last() or by comparing sizes, not at a fixed index.
    testing::FakeFileDialogs dialogs_;

    // Makes a new service on each call, on top of the shared dialogs and settings, so a callback
    // or assets folder set on one does not carry over to the next. The assets are expected in a
    // folder next to the test binary.
    ReportExportService service() {
        ReportExportService s(dialogs_, *boxes_.configs);
        s.setAssetsDirectory(QCoreApplication::applicationDirPath() + QStringLiteral("/assets"));
        return s;
    }

    // Writes the store settings that the exporter reads back. The second address line is blank on
    // purpose of the layout checks: workbookLayout counts a single address row, and another one
    // would move every cell it looks up. The multiplier is stored as text.
    void setStore(const QString& name, const QString& currency, int multiplier) {
        boxes_.configs->putAll(std::vector<std::pair<QString, QJsonValue>>{{QStringLiteral("branch_name"), name},
                                {QStringLiteral("branch_address1"), QStringLiteral("12 Harbour Road")},
                                {QStringLiteral("branch_address2"), QStringLiteral("  ")},
                                {QStringLiteral("branch_currency"), currency},
                                {QStringLiteral("currency_multiplier"), QString::number(multiplier)}});
    }

    // Runs a whole PDF download with the dialog answering name inside the temporary folder. It
    // returns the path the service reports, or an empty string when nothing was saved.
    QString savePdf(const PrintableReportData& report, const QString& name) {
        const QString path = dir_.filePath(name);
        dialogs_.answers = {path};
        // The temporary service lives until the end of this full expression, so it is still there
        // while awaitTask waits for the task that uses it.
        const std::optional<QString> saved = awaitTask(service().download(report, ReportExportFormat::pdf));
        return saved.value_or(QString());
    }

  private slots:
    // Qt Test runs this once before the other slots and skips them if it fails. A missing poppler
    // tool is thus reported here by name instead of as a string of puzzling text mismatches.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        boxes_ = Boxes::openIn(dir_.path());
        for (const char* tool : {"pdfinfo", "pdffonts", "pdftotext"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }

    // 300 rows are enough to spread the table over at least five pages, which is what makes the
    // checks on repeated headings and page numbers worth something.
    void pdfOfALongInventoryReport() {
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        const QString path = savePdf(inventoryReport(300), QStringLiteral("inventory.pdf"));
        // Set REPORT_PDF_COPY to a path to keep the PDF after the temporary folder is removed.
        // QFile::copy does not overwrite, so an older copy at that path stays as it is.
        if (qEnvironmentVariableIsSet("REPORT_PDF_COPY")) QFile::copy(path, qEnvironmentVariable("REPORT_PDF_COPY"));
        QVERIFY(QFile::exists(path));
        QCOMPARE(dialogs_.requests.last().title, QStringLiteral("Save Product Report as PDF"));
        QCOMPARE(dialogs_.requests.last().suggestedName, QStringLiteral("product-report-december-2026.pdf"));

        const QString info = run(QStringLiteral("pdfinfo"), {path});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Product Report\\n"))), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
        // If the line is not found, captured(1) is empty and toInt gives 0, so the next check
        // fails and prints what pdfinfo said.
        const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
        QVERIFY2(pages >= 5, qPrintable(info));

        const QString fonts = run(QStringLiteral("pdffonts"), {path});
        for (const char* face : {"Manrope-Regular", "Manrope-Bold"}) {
            // Follows the columns of pdffonts: name, type, encoding, embedded. The leading \S*
            // lets a subset prefix such as "ABCDEF+" stand before the face name, and the "yes"
            // after the encoding is the embedded column.
            const QRegularExpression line(QStringLiteral("\\S*%1\\s+CID TrueType\\s+\\S+\\s+yes\\b").arg(QLatin1String(face)));
            QVERIFY2(fonts.contains(line), qPrintable(fonts));
        }

        const QString meta = run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
        // The store name from the settings has to arrive as the author in the PDF's XMP metadata,
        // in exactly this nesting.
        QVERIFY2(meta.contains(QStringLiteral("<dc:creator><rdf:Seq><rdf:li>Harbour Grocers</rdf:li>")), qPrintable(meta));

        // The inventory table starts on page 1 and runs to the last page; its heading repeats on
        // each of them, and every footer counts its own page.
        int spanned = 0;
        // Giving the same number to -f and -l extracts a single page, and the final "-" sends the
        // text to standard output, where run picks it up.
        for (int page = 1; page <= pages; ++page) {
            const QString text = run(QStringLiteral("pdftotext"),
                                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), QStringLiteral("-raw"), path, QStringLiteral("-")});
            QVERIFY2(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages)), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Product Report | December 2026")), qPrintable(text));
            // The heading wraps inside its narrow column: "Opening" over "stock".
            const int headings = static_cast<int>(text.count(QRegularExpression(QStringLiteral("Opening\\s+stock"))));
            if (headings > 0) ++spanned;
            // This only rules out a second heading on a page. Together with the comparison of
            // spanned and pages after the loop, it proves exactly one heading on every page.
            QVERIFY2(headings <= 1, qPrintable(QStringLiteral("page %1 has %2 headings").arg(page).arg(headings)));
            if (page == pages) QVERIFY2(text.contains(QStringLiteral("No data available")), qPrintable(text));
        }
        QCOMPARE(spanned, pages);
        const QString all = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        // Rows count from 0, so "Product 299" is the last of the 300. Finding it shows that the
        // table was not cut short.
        QVERIFY(all.contains(QStringLiteral("Product 299")));
        QVERIFY(all.contains(QStringLiteral("Scope: Manager / Owner")));
        QVERIFY(all.contains(QStringLiteral("Stock balances for the selected month.")));
    }

    // A long report's words extract as written, on every page: "coffee" and "Muffin" keep their
    // "ff", and Arabic comes back as its letters (not their presentation forms), so that search
    // finds what was typed.
    void aLongReportExtractsAsWritten() {
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        PrintableReportData report = inventoryReport(300);
        // A reference into report, so the new labels go straight into the data that is exported.
        // Index 1 is the inventory section built by inventoryReport.
        QList<PrintableReportRow>& rows = report.sections[1].rows;
        const QString arabic = QStringLiteral("قهوة عربية");
        for (int i = 0; i < rows.size(); ++i) {
            // Deals the three kinds of label out in turn: row 3 is "Iced coffee 3", row 4 "Muffin
            // 4", and row 5 the Arabic words followed by 5. With 300 rows each kind occurs 100
            // times, mixed on the same pages.
            rows[i].label = i % 3 == 0   ? QStringLiteral("Iced coffee %1").arg(i)
                            : i % 3 == 1 ? QStringLiteral("Muffin %1").arg(i)
                                         : arabic + QStringLiteral(" %1").arg(i);
        }
        const QString path = savePdf(report, QStringLiteral("long-words.pdf"));
        const QString all = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        // The counts are exact, so a word that is lost or garbled on a single page fails the test,
        // and so does one that is extracted twice.
        QCOMPARE(all.count(QStringLiteral("Iced coffee ")), 100);
        QCOMPARE(all.count(QStringLiteral("Muffin ")), 100);
        QCOMPARE(all.count(QStringLiteral("قهوة")), 100);
        QCOMPARE(all.count(QStringLiteral("عربية")), 100);
        // These are the two Unicode blocks of Arabic presentation forms. The second range stops at
        // U+FEFC, the last lam-alef ligature, which leaves out U+FEFF, the byte order mark.
        for (const QChar c : all) QVERIFY2(!(c.unicode() >= 0xFB50 && c.unicode() <= 0xFDFF) && !(c.unicode() >= 0xFE70 && c.unicode() <= 0xFEFF),
                                           qPrintable(QStringLiteral("a presentation form: U+%1").arg(c.unicode(), 4, 16)));
        // The file is still whole: every page reads.
        const QString info = run(QStringLiteral("pdfinfo"), {path});
        // Works because run also returns standard error, which is where poppler reports a damaged
        // file.
        QVERIFY2(!info.contains(QStringLiteral("Error")), qPrintable(info));
    }

    // The report's own text is Latin, so the store name is the only thing that calls for the
    // Arabic font. The same report saved again under a Latin store name must then do without it.
    void arabicStoreNameEmbedsTheArabicFont() {
        setStore(QStringLiteral("بقالة الميناء"), QStringLiteral("OMR"), 1000);
        PrintableReportData report;
        report.title = QStringLiteral("VAT Report");
        report.subtitle = QStringLiteral("December 2026");
        report.sections = {{QStringLiteral("Total Sales / Output VAT"),
                            {{QStringLiteral("Amount"), QStringLiteral("12.345 OMR"), false, 12345}}}};
        const QString path = savePdf(report, QStringLiteral("arabic.pdf"));
        const QString fonts = run(QStringLiteral("pdffonts"), {path});
        // The dot does not match a line break, so the "yes" has to be on the same line of the
        // pdffonts table as the Amiri face.
        QVERIFY2(fonts.contains(QRegularExpression(QStringLiteral("Amiri\\S*\\s.*\\byes\\b"))), qPrintable(fonts));
        const QString meta = run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
        QVERIFY2(meta.contains(QStringLiteral("بقالة الميناء")), qPrintable(meta));
        // A Latin report keeps to the Latin faces.
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        const QString latin = savePdf(report, QStringLiteral("latin.pdf"));
        QVERIFY(!run(QStringLiteral("pdffonts"), {latin}).contains(QStringLiteral("Amiri")));
    }

    // Search and copy read the words as written: no ligature glyph stands for "ff" or "fi", and
    // Arabic text (whole or in a Latin line) keeps its letters.
    void pdfTextExtractsAsWritten() {
        // Puts the critical letter pairs into each place that text can come from: title, subtitle,
        // section title, row label and note. The Arabic appears once as a whole label and once
        // after a Latin word.
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        PrintableReportData report;
        report.title = QStringLiteral("Staff Difference");
        report.subtitle = QStringLiteral("office affluence");
        const QString arabic = QStringLiteral("بقالة الميناء");
        const QString mixed = QStringLiteral("Tea شاي");
        report.sections = {{QStringLiteral("Staff"),
                            {{QStringLiteral("Difference"), QStringLiteral("5.00 AED"), false, 500},
                             {QStringLiteral("Coffee fifth"), QStringLiteral("1.00 AED"), false, 100},
                             {arabic, QStringLiteral("2.00 AED"), false, 200},
                             {mixed, QStringLiteral("3.00 AED"), false, 300}},
                            QStringLiteral("Staff office notes")}};
        const QString path = savePdf(report, QStringLiteral("words.pdf"));
        // Arabic comes back as its letters, as typed.
        const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        // For the mixed label only the Arabic word is looked for, so the test does not depend on
        // the order in which pdftotext puts the two directions of that line.
        for (const QString& word : {QStringLiteral("Staff Difference"), QStringLiteral("office affluence"),
                                    QStringLiteral("Difference"), QStringLiteral("Coffee fifth"),
                                    QStringLiteral("Staff office notes"), arabic, QStringLiteral("شاي")})
            QVERIFY2(text.contains(word), qPrintable(word + QStringLiteral(" missing from:\n") + text));
    }

    // The expected code points are in typing order, first letter first, not in the order seen on
    // the page.
    void arabicLettersInTheirJoinedForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("forms");
        // initial, medial, final; a right-joining letter breaks the word.
        QTest::newRow("بقالة") << QStringLiteral("بقالة") << QList<int>{0xFE91, 0xFED8, 0xFE8E, 0xFEDF, 0xFE94};
        // lam-alef as one ligature, final after a joining letter.
        QTest::newRow("سلام") << QStringLiteral("سلام") << QList<int>{0xFEB3, 0xFEFC, 0xFEE1};
        // Alone, the pair takes the isolated ligature U+FEFB. In the row above, the letter before
        // it joins on, which gives the final form U+FEFC.
        QTest::newRow("لا") << QStringLiteral("لا") << QList<int>{0xFEFB};
        // hamza never joins; a space and Latin letters stay as they are.
        QTest::newRow("ماء ok") << QStringLiteral("ماء ok") << QList<int>{0xFEE3, 0xFE8E, 0xFE80, 0x20, 'o', 'k'};
        // a haraka is kept and passed over when the neighbours are looked for.
        QTest::newRow("بَب") << QStringLiteral("بَب") << QList<int>{0xFE91, 0x064E, 0xFE90};
    }
    void arabicLettersInTheirJoinedForms() {
        QFETCH(QString, text);
        QFETCH(QList<int>, forms);
        const QString shaped = toArabicPresentationForms(text);
        QList<int> got;
        for (const QChar c : shaped) got << c.unicode();
        QCOMPARE(got, forms);
        // Compatibility normalisation folds presentation forms back to plain letters, and U+FEFC
        // back to lam and alef. Equal results show that shaping changed only the forms and neither
        // lost nor added a letter.
        QCOMPARE(shaped.normalized(QString::NormalizationForm_KC), text.normalized(QString::NormalizationForm_KC));
    }

    // A section heading never stands alone at the foot of a page: it goes over with its first
    // row or its note, whatever the length of what comes before it.
    void aHeadingStaysWithWhatFollowsIt() {
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        const QString note = QStringLiteral("Counted twice by the manager before closing.");
        // Each extra row pushes the notes heading a little further down, so over the 27 reports it
        // is tried at many heights, and not just at one that happens to fit.
        for (int filler = 14; filler <= 40; ++filler) {
            PrintableReportData report;
            report.title = QStringLiteral("SHIFT REPORT");
            report.subtitle = QStringLiteral("Closed 14 Dec 2026");
            PrintableReportSection cash{QStringLiteral("Cash"), {}, std::nullopt};
            for (int i = 0; i < filler; ++i)
                cash.rows << PrintableReportRow{QStringLiteral("Line %1").arg(i), QStringLiteral("1.00 AED"), false, 100};
            // The second section has a note but no rows, so the note is what the heading must take
            // along to the next page.
            report.sections = {cash, {QStringLiteral("Closing Notes"), {}, note}};
            const QString path = savePdf(report, QStringLiteral("notes-%1.pdf").arg(filler));
            const QString info = run(QStringLiteral("pdfinfo"), {path});
            const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
            int headings = 0;
            for (int page = 1; page <= pages; ++page) {
                const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                                     QString::number(page), path, QStringLiteral("-")});
                if (!text.contains(QStringLiteral("Closing Notes"))) continue;
                ++headings;
                // Heading and note are looked for in the text of the same page. If the note had
                // moved on by itself, this page would hold only the heading.
                QVERIFY2(text.contains(note),
                         qPrintable(QStringLiteral("%1 rows: the heading is alone on page %2 of %3").arg(filler).arg(page).arg(pages)));
            }
            // Without this the loop could pass without checking anything, for instance when the
            // page count came back as 0 or the heading was missing.
            QCOMPARE(headings, 1);
        }
    }

    // The format column holds the enum as a number: 0 leads to ".pdf" and 1 to ".xlsx". The rows
    // cover lower-casing, runs of other characters turned into one hyphen ("  Shift #12 " gives
    // "shift-12"), and the fallback to "report" when no Latin letter or digit is left.
    void suggestedNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("vat") << "VAT Report" << "December 2026" << 0 << "vat-report-december-2026.pdf";
        QTest::newRow("no latin") << "تقرير" << "ديسمبر" << 1 << "report.xlsx";
        QTest::newRow("ends trimmed") << "  Shift #12 " << "" << 1 << "shift-12.xlsx";
        QTest::newRow("empty") << "" << "" << 0 << "report.pdf";
    }
    void suggestedNames() {
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(int, format);
        QFETCH(QString, name);
        PrintableReportData report;
        report.title = title;
        report.subtitle = subtitle;
        QCOMPARE(reportExportFilename(report, static_cast<ReportExportFormat>(format)), name);
    }

    void savedPathsAndReplacing() {
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        PrintableReportData report;
        report.title = QStringLiteral("Summary");
        // One service is kept for the whole test, because the replace callback is set on this
        // object and a new one from service() would not have it.
        ReportExportService s = service();
        QStringList asked;
        bool replace = false;
        // Notes each path it is asked about and answers with the value replace has at that moment.
        // Both are captured by reference, so setting replace later in the test changes the answer
        // without a new callback.
        s.setConfirmReplace([&](QWidget*, QString path) -> QCoro::Task<bool> {
            asked << path;
            co_return replace;
        });
        // Plays one round of the dialog with typed as the chosen name. An empty typed stands for a
        // cancelled dialog, and an empty result means that nothing was saved, whether through
        // cancelling or through a "no" to replacing.
        const auto save = [&](const QString& typed, ReportExportFormat format) {
            dialogs_.answers = {typed.isEmpty() ? std::optional<QString>() : std::optional<QString>(dir_.filePath(typed))};
            return awaitTask(s.download(report, format)).value_or(QString());
        };
        // The extension is compared without regard to case: "Summary.PDF" is kept as typed and
        // does not become "Summary.PDF.pdf".
        QCOMPARE(save(QStringLiteral("Summary.PDF"), ReportExportFormat::pdf), dir_.filePath(QStringLiteral("Summary.PDF")));
        QCOMPARE(dialogs_.requests.last().defaultSuffix, QStringLiteral("pdf"));
        QCOMPARE(save(QStringLiteral("summary"), ReportExportFormat::excel), dir_.filePath(QStringLiteral("summary.xlsx")));
        // A different extension is not swapped but added to, so "notes.txt" becomes
        // "notes.txt.pdf". The file this leaves behind is the one the replacing steps below work
        // on.
        QCOMPARE(save(QStringLiteral("notes.txt"), ReportExportFormat::pdf), dir_.filePath(QStringLiteral("notes.txt.pdf")));
        QVERIFY(asked.isEmpty());
        // Appending the extension onto an existing file asks first; "no" keeps the file as it was.
        QFile marker(dir_.filePath(QStringLiteral("notes.txt.pdf")));
        // WriteOnly truncates the PDF saved a moment ago, so the marker text is all the file holds
        // and any later write to it can be seen.
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("keep me");
        marker.close();
        // The dialog returned "notes.txt", which does not exist. The file at risk only appears
        // once ".pdf" is added, so the question has to come from the service.
        QCOMPARE(save(QStringLiteral("notes.txt"), ReportExportFormat::pdf), QString());
        QCOMPARE(asked, QStringList{dir_.filePath(QStringLiteral("notes.txt.pdf"))});
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("keep me"));
        marker.close();
        replace = true;
        QCOMPARE(save(QStringLiteral("notes.txt"), ReportExportFormat::pdf), dir_.filePath(QStringLiteral("notes.txt.pdf")));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The PDF signature at the start shows that the marker text was really replaced this time.
        QVERIFY(marker.readAll().startsWith("%PDF"));
        marker.close();
        // A cancelled dialog writes nothing.
        const int files = static_cast<int>(QDir(dir_.path()).entryList(QDir::Files).size());
        QCOMPARE(save(QString(), ReportExportFormat::excel), QString());
        QCOMPARE(static_cast<int>(QDir(dir_.path()).entryList(QDir::Files).size()), files);
    }

    // The target's parent folders do not exist, so the save cannot succeed. The failure has to
    // reach the caller as a ReportExportError through awaitTask, not as an empty result, which
    // would look like a cancelled dialog.
    void failedWriteLeavesNoFile() {
        PrintableReportData report;
        report.title = QStringLiteral("Summary");
        const QString target = dir_.filePath(QStringLiteral("missing/folder/summary.xlsx"));
        dialogs_.answers = {target};
        QVERIFY_THROWS_EXCEPTION(ReportExportError, awaitTask(service().download(report, ReportExportFormat::excel)));
        QVERIFY(!QFile::exists(target));
        // Fonts that cannot be read fail the PDF before the dialog opens.
        ReportExportService noFonts = service();
        noFonts.setAssetsDirectory(dir_.filePath(QStringLiteral("nowhere")));
        // The number of requests is taken before the call. If it is unchanged afterwards, the
        // dialog was not opened, and the user is not asked for a name for a report that cannot be
        // made.
        const qsizetype asked = dialogs_.requests.size();
        QVERIFY_THROWS_EXCEPTION(ReportExportError, awaitTask(noFonts.download(report, ReportExportFormat::pdf)));
        QCOMPARE(dialogs_.requests.size(), asked);
    }

    void workbookLayout() {
        setStore(QStringLiteral("Harbour Grocers"), QStringLiteral("AED"), 100);
        PrintableReportData report;
        report.title = QStringLiteral("VAT Report");
        report.subtitle = QStringLiteral("December 2026");
        // The blank second line must not take a row in the sheet. If it did, every cell reference
        // further down would be off by one.
        report.headerLines = {QStringLiteral("Tax Number: 100"), QStringLiteral(" ")};
        PrintableReportSection figures;
        figures.title = QStringLiteral("Total Sales / Output VAT");
        // Each row is one case for columns B to D. Here 1250 / 100 = 12.5 equals the value text,
        // so D has nothing to add. "0.63 AED" also only repeats its amount. "4 orders" has just a
        // count, which moves into B. "3 payments" has amount 20 and count 3, and its text is kept
        // in D. "plain text" has no number, so the text itself goes into B.
        figures.rows = {{QStringLiteral("Amount"), QStringLiteral("12.5"), false, 1250},
                        {QStringLiteral("VAT"), QStringLiteral("0.63 AED"), false, 63},
                        {QStringLiteral("Orders"), QStringLiteral("4 orders"), false, std::nullopt, 4},
                        {QStringLiteral("Cash"), QStringLiteral("3 payments"), true, 2000, 3},
                        {QStringLiteral("Note"), QStringLiteral("plain text")}};
        PrintableReportSection none;
        none.title = QStringLiteral("Empty");
        report.sections = {figures, none};
        // Builds the workbook in memory, without dialog or file, from the settings that setStore
        // has just written.
        const QByteArray book = buildReportExcel(report, ReportExportInfo::fromConfigs(*boxes_.configs));
        const QByteArray workbook = zipEntry(book, "xl/workbook.xml");
        QCOMPARE(workbook.count("<sheet "), 1);
        QVERIFY2(workbook.contains("name=\"Report\""), workbook.constData());
        const QString sheet = QString::fromUtf8(zipEntry(book, "xl/worksheets/sheet1.xml"));
        for (const char* width : {"50.7109375", "24.7109375", "14.7109375", "60.7109375"})
            QVERIFY2(sheet.contains(QStringLiteral("width=\"%1\"").arg(QLatin1String(width))), qPrintable(sheet));
        QVERIFY2(sheet.contains(QStringLiteral("<mergeCell ref=\"A1:D1\"/>")), qPrintable(sheet));
        const QString styles = QString::fromUtf8(zipEntry(book, "xl/styles.xml"));
        // The format code puts the currency in quotes as literal text. Inside an XML attribute
        // those quotes are written as &quot;, and that is the form to search for.
        QVERIFY2(styles.contains(QStringLiteral("formatCode=\"#,##0.00 &quot;AED&quot;\"")), qPrintable(styles));
        QVERIFY2(styles.contains(QStringLiteral("Calibri")) && styles.contains(QStringLiteral("E8F5E9")), qPrintable(styles));

        // Cells of the report rows, read back as stored.
        const auto cell = [&](const QString& ref) {
            // Matches both a self-closed cell and one with content, and returns its attributes and
            // its content joined by "|". A cell <c r="B13" s="4"><v>20</v></c> gives '
            // s="4"|<v>20</v>'. A cell that is not in the sheet gives an empty string. The
            // attribute t="s" marks a shared string, so its absence together with a <v> means a
            // real number.
            const QRegularExpression re(QStringLiteral("<c r=\"%1\"([^>/]*)(?:/>|>(.*?)</c>)").arg(ref));
            const auto m = re.match(sheet);
            return m.hasMatch() ? m.captured(1) + QStringLiteral("|") + m.captured(2) : QString();
        };
        // Rows: 1 title, 2 subtitle, 3 store, 4 address, 5 currency, 6 tax line, 7 blank, 8 section,
        // 9 headings, 10.. rows.
        QVERIFY2(!cell(QStringLiteral("B10")).contains(QStringLiteral("t=\"s\"")) &&
                     cell(QStringLiteral("B10")).contains(QStringLiteral("<v>12.5</v>")),
                 qPrintable(cell(QStringLiteral("B10"))));
        QVERIFY2(cell(QStringLiteral("D10")).isEmpty() || !cell(QStringLiteral("D10")).contains(QStringLiteral("<v>")),
                 qPrintable(cell(QStringLiteral("D10"))));                                     // value == amount
        QVERIFY(!cell(QStringLiteral("D11")).contains(QStringLiteral("<v>")));                  // value == amount + code
        QVERIFY(cell(QStringLiteral("B12")).contains(QStringLiteral("<v>4</v>")));              // count, no amount
        QVERIFY(!cell(QStringLiteral("C12")).contains(QStringLiteral("<v>")));
        QVERIFY(cell(QStringLiteral("B13")).contains(QStringLiteral("<v>20</v>")));
        QVERIFY(cell(QStringLiteral("C13")).contains(QStringLiteral("<v>3</v>")));
        QVERIFY(cell(QStringLiteral("D13")).contains(QStringLiteral("t=\"s\"")));               // "3 payments"
        QVERIFY(cell(QStringLiteral("B14")).contains(QStringLiteral("t=\"s\"")));               // text value
        const QString rows = sheet;
        QVERIFY2(rows.contains(QStringLiteral("<mergeCell ref=\"A16:D16\"/>")), qPrintable(sheet));  // "No data available"

        // An inventory section widens the sheet to six columns.
        const QByteArray wide = buildReportExcel(inventoryReport(3), ReportExportInfo::fromConfigs(*boxes_.configs));
        const QString wideSheet = QString::fromUtf8(zipEntry(wide, "xl/worksheets/sheet1.xml"));
        // The title is merged across the full width of the table, so a merge up to F1 shows that
        // the sheet has six columns.
        QVERIFY2(wideSheet.contains(QStringLiteral("<mergeCell ref=\"A1:F1\"/>")), qPrintable(wideSheet));
        QVERIFY(wideSheet.contains(QStringLiteral("width=\"45.7109375\"")));
    }

    // The multiplier sets the number of decimals: 100 gives two, 1000 three and 1 none. A double
    // quote in the currency code would end the quoted text of the format early, which is why A"B
    // has to come out as AB.
    void moneyFormats_data() {
        QTest::addColumn<QString>("currency");
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<QString>("format");
        QTest::newRow("x100") << "AED" << 100 << "#,##0.00 &quot;AED&quot;";
        QTest::newRow("x1000") << "OMR" << 1000 << "#,##0.000 &quot;OMR&quot;";
        QTest::newRow("x1") << "XXX" << 1 << "#,##0 &quot;XXX&quot;";
        QTest::newRow("quote dropped") << "A\"B" << 100 << "#,##0.00 &quot;AB&quot;";
    }
    void moneyFormats() {
        QFETCH(QString, currency);
        QFETCH(int, multiplier);
        QFETCH(QString, format);
        // Filled in by hand, so the result does not depend on the store settings left by earlier
        // tests.
        ReportExportInfo info;
        info.currencyCode = currency;
        info.priceMultiplier = multiplier;
        PrintableReportData report;
        report.sections = {{QStringLiteral("Money"), {{QStringLiteral("Total"), QStringLiteral("x"), true, 12345}}}};
        const QByteArray book = buildReportExcel(report, info);
        const QString styles = QString::fromUtf8(zipEntry(book, "xl/styles.xml"));
        QVERIFY2(styles.contains(QStringLiteral("formatCode=\"%1\"").arg(format)), qPrintable(styles));
    }

    // Money cells hold the decimal meant, as a reader gets it: 8.95, never 8.949999999999999.
    void moneyCellsAreExactDecimals() {
        ReportExportInfo info;
        info.currencyCode = QStringLiteral("AED");
        info.priceMultiplier = 100;
        PrintableReportData report;
        const QList<std::pair<qint64, QString>> amounts = {
            {895, "8.95"}, {199999, "1999.99"}, {10, "0.1"}, {33, "0.33"}, {-895, "-8.95"}, {123456789012, "1234567890.12"}};
        PrintableReportSection section{QStringLiteral("Money"), {}, std::nullopt};
        // The amounts are whole minor units, and a double holds integers of this size exactly,
        // 123456789012 included. Any rounding error can therefore only come from the division by
        // the multiplier.
        for (const auto& [amount, text] : amounts) section.rows.append({QStringLiteral("Row ") + text, QStringLiteral("x"), false, double(amount)});
        report.sections = {section};
        const QByteArray book = buildReportExcel(report, info);
        const QString sheet = QString::fromUtf8(zipEntry(book, "xl/worksheets/sheet1.xml"));
        // The closing tag is part of the search, so "8.95" followed by further digits does not
        // pass.
        for (const auto& [amount, text] : amounts) QVERIFY2(sheet.contains(QStringLiteral("<v>") + text + QStringLiteral("</v>")), qPrintable(text));
        // Catches the tail of nines of a badly rounded value anywhere in the sheet. None of the
        // amounts contains eight nines in a row; 1999.99 comes closest with five, split by the
        // point.
        QVERIFY(!sheet.contains(QStringLiteral("99999999")));

        // Read back by openpyxl, the values are those decimals.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        QFile f(path);
        // Opening comes first in the condition, so nothing is written to a closed file, and the
        // size comparison catches a short write. The file is closed afterwards so that the
        // buffered bytes are on disk before Python opens it.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(book) == book.size());
        f.close();
        // Prints only the float cells, row by row, which leaves out labels and empty cells. repr
        // gives the shortest decimal that reads back as the same double, so an inexact value would
        // show its extra digits.
        const std::optional<QString> read = test::readWithOpenpyxl(
            QStringLiteral("ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                           "print(' '.join(repr(c) for row in ws.iter_rows(values_only=True) for c in row"
                           " if isinstance(c, float)))\n"),
            path);
        // The checks on the XML above have already run by now, so without openpyxl only the
        // reading back is left out.
        if (!read) QSKIP("openpyxl is not installed");
        const QString said = read->trimmed();
        QCOMPARE(said, QStringLiteral("8.95 1999.99 0.1 0.33 -8.95 1234567890.12"));
    }
};

// Provides main with an application object, which applicationDirPath in service() needs, and runs
// the slots. The generated moc file is included below it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(ReportExportTest)
#include "report_export_test.moc"
