#pragma once
// Reads the cells of an XLSX workbook held in memory, as the sheets display them.
//
// The archive is opened from the bytes given (nothing is extracted to disk) and only the parts
// the workbook names are read: the package relationships, the workbook and its relationships,
// the shared strings, the styles (for number formats) and the sheet asked for. Cell texts:
// shared and inline strings (rich-text runs joined, phonetic runs left out), numbers through
// their number format (so 1234.5 under "#,##0.00" reads "1,234.50"), booleans as TRUE/FALSE,
// formula results as cached, error values as their code ("#N/A").
//
// Workbooks come from outside, so every part's unpacked size, the unpacked total, and the rows,
// columns, cells and text of a sheet are capped; a part that unpacks beyond its cap is refused as
// soon as the cap is passed, whatever size the archive declares.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::xlsx {

struct XlsxLimits {
    size_t maxPartBytes = 32u << 20;   // one unpacked part
    size_t maxTotalBytes = 64u << 20;  // all unpacked parts together
    size_t maxRows = 100000;           // highest row number holding a value
    size_t maxColumns = 16384;         // column XFD
    size_t maxCells = 1000000;         // cells of one sheet's rows, gaps included
    size_t maxCellBytes = 32767;       // the text of one cell
    size_t maxSheetTextBytes = 64u << 20;  // the text of all cells of one sheet
    size_t maxSharedStrings = 1000000;
};

// A workbook or sheet that cannot be read.
class XlsxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// A workbook that breaks one of the limits (a refusal of the whole file, not of one sheet).
class XlsxLimitError : public XlsxError {
  public:
    using XlsxError::XlsxError;
};

// The rows of a sheet: rows[i] is sheet row i + 1 and cells[j] column j + 1 (A = 0), with empty
// texts in the gaps; each row ends at its last non-empty cell and the list at its last row with
// one.
using SheetRows = std::vector<std::vector<std::string>>;

// One cell as an import reads it. `text` is what the sheet shows (as in SheetRows). `value` is
// what the cell holds: for a number the number itself, to the 15 significant digits a spreadsheet
// program keeps ("150.75" where a format "0" shows "151"); for any other cell its text. A
// formula cell whose result was never saved (a file written by a program that does not
// calculate) holds neither and is `uncalculated`.
struct Cell {
    std::string text;
    std::string value;
    bool number = false;
    bool uncalculated = false;

    bool empty() const { return text.empty() && !uncalculated; }
    bool operator==(const Cell&) const = default;
};
// The cells of a sheet, laid out as SheetRows; an uncalculated cell counts as a value.
using SheetCells = std::vector<std::vector<Cell>>;

class Workbook {
  public:
    // Opens the workbook, which keeps the bytes. Throws XlsxError.
    static std::unique_ptr<Workbook> Open(std::string content, const XlsxLimits& limits = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // The sheet names in workbook order.
    const std::vector<std::string>& SheetNames() const;
    // The rows of the sheet at that position. Throws XlsxError (XlsxLimitError past a limit).
    SheetRows ReadSheet(size_t index);
    // The same sheet, each cell with its value beside its text. Throws as ReadSheet.
    SheetCells ReadSheetCells(size_t index);

  private:
    struct Impl;
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::server::xlsx
