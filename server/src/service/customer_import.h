#pragma once
// Customers from a spreadsheet (.xlsx) or comma-separated file (.csv): the header row is found and
// its columns recognised under many spellings; each later row becomes a customer with an optional
// opening wallet balance, stored on its own, so a refused row is counted and listed (the first 50)
// while the others go in.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::server::repository {
class CustomerRepository;
}

namespace kelvora::server::service {

inline constexpr size_t kMaxImportErrorsListed = 50;

struct CustomerImportRowError {
    int64_t row = 0;  // 1-based among all rows read, header and blank rows included
    std::string message;
};

struct CustomerImportResponse {
    int64_t success = 0;
    int64_t failed = 0;
    std::vector<CustomerImportRowError> errors;
};

// The file name's extension from its last "." (when no "/" follows it), lower-cased; "" when none.
std::string ImportFileExtension(const std::string& fileName);

// Reads and stores the file's customers. A refused file throws InvalidError ("upload an .xlsx or
// .csv file", "invalid CSV file: ...", "invalid Excel file: ...", "Excel file has no customer
// rows", "file is empty or has no customer rows", "required Name column is missing", "file has no
// customer rows") and stores nothing.
CustomerImportResponse ImportCustomerFile(repository::CustomerRepository& customers, int64_t store,
                                          const std::string& fileName, const std::string& content,
                                          int64_t currencyMultiplier);

// A header cell as looked up: trimmed, a leading byte order mark dropped, lower-cased, only a-z
// and 0-9 kept ("Customer ID (optional)" -> "customeridoptional").
std::string NormalizeCustomerImportHeader(const std::string& cell);

// An opening balance cell in minor units, read as the product importer reads a number cell
// (money::ParseNumberCell: "AED 150.00", "$150.00", "1,234.50"), scaled by the multiplier with
// halves rounded up; 0 for a blank or zero cell. Anything else refuses the row (InvalidError):
// a number that is not certain ("1,23"), a negative amount, one past the minor-unit range; the
// customer's money is never dropped quietly.
int64_t ParsePositiveCustomerOpeningBalance(const std::string& cell, int64_t multiplier);

}  // namespace kelvora::server::service
