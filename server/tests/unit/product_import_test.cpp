// Product import from XLSX workbooks into a migrated database file, and its route.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "api/handlers/product_import_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "catalog_fixture.h"
#include "log_capture.h"
#include "service/interfaces.h"
#include "service/product_import.h"
#include "spreadsheet_fixtures.h"
#include "util/error.h"
#include "route_fakes.h"

using namespace kelvora::server;
using kelvora::test::XCell;
using kelvora::test::XRow;
using kelvora::test::XSheet;
using nlohmann::json;

namespace {

// Fixture that runs the import directly on the fixture's service, with workbooks built in memory,
// and reads the outcome back as short strings. A test compares the returned counts, the stored
// rows and the captured log lines, since a refused row's reason appears in the log and not in the
// response.
class ProductImport : public kelvora::test::CatalogFixture {
  protected:
    // The multiplier is how many stored units make one unit of currency: with 100 a price of "2.5"
    // is stored as 250. The import takes it as a callable, so the number is wrapped in a lambda.
    service::ProductImportResponse Import(const std::string& content, int64_t multiplier = 100) {
        return service::ImportFromExcel(*service, kStore, content, [multiplier] { return multiplier; });
    }
    // Writes a single sheet. The first entry is the header and becomes sheet row 1, so rows[n] is
    // reported in the log as row n + 1.
    service::ProductImportResponse Import(const std::vector<XRow>& rows, int64_t multiplier = 100) {
        return Import(kelvora::test::WriteXlsx({{"Sheet1", rows}}), multiplier);
    }

    // The whole-file refusal's text, or "" when the file was taken.
    std::string Refusal(const std::string& content) {
        // Only InvalidError counts as a refusal. Another exception type passes through and fails
        // the test.
        try {
            Import(content);
        } catch (const InvalidError& e) {
            return e.what();
        }
        return "";
    }

    // name -> "base selling cost mode unit barcode category stock/alert"
    std::map<std::string, std::string> Stored() {
        std::map<std::string, std::string> out;
        // The left joins keep products without a category or stock row, which then show "-". So
        // "-/-" means there is no inventory row, while "0/0" means there is one that holds zeros.
        // The result is keyed by name, so products sharing a name would overwrite each other and
        // the tests keep names distinct.
        for (const auto& r : db->query(
                 "SELECT p.name, p.base_price || ' ' || v.selling_price || ' ' || v.cost_price || ' ' || "
                 "p.inventory_mode || ' ' || v.unit || ' ' || COALESCE(v.barcode, '-') || ' ' || "
                 "COALESCE(c.name, '-') || ' ' || COALESCE(i.stock, '-') || '/' || COALESCE(i.min_stock_alert, '-') "
                 "AS s FROM products p JOIN product_variants v ON v.product_id = p.id "
                 "LEFT JOIN categories c ON c.id = p.category_id LEFT JOIN inventories i ON i.variant_id = v.id "
                 "WHERE p.license_id = ?",
                 {kStore})) {
            out[r.text("name")] = r.text("s");
        }
        return out;
    }
    // A column name cannot be bound as a parameter, so it is joined into the SQL and must be a
    // constant from the test. "(none)" means no such product and "-" a null column.
    std::string ProductText(const std::string& name, const std::string& column) {
        auto r = db->queryOne("SELECT COALESCE(" + column + ", '-') AS v FROM products WHERE name = ?", {name});
        return r ? r->text("v") : "(none)";
    }
};

// The table sits on the second sheet (the first is empty); headers under other spellings; a
// second Name column is ignored.
TEST_F(ProductImport, RowsBecomeProductsWithCategoriesPricesAndOpeningStock) {
    // Cells are matched to fields by these headers, not by position. The rows below may be shorter
    // than the header, and the cells they leave out read as blank.
    const XRow header = {"Product Name", "Selling-Price", "QTY", "Manage Stock", "Cost", "Department", "Brand",
                         "Net Weight", "UOM", "Image URL", "base_price", "BAR  CODE", "Min Stock", "Name", "Notes"};
    // Tea's "12.6" rounds to a stock of 13, and its blank base_price takes the selling price. Milk
    // gives its own base price, 1, stored as 100. "maybe" is no yes, so Juice is not tracked.
    // Salt's "1.25E+03" is a readable price, which leaves the barcode as the reason for its
    // refusal.
    std::vector<XRow> rows = {
        header,
        {"Tea", "AED 1,250.50", "12.6", "Yes", "", "Drinks", "Acme", "1kg", "box", "http://img/tea.png", "", "T-1",
         "", "Ignored"},
        {"Milk", "$2.5", "", "no", "", "drinks", "", "", "", "", "1", "", "5"},
        {},
        {"Juice", "3", "", "maybe", "1.01", "Drinks", "", "", "", "", "", "", ""},
        {"Cake", XCell::Number(1250, "#,##0.00"), "-0", "TRUE"},
        {"Salt", "1.25E+03", "", "", "", "", "", "", "", "", "", "T-1"},  // the barcode is taken
    };
    // Has to exist before the import runs, so that it is in place when the row errors are written.
    kelvora::test::LogCapture log;
    auto got = Import(kelvora::test::WriteXlsx({{"Empty", {}}, {"Products", rows}}));
    // Six rows follow the header but the counts add up to five: the blank row is neither a success
    // nor a failure.
    EXPECT_EQ(got.success, 4);
    EXPECT_EQ(got.failed, 1);

    // Either stock figure alone creates the stock row: Milk has only a minimum of 5 and gets 0/5,
    // and Cake's "-0" gives 0/0. Juice has neither and gets no row. The mode plays no part in
    // this, as Milk is on "ignore".
    std::map<std::string, std::string> want = {
        {"Tea", "125050 125050 0 track box T-1 Drinks 13/0"},
        {"Milk", "100 250 0 ignore pcs - drinks 0/5"},
        {"Juice", "300 300 101 ignore pcs - Drinks -/-"},
        {"Cake", "125000 125000 0 track pcs - - 0/0"},
    };
    EXPECT_EQ(Stored(), want);
    // Names are compared with case, so "Drinks" and "drinks" are two categories, and Juice reuses
    // the first.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM categories WHERE license_id = ?", {kStore}), 2);
    // Brand and Net Weight have no columns of their own and are gathered in the metadata. When
    // both are blank the text is "{}".
    EXPECT_EQ(ProductText("Tea", "metadata"), R"({"brand":"Acme","weight":"1kg"})");
    EXPECT_EQ(ProductText("Milk", "metadata"), "{}");
    EXPECT_EQ(ProductText("Tea", "image_url"), "http://img/tea.png");
    EXPECT_EQ(ProductText("Milk", "image_url"), "-");
    // Only Tea's stock moved: one opening adjustment of 13.
    auto moves = db->query("SELECT type, quantity, note FROM inventory_movements");
    // Milk and Cake have stock rows too, but an opening stock of zero writes no movement.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].text("type"), "ADJUSTMENT");
    EXPECT_EQ(moves[0].integer("quantity"), 13);
    EXPECT_EQ(moves[0].text("note"), "opening stock");
    // Sheet row 7 (the header is row 1; the blank row 4 counts in the numbering).
    EXPECT_TRUE(log.contains("[IMPORT ERROR] Row 7: ")) << ::testing::PrintToString(log.lines());
    // The stock row holds what its movement says, and the connection checkpoints its log as before.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM inventory_movements m JOIN inventories i ON i.id = m.inventory_id "
                  "WHERE m.stock_after = i.stock AND m.reference LIKE 'product-create:%'",
                  {}),
              1);
    // SQLite keeps this setting per connection, so a value changed for the import and not put back
    // would apply to later writes as well.
    EXPECT_EQ(Int("PRAGMA wal_autocheckpoint", {}), kelvora::server::db::kWalAutocheckpointPages);
}

TEST_F(ProductImport, RefusedRowsAreLoggedAndTheOthersGoIn) {
    // Some figures sit right at a limit. 92233720368547758.08 times 100 is 9223372036854775808,
    // one more than a signed 64-bit integer holds. "12.345" times 100 is 1234.5, which is refused
    // and not rounded. "1,250" could mean 1250 or 1.25, while "1,250.50" has both separators and
    // is clear.
    struct Case {
        XRow row;
        // Compared as the start of the message. This matters for "insufficient stock for variant
        // ", which goes on with an id the test cannot know.
        const char* logged;  // after "[IMPORT ERROR] Row <n>: "
    } cases[] = {
        {{"", "", "", "", "", "", "Only a note"}, "row missing product name"},
        {{"A", "free"}, "invalid price \"free\""},
        {{"B", ""}, "invalid price \"\""},
        {{"C", "-0.01"}, "invalid price \"-0.01\""},
        {{"D", "inf"}, "invalid price \"inf\""},
        {{"E", "NaN"}, "invalid price \"NaN\""},
        {{"F", "0x10"}, "invalid price \"0x10\""},
        {{"G", "1e400"}, "invalid price \"1e400\""},
        {{"H", "1e401"}, "invalid price \"1e401\""},
        {{"I", "92233720368547758.08"}, "invalid price \"92233720368547758.08\""},
        {{"J", "say \"hi\"\n"}, "invalid price \"say \\\"hi\\\"\""},
        {{"K", "1", "ten"}, "invalid stock value \"ten\""},
        {{"L", "1", "1e19"}, "invalid stock value \"1e19\""},
        {{"M", "1", "", "x"}, "invalid min stock value \"x\""},
        {{"N", "1", "", "", "1e30"}, "invalid cost price \"1e30\""},
        {{"O", "1", "", "", "", "99999999999999999999"}, "invalid base price \"99999999999999999999\""},
        {{"P", "1", "-3"}, "insufficient stock for variant "},
        {{"Q", "1", "", "", "-1"}, "cost price must be non-negative"},
        // A value whose meaning is not certain is refused, never stored wrong.
        {{"R", "1", "", "", "1,250"}, "invalid cost price \"1,250\""},
        {{"R2", "12.345"}, "invalid price \"12.345\": more decimals than the currency has"},
        {{"R3", "1", "", "", "1.005"}, "invalid cost price \"1.005\": more decimals than the currency has"},
        {{"R4", "1", "", "", "", "0.125"}, "invalid base price \"0.125\": more decimals than the currency has"},
        {{"S", "12,50 \u20AC"}, "invalid price \"12,50 \u20AC\""},
        {{"T", "1.234,50"}, "invalid price \"1.234,50\""},
        {{"U", "1,250"}, "invalid price \"1,250\""},
        {{"V", "1", "", "", "2,5"}, "invalid cost price \"2,5\""},
        {{"W", "1", "", "", "", "", "", "1.23456789012346E+17"}, "invalid barcode \"1.23456789012346E+17\""},
        // Texts past their column's width, a category the row would make included, and stock past its bound.
        {{"X", "1", "", "", "", "", "", "", std::string(101, 'c')}, "category is longer than 100 characters"},
        {{std::string(201, 'n'), "1"}, "name is longer than 200 characters"},
        {{"Y", "1", "2000000"}, "stock is out of range"},
    };
    // The cells of each case follow this order. Remark is no product field, but a text in it keeps
    // the first case from being a blank row, so that row is refused for its missing name and not
    // skipped.
    std::vector<XRow> rows = {
        {"Name", "Price", "Stock", "Min Stock", "Cost", "Base Price", "Remark", "Barcode", "Category"}};
    // Puts a valid row after each refused one, to show that a refusal does not stop or undo its
    // neighbours. The growing row count makes the names unique: "Good 2", "Good 4" and so on.
    for (const auto& c : cases) {
        rows.push_back(c.row);
        rows.push_back({"Good " + std::to_string(rows.size()), "1"});
    }
    kelvora::test::LogCapture log;
    auto got = Import(rows);
    EXPECT_EQ(got.failed, static_cast<int64_t>(std::size(cases)));
    EXPECT_EQ(got.success, static_cast<int64_t>(std::size(cases)));
    EXPECT_EQ(Stored().size(), std::size(cases));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products WHERE name NOT LIKE 'Good %'"), 0);
    // The one row that names a category gives it 101 characters, so no category may have been
    // made.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM categories"), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Case 0 is on sheet row 2, just below the header, and case 1 on row 4, because the good
        // row between them takes row 3.
        const std::string prefix = "[IMPORT ERROR] Row " + std::to_string(2 * i + 2) + ": ";
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(log.contains(prefix + cases[i].logged)) << ::testing::PrintToString(log.lines());
    }
}

// Cells as spreadsheets write them: a number is read as the number it holds, not as its format
// shows it; a formula whose result was never saved, and a price with more decimals than the
// currency has, are refused with the row's number; a Cost or Base Price that holds no number
// falls back to 0 and to the selling price.
TEST_F(ProductImport, EdgeCellsStoreTheirValueOrAreRefused) {
    // A cell's s attribute is an index into cellXfs: s="1" picks the whole-number format and s="2"
    // the custom one that shows AED.
    const std::string styles =
        R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="#,##0.00 &quot;AED&quot;"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="1"/><xf numFmtId="164"/></cellXfs></styleSheet>)";
    // Inline strings spare the workbook a shared string table. The text goes into the XML
    // unescaped, so it must not contain & or <.
    const auto text = [](const char* ref, const std::string& t) {
        return std::string(R"(<c r=")") + ref + R"(" t="inlineStr"><is><t>)" + t + "</t></is></c>";
    };
    const auto row = [](int n, const std::string& cells) {
        return "<row r=\"" + std::to_string(n) + "\">" + cells + "</row>";
    };
    // Written as raw XML because these cases need a cell's value, format and formula set
    // separately. The number 12.345 is refused just as the text is, but 0.30000000000000004 is
    // taken as 0.30 and stored as 30, since its extra digits are only floating-point noise.
    const std::string sheet =
        row(1, text("A1", "Name") + text("B1", "Price") + text("C1", "Cost") + text("D1", "Base Price") +
                   text("E1", "Stock")) +
        // 25.75 shown as "26" by the format "0", and so on.
        row(2, text("A2", "Formatted") + R"(<c r="B2" s="1"><v>25.75</v></c><c r="C2" s="1"><v>12.3</v></c>)"
                                         R"(<c r="D2" s="2"><v>30.5</v></c><c r="E2" s="1"><v>12.6</v></c>)") +
        row(3, text("A3", "Formula unsaved") + R"(<c r="B3"><f>B2*2</f></c>)") +
        row(4, text("A4", "Formula saved") + R"(<c r="B4" s="1"><f>1+1.5</f><v>2.5</v></c>)") +
        row(5, text("A5", "Text 12.345") + text("B5", "12.345")) +
        row(6, text("A6", "Number 12.345") + R"(<c r="B6" s="1"><v>12.345</v></c>)") +
        row(7, text("A7", "Cost n/a") + text("B7", "1") + text("C7", "n/a") + text("D7", "n/a")) +
        row(8, text("A8", "Cost dash") + text("B8", "2") + text("C8", "-")) +
        row(9, text("A9", "Float noise") + R"(<c r="B9"><v>0.30000000000000004</v></c>)") +
        row(10, text("A10", "Cost unsaved") + text("B10", "1") + R"(<c r="C10"><f>B10/2</f></c>)") +
        row(11, text("A11", "Stock unsaved") + text("B11", "1") + R"(<c r="E11"><f>B11*3</f></c>)") +
        row(12, text("A12", "Shown text") + text("B12", "AED 1,250.50"));
    kelvora::test::LogCapture log;
    auto got = Import(kelvora::test::MinimalXlsx(sheet, "", styles));
    // The five refused are rows 3, 5, 6, 10 and 11.
    EXPECT_EQ(got.success, 6);
    EXPECT_EQ(got.failed, 5);
    // Formatted keeps the values behind its formats: 25.75 gives 2575 and not 2600, 12.3 gives
    // 1230, 30.5 gives 3050, and a stock of 12.6 rounds to 13. Its mode is still "ignore", so a
    // stock figure does not switch tracking on.
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{
                            {"Formatted", "3050 2575 1230 ignore pcs - - 13/0"},
                            {"Formula saved", "250 250 0 ignore pcs - - -/-"},
                            {"Cost n/a", "100 100 0 ignore pcs - - -/-"},
                            {"Cost dash", "200 200 0 ignore pcs - - -/-"},
                            {"Float noise", "30 30 0 ignore pcs - - -/-"},
                            {"Shown text", "125050 125050 0 ignore pcs - - -/-"},
                        }));
    // A formula without a result is refused even in an optional column such as Cost, where a text
    // like "n/a" is let through as 0.
    const std::string unsaved = " cell holds a formula without a saved result; open the file in a spreadsheet program, "
                                "save it and import it again";
    // A braced list in a range-for needs elements of one type, so the plain literals are wrapped
    // in std::string to match the joined ones.
    for (const std::string& line : {"Row 3: the price" + unsaved,
                                    std::string("Row 5: invalid price \"12.345\": more decimals than the currency has"),
                                    std::string("Row 6: invalid price \"12.345\": more decimals than the currency has"),
                                    "Row 10: the cost price" + unsaved, "Row 11: the stock" + unsaved}) {
        EXPECT_TRUE(log.contains("[IMPORT ERROR] " + line)) << line << "\n" << ::testing::PrintToString(log.lines());
    }
}

// A long barcode typed as a number keeps every digit the sheet holds (a sheet writer that keeps
// whole numbers exactly writes them out in full); prices read exactly in their currency forms.
TEST_F(ProductImport, LongNumericBarcodesKeepTheirDigits) {
    // 123456789012345678 is above 2^53, so passing it through a double could change its last
    // digits; the barcode has to come from the digits in the cell. 8.95 has no exact binary form
    // either, and multiplying by 100 and cutting off the rest could give 894 instead of 895.
    const std::string sheet =
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c><c r="B1" t="inlineStr"><is><t>Price</t></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>Barcode</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Rice</t></is></c><c r="B2"><v>8.95</v></c><c r="C2"><v>123456789012345678</v></c></row>)"
        R"(<row r="3"><c r="A3" t="inlineStr"><is><t>Oil</t></is></c><c r="B3" t="inlineStr"><is><t>1,234.50</t></is></c>)"
        R"(<c r="C3"><v>6291041500213</v></c></row>)";
    auto got = Import(kelvora::test::MinimalXlsx(sheet));
    EXPECT_EQ(got.success, 2);
    EXPECT_EQ(got.failed, 0);
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Rice", "895 895 0 ignore pcs 123456789012345678 - -/-"},
                                                            {"Oil", "123450 123450 0 ignore pcs 6291041500213 - -/-"}}));
}

TEST_F(ProductImport, LongCellTextsAreCutInTheLog) {
    kelvora::test::LogCapture log;
    auto got = Import({{"Name", "Price"}, {"A", std::string(200, 'x')}});
    EXPECT_EQ(got.failed, 1);
    // A 200-character price is cut to its first 64 characters plus "...", which keeps a long cell
    // from filling the log.
    EXPECT_TRUE(log.contains("[IMPORT ERROR] Row 2: invalid price \"" + std::string(64, 'x') + "...\""));
}

TEST_F(ProductImport, WholeFileRefusalsStoreNothing) {
    auto book = [](std::vector<XSheet> sheets) { return kelvora::test::WriteXlsx(sheets); };
    // With both columns missing the message names Name, so that one is checked first, and "Item"
    // is not accepted as a spelling of it. The header must be on row 1: a blank first row is not
    // skipped. A sheet whose one cell holds spaces counts as empty.
    struct Case {
        const char* why;
        std::string content;
        std::string want;
    } cases[] = {
        {"no Price column", book({{"S", {{"Name", "Cost"}, {"Tea", "1"}}}}), "mandatory 'Price' column missing"},
        {"neither column", book({{"S", {{"Item", "Cost"}, {"Tea", "1"}}}}), "mandatory 'Name' column missing"},
        {"header row 1 blank", book({{"S", {{}, {"Name", "Price"}, {"Tea", "1"}}}}),
         "mandatory 'Name' column missing"},
        {"header only", book({{"S", {{"Name", "Price"}}}}), "excel file is empty or missing data rows"},
        {"all sheets empty", book({{"A", {}}, {"B", {{"  "}}}}), "excel file is empty or missing data rows"},
        {"CSV text", "Name,Price\nTea,1\n", "failed to open excel: "},
        {"zip without a workbook", kelvora::test::ZipBytes({{"a.txt", "x"}}), "failed to open excel: "},
        {"cell past the reader's limit",
         kelvora::test::MinimalXlsx("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(40000, 'n') +
                                    "</t></is></c></row>"),
         "failed to open excel: a cell holds more than 32767 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string got = Refusal(c.content);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
        // A wanted text that ends in a space is just the start of the message, with the cause
        // following it. The others must match in full.
        if (c.want.back() != ' ') {
            EXPECT_EQ(got, c.want);
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM categories"), 0);
}

TEST_F(ProductImport, CategoriesAreFoundByExactNameAndTheMultiplierIsRead) {
    // Made before the import, so the Chips row has a category to find.
    const auto existing = MakeCategory("Snacks");
    // With 1000 units to the currency unit, "1.234" is exactly 1234. The same three decimals would
    // be refused at 100.
    auto got = Import({{"Name", "Price", "Category"}, {"Chips", "1.234", "Snacks"}, {"Nuts", "2", "snacks"}}, 1000);
    EXPECT_EQ(got.success, 2);
    EXPECT_EQ(Stored()["Chips"], "1234 1234 0 ignore pcs - Snacks -/-");
    EXPECT_EQ(ProductText("Chips", "category_id"), existing.id);
    // "snacks" differs from "Snacks" in case, so a second category is made for it, which brings
    // the total to two.
    EXPECT_NE(ProductText("Nuts", "category_id"), existing.id);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM categories"), 2);
}

// A category made by one row is the one later rows find, also when the row that made it was
// refused; each category counts only the products stored in it.
TEST_F(ProductImport, CategoriesMadeByEarlierRowsAreReusedAndCountTheirStoredProducts) {
    // The Cake row is refused for its price but has already made Sweets, which Bun then uses. Bad
    // names Drinks after Tea made it, and must not add to its count.
    auto got = Import({{"Name", "Price", "Category"},
                       {"Cake", "free", "Sweets"},
                       {"Bun", "2", "Sweets"},
                       {"Tea", "1", "Drinks"},
                       {"Bad", "free", "Drinks"},
                       {"Milk", "1", "Drinks"},
                       {"Juice", "1", "drinks"}});
    EXPECT_EQ(got.success, 4);
    EXPECT_EQ(got.failed, 2);
    // The three numbers are the categories with that name, the stored products_count, and the
    // products that really point to it. The last two are checked separately, so a counter that
    // drifts from the rows is noticed.
    const struct {
        const char* name;
        int64_t categories, counted, stored;
    } cases[] = {{"Sweets", 1, 1, 1}, {"Drinks", 1, 2, 2}, {"drinks", 1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<db::Value> name = {std::string(c.name)};
        EXPECT_EQ(Int("SELECT COUNT(*) FROM categories WHERE name = ?", name), c.categories);
        EXPECT_EQ(Int("SELECT products_count FROM categories WHERE name = ?", name), c.counted);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM products p JOIN categories c ON c.id = p.category_id WHERE c.name = ?",
                      name),
                  c.stored);
    }
}

TEST(ProductImportHeaders, NormalisedToWordsSeparatedBySingleSpaces) {
    struct Case {
        const char* header;
        const char* want;
    } cases[] = {
        {"Bar-Code", "bar code"}, {" BAR  CODE ", "bar code"}, {"bar_code", "bar code"},
        {"Selling-Price", "selling price"}, {"(Qty.)", "qty"}, {"--", ""}, {"Image URL 2", "image url 2"},
    };
    // Case is folded, and a run of punctuation, underscores or spaces becomes one space, or
    // nothing at the ends. "(Qty.)" gives "qty", "--" gives an empty string, and digits stay.
    for (const auto& c : cases) EXPECT_EQ(service::NormalizeImportHeader(c.header), c.want) << c.header;
}

// Grants exactly one key, whoever asks. A test can change held between requests, and the router
// sees the change because it was given the address of this object.
struct KeysHeld : service::PermissionService {
    std::string held = "products.import";
    bool HasPermission(int64_t, const std::string&, const std::string& key) override { return key == held; }
};

// Adds a router with just the import route to the import fixture, so a test can post a workbook
// and still count rows in the same database.
class ProductImportRoute : public ProductImport {
  protected:
    void SetUp() override {
        ProductImport::SetUp();
        api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back(api::ProductImportRoutes(*service, perms));
        router = api::BuildRouter(deps);
    }
    // Posts the workbook as an uploaded file named "file", or with no file at all when given
    // nullopt.
    std::pair<int, json> Post(std::optional<std::string> file) {
        api::Request req;
        req.method = "POST";
        req.path = "/v1/products/import";
        req.headers.emplace("Authorization", "Bearer tok");
        if (file) req.files.push_back({"file", "products.xlsx", "application/octet-stream", *file});
        auto r = router->Handle(std::move(req));
        // The last argument turns off parse exceptions, so a reply that is not JSON gives a
        // discarded value and the test can still check the status.
        return {r.status, json::parse(r.body, nullptr, false)};
    }

    // auth, perms and router are in this order so that the router is destroyed before the fakes it
    // points to.
    kelvora::test::StaffTokens auth{7, {{"tok", "staff-1"}}};
    KeysHeld perms;
    std::unique_ptr<api::Router> router;
};

TEST_F(ProductImportRoute, AnswersTheCountsOrTheRefusal) {
    // One good row and one with "?" as its price. A refused row does not fail the request: the
    // reply is still 200, with one count on each side.
    const std::string good = kelvora::test::WriteXlsx({{"S", {{"Name", "Price"}, {"Tea", "AED 1,250.50"}, {"X", "?"}}}});
    kelvora::test::LogCapture log;
    auto [status, body] = Post(good);
    EXPECT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["data"], json::parse(R"({"success":1,"failed":1})"));

    struct Case {
        std::optional<std::string> file;
        int status;
        std::string message;
    } cases[] = {
        {std::nullopt, 400, "File is required"},
        {kelvora::test::WriteXlsx({{"S", {{"Name"}, {"Tea"}}}}), 400, "mandatory 'Price' column missing"},
    };
    for (const auto& c : cases) {
        auto [s, b] = Post(c.file);
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(b["error"]["message"], c.message);
    }
    // Swaps the key for another product key, which must not open this route. The last count is
    // still the 1 from the first post, so neither the refusals nor this attempt stored anything.
    perms.held = "products.write";
    EXPECT_EQ(Post(good).first, 403);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 1);
}

}  // namespace

using ProductImportHandOff = ProductImport;

// A long import hands the writer connection to a write that waits for it between two of its
// groups, instead of taking it straight back for the next group: the write is done while rows of
// the import are still to come.
TEST_F(ProductImportHandOff, AWaitingWriteGoesInBetweenTwoGroups) {
    // Has to be more than one group holds, or there would be no gap for the waiting write to use.
    constexpr int kRows = 12000;  // several groups of rows
    std::vector<XRow> rows = {{"Name", "Price"}};
    for (int i = 0; i < kRows; ++i) rows.push_back({"Item " + std::to_string(i), "1.50"});
    const std::string file = kelvora::test::WriteXlsx({{"Sheet1", rows}});
    // Counts the imported products from beside the writer, without waiting for it.
    auto reader = db::Database::OpenReadOnly((dir.path() / "pos.db").string());
    // A separate connection sees only committed rows, so a count above zero means that the first
    // group has been committed.
    auto imported = [&] { return std::get<int64_t>(*reader->scalar("SELECT COUNT(*) FROM products")); };

    // std::launch::async gives the import its own thread at once; a deferred task would not start
    // until get(). The future's destructor waits for the thread, so the captured file stays alive
    // even if an assertion below ends the test early.
    auto import = std::async(std::launch::async, [&] {
        return service::ImportFromExcel(*service, kStore, file, [] { return int64_t{100}; });
    });
    // Polls until the first group shows up. The second condition ends the loop if the import
    // finishes or throws without storing a row, which would otherwise keep it waiting forever.
    while (imported() == 0 && import.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    // If the import were already over, the write below would have nothing to wait for and the test
    // would prove nothing.
    ASSERT_NE(import.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the import was done at once";
    // A till's write, once the first group is in.
    SetConfig("shop_type", "cafe");
    // Read as soon as the write has returned. A count below 12000 means that it got the writer
    // while rows were still to come.
    const int64_t whenWritten = imported();
    // Waits for the import to end, and throws here if the import threw on its own thread.
    const auto result = import.get();
    EXPECT_EQ(result.success, kRows);
    EXPECT_LT(whenWritten, kRows) << "the write waited for the whole import";
    // Letting the other write in must not cost the import rows: all 12000 are there at the end.
    EXPECT_EQ(imported(), kRows);
}
