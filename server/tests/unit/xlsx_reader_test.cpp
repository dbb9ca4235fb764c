// The XLSX reader: displayed cell texts, number formats, several sheets, hand-made parts, and the
// limits that protect the server from hostile archives.
#include <gtest/gtest.h>

#include "spreadsheet_fixtures.h"
#include "util/number_format.h"
#include "util/xlsx_reader.h"

using namespace kelvora::server::xlsx;
using kelvora::test::MinimalXlsx;
using kelvora::test::WriteXlsx;
using kelvora::test::XCell;
using kelvora::test::ZipBytes;

namespace {

// Halves round away from zero by the decimal digits: 1.005 is stored slightly below that value,
// yet "0.00" gives 1.01. A second section formats negatives without adding a minus sign, a third
// formats zero, and a trailing comma divides by 1000, so 1234567 becomes 1,235. Dates count days
// with the time as the fraction: 45000.75 is 18:00 on 15 March 2023, and 1.5 under [h] is 36
// hours. Day 60 is 29 February 1900, a day that never was but that spreadsheets count.
TEST(NumberFormat, ShowsNumbersAsTheSheetDoes) {
    struct Case {
        double value;
        std::string code;
        std::string want;
    } cases[] = {
        {1234.5, "General", "1234.5"},
        {0.1 + 0.2, "General", "0.3"},
        {971501234567, "General", "971501234567"},
        {1e20, "General", "1E+20"},
        {1.5e-7, "", "1.5E-07"},
        {-0.5, "General", "-0.5"},
        {1234.5, "#,##0.00", "1,234.50"},
        {1234.5, "0", "1235"},
        {1.005, "0.00", "1.01"},
        {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {-5, "0", "-5"},
        {0, "#,##0.00;(#,##0.00);\"-\"", "-"},
        {0.256, "0.0%", "25.6%"},
        {12345, "0.00E+00", "1.23E+04"},
        {0.00012, "0.0E+00", "1.2E-04"},
        {501234567, "000-000-0000", "050-123-4567"},
        {1250.5, "[$AED] #,##0.00", "AED 1,250.50"},
        {1250.5, "\"AED\" #,##0.00_);[Red]\\(#,##0.00\\)", "AED 1,250.50 "},
        {1234567, "#,##0,", "1,235"},
        {5, "0.0#", "5.0"},
        {5.25, "0.0#", "5.25"},
        {0.5, "#.##", ".5"},
        {1234.5, "@", "1234.5"},
        {45000, "yyyy-mm-dd", "2023-03-15"},
        {45000, std::string(BuiltinNumberFormat(14)), "03-15-23"},
        {45000.75, "m/d/yy h:mm", "3/15/23 18:00"},
        {45000.75, "h:mm AM/PM", "6:00 PM"},
        {45000, "dddd, mmmm d", "Wednesday, March 15"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {60, "yyyy-mm-dd", "1900-02-29"},
        {0.5, "# ?/?", "0.5"},  // fractions fall back to General
    };
    for (const auto& c : cases) {
        // The trace holds code and value, since 45000 and 1234.5 each occur with several codes.
        SCOPED_TRACE(c.code + " " + std::to_string(c.value));
        EXPECT_EQ(FormatNumber(c.value, c.code), c.want);
    }
    // The third argument switches to the 1904 date system, in which day 0 is 1 January 1904.
    EXPECT_EQ(FormatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
}

TEST(XlsxReader, ReadsWrittenWorkbooksWithSeveralSheets) {
    // Cell text can sit in the sheet itself or in the shared table; both forms must read back the
    // same.
    for (bool inlineStrings : {false, true}) {
        SCOPED_TRACE(inlineStrings ? "inline strings" : "shared strings");
        std::string bytes = WriteXlsx(
            {{"Empty", {}},
             {"Kunden \u00FC", {{"Name", "", "Balance", "Active"},
                                {},
                                {" Ann & <Bo> \"x\" ", "", XCell::Number(1234.5, "#,##0.00"), XCell::Bool(true)},
                                {"", "", XCell::Number(7), XCell::Bool(false)}}}},
            inlineStrings);
        auto book = Workbook::Open(bytes);
        EXPECT_EQ(book->SheetNames(), (std::vector<std::string>{"Empty", "Kunden \u00FC"}));
        // A sheet without cells gives no rows at all, not one empty row.
        EXPECT_TRUE(book->ReadSheet(0).empty());
        // The empty row stays as {} so that later rows keep their position, and the spaces around
        // the name survive.
        SheetRows want = {{"Name", "", "Balance", "Active"},
                          {},
                          {" Ann & <Bo> \"x\" ", "", "1,234.50", "TRUE"},
                          {"", "", "7", "FALSE"}};
        EXPECT_EQ(book->ReadSheet(1), want);
    }
}

TEST(XlsxReader, ReadsHandMadeParts) {
    // Rich-text runs joined and phonetic runs left out; escapes; cells and rows without
    // references; formula results and error values; a custom number format by style.
    std::string strings =
        R"(<si><t xml:space="preserve"> padded </t></si>)"
        R"(<si><r><t>Rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>phonetic</t></rPh></si>)"
        R"(<si><t>line_x000D_break</t></si>)";
    // A cell's s is a position in cellXfs, not a format id. s="1" picks the second entry, id 164,
    // the custom AED format; s="2" picks id 10, the built-in 0.00%, so 0.125 shows as 12.50%.
    std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="&quot;AED&quot; #,##0.00"/></numFmts>)"
        R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="10"/></cellXfs></styleSheet>)";
    // Row 1 skips B1, which must come back as an empty text. The second row has no number and its
    // cells no references, so they follow on as A2, B2 and C2. The jump to row 5 leaves two empty
    // rows, and the empty F5 does not widen its row.
    std::string sheet =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
        R"(<row><c t="s"><v>2</v></c><c t="inlineStr"><is><t>inline</t></is></c><c s="1"><v>1250.5</v></c></row>)"
        R"(<row r="5"><c r="B5" t="str"><f>A1</f><v>formula</v></c><c r="C5" t="e"><v>#N/A</v></c>)"
        R"(<c r="D5" s="2"><v>0.125</v></c><c r="E5" t="b"><v>0</v></c><c r="F5"/></row>)";
    auto book = Workbook::Open(MinimalXlsx(sheet, strings, styles));
    // _x000D_ is the escape for a carriage return, hence the \r in the second row.
    SheetRows want = {{" padded ", "", "Rich text"},
                      {"line\rbreak", "inline", "AED 1,250.50"},
                      {},
                      {},
                      {"", "formula", "#N/A", "12.50%", "FALSE"}};
    EXPECT_EQ(book->ReadSheet(0), want);
}

TEST(XlsxReader, RefusesFilesThatAreNotWorkbooks) {
    // The archive holds the workbook part alone, so the refusal has to come from reading that XML.
    auto bad = [](const std::string& xml) { return ZipBytes({{"xl/workbook.xml", xml}}); };
    struct Case {
        const char* name;
        std::string bytes;
        std::string messageStart;
    } cases[] = {
        {"plain text", "Name,Phone\nAnn,1\n", "not a zip archive: "},
        {"zip without a workbook", ZipBytes({{"a.txt", "x"}}), "not an Excel workbook: the workbook part is missing"},
        {"malformed workbook", bad("<workbook><sheets>"), "xl/workbook.xml: malformed XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Open itself has to throw; no sheet is asked for.
            Workbook::Open(c.bytes);
            ADD_FAILURE() << "opened";
        } catch (const XlsxError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
    }
    // A sheet that points past the shared strings cannot be read; the workbook still opens.
    auto book = Workbook::Open(MinimalXlsx(R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)", "<si><t>a</t></si>"));
    // The cell asks for string 3 and the table holds only string 0.
    EXPECT_THROW(book->ReadSheet(0), XlsxError);
    // The workbook has one sheet, so index 1 is out of range.
    EXPECT_THROW(book->ReadSheet(1), XlsxError);
}

TEST(XlsxReader, StopsAtTheLimits) {
    // A sheet that unpacks to 40 MiB from a few kilobytes, and a part no sheet names, which is
    // never read.
    std::string bomb = "<worksheet><sheetData>" + std::string(40u << 20, ' ') + "</sheetData></worksheet>";
    {
        // Open stands outside the try block, so a limit error here would fail the test: the
        // oversized sheet may only be refused once it is read.
        auto book = Workbook::Open(ZipBytes({{"xl/workbook.xml", R"(<workbook><sheets>
            <sheet name="S" r:id="rId1"/></sheets></workbook>)"},
                                             {"xl/_rels/workbook.xml.rels",
                                              R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/s.xml"/></Relationships>)"},
                                             {"xl/worksheets/s.xml", bomb},
                                             {"xl/unnamed.bin", bomb}}));
        try {
            book->ReadSheet(0);
            ADD_FAILURE() << "read";
        } catch (const XlsxLimitError& e) {
            // The sheet passes the default limit for one part, 40 MiB against 32, and the message
            // names that part.
            EXPECT_STREQ(e.what(), "xl/worksheets/s.xml unpacks to more than 32 MiB");
        }
    }
    // The values reach row 3, column 3 and four bytes of text, each one more than the limit set
    // for it below. Only three cells are written, but the blank filled in at B1 counts as well,
    // which makes four against maxCells of 3.
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>abcd</t></is></c><c r="C1"><v>1</v></c></row>)"
                       R"(<row r="3"><c r="A3"><v>2</v></c></row>)";
    struct Case {
        const char* name;
        // Limits not named in a case keep their defaults, so each case trips the one it is about.
        XlsxLimits limits;
        std::string message;
    } cases[] = {
        {"total", {.maxPartBytes = 100000, .maxTotalBytes = 700}, "the workbook unpacks to more than 700 bytes"},
        {"rows", {.maxRows = 2}, "the sheet has values beyond row 2"},
        {"columns", {.maxColumns = 2}, "a cell lies beyond column 2"},
        {"cells", {.maxCells = 3}, "the sheet has more than 3 cells"},
        {"cell text", {.maxCellBytes = 3}, "a cell holds more than 3 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Opening is inside the try block because a limit may be hit there or while reading
            // the sheet.
            auto book = Workbook::Open(MinimalXlsx(rows), c.limits);
            book->ReadSheet(0);
            ADD_FAILURE() << "read";
        } catch (const XlsxLimitError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The same workbook reads in full under the default limits, so the refusals above came from
    // the limits and not from its content.
    EXPECT_EQ(Workbook::Open(MinimalXlsx(rows))->ReadSheet(0), (SheetRows{{"abcd", "", "1"}, {}, {"2"}}));
    // A number format longer than spreadsheets allow is shown as General.
    std::string styles = R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode=")" + std::string(300, '0') +
                         R"("/></numFmts><cellXfs><xf numFmtId="164"/></cellXfs></styleSheet>)";
    EXPECT_EQ(Workbook::Open(MinimalXlsx(R"(<row r="1"><c r="A1" s="0"><v>7</v></c></row>)", "", styles))->ReadSheet(0),
              (SheetRows{{"7"}}));
}

// Whole numbers longer than a double shows keep every digit written; the General form of other
// numbers stays rounded to 15 significant digits.
TEST(XlsxReader, LongWholeNumbersKeepTheirDigits) {
    // A1 has 18 digits and B1 has 16, and both stay whole because they are written as plain
    // digits. C1 is whole too but written with an exponent, so it is rounded to 15 digits. D1
    // rounds to 8.95, and E1 has exactly 15 digits and needs no rounding.
    auto book = Workbook::Open(MinimalXlsx(R"(<row r="1"><c r="A1"><v>123456789012345678</v></c><c r="B1"><v>-1234567890123456</v></c>)"
                                           R"(<c r="C1"><v>1.2345678901234568E+17</v></c><c r="D1"><v>8.9499999999999993</v></c>)"
                                           R"(<c r="E1"><v>123456789012345</v></c></row>)"));
    EXPECT_EQ(book->ReadSheet(0),
              (SheetRows{{"123456789012345678", "-1234567890123456", "1.23456789012346E+17", "8.95", "123456789012345"}}));
}

// Beside its text, each cell gives what it holds: a number as the number (to 15 significant
// digits), anything else as its text; a formula without a saved result is marked, a text
// formula that worked out to nothing is not.
TEST(XlsxReader, CellsGiveTheirValues) {
    const std::string styles = R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="1"/></cellXfs></styleSheet>)";
    auto book = Workbook::Open(MinimalXlsx(R"(<row r="1"><c r="A1" s="1"><v>150.75</v></c><c r="B1"><f>A1*2</f></c>)"
                                           R"(<c r="C1" t="str"><f>""</f><v></v></c><c r="D1"><v>0.30000000000000004</v></c>)"
                                           R"(<c r="E1" t="inlineStr"><is><t>12.345</t></is></c></row>)"
                                           R"(<row r="2"><c r="A2"><f>1/0</f></c></row>)",
                                           "", styles));
    const SheetCells cells = book->ReadSheetCells(0);
    ASSERT_EQ(cells.size(), 2u);
    ASSERT_EQ(cells[0].size(), 5u);
    // A cell lists its shown text, its value, whether it is a number, and whether it is a formula
    // without a saved result. Format id 1 is "0", so the text rounds to 151 while the value stays
    // 150.75.
    EXPECT_EQ(cells[0][0], (Cell{"151", "150.75", true, false}));
    EXPECT_EQ(cells[0][1], (Cell{"", "", false, true}));
    // The saved result is present but empty, so this equals a default cell and is not marked as
    // unsaved.
    EXPECT_EQ(cells[0][2], Cell{});
    EXPECT_EQ(cells[0][3], (Cell{"0.3", "0.3", true, false}));
    // Text that looks like a number stays text: the number flag is false.
    EXPECT_EQ(cells[0][4], (Cell{"12.345", "12.345", false, false}));
    // The row counts here because its unsaved formula is marked; ReadSheet below drops it.
    EXPECT_EQ(cells[1], (std::vector<Cell>{Cell{"", "", false, true}}));
    // The texts alone: an unsaved formula shows nothing, and a row of nothing else is no row.
    EXPECT_EQ(book->ReadSheet(0), (SheetRows{{"151", "", "", "0.3", "12.345"}}));
}

}  // namespace
