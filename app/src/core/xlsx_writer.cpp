/*
 * Builds a one-sheet XLSX workbook and returns its bytes. Rows and cells land at their list
 * positions, the library saves the file into a temporary directory, and the file is read back
 * before that directory is removed at the end of the function.
 */
#include "core/xlsx_writer.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QTemporaryDir>

namespace kelvora::app {

QByteArray buildOneSheetWorkbook(const QString& sheetName, const QList<XlsxRow>& rows) {
    // The writer only writes files: the workbook goes through a private temporary directory.
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw XlsxWriteError("cannot create a temporary directory");
    const QByteArray path = QFile::encodeName(scratch.filePath(QStringLiteral("book.xlsx")));
    lxw_workbook* book = workbook_new(path.constData());
    if (!book) throw XlsxWriteError("cannot create the workbook");
    const QByteArray name = sheetName.toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
    if (!sheet) {
        // workbook_close() also frees the workbook, so it has to run before the throw or the
        // memory is lost.
        workbook_close(book);
        throw XlsxWriteError("cannot add the sheet " + name.toStdString());
    }
    lxw_error status = LXW_NO_ERROR;
    // The first failed write ends both loops; its error is kept and thrown once the workbook is
    // closed.
    for (qsizetype r = 0; r < rows.size() && status == LXW_NO_ERROR; ++r) {
        const XlsxRow& row = rows[r];
        for (qsizetype c = 0; c < row.size() && status == LXW_NO_ERROR; ++c) {
            const auto rowIndex = static_cast<lxw_row_t>(r);
            const auto colIndex = static_cast<lxw_col_t>(c);
            if (const auto* text = std::get_if<QString>(&row[c])) {
                if (text->isEmpty()) continue;  // an empty text is an empty cell
                const QByteArray utf8 = text->toUtf8();
                status = worksheet_write_string(sheet, rowIndex, colIndex, utf8.constData(), nullptr);
            } else {
                status = worksheet_write_number(sheet, rowIndex, colIndex, std::get<double>(row[c]), nullptr);
            }
        }
    }
    // This call saves the file and frees the workbook, so it runs even after a failed cell. The
    // cell error is then reported ahead of a save error.
    const lxw_error closed = workbook_close(book);
    if (status != LXW_NO_ERROR) throw XlsxWriteError(std::string("cannot write a cell: ") + lxw_strerror(status));
    if (closed != LXW_NO_ERROR) throw XlsxWriteError(std::string("cannot save the workbook: ") + lxw_strerror(closed));
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) throw XlsxWriteError("cannot read the workbook back");
    return file.readAll();
}

}  // namespace kelvora::app
