#pragma once
// Products from an uploaded XLSX workbook: the first sheet with a value is read, its first row
// names the columns (recognised under many spellings), and every later row that is not blank
// becomes one product with one default variant, stored on its own through ProductService::Create,
// so a refused row is counted and logged ("[IMPORT ERROR] Row <n>: <why>") while the others go in.
// Categories are found by exact name within the store or made at once (outside the row's
// transaction). Money and stock cells are read exactly (money::ParseNumberCell): one currency mark
// dropped, thousands separators read only where they cannot be a decimal comma, a sign and a
// bounded exponent allowed, and the result must fit int64_t after the branch's currency
// multiplier; a filled cell that is not a number read for certain refuses the row, so that no
// price is stored other than the one meant. A barcode the sheet kept only as a rounded number
// refuses the row too.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvora::server::service {

class ProductService;

struct ProductImportResponse {
    int64_t success = 0;  // rows stored as products
    int64_t failed = 0;   // rows refused
};

// Minor units per currency unit, read once per row.
using CurrencyMultiplierSource = std::function<int64_t()>;

// Reads and stores the workbook's products. A refused file throws InvalidError and stores nothing:
// "failed to open excel: <reader's text>" (not a workbook, or past the reader's size limits),
// "excel file does not contain any sheets", "excel file is empty or missing data rows",
// "mandatory 'Name' column missing", "mandatory 'Price' column missing".
ProductImportResponse ImportFromExcel(ProductService& products, int64_t licenseId, std::string content,
                                      const CurrencyMultiplierSource& multiplier);
// The same with the configured currency multiplier.
ProductImportResponse ImportFromExcel(ProductService& products, int64_t licenseId, std::string content);

// A column header as matched: trimmed, lower-cased, every run of characters other than a-z and
// 0-9 made one space, the words joined by single spaces ("Selling-Price" -> "selling price").
std::string NormalizeImportHeader(std::string_view cell);

}  // namespace kelvora::server::service
