#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kelvora::app {

// A workbook that cannot be read (not a zip, a part missing or too large, bad XML).
class XlsxReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the cell texts of an XLSX workbook held in memory, without unpacking it to disk: the
// workbook's sheet list and relationships, the shared strings and one sheet. Cells read as
// stored: shared and inline strings (rich-text runs joined), numbers and formula results as their
// stored text, booleans as "TRUE"/"FALSE". No number formats (dates read as serial numbers).
// Every part is capped at kMaxPartBytes unpacked, however large the archive says it is.
class XlsxReader {
  public:
    static constexpr qint64 kMaxPartBytes = 32LL << 20;

    // Throws XlsxReadError.
    explicit XlsxReader(QByteArray workbook);

    // The sheet names in workbook order.
    const QStringList& sheetNames() const { return sheetNames_; }

    // rows[i] is sheet row i + 1, cells[j] column j + 1, empty texts in the gaps; trailing empty
    // cells and rows dropped. Throws XlsxReadError.
    QList<QStringList> readSheet(int index = 0) const;

    // Reads the file at `path` and its first sheet. Throws XlsxReadError.
    static QList<QStringList> readFirstSheet(const QString& path);

  private:
    QByteArray part(const QString& name, bool required = true) const;

    QByteArray bytes_;
    QStringList sheetNames_;
    QStringList sheetParts_;
    QStringList sharedStrings_;
};

}  // namespace kelvora::app
