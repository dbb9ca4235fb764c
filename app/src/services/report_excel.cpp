// The XLSX form of a printable report: one sheet "Report", written by libxlsxwriter into a
// temporary file and read back whole.

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <xlsxwriter.h>

#include "core/formats/xlsx_writer.h"
#include "services/report_export_service.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

constexpr int kMaxCellText = 32767;  // the most characters a spreadsheet cell holds

// Turns the library's error codes into exceptions, so a failed write ends the export instead of
// leaving a cell out unnoticed. The second argument names the step in the message.
void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR)
        throw ReportExportError(QStringLiteral("The workbook writer failed (") + QLatin1String(what) +
                                QStringLiteral("): ") + QString::fromUtf8(lxw_strerror(error)));
}

QByteArray moneyFormat(const ReportExportInfo& info) {
    return xlsxMoneyFormat(displayDecimals(info.priceMultiplier), info.currencyCode);
}

enum class RowKind { plain, heading, emphasised };

// Fills the sheet from top to bottom. beginRow and textRow take the next row and set the current
// style, which text, integer and money then use; a row's cells must therefore be written before
// the next row is begun, although they are given a row number. The workbook must stay open as long
// as this object is used.
class SheetWriter {
  public:
    SheetWriter(lxw_workbook* book, lxw_worksheet* sheet, int columns, QByteArray money)
        : book_(book), sheet_(sheet), columns_(columns), money_(std::move(money)) {}

    lxw_format* format(RowKind kind, bool money) {
        // Gives each pair of kind and money flag its own key: plain 0 and 1, heading 2 and 3,
        // emphasised 4 and 5. Each call to workbook_add_format makes a new format, so the cache
        // keeps a long report at six or fewer. The workbook owns the formats and frees them when
        // it is closed.
        const int key = static_cast<int>(kind) * 2 + (money ? 1 : 0);
        if (auto it = formats_.constFind(key); it != formats_.constEnd()) return *it;
        lxw_format* f = workbook_add_format(book_);
        if (!f) throw ReportExportError(QStringLiteral("The workbook writer ran out of memory"));
        format_set_font_name(f, "Calibri");
        format_set_font_size(f, 11);
        if (kind != RowKind::plain) format_set_bold(f);
        if (kind == RowKind::heading) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, 0xE8F5E9);
        }
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        format_set_text_wrap(f);
        if (money) {
            format_set_num_format(f, money_.constData());
            format_set_align(f, LXW_ALIGN_RIGHT);
        }
        formats_.insert(key, f);
        return f;
    }

    // A row whose first N cells carry the row's style; cells are filled afterwards.
    lxw_row_t beginRow(RowKind kind) {
        const lxw_row_t row = next_++;
        // Styled blanks carry the fill across the whole row, even where no value follows. A later
        // write to the same cell replaces its blank.
        for (int c = 0; c < columns_; ++c)
            check(worksheet_write_blank(sheet_, row, static_cast<lxw_col_t>(c), format(kind, false)), "cell");
        kind_ = kind;
        return row;
    }

    void text(lxw_row_t row, int column, const QString& value) {
        // Cut before the conversion, because the limit counts characters and not UTF-8 bytes.
        const QByteArray utf8 = value.left(kMaxCellText).toUtf8();
        // Leaves the styled blank from beginRow in place.
        if (utf8.isEmpty()) return;
        check(worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(column), utf8.constData(), format(kind_, false)),
              "text cell");
    }

    // The sheet stores numbers as doubles, so whole numbers are exact up to 2^53.
    void integer(lxw_row_t row, int column, qint64 value) {
        check(worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(column), static_cast<double>(value),
                                     format(kind_, false)),
              "number cell");
    }

    void money(lxw_row_t row, int column, double value) {
        check(worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(column), value, format(kind_, true)),
              "money cell");
    }

    // One text in the first column across the row's N cells.
    void textRow(const QString& value, RowKind kind) {
        // An empty value still uses up a row. The library refuses to merge a single cell, so the
        // sheet needs at least two columns; writeSheet uses four or six.
        const lxw_row_t row = next_++;
        kind_ = kind;
        const QByteArray utf8 = value.left(kMaxCellText).toUtf8();
        check(worksheet_merge_range(sheet_, row, 0, row, static_cast<lxw_col_t>(columns_ - 1), utf8.constData(),
                                    format(kind, false)),
              "merged row");
    }

  private:
    lxw_workbook* book_;
    lxw_worksheet* sheet_;
    int columns_;
    QByteArray money_;
    QHash<int, lxw_format*> formats_;
    // The next free row, counted from zero; it only moves down.
    lxw_row_t next_ = 0;
    RowKind kind_ = RowKind::plain;
};

// Writes the title block and then, for each section, a blank row, the title, the column headings,
// the rows and the note or a no-data line.
void writeSheet(lxw_workbook* book, lxw_worksheet* sheet, const PrintableReportData& report, const ReportExportInfo& info) {
    // Widths and column count hold for the whole sheet, so a single inventory section makes it six
    // columns wide. Other sections in such a report fill the first four and leave the last two
    // blank.
    bool anyInventory = false;
    for (const PrintableReportSection& s : report.sections) anyInventory = anyInventory || s.isInventory();
    const QList<double> widths = anyInventory ? QList<double>{45, 18, 18, 16, 22, 22} : QList<double>{50, 24, 14, 60};
    const int columns = static_cast<int>(widths.size());
    for (int c = 0; c < columns; ++c)
        check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr), "column");

    SheetWriter w(book, sheet, columns, moneyFormat(info));
    w.textRow(report.title, RowKind::heading);
    w.textRow(report.subtitle, RowKind::plain);
    if (!info.storeName.isEmpty()) w.textRow(info.storeName, RowKind::plain);
    if (!info.storeAddress.isEmpty()) w.textRow(info.storeAddress, RowKind::plain);
    w.textRow(QStringLiteral("Currency: ") + info.currencyCode, RowKind::plain);
    for (const QString& line : report.headerLines)
        if (!line.trimmed().isEmpty()) w.textRow(line, RowKind::plain);

    for (const PrintableReportSection& section : report.sections) {
        const bool inventory = section.isInventory();
        w.beginRow(RowKind::plain);
        w.textRow(section.title, RowKind::heading);
        const QStringList headings = inventory
            ? QStringList{QStringLiteral("Product"), QStringLiteral("Opening stock"), QStringLiteral("Closing stock"),
                          QStringLiteral("Units sold"), QStringLiteral("Sales"), QStringLiteral("Low-stock alert")}
            : QStringList{QStringLiteral("Description"), QStringLiteral("Value"), QStringLiteral("Count"),
                          QStringLiteral("Details")};
        const lxw_row_t headingRow = w.beginRow(RowKind::heading);
        for (int c = 0; c < headings.size(); ++c) w.text(headingRow, c, headings[c]);

        for (const PrintableReportRow& r : section.rows) {
            const lxw_row_t row = w.beginRow(r.bold ? RowKind::emphasised : RowKind::plain);
            // The value column takes the amount if there is one, else the count, else the text.
            // The amount goes through its displayed form and back to a number, so the cell holds
            // the rounded figure a reader sees and not the raw stored one.
            std::optional<QString> shown;
            if (r.amount) shown = displayAmount(*r.amount, info.priceMultiplier);
            const int valueColumn = inventory ? 4 : 1;
            if (shown) {
                w.money(row, valueColumn, shown->toDouble());
            } else if (r.count) {
                w.integer(row, valueColumn, *r.count);
            } else {
                w.text(row, valueColumn, r.value);
            }
            w.text(row, 0, r.label);
            if (inventory) {
                // A stock figure that is not known is written as a word, so it cannot be read as
                // zero stock. Units sold do fall back to 0.
                if (r.openingStock) w.integer(row, 1, *r.openingStock); else w.text(row, 1, QStringLiteral("Unavailable"));
                if (r.closingStock) w.integer(row, 2, *r.closingStock); else w.text(row, 2, QStringLiteral("Unavailable"));
                w.integer(row, 3, r.count.value_or(0));
                if (r.lowStock) w.text(row, 5, QStringLiteral("Low stock alert"));
            } else {
                // Without an amount the count already stands in the Value column and is not
                // repeated here.
                if (shown && r.count) w.integer(row, 2, *r.count);
                // The printed reports write their amounts trimmed ("12"), the screens in full ("12.00").
                const auto isAmount = [&](const QString& amount) {
                    return r.value == amount || r.value == amount + QStringLiteral(" ") + info.currencyCode;
                };
                // Keeps Details free of a repeated amount. If the amount shows as "12" in a EUR
                // report, the values "12" and "12 EUR" are dropped, while "12 in cash" goes to
                // Details. Rows without an amount write nothing there, and testing that first
                // keeps the empty optionals from being read.
                const bool valueIsAmount =
                    !shown || isAmount(*shown) || isAmount(toDisplayPrice(*r.amount, info.priceMultiplier));
                if (!valueIsAmount) w.text(row, 3, r.value);
            }
        }
        // A note made only of spaces counts as none. A section with a real note shows it in place
        // of the no-data line, even when it has no rows.
        const bool hasNote = section.note && !section.note->trimmed().isEmpty();
        if (hasNote) {
            w.textRow(*section.note, RowKind::plain);
        } else if (section.rows.isEmpty()) {
            w.textRow(QStringLiteral("No data available"), RowKind::plain);
        }
    }
}

}  // namespace

// Builds the workbook in a temporary folder that is deleted with its contents when the function
// ends, by return or by exception, so the bytes are read into memory before that.
QByteArray buildReportExcel(const PrintableReportData& report, const ReportExportInfo& info) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw ReportExportError(QStringLiteral("No temporary folder for the workbook: ") + dir.errorString());
    // The C library takes the path as bytes in the file system's encoding; decodeName turns it
    // back for Qt further down.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("report.xlsx")));
    lxw_workbook* book = workbook_new(path.constData());
    if (!book) throw ReportExportError(QStringLiteral("The workbook writer could not start"));
    try {
        // Named at once, so the workbook never holds a "Sheet1".
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Report");
        if (!sheet) throw ReportExportError(QStringLiteral("The workbook writer could not add the sheet"));
        writeSheet(book, sheet, report, info);
    } catch (...) {
        // Closing frees the book with its sheet and formats. Its result is ignored here, so the
        // first error is the one that reaches the caller.
        workbook_close(book);
        throw;
    }
    // Stands outside the try block because the close frees the book even when it reports an error,
    // and the handler above would close it a second time.
    check(workbook_close(book), "closing");
    try {
        // Has to follow the close, which is what writes the file, and come before the bytes are
        // read.
        writeShortestNumbers(QFile::decodeName(path));  // money cells read back as the decimals shown
    } catch (const XlsxWriteError& e) {
        throw ReportExportError(QStringLiteral("The workbook cannot be finished: ") + QString::fromUtf8(e.what()));
    }
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ReportExportError(QStringLiteral("The workbook cannot be read back: ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll also returns nothing when reading fails, so that case ends here too.
    if (bytes.isEmpty()) throw ReportExportError(QStringLiteral("The workbook writer produced nothing"));
    return bytes;
}

}  // namespace kelvora::app
