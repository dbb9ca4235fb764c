// Customer import from CSV and XLSX files into a migrated database file.
#include <gtest/gtest.h>

#include <optional>

#include "db/database.h"
#include "db/migration.h"
#include "repository/customer_repository.h"
#include "service/customer_import.h"
#include "spreadsheet_fixtures.h"
#include "test_support.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::XCell;

namespace {

constexpr int64_t kStore = 7;

class CustomerImport : public ::testing::Test {
  protected:
    void SetUp() override {
        db = db::Database::Open((dir.path() / "pos.db").string());
        // Creates the tables that the repository and the Lines query need.
        db::CheckVersionAndMigrate(*db);
        repo = std::make_unique<repository::SqlCustomerRepository>(*db);
    }

    // The last argument is the currency multiplier: with 100, an amount of 1.50 is stored as 150.
    // The file name matters too, because its extension selects the CSV or the workbook reader.
    service::CustomerImportResponse Import(const std::string& name, const std::string& content) {
        return service::ImportCustomerFile(*repo, kStore, name, content, 100);
    }

    // name -> "balance type phone code"
    std::map<std::string, std::string> Stored() {
        // The map is keyed by name, so customers within a test need different names or one would
        // hide the other. A "-" stands for a field with no value.
        std::map<std::string, std::string> out;
        for (const auto& c : repo->GetAll(kStore)) {
            out[c.name] = std::to_string(c.balance) + " " + c.customerType.value_or("-") + " " +
                          c.phone.value_or("-") + " " + c.customerCode.value_or("-");
        }
        return out;
    }

    // Counts the entries of the whole table, which is enough because each test has its own
    // database.
    int64_t Lines() { return db->queryOne("SELECT COUNT(*) AS n FROM balance_entries")->integer("n"); }

    kelvora::test::TempDir dir;
    std::unique_ptr<db::Database> db;
    // Works on *db, so it is declared after db and destroyed before it.
    std::unique_ptr<repository::SqlCustomerRepository> repo;
};

TEST_F(CustomerImport, CsvRowsWithHeaderAliasesBalancesAndRowErrors) {
    // Two headers match the name field, and the left one wins even where its cell is empty: the
    // row with "Named only on the right" fails for lack of a name. The last row holds nothing but
    // spaces and commas, so it counts neither as imported nor as failed.
    const std::string csv =
        "\xEF\xBB\xBF" "Customer ID (optional),Full Name,Phone Number,E-mail Address,TRN,Opening Balance,Type,"
        "Customer Name\r\n"
        "C-1,Ann,+97150,ann@example.com,TRN1,\"1,234.50\",Company,ignored\r\n"
        "\r\n"
        ",Bo,,,,0.01,,\r\n"
        ",Cy,,,,0.00,PERSON,\r\n"
        ",Di,+97150,,,,,\r\n"
        ",,+1,,,,,Named only on the right\r\n"
        ",Ed,,,,,vip,\r\n"
        ",Fi,,,,-5,individual,\r\n"
        ",Gi,,,,\"1,23\",,\r\n"
        ",Hu,,,,5$,business,\r\n"
        " , , , \r\n";
    // The extension is matched without regard to case.
    auto reply = Import("customers.CSV", csv);
    EXPECT_EQ(reply.success, 4);
    EXPECT_EQ(reply.failed, 5);
    // The loop below indexes the list, so a wrong size has to stop the test here.
    ASSERT_EQ(reply.errors.size(), 5u);
    struct Want {
        // Rows are counted as records, with the header as row 1 and the blank line left out. Ann
        // is 2, Bo 3, Cy 4 and Di 5, although Di stands on the sixth line of the text.
        int64_t row;
        const char* message;
    } errors[] = {{5, "phone number is already used by another customer"},
                  {6, "customer name is required"},
                  {7, "customer type must be Individual or Business"},
                  {8, "opening balance cannot be negative"},
                  {9, "invalid opening balance; write it as an amount such as 150.00"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(reply.errors[i].row, errors[i].row);
        EXPECT_EQ(reply.errors[i].message, errors[i].message);
    }
    // "1,234.50" times 100 gives 123450, and "5$" gives 500. Company is stored as business and
    // PERSON as individual, and an empty type becomes individual.
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{
                            {"Ann", "123450 business +97150 C-1"},
                            {"Bo", "1 individual - -"},  // 0.01
                            {"Cy", "0 individual - -"},
                            {"Hu", "500 business - -"},
                        }));
    // Cy's opening balance of 0.00 writes no entry, so four customers give three entries.
    EXPECT_EQ(Lines(), 3);  // Ann's, Bo's and Hu's opening lines
    auto ann = repo->SearchByPhone("+97150");
    EXPECT_EQ(ann.email, "ann@example.com");
    EXPECT_EQ(ann.taxNumber, "TRN1");
}

TEST_F(CustomerImport, TextsPastTheirWidthsAndBalancesPastTheBoundAreRowErrors) {
    // Each bad value is one step past its limit: 101 characters for 100, 21 digits for 20, and
    // 10000000000.01, which is 1000000000001 in stored units. Lu sits exactly on the bound of
    // 1000000000000 and is accepted.
    const std::string csv = "Full Name,Phone Number,Opening Balance\r\n" + std::string(101, 'n') + ",,\r\n" +
                            "Jo," + std::string(21, '5') + ",\r\n" +
                            "Ka,,10000000000.01\r\n"
                            "Lu,,10000000000\r\n";
    auto reply = Import("customers.csv", csv);
    EXPECT_EQ(reply.success, 1);
    ASSERT_EQ(reply.errors.size(), 3u);
    EXPECT_EQ(reply.errors[0].message, "name is longer than 100 characters");
    EXPECT_EQ(reply.errors[1].message, "phone is longer than 20 characters");
    EXPECT_EQ(reply.errors[2].message, "opening balance is out of range");
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Lu", "1000000000000 individual - -"}}));
}

TEST_F(CustomerImport, ListsTheFirstFiftyRowErrors) {
    std::string csv = "Name,Type\n";
    for (int i = 0; i < 60; ++i) csv += "Bad " + std::to_string(i) + ",vip\n";
    auto reply = Import("bad.csv", csv);
    EXPECT_EQ(reply.success, 0);
    // The count goes on after the list of errors is full, so failed can be larger than
    // errors.size().
    EXPECT_EQ(reply.failed, 60);
    ASSERT_EQ(reply.errors.size(), 50u);
    EXPECT_EQ(reply.errors.front().row, 2);
    // The header is row 1, so the fifty listed errors cover rows 2 to 51.
    EXPECT_EQ(reply.errors.back().row, 51);
}

TEST_F(CustomerImport, RefusesWholeFiles) {
    // 40u << 20 is 41943040 bytes, or 40 MiB of spaces, which is above the 32 MiB a sheet may
    // unpack to.
    const std::string bomb = "<c>" + std::string(40u << 20, ' ') + "</c>";
    // The extension decides the reader, not the content, so CSV text named a.xlsx fails as a zip
    // archive. In "a.csv/list" the dot belongs to a folder name and gives no extension. A header
    // with nothing after it and a header followed by blank rows have different messages.
    struct Case {
        const char* name;
        std::string file, content;
        std::string message;  // the start of the text
    } cases[] = {
        {"text file", "list.txt", "Name\nAnn\n", "upload an .xlsx or .csv file"},
        {"dot before a slash", "a.csv/list", "Name\nAnn\n", "upload an .xlsx or .csv file"},
        {"loose quote", "a.csv", "Name\n\"Ann\n", "invalid CSV file: line 2: a quoted field is not closed"},
        {"empty", "a.csv", "", "file is empty or has no customer rows"},
        {"only a header", "a.csv", "\n\nName,Phone\n", "file is empty or has no customer rows"},
        {"no name column", "a.csv", "Phone,Mobile\n+1,+2\n", "required Name column is missing"},
        {"only blank rows after the header", "a.csv", "Name\n,\n \n", "file has no customer rows"},
        {"not a workbook", "a.xlsx", "Name\nAnn\n", "invalid Excel file: not a zip archive"},
        {"empty sheets", "a.xlsx", kelvora::test::WriteXlsx({{"A", {}}, {"B", {{" "}}}}), "Excel file has no customer rows"},
        {"zip bomb", "a.xlsx", kelvora::test::MinimalXlsx(bomb),
         "invalid Excel file: xl/worksheets/sheet1.xml unpacks to more than 32 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Import(c.file, c.content);
            ADD_FAILURE() << "imported";
        } catch (const InvalidError& e) {
            // Only the start is compared, so the real message may carry more detail after the
            // expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // The cases share one database, so this single check covers them all.
    EXPECT_TRUE(Stored().empty());
}

TEST_F(CustomerImport, WorkbookRowsKeepTheirSheetNumbers) {
    // The empty first sheet is passed over. Unlike CSV lines, blank sheet rows do count: the
    // header is row 2, Ann row 3, the blank row 4, and the row without a name is therefore
    // reported as 5.
    std::string book = kelvora::test::WriteXlsx(
        {{"Empty", {}},
         {"Customers",
          {{},
           {"Name", "Mobile", "Opening Balance"},
           {"Ann", "+1", XCell::Number(1234.5, "#,##0.00")},
           {},
           {"", "+2"},
           {"Bo", "+3", XCell::Number(12)},
           // Balances in currency formats read as the product importer reads them.
           {"Cy", "+4", XCell::Number(150, "\"AED \"#,##0.00")},
           {"Di", "+5", XCell::Number(150, "\"$\"#,##0.00")},
           {"Ed", "+6", "AED 150"}}}});
    auto reply = Import("Book.XLSX", book);
    EXPECT_EQ(reply.success, 5);
    ASSERT_EQ(reply.errors.size(), 1u);
    EXPECT_EQ(reply.errors[0].row, 5);
    EXPECT_EQ(reply.errors[0].message, "customer name is required");
    // The amounts are the cell values times 100, so 1234.5 becomes 123450. Text around the number,
    // whether it comes from the cell format or is typed as in "AED 150", doesn't change the
    // amount.
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Ann", "123450 individual +1 -"},
                                                            {"Bo", "1200 individual +3 -"},
                                                            {"Cy", "15000 individual +4 -"},
                                                            {"Di", "15000 individual +5 -"},
                                                            {"Ed", "15000 individual +6 -"}}));
}

// A balance is read as the number the cell holds, 150.75 and not the "151" its format "0" shows;
// a formula whose result was never saved and a balance with more decimals than the currency has
// are row errors with the row's number, never a balance of 0 or a rounded one.
TEST_F(CustomerImport, BalancesAreTheCellsValues) {
    // A cell with s="1" uses the second xf entry, whose numFmtId 1 is the built-in format "0", so
    // a spreadsheet program would show it without decimals.
    const std::string styles = R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="1"/></cellXfs></styleSheet>)";
    // Writes the text into the cell itself, so no shared string table is needed. Nothing is
    // escaped, so the text must not contain markup characters.
    const auto text = [](const char* ref, const char* t) {
        return std::string(R"(<c r=")") + ref + R"(" t="inlineStr"><is><t>)" + t + "</t></is></c>";
    };
    // Bo's formula has no saved value and fails, while Ed's has 2.5 saved and is stored as 250. Cy
    // holds 12.345 as text and Di holds it as a number, and both must be refused in the same way.
    const std::string sheet =
        "<row r=\"1\">" + text("A1", "Name") + text("B1", "Opening Balance") + "</row>" +
        "<row r=\"2\">" + text("A2", "Ann") + R"(<c r="B2" s="1"><v>150.75</v></c></row>)" +
        "<row r=\"3\">" + text("A3", "Bo") + R"(<c r="B3"><f>B2*2</f></c></row>)" +
        "<row r=\"4\">" + text("A4", "Cy") + text("B4", "12.345") + "</row>" +
        "<row r=\"5\">" + text("A5", "Di") + R"(<c r="B5" s="1"><v>12.345</v></c></row>)" +
        "<row r=\"6\">" + text("A6", "Ed") + R"(<c r="B6" s="1"><f>10/4</f><v>2.5</v></c></row>)";
    auto reply = Import("balances.xlsx", kelvora::test::MinimalXlsx(sheet, "", styles));
    EXPECT_EQ(reply.success, 2);
    ASSERT_EQ(reply.errors.size(), 3u);
    const struct {
        int64_t row;
        const char* message;
    } errors[] = {{3, "the opening balance cell holds a formula without a saved result; open the file in a spreadsheet "
                      "program, save it and import it again"},
                  {4, "invalid opening balance 12.345: more decimals than the currency has"},
                  {5, "invalid opening balance 12.345: more decimals than the currency has"}};
    for (size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(reply.errors[i].row, errors[i].row);
        EXPECT_EQ(reply.errors[i].message, errors[i].message);
    }
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Ann", "15075 individual - -"}, {"Ed", "250 individual - -"}}));
}

TEST(CustomerImportValues, OpeningBalancesAndHeaders) {
    // std::nullopt: the row is refused.
    struct Case {
        const char* text;
        // The multiplier sets how many decimals are allowed: 12.345 is refused at 100 but gives
        // 12345 at 1000. 12.340 passes at 100 because dropping a final zero loses nothing. A
        // multiplier of 0 is refused.
        int64_t multiplier;
        // The last case is 9223372036854775808 after scaling, one more than an int64_t can hold,
        // and must be refused instead of wrapping around.
        std::optional<int64_t> want;
    } balances[] = {
        {"1,234.50", 100, 123450}, {" 0.01 ", 100, 1}, {"0.00", 100, 0}, {"", 100, 0}, {"0", 100, 0},
        // More decimals than the currency has: what was meant is not certain.
        {" 0.005 ", 100, std::nullopt}, {"0.004", 100, std::nullopt}, {"12.345", 100, std::nullopt},
        {"12.345", 1000, 12345}, {"12.340", 100, 1234},
        {"AED 150.00", 100, 15000}, {"$150.00", 100, 15000}, {"AED 150", 100, 15000}, {"5$", 100, 500},
        {"1,23", 100, std::nullopt}, {"12,50", 100, std::nullopt}, {"1.234,50", 100, std::nullopt},
        {"-5", 100, std::nullopt}, {"150 AED extra", 100, std::nullopt}, {"12", 0, std::nullopt},
        {"92233720368547758.08", 100, std::nullopt},
    };
    for (const auto& b : balances) {
        std::optional<int64_t> got;
        try {
            // When this throws, got stays empty and compares equal to a want of std::nullopt. An
            // exception of another type is not caught here and fails the test.
            got = service::ParsePositiveCustomerOpeningBalance(b.text, b.multiplier);
        } catch (const InvalidError&) {
        }
        EXPECT_EQ(got, b.want) << b.text;
    }
    // Only ASCII letters and digits remain, in lower case, so the byte order mark, spaces and
    // hyphen disappear and different spellings of a header meet in one form.
    EXPECT_EQ(service::NormalizeCustomerImportHeader(" \xEF\xBB\xBF" "E-mail Address "), "emailaddress");
    EXPECT_EQ(service::NormalizeCustomerImportHeader("Customer ID (optional)"), "customeridoptional");
    // The accented letter is two bytes in UTF-8, and both are dropped.
    EXPECT_EQ(service::NormalizeCustomerImportHeader("T\xC3\xA9l 2"), "tl2");
}

}  // namespace
