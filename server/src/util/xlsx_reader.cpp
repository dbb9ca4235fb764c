/*
 * Turns the bytes of an XLSX archive into rows of cells, with libzip unpacking the parts and
 * pugixml parsing them. Opening follows the relationships to the workbook part and records sheet
 * names, sheet parts and the date system. Shared strings and styles load at the first sheet read,
 * before its cells, because cells refer to them by index. Reading a sheet walks its rows and cells
 * in document order and checks the limits on the way. Reads of one workbook share its archive
 * handle and its count of unpacked bytes.
 */
#include "util/xlsx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <pugixml.hpp>

#include "util/number_format.h"
#include "util/text.h"

namespace kelvora::server::xlsx {
namespace {

// Matched as endings by TypeIs, because the full type URIs begin differently in the transitional
// and strict forms of the format.
constexpr const char* kOfficeDocumentType = "/officeDocument";
constexpr const char* kSharedStringsType = "/sharedStrings";
constexpr const char* kStylesType = "/styles";
constexpr size_t kMaxFormatCodeBytes = 255;

// Digits only (after an optional "-"), more than 15 of them: a double cannot show them all.
bool LongWholeNumber(std::string_view raw) {
    if (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
    if (raw.size() <= 15) return false;
    return std::all_of(raw.begin(), raw.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Sizes for limit messages: 33554432 reads "32 MiB", while 1500000, not a whole multiple, reads
// "1500000 bytes".
std::string MiB(size_t bytes) {
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// The element name without its namespace prefix.
std::string_view LocalName(const pugi::xml_node& node) {
    // The view points into the node's own name, so it must not outlive the document. "x:row" and
    // "row" both give "row", whatever prefix the file binds to the namespace.
    std::string_view name = node.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives a null node when nothing matches. pugixml lets null nodes be queried like empty ones, so
// callers chain lookups and test only the last result.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
    for (auto c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && LocalName(c) == local) return c;
    }
    return {};
}

// An attribute by local name ("r:id" and "id" alike when asked for "id" with a prefix allowed).
pugi::xml_attribute Attr(const pugi::xml_node& node, std::string_view local) {
    for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        size_t colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local) return a;
    }
    return {};
}

// Visits direct children in document order. A null parent has none, so a missing list element such
// as "numFmts" leads to no calls rather than an error.
template <class F>
void ForEachChild(const pugi::xml_node& parent, std::string_view local, F&& f) {
    for (auto c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && LocalName(c) == local) f(c);
    }
}

// The value comes from the four hex digits read by DecodeEscapes, at most 0xFFFF, so there is no
// four-byte branch. 0xE9 takes the two-byte branch and gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Spreadsheet text escapes characters XML cannot hold as "_xHHHH_" (a carriage return is
// "_x000D_"); "_x005F_" escapes a literal underscore.
std::string DecodeEscapes(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // An escape is seven characters long, so its closing underscore sits at i + 6. All four
        // digits must parse, otherwise the underscore is copied as ordinary text. Decoded output
        // is not scanned again: "_x005F_x000D_" yields "_", goes on at "x000D_" and ends as
        // "_x000D_".
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            uint32_t cp = 0;
            auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16);
            if (ec == std::errc() && p == s.data() + i + 6) {
                AppendUtf8(out, cp);
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// The text of a string item (<si> or <is>): its <t>, or its rich-text runs' <t> joined.
std::string StringItemText(const pugi::xml_node& item) {
    std::string out;
    for (auto c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (LocalName(c) == "t") {
            out += c.child_value();
        } else if (LocalName(c) == "r") {
            if (auto t = Child(c, "t")) out += t.child_value();
        }
    }
    return DecodeEscapes(out);
}

// "xl/worksheets/../a.xml" -> "xl/a.xml"; absolute targets are taken from the package root.
std::string ResolvePart(std::string_view baseDir, std::string_view target) {
    std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                             : std::string(baseDir) + std::string(target);
    // The segments act as a stack: ".." pops the last one and does nothing when the stack is
    // empty, so a result cannot climb above the package root. Empty and "." segments are dropped
    // to leave the plain name the archive lookup needs.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Keeps the trailing slash so that ResolvePart can append a target directly: "xl/workbook.xml"
// gives "xl/", and a part at the root gives "".
std::string DirOf(std::string_view part) {
    size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". For a name without a slash rfind returns
// npos, and npos + 1 wraps to 0, so the whole name is used.
std::string RelsOf(std::string_view part) {
    return DirOf(part) + "_rels/" + std::string(part.substr(part.rfind('/') + 1)) + ".rels";
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// "AB12" -> column 28, row 12 (1-based); nothing when the text is not a cell reference.
bool ParseCellRef(std::string_view ref, size_t& column, size_t& row) {
    size_t i = 0;
    column = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters are base-26 digits that start at 1: "AB" is 1 * 26 + 2 = 28. The bound on the
        // next line ends a long run of letters before the column can overflow.
        column = column * 26 + static_cast<size_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (column > 1u << 20) return false;
        ++i;
    }
    if (i == 0) return false;
    row = 0;
    auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    // Row 0 and trailing characters are refused. After a false result column and row may hold
    // partial values, so callers must not use them.
    return ec == std::errc() && p == ref.data() + ref.size() && row > 0;
}

// Reads a whole number after trimming; empty text, a sign, trailing characters or overflow give
// nothing. Row numbers, style indexes and shared string indexes go through it.
std::optional<size_t> ParseIndex(std::string_view text) {
    size_t v = 0;
    std::string t = text::Trim(text);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

}  // namespace

// The state behind one open workbook. It lives on the heap, so content keeps its address while
// libzip reads from it, and the destructor body discards the archive before content is destroyed.
struct Workbook::Impl {
    std::string content;  // the archive's bytes, read by libzip in place
    XlsxLimits limits;
    zip_t* archive = nullptr;
    size_t unpacked = 0;  // bytes unpacked so far, over all parts

    std::vector<std::string> sheetNames;
    // Same length and order as sheetNames, since OpenWorkbook adds to both for each sheet.
    std::vector<std::string> sheetParts;  // "" for a sheet whose part is not named
    std::string sharedStringsPart, stylesPart;
    bool date1904 = false;

    bool stringsLoaded = false;
    std::vector<std::string> sharedStrings;
    bool stylesLoaded = false;
    std::vector<std::string> cellFormats;  // format code per cell style index

    ~Impl() {
        if (archive) zip_discard(archive);
    }

    bool HasPart(const std::string& name) const { return zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE) >= 0; }

    // The unpacked bytes of a part, within the caps.
    std::string ReadPart(const std::string& name) {
        zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) throw XlsxError(name + ": part is missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
            throw XlsxError(name + ": " + zip_strerror(archive));
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            throw XlsxError(name + ": encrypted parts are not supported");
        }
        // The inner min keeps the subtraction from wrapping: a read refused in the loop below has
        // already added its bytes to unpacked, which can then exceed the total.
        const size_t remaining = limits.maxTotalBytes - std::min(unpacked, limits.maxTotalBytes);
        // With the default limits and 50 MiB already unpacked, 14 MiB remain, so cap is 14 MiB and
        // tooLarge names the workbook total. With 10 MiB unpacked, cap is the full 32 MiB and it
        // names the part.
        const size_t cap = std::min(limits.maxPartBytes, remaining);
        auto tooLarge = [&]() -> XlsxLimitError {
            if (cap < limits.maxPartBytes) return XlsxLimitError("the workbook unpacks to more than " + MiB(limits.maxTotalBytes));
            return XlsxLimitError(name + " unpacks to more than " + MiB(limits.maxPartBytes));
        };
        // The declared size serves for an early refusal and bounds the reserve below; the loop
        // still counts the bytes that really arrive.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) throw tooLarge();

        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        if (!file) throw XlsxError(name + ": " + zip_strerror(archive));
        std::string data;
        if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<size_t>(st.size));
        char buf[65536];
        for (;;) {
            zip_int64_t n = zip_fread(file, buf, sizeof buf);
            if (n < 0) {
                // The message belongs to the file handle, so it is copied before the handle is
                // closed.
                std::string why = zip_file_strerror(file);
                zip_fclose(file);
                throw XlsxError(name + ": " + why);
            }
            if (n == 0) break;
            // Never reset while the workbook is open, so reading the same sheet twice spends its
            // size twice.
            unpacked += static_cast<size_t>(n);
            if (data.size() + static_cast<size_t>(n) > cap) {
                zip_fclose(file);
                throw tooLarge();
            }
            data.append(buf, static_cast<size_t>(n));
        }
        zip_fclose(file);
        return data;
    }

    // Parses a part in place; `data` must outlive the document.
    void ParseXml(const std::string& name, std::string& data, pugi::xml_document& doc) {
        // In-place parsing rewrites the buffer and leaves nodes pointing into it, so callers
        // declare the string before the document. parse_ws_pcdata_single keeps whitespace that is
        // an element's only content; without it a <t> holding one blank would read as empty.
        auto result = doc.load_buffer_inplace(data.data(), data.size(),
                                              pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result) throw XlsxError(name + ": malformed XML (" + result.description() + ")");
    }

    // Maps each relationship id to its type and resolved target. A missing relationships part
    // gives an empty map, external targets are skipped because they are not parts of the archive,
    // and a repeated id keeps its last entry.
    std::map<std::string, Relationship> ReadRelationships(const std::string& relsPart, const std::string& baseDir) {
        std::map<std::string, Relationship> out;
        if (!HasPart(relsPart)) return out;
        std::string data = ReadPart(relsPart);
        pugi::xml_document doc;
        ParseXml(relsPart, data, doc);
        ForEachChild(Child(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
            if (std::string_view(Attr(r, "TargetMode").value()) == "External") return;
            out[Attr(r, "Id").value()] = {Attr(r, "Type").value(), ResolvePart(baseDir, Attr(r, "Target").value())};
        });
        return out;
    }

    static bool TypeIs(const std::string& type, std::string_view suffix) {
        return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    void OpenWorkbook() {
        // The package relationships name the workbook part; "xl/workbook.xml" when they do not.
        std::string workbookPart;
        for (const auto& [id, rel] : ReadRelationships("_rels/.rels", "")) {
            if (TypeIs(rel.type, kOfficeDocumentType)) workbookPart = rel.target;
        }
        if (workbookPart.empty()) workbookPart = "xl/workbook.xml";
        if (!HasPart(workbookPart)) throw XlsxError("not an Excel workbook: the workbook part is missing");

        auto rels = ReadRelationships(RelsOf(workbookPart), DirOf(workbookPart));
        for (const auto& [id, rel] : rels) {
            if (TypeIs(rel.type, kSharedStringsType)) sharedStringsPart = rel.target;
            if (TypeIs(rel.type, kStylesType)) stylesPart = rel.target;
        }

        std::string data = ReadPart(workbookPart);
        pugi::xml_document doc;
        ParseXml(workbookPart, data, doc);
        auto root = Child(doc, "workbook");
        if (!root) throw XlsxError(workbookPart + ": no workbook element");
        std::string_view d1904 = Attr(Child(root, "workbookPr"), "date1904").value();
        date1904 = d1904 == "1" || text::Lower(d1904) == "true";
        ForEachChild(Child(root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
            sheetNames.push_back(DecodeEscapes(Attr(s, "name").value()));
            // Finds the sheet's "r:id" by local name. An unknown id is no error yet: the sheet
            // keeps its name with an empty part, and only reading that sheet throws, so the others
            // stay readable.
            auto it = rels.find(Attr(s, "id").value());
            sheetParts.push_back(it == rels.end() ? "" : it->second.target);
        });
    }

    // Fills the table that cells of type "s" index by position, so empty items are stored too.
    // Without the part the table stays empty, which suits a workbook that has no such cells.
    void LoadSharedStrings() {
        if (stringsLoaded) return;
        stringsLoaded = true;
        if (sharedStringsPart.empty() || !HasPart(sharedStringsPart)) return;
        std::string data = ReadPart(sharedStringsPart);
        pugi::xml_document doc;
        ParseXml(sharedStringsPart, data, doc);
        ForEachChild(Child(doc, "sst"), "si", [&](const pugi::xml_node& si) {
            if (sharedStrings.size() >= limits.maxSharedStrings) {
                throw XlsxLimitError("more than " + std::to_string(limits.maxSharedStrings) + " shared strings");
            }
            sharedStrings.push_back(StringItemText(si));
        });
    }

    void LoadStyles() {
        if (stylesLoaded) return;
        stylesLoaded = true;
        if (stylesPart.empty() || !HasPart(stylesPart)) return;
        std::string data = ReadPart(stylesPart);
        pugi::xml_document doc;
        ParseXml(stylesPart, data, doc);
        auto root = Child(doc, "styleSheet");
        std::map<int, std::string> custom;
        ForEachChild(Child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
            // Longer codes than spreadsheets allow would make every cell's text costly: General.
            std::string code = Attr(f, "formatCode").value();
            custom[Attr(f, "numFmtId").as_int(-1)] = code.size() <= kMaxFormatCodeBytes ? code : "General";
        });
        // One entry per <xf>, in order, because a cell's "s" attribute is a position in this list.
        // A format the file defines wins over the built-in one with the same id.
        ForEachChild(Child(root, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
            int id = Attr(xf, "numFmtId").as_int(0);
            auto it = custom.find(id);
            cellFormats.push_back(it != custom.end() ? it->second : std::string(BuiltinNumberFormat(id)));
        });
    }

    // Builds on CellText: value starts as the displayed text and is replaced only when a finite
    // number is stored, so strings, booleans, errors and unreadable numbers keep the two equal.
    Cell ReadCell(const pugi::xml_node& c) {
        Cell out;
        out.text = CellText(c);
        out.value = out.text;
        std::string_view type = Attr(c, "t").value();
        auto v = Child(c, "v");
        const bool stored = v && !text::Trim(v.child_value()).empty();
        // A text formula may have worked out to nothing; any other without a value never ran.
        if (Child(c, "f") && !stored && out.text.empty() && !(v && type == "str")) {
            out.uncalculated = true;
            return out;
        }
        if (!stored || !(type.empty() || type == "n")) return out;
        const std::string trimmed = text::Trim(v.child_value());
        double number = 0;
        auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
        // from_chars also accepts "inf" and "nan", which isfinite turns away.
        if (ec != std::errc() || p != trimmed.data() + trimmed.size() || !std::isfinite(number)) return out;
        char buffer[32];
        // Fifteen digits drop the noise of binary fractions: a stored 0.30000000000000004 becomes
        // "0.3".
        const int written = std::snprintf(buffer, sizeof buffer, "%.15g", number);
        if (written <= 0 || static_cast<size_t>(written) >= sizeof buffer) return out;
        out.value.assign(buffer, static_cast<size_t>(written));
        out.number = true;
        return out;
    }

    // Picks the displayed text by cell type; shared strings and styles must be loaded first. Types
    // not named here take the number path, where text that is not a number is returned as written.
    std::string CellText(const pugi::xml_node& c) {
        std::string_view type = Attr(c, "t").value();
        auto v = Child(c, "v");
        if (type == "inlineStr") {
            auto is = Child(c, "is");
            return is ? StringItemText(is) : std::string(v.child_value());
        }
        if (!v) return {};
        std::string_view raw = v.child_value();
        if (type == "s") {
            auto index = ParseIndex(raw);
            if (!index || *index >= sharedStrings.size()) throw XlsxError("shared string index out of range");
            return sharedStrings[*index];
        }
        if (type == "b") return text::Trim(raw) == "1" ? "TRUE" : "FALSE";
        if (type == "str" || type == "e" || type == "d") return DecodeEscapes(raw);
        // A number, through the cell's number format.
        std::string trimmed = text::Trim(raw);
        double value = 0;
        auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
        if (ec != std::errc() || p != trimmed.data() + trimmed.size() || trimmed.empty()) return std::string(raw);
        // Stays General when the cell has no style or its index lies past the list.
        std::string format = "General";
        if (auto style = ParseIndex(Attr(c, "s").value()); style && *style < cellFormats.size()) {
            format = cellFormats[*style];
        }
        // A whole number written out in more digits than a double keeps (a long barcode typed as
        // a number) is shown with all of them, as written, rather than rounded to 15.
        if (text::Lower(format) == "general" && LongWholeNumber(trimmed)) return trimmed;
        return FormatNumber(value, format, date1904);
    }

    SheetCells ReadSheetCells(size_t index) {
        if (index >= sheetParts.size()) throw XlsxError("no sheet at position " + std::to_string(index + 1));
        const std::string& part = sheetParts[index];
        if (part.empty()) throw XlsxError("sheet \"" + sheetNames[index] + "\": its part is not named");
        LoadSharedStrings();
        LoadStyles();
        std::string data = ReadPart(part);
        pugi::xml_document doc;
        ParseXml(part, data, doc);
        auto sheetData = Child(Child(doc, "worksheet"), "sheetData");
        if (!sheetData) throw XlsxError(part + ": not a worksheet");

        SheetCells rows;
        size_t cells = 0;  // slots of the rows kept so far, gaps within rows included
        size_t textBytes = 0;
        size_t rowNumber = 0;
        ForEachChild(sheetData, "row", [&](const pugi::xml_node& row) {
            // Row numbers only move forward; a missing, unreadable or non-increasing "r" takes the
            // next number. Rows marked 2, unmarked and 1 become 2, 3 and 4, so a later row does
            // not overwrite an earlier one.
            if (auto r = ParseIndex(Attr(row, "r").value()); r && *r > rowNumber) {
                rowNumber = *r;
            } else {
                ++rowNumber;
            }
            std::vector<Cell> cellsOfRow;
            size_t column = 0;
            ForEachChild(row, "c", [&](const pugi::xml_node& c) {
                size_t col = 0, refRow = 0;
                // Columns follow the same rule, and the row in the reference is ignored: B5, an
                // unmarked cell and A5 land in columns 2, 3 and 4.
                if (ParseCellRef(Attr(c, "r").value(), col, refRow) && col > column) {
                    column = col;
                } else {
                    ++column;
                }
                Cell cell = ReadCell(c);
                // Leaves before the limit checks, so formatted but empty cells far to the right do
                // not count. Such a cell has still moved column on for the next one.
                if (cell.empty()) return;
                if (column > limits.maxColumns) {
                    throw XlsxLimitError("a cell lies beyond column " + std::to_string(limits.maxColumns));
                }
                if (cell.text.size() > limits.maxCellBytes) {
                    throw XlsxLimitError("a cell holds more than " + std::to_string(limits.maxCellBytes) + " bytes");
                }
                textBytes += cell.text.size();
                if (textBytes > limits.maxSheetTextBytes) {
                    throw XlsxLimitError("the sheet's text is longer than " + MiB(limits.maxSheetTextBytes));
                }
                // One far reference sets the row's size, so this must follow the column check.
                // Growing for non-empty cells alone makes the row end at its last one, with empty
                // slots in the gaps.
                if (cellsOfRow.size() < column) cellsOfRow.resize(column);
                cellsOfRow[column - 1] = std::move(cell);
            });
            if (cellsOfRow.empty()) return;
            if (rowNumber > limits.maxRows) {
                throw XlsxLimitError("the sheet has values beyond row " + std::to_string(limits.maxRows));
            }
            // Counts slots rather than filled cells, since gaps take memory too: a row with a
            // value only in column D adds 4.
            cells += cellsOfRow.size();
            if (cells > limits.maxCells) {
                throw XlsxLimitError("the sheet has more than " + std::to_string(limits.maxCells) + " cells");
            }
            // Skipped rows become empty vectors, which keeps the position tied to the row number:
            // values in rows 1 and 4 alone give four entries. The row limit above bounds this
            // growth.
            if (rows.size() < rowNumber) rows.resize(rowNumber);
            auto& target = rows[rowNumber - 1];
            if (target.size() < cellsOfRow.size()) target.resize(cellsOfRow.size());
            for (size_t i = 0; i < cellsOfRow.size(); ++i) {
                if (!cellsOfRow[i].empty()) target[i] = std::move(cellsOfRow[i]);
            }
        });
        return rows;
    }

    // Keeps only the texts of ReadSheetCells, so the same limits and errors apply. Uncalculated
    // cells have empty text, so rows and the list may end in blanks again and are trimmed once
    // more.
    SheetRows ReadSheet(size_t index) {
        SheetRows out;
        for (auto& row : ReadSheetCells(index)) {
            std::vector<std::string> texts;
            texts.reserve(row.size());
            for (auto& cell : row) texts.push_back(std::move(cell.text));
            // A row of uncalculated cells alone shows nothing.
            while (!texts.empty() && texts.back().empty()) texts.pop_back();
            out.push_back(std::move(texts));
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs Impl as a complete type.
Workbook::~Workbook() = default;

// The bytes move into the Impl before libzip gets a pointer to them: the 0 passed to
// zip_source_buffer_create leaves them owned by the caller, and they are not copied. If a later
// step throws, the unique_ptr destroys the Impl and with it an archive already opened.
std::unique_ptr<Workbook> Workbook::Open(std::string content, const XlsxLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->content = std::move(content);
    impl->limits = limits;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source = zip_source_buffer_create(impl->content.data(), impl->content.size(), 0, &err);
    if (!source) {
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw XlsxError("cannot read the archive: " + why);
    }
    impl->archive = zip_open_from_source(source, ZIP_RDONLY, &err);
    if (!impl->archive) {
        // libzip takes over the source only when opening succeeds, so after a failure it is freed
        // here. The error text is copied before zip_error_fini releases it.
        zip_source_free(source);
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw XlsxError("not a zip archive: " + why);
    }
    zip_error_fini(&err);
    impl->OpenWorkbook();
    return std::unique_ptr<Workbook>(new Workbook(std::move(impl)));
}

const std::vector<std::string>& Workbook::SheetNames() const { return impl_->sheetNames; }

SheetRows Workbook::ReadSheet(size_t index) { return impl_->ReadSheet(index); }

SheetCells Workbook::ReadSheetCells(size_t index) { return impl_->ReadSheetCells(index); }

}  // namespace kelvora::server::xlsx
