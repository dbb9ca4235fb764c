#pragma once
// Spreadsheet files for import tests: workbooks written with libxlsxwriter, hand-assembled
// workbooks from raw parts, and zip archives built in memory.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::test {

// One cell for WriteXlsx: text, or a number shown through a number format ("" = General), or a
// boolean. An empty text leaves the cell out.
struct XCell {
    XCell(const char* t) : text(t) {}  // NOLINT: rows read like tables of texts
    XCell(std::string t) : text(std::move(t)) {}  // NOLINT
    static XCell Number(double v, std::string fmt = "") {
        XCell c("");
        c.number = v;
        c.format = std::move(fmt);
        return c;
    }
    static XCell Bool(bool v) {
        XCell c("");
        c.boolean = v;
        return c;
    }
    std::string text;
    std::optional<double> number;
    std::optional<bool> boolean;
    std::string format;
};
using XRow = std::vector<XCell>;

struct XSheet {
    std::string name;
    std::vector<XRow> rows;  // rows[0] is row 1; an empty row leaves a gap
};

// The bytes of a workbook written by libxlsxwriter (strings go to the shared strings part, or
// inline with constantMemory).
std::string WriteXlsx(const std::vector<XSheet>& sheets, bool constantMemory = false);

// The bytes of a zip archive holding these entries (name, content), deflated.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries);

// A one-sheet workbook ("Sheet1") from the XML inside <sheetData>, with optional shared strings
// (the <si> items) and styles (the whole styleSheet element) parts.
std::string MinimalXlsx(const std::string& sheetDataXml, const std::string& sharedStringItems = "",
                        const std::string& styleSheetXml = "");

}  // namespace kelvora::test
