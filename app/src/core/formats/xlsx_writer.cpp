/*
 * Builds a one-sheet XLSX workbook and returns its bytes. buildOneSheetWorkbook lets libxlsxwriter
 * save a file in a temporary directory, has writeShortestNumbers rewrite the number cells inside
 * that file, and then reads it back. The rewrite opens the finished file as a zip archive and
 * passes each sheet's XML through shortestNumberCells, so it can run only once the writer has
 * closed the workbook. Failures detected on the way are thrown as XlsxWriteError.
 */
#include "core/formats/xlsx_writer.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <charconv>
#include <memory>

namespace kelvora::app {

// For 2 decimals and EUR the result is #,##0.00 "EUR"; for 0 decimals and JPY it is #,##0 "JPY",
// with no decimal point. A quote left inside the code would end the quoted literal early and break
// the format.
QByteArray xlsxMoneyFormat(int decimals, const QString& currencyCode) {
    QByteArray format = "#,##0";
    if (decimals > 0) format += "." + QByteArray(decimals, '0');
    QString code = currencyCode;
    code.remove(QLatin1Char('"'));
    format += " \"" + code.toUtf8() + "\"";
    return format;
}

QByteArray buildOneSheetWorkbook(const QString& sheetName, const QList<XlsxRow>& rows, const QByteArray& moneyFormat) {
    // The writer only writes files: the workbook goes through a private temporary directory.
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw XlsxWriteError("cannot create a temporary directory");
    const QByteArray path = QFile::encodeName(scratch.filePath(QStringLiteral("book.xlsx")));
    lxw_workbook* book = workbook_new(path.constData());
    if (!book) throw XlsxWriteError("cannot create the workbook");
    const QByteArray name = sheetName.toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
    if (!sheet) {
        // workbook_close is also what frees the book, so each early exit after workbook_new has to
        // call it.
        workbook_close(book);
        throw XlsxWriteError("cannot add the sheet " + name.toStdString());
    }
    lxw_format* money = workbook_add_format(book);
    if (!money) {
        workbook_close(book);
        throw XlsxWriteError("cannot add the money format");
    }
    format_set_num_format(money, moneyFormat.constData());
    // Both loops stop at the first failing cell, so status keeps the error that is reported below.
    lxw_error status = LXW_NO_ERROR;
    for (qsizetype r = 0; r < rows.size() && status == LXW_NO_ERROR; ++r) {
        const XlsxRow& row = rows[r];
        for (qsizetype c = 0; c < row.size() && status == LXW_NO_ERROR; ++c) {
            const auto rowIndex = static_cast<lxw_row_t>(r);
            const auto colIndex = static_cast<lxw_col_t>(c);
            if (const auto* text = std::get_if<QString>(&row[c])) {
                // Skipping the write leaves a true gap in the sheet; the column index still
                // advances, so later cells keep their place.
                if (text->isEmpty()) continue;  // an empty text is an empty cell
                const QByteArray utf8 = text->toUtf8();
                status = worksheet_write_string(sheet, rowIndex, colIndex, utf8.constData(), nullptr);
            } else if (const auto* amount = std::get_if<XlsxMoney>(&row[c])) {
                status = worksheet_write_number(sheet, rowIndex, colIndex, amount->amount, money);
            } else {
                // Only double is left of the three variant types here, so std::get cannot throw.
                // The null format leaves the number unstyled.
                status = worksheet_write_number(sheet, rowIndex, colIndex, std::get<double>(row[c]), nullptr);
            }
        }
    }
    // Closed before status is looked at, because closing both saves the file and frees the book. A
    // cell error is thrown in preference to a save error.
    const lxw_error closed = workbook_close(book);
    if (status != LXW_NO_ERROR) throw XlsxWriteError(std::string("cannot write a cell: ") + lxw_strerror(status));
    if (closed != LXW_NO_ERROR) throw XlsxWriteError(std::string("cannot save the workbook: ") + lxw_strerror(closed));
    writeShortestNumbers(QFile::decodeName(path));
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) throw XlsxWriteError("cannot read the workbook back");
    // The bytes are in memory before the scratch directory removes itself. The file is declared
    // after the directory, so it is closed first.
    return file.readAll();
}

namespace {

// The sheet's XML with every plain number cell's value in its shortest round-trip form. Cells
// with a type (text, boolean, error) and formula cells are left as they are.
QByteArray shortestNumberCells(const QByteArray& xml) {
    // Matches a cell whose only child is a value, such as <c r="B2"
    // s="1"><v>8.949999999999999</v></c>. A formula cell has an <f> element before its <v>, so it
    // never matches and is copied with the text between matches.
    static const QRegularExpression cell(QStringLiteral("<c((?: [a-z]+=\"[^\"]*\")*)><v>([^<]*)</v></c>"));
    const QString text = QString::fromUtf8(xml);
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (auto it = cell.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString attributes = m.captured(1);
        const QByteArray raw = m.captured(2).toLatin1();
        double value = 0;
        const auto [end, error] = std::from_chars(raw.constData(), raw.constData() + raw.size(), value);
        // A type attribute means the value is not a plain number: with t="s" it is an index into
        // the shared strings. Text that does not parse to its very end as a double is also copied
        // unchanged.
        if (attributes.contains(QLatin1String(" t=\"")) || error != std::errc() || end != raw.constData() + raw.size()) {
            out += m.captured(0);
            continue;
        }
        char buffer[64];
        // Without a precision, to_chars gives the fewest digits that read back as the same double,
        // at most 24 characters, so the buffer cannot run out.
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        out += QStringLiteral("<c") + attributes + QStringLiteral("><v>") + QString::fromLatin1(buffer, written.ptr - buffer) +
               QStringLiteral("</v></c>");
    }
    out += QStringView(text).mid(from);
    return out.toUtf8();
}

}  // namespace

void writeShortestNumbers(const QString& workbookPath) {
    const QByteArray path = QFile::encodeName(workbookPath);
    int error = 0;
    zip_t* archive = zip_open(path.constData(), 0, &error);
    if (!archive) throw XlsxWriteError("cannot reopen the workbook");
    // Takes xl/worksheets/sheet1.xml but not xl/worksheets/_rels/sheet1.xml.rels, since no further
    // slash is allowed.
    static const QRegularExpression sheetPart(QStringLiteral("^xl/worksheets/[^/]+\\.xml$"));
    // The rewritten parts stay alive until the archive is written.
    std::vector<std::unique_ptr<QByteArray>> parts;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name || !sheetPart.match(QString::fromUtf8(name)).hasMatch()) continue;
        zip_stat_t st;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file || zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            if (file) zip_fclose(file);
            zip_discard(archive);
            throw XlsxWriteError("cannot read a sheet of the workbook");
        }
        QByteArray xml(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        const zip_int64_t read = zip_fread(file, xml.data(), st.size);
        zip_fclose(file);
        // Covers both a short read and the -1 of a failed one.
        if (read != static_cast<zip_int64_t>(st.size)) {
            zip_discard(archive);
            throw XlsxWriteError("cannot read a sheet of the workbook");
        }
        parts.push_back(std::make_unique<QByteArray>(shortestNumberCells(xml)));
        // The final 0 leaves the buffer's ownership here: libzip reads it only in zip_close, which
        // is why parts must outlive the loop.
        zip_source_t* source = zip_source_buffer(archive, parts.back()->constData(), parts.back()->size(), 0);
        if (!source || zip_file_replace(archive, static_cast<zip_uint64_t>(i), source, ZIP_FL_ENC_UTF_8) != 0) {
            // A source belongs to the archive only after a successful replace; until then it has
            // to be freed here.
            if (source) zip_source_free(source);
            zip_discard(archive);
            throw XlsxWriteError("cannot rewrite a sheet of the workbook");
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        throw XlsxWriteError("cannot save the workbook");
    }
}

}  // namespace kelvora::app
