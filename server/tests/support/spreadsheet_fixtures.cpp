/*
 * Produces spreadsheet bytes in two ways. One drives libxlsxwriter through a file in a temporary
 * directory and reads that file back; the other joins the XML parts of a workbook as strings and
 * packs them with libzip into a memory buffer. The second ends in the same zip helper that tests
 * can call with entries of their own. Library failures that are checked become std::runtime_error,
 * so a test stops at its fixture instead of at the importer.
 */
#include "spreadsheet_fixtures.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "test_support.h"

namespace kelvora::test {

// The row loop encloses the column loop because constant memory mode needs rows in ascending
// order: libxlsxwriter flushes a row once a later one starts. Indexes are zero-based, so
// rows[0][0] lands in A1.
std::string WriteXlsx(const std::vector<XSheet>& sheets, bool constantMemory) {
    TempDir dir;
    const std::string path = (dir.path() / "book.xlsx").string();
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (!book) throw std::runtime_error("xlsxwriter: cannot create the workbook");
    std::map<std::string, lxw_format*> formats;
    for (const auto& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.empty() ? nullptr : sheet.name.c_str());
        for (size_t r = 0; r < sheet.rows.size(); ++r) {
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const XCell& cell = sheet.rows[r][c];
                auto row = static_cast<lxw_row_t>(r);
                auto col = static_cast<lxw_col_t>(c);
                // A number wins over a boolean and a boolean over text; a cell with none of them
                // is skipped.
                if (cell.number) {
                    lxw_format* fmt = nullptr;
                    if (!cell.format.empty()) {
                        // operator[] inserts a null pointer for a new string, so two cells with
                        // the format 0.00 create it once and share it. The workbook owns the
                        // format and frees it on close.
                        auto& f = formats[cell.format];
                        if (!f) {
                            f = workbook_add_format(book);
                            format_set_num_format(f, cell.format.c_str());
                        }
                        fmt = f;
                    }
                    worksheet_write_number(ws, row, col, *cell.number, fmt);
                } else if (cell.boolean) {
                    worksheet_write_boolean(ws, row, col, *cell.boolean ? 1 : 0, nullptr);
                } else if (!cell.text.empty()) {
                    worksheet_write_string(ws, row, col, cell.text.c_str(), nullptr);
                }
            }
        }
    }
    // The package is put together on close, so the file can be read back only after this call.
    if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("xlsxwriter: cannot write the workbook");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entry data is not copied: the sources point into entries, which must stay alive until zip_close
// compresses them.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!out) throw std::runtime_error("libzip: cannot create a buffer");
    // zip_close gives up the archive's reference to the buffer. This extra reference keeps the
    // bytes readable afterwards and is dropped by zip_source_free below.
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("libzip: cannot open the archive");
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        // A repeated name fails here, since ZIP_FL_OVERWRITE is not passed.
        if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("libzip: cannot add " + name);
        }
    }
    if (zip_close(za) != 0) throw std::runtime_error("libzip: cannot close the archive");
    std::string bytes;
    if (zip_source_open(out) == 0) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(out, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
        zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&err);
    return bytes;
}

// The arguments are pasted in unescaped, so they must already be well-formed XML. The content
// types list stays empty, so a reader has to find the parts through the relationships.
std::string MinimalXlsx(const std::string& sheetDataXml, const std::string& sharedStringItems,
                        const std::string& styleSheetXml) {
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The rId1 here must match the r:id of the sheet in xl/workbook.xml. Targets are relative to
    // xl/. The closing tag is left off so that optional parts can still be appended.
    std::string workbookRels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type=")" + rel + R"(/worksheet" Target="worksheets/sheet1.xml"/>)";
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type=")" + rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml", R"(<?xml version="1.0" encoding="UTF-8"?><workbook)" + ns + R"( xmlns:r=")" + rel +
                                R"("><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><worksheet)" + ns + "><sheetData>" + sheetDataXml +
             "</sheetData></worksheet>"},
    };
    if (!sharedStringItems.empty()) {
        workbookRels += R"(<Relationship Id="rId2" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
        parts.push_back({"xl/sharedStrings.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><sst)" + ns + ">" + sharedStringItems + "</sst>"});
    }
    if (!styleSheetXml.empty()) {
        workbookRels += R"(<Relationship Id="rId3" Type=")" + rel + R"(/styles" Target="styles.xml"/>)";
        parts.push_back({"xl/styles.xml", styleSheetXml});
    }
    // Added last because the optional parts above extend this text.
    parts.push_back({"xl/_rels/workbook.xml.rels", workbookRels + "</Relationships>"});
    return ZipBytes(parts);
}

}  // namespace kelvora::test
