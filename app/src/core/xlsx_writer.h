#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <stdexcept>
#include <variant>

namespace kelvora::app {

class XlsxWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A plain cell: text, or a number.
using XlsxCell = std::variant<QString, double>;
using XlsxRow = QList<XlsxCell>;

// The bytes of an XLSX workbook with exactly one sheet of that name holding the rows as plain
// text and number cells (no styling). Throws XlsxWriteError with the writer's reason.
QByteArray buildOneSheetWorkbook(const QString& sheetName, const QList<XlsxRow>& rows);

// Rewrites the number cells of a closed workbook file in the shortest form that reads back as the
// same double: 8.95 rather than the 8.949999999999999 the writer puts down, so that a reader gets
// the decimal that was meant. Throws XlsxWriteError when the file cannot be rewritten.
void writeShortestNumbers(const QString& workbookPath);

}  // namespace kelvora::app
