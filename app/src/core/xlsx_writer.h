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

}  // namespace kelvora::app
