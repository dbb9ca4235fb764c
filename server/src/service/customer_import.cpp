#include "service/customer_import.h"

#include <map>
#include <memory>
#include <optional>

#include "model/customer.h"
#include "db/sql_messages.h"
#include "repository/customer_repository.h"
#include "service/customer_service.h"
#include "util/csv_reader.h"
#include "util/error.h"
#include "util/money_limits.h"
#include "util/money_text.h"
#include "util/text.h"
#include "util/xlsx_reader.h"

namespace kelvora::server::service {
namespace {

using Row = std::vector<xlsx::Cell>;
using Rows = std::vector<Row>;
using Columns = std::map<std::string, size_t>;  // column key -> cell position

const std::map<std::string, std::string>& HeaderKeys() {
    static const std::map<std::string, std::string> keys = {
        {"customerid", "customerId"},      {"customeridoptional", "customerId"},
        {"name", "name"},                  {"customername", "name"},
        {"fullname", "name"},              {"address", "address"},
        {"billingaddress", "address"},     {"phone", "phone"},
        {"phonenumber", "phone"},          {"mobile", "phone"},
        {"mobilenumber", "phone"},         {"contactnumber", "phone"},
        {"email", "email"},                {"emailaddress", "email"},
        {"taxnumber", "taxNumber"},        {"taxregistrationnumber", "taxNumber"},
        {"trn", "taxNumber"},              {"customertype", "customerType"},
        {"type", "customerType"},          {"openingbalance", "openingBalance"},
    };
    return keys;
}

bool Blank(const Row& row) {
    for (const auto& cell : row) {
        if (cell.uncalculated || !text::Trim(cell.text).empty()) return false;
    }
    return true;
}

// A CSV file holds texts only: each cell's value is its text.
Rows ReadCsvRows(const std::string& content) {
    std::vector<std::vector<std::string>> texts;
    try {
        texts = csv::ReadCsv(content);
    } catch (const csv::CsvError& e) {
        throw InvalidError(std::string("invalid CSV file: ") + e.what());
    }
    Rows rows;
    rows.reserve(texts.size());
    for (auto& line : texts) {
        Row row;
        row.reserve(line.size());
        for (auto& text : line) {
            xlsx::Cell cell;
            cell.value = text;
            cell.text = std::move(text);
            row.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The first sheet with a value; a sheet that cannot be read is passed over, but a workbook that
// breaks the reader's limits is refused as a whole.
Rows ReadXlsxRows(const std::string& content) {
    std::unique_ptr<xlsx::Workbook> book;
    try {
        book = xlsx::Workbook::Open(content);
    } catch (const xlsx::XlsxError& e) {
        throw InvalidError(std::string("invalid Excel file: ") + e.what());
    }
    for (size_t i = 0; i < book->SheetNames().size(); ++i) {
        Rows rows;
        try {
            rows = book->ReadSheetCells(i);
        } catch (const xlsx::XlsxLimitError& e) {
            throw InvalidError(std::string("invalid Excel file: ") + e.what());
        } catch (const xlsx::XlsxError&) {
            continue;
        }
        for (const auto& row : rows) {
            if (!Blank(row)) return rows;
        }
    }
    throw InvalidError("Excel file has no customer rows");
}

Rows ReadCustomerImportRows(const std::string& fileName, const std::string& content) {
    const std::string ext = ImportFileExtension(fileName);
    if (ext == ".csv") return ReadCsvRows(content);
    if (ext == ".xlsx") return ReadXlsxRows(content);
    throw InvalidError("upload an .xlsx or .csv file");
}

Columns MapCustomerImportHeaders(const Row& header) {
    Columns columns;
    for (size_t i = 0; i < header.size(); ++i) {
        auto it = HeaderKeys().find(NormalizeCustomerImportHeader(header[i].text));
        if (it != HeaderKeys().end()) columns.emplace(it->second, i);  // the leftmost one stays
    }
    return columns;
}

// A column's cell: the text the sheet shows, or (`value`) what the cell holds, so that a number
// reads as the number and not as its format shows it. A formula whose result was never saved is
// refused: what it would give is not known.
std::string CustomerImportValue(const Row& row, const Columns& columns, const std::string& key, bool value = false) {
    auto it = columns.find(key);
    if (it == columns.end() || it->second >= row.size()) return {};
    const xlsx::Cell& cell = row[it->second];
    if (cell.uncalculated) {
        static const std::map<std::string, std::string> labels = {
            {"customerId", "customer ID"}, {"name", "name"},           {"address", "address"},
            {"phone", "phone"},            {"email", "email"},         {"taxNumber", "tax number"},
            {"customerType", "customer type"}, {"openingBalance", "opening balance"},
        };
        const auto label = labels.find(key);
        throw InvalidError("the " + (label != labels.end() ? label->second : key) +
                           " cell holds a formula without a saved result; open the file in a spreadsheet program, "
                           "save it and import it again");
    }
    return text::Trim(value ? cell.value : cell.text);
}

std::optional<std::string> Present(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

void ImportCustomerRow(repository::CustomerRepository& customers, int64_t store, const Row& row,
                       const Columns& columns, int64_t multiplier) {
    auto value = [&](const char* key) { return CustomerImportValue(row, columns, key); };
    model::Customer c;
    c.name = value("name");
    if (c.name.empty()) throw InvalidError("customer name is required");
    const std::string type = text::Lower(value("customerType"));
    if (type.empty() || type == "individual" || type == "person" || type == "personal") {
        c.customerType = model::kCustomerIndividual;
    } else if (type == "business" || type == "company" || type == "corporate") {
        c.customerType = model::kCustomerBusiness;
    } else {
        throw InvalidError("customer type must be Individual or Business");
    }
    const int64_t opening =
        ParsePositiveCustomerOpeningBalance(CustomerImportValue(row, columns, "openingBalance", true), multiplier);
    c.customerCode = Present(value("customerId"));
    c.address = Present(value("address"));
    c.phone = Present(value("phone"));
    c.email = Present(value("email"));
    c.taxNumber = Present(value("taxNumber"));
    c.licenseId = store;
    NormalizeCustomer(c);  // the texts' widths, as a customer made by hand has them
    money::RequireAmount(opening, "opening balance");
    customers.CreateWithOpeningBalance(c, opening);
}

std::string CustomerImportErrorMessage(const std::string& error) {
    if (error.find("customers.phone") != std::string::npos) return "phone number is already used by another customer";
    if (error.find("customers.email") != std::string::npos) return "email is already used by another customer";
    // The database's other refusals (a full disk, say) in plain words, never its own text.
    if (db::ExplainedFailure plain = db::ExplainSqlFailure(error); plain.kind != db::SqlFailure::None) return plain.text;
    return error;
}

}  // namespace

std::string ImportFileExtension(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return {};
    return text::Lower(fileName.substr(dot));
}

std::string NormalizeCustomerImportHeader(const std::string& cell) {
    std::string s = text::Trim(cell);
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    std::string out;
    for (char c : text::Lower(s)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

int64_t ParsePositiveCustomerOpeningBalance(const std::string& cell, int64_t multiplier) {
    const std::string text = text::Trim(cell);
    if (text.empty()) return 0;
    auto d = money::ParseNumberCell(text);
    if (!d) throw InvalidError("invalid opening balance; write it as an amount such as 150.00");
    if (money::IsZero(*d)) return 0;
    if (d->negative) throw InvalidError("opening balance cannot be negative");
    if (multiplier > 0 && !money::ScalesExactly(*d, multiplier)) {
        throw InvalidError("invalid opening balance " + text + ": more decimals than the currency has");
    }
    auto minor = multiplier > 0 ? money::ScaleToInteger(*d, multiplier) : std::nullopt;
    if (!minor) throw InvalidError("invalid opening balance; write it as an amount such as 150.00");
    return *minor;
}

CustomerImportResponse ImportCustomerFile(repository::CustomerRepository& customers, int64_t store,
                                          const std::string& fileName, const std::string& content,
                                          int64_t currencyMultiplier) {
    const Rows rows = ReadCustomerImportRows(fileName, content);
    size_t header = 0;
    while (header < rows.size() && Blank(rows[header])) ++header;
    if (header + 1 >= rows.size()) throw InvalidError("file is empty or has no customer rows");
    const Columns columns = MapCustomerImportHeaders(rows[header]);
    if (!columns.count("name")) throw InvalidError("required Name column is missing");

    CustomerImportResponse out;
    for (size_t i = header + 1; i < rows.size(); ++i) {
        if (Blank(rows[i])) continue;
        try {
            ImportCustomerRow(customers, store, rows[i], columns, currencyMultiplier);
            ++out.success;
        } catch (const std::exception& e) {
            ++out.failed;
            if (out.errors.size() < kMaxImportErrorsListed) {
                out.errors.push_back({static_cast<int64_t>(i + 1), CustomerImportErrorMessage(e.what())});
            }
        }
    }
    if (out.success + out.failed == 0) throw InvalidError("file has no customer rows");
    return out;
}

}  // namespace kelvora::server::service
