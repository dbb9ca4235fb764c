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

// A money cell: the display amount (minor units ÷ the currency multiplier), written as a number
// with the workbook's money format.
struct XlsxMoney {
    double amount = 0;
    bool operator==(const XlsxMoney&) const = default;
};

// A cell: text, a plain number or money.
using XlsxCell = std::variant<QString, double, XlsxMoney>;
using XlsxRow = QList<XlsxCell>;

// The number format of money in a currency shown with `decimals` decimals: "#,##0", then "."
// and one "0" per decimal, then the currency code in double quotes (quotes inside it dropped).
QByteArray xlsxMoneyFormat(int decimals, const QString& currencyCode);

// The bytes of an XLSX workbook with exactly one sheet of that name holding the rows as text,
// number and money cells (only the money cells styled, with `moneyFormat`). Throws
// XlsxWriteError with the writer's reason.
QByteArray buildOneSheetWorkbook(const QString& sheetName, const QList<XlsxRow>& rows,
                                 const QByteArray& moneyFormat = QByteArrayLiteral("#,##0.00"));

// Rewrites the number cells of a closed workbook file in the shortest form that reads back as the
// same double: 8.95 rather than the 8.949999999999999 the writer puts down, so that a reader gets
// the decimal that was meant. Throws XlsxWriteError when the file cannot be rewritten.
void writeShortestNumbers(const QString& workbookPath);

}  // namespace kelvora::app
