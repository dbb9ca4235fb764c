#include "service/product_import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "config/config_store.h"
#include "db/database.h"
#include "model/catalog.h"
#include "repository/category_repository.h"
#include "service/category_service.h"
#include "service/product_service.h"
#include "util/error.h"
#include "util/log.h"
#include "util/money_text.h"
#include "util/text.h"
#include "util/text_limits.h"
#include "util/xlsx_reader.h"

namespace kelvora::server::service {
namespace {

using Row = std::vector<xlsx::Cell>;

enum Field : size_t {
    kName,
    kPrice,
    kBarcode,
    kCostPrice,
    kCategory,
    kBrand,
    kStock,
    kMinStock,
    kWeight,
    kUnit,
    kImage,
    kTrackInventory,
    kBasePrice,
    kFieldCount,
};

struct FieldSynonyms {
    Field field;
    std::vector<std::string_view> synonyms;
};

const std::vector<FieldSynonyms>& Synonyms() {
    static const std::vector<FieldSynonyms> table = {
        {kName, {"name", "product name", "item name", "label", "product"}},
        {kPrice, {"price", "selling price", "sale price", "rate", "mrp"}},
        {kBarcode, {"barcode", "bar code", "sku", "code", "upc", "ean"}},
        {kCostPrice, {"cost", "cost price", "purchase price", "buy price"}},
        {kCategory, {"category", "category name", "department", "group"}},
        {kBrand, {"brand", "make", "manufacturer"}},
        {kStock, {"stock", "quantity", "qty", "on hand", "opening stock"}},
        {kMinStock, {"min stock", "minimum stock", "alert level", "reorder level", "min qty"}},
        {kWeight, {"weight", "mass", "net weight"}},
        {kUnit, {"unit", "uom", "measure", "unit name"}},
        {kImage, {"image", "image url", "photo", "image link"}},
        {kTrackInventory, {"track inventory", "inventory tracking", "track stock", "manage stock"}},
        {kBasePrice, {"base price", "min price", "default price", "price floor"}},
    };
    return table;
}

// Field -> the position of its column.
using Columns = std::array<std::optional<size_t>, kFieldCount>;

bool Blank(const Row& row) {
    for (const auto& cell : row) {
        if (cell.uncalculated || !text::Trim(cell.text).empty()) return false;
    }
    return true;
}

// How a refused cell is named in its row's message.
const char* FieldLabel(Field f) {
    switch (f) {
        case kName: return "name";
        case kPrice: return "price";
        case kBarcode: return "barcode";
        case kCostPrice: return "cost price";
        case kCategory: return "category";
        case kBrand: return "brand";
        case kStock: return "stock";
        case kMinStock: return "min stock";
        case kWeight: return "weight";
        case kUnit: return "unit";
        case kImage: return "image";
        case kTrackInventory: return "track inventory";
        case kBasePrice: return "base price";
        case kFieldCount: break;
    }
    return "cell";
}

// Cell texts quoted for an error message: in double quotes with backslash escapes for quotes,
// backslashes, control characters and bytes that are not UTF-8; cut after 64 characters, since
// the message is logged once per refused row.
std::string Quote(std::string_view s) {
    constexpr size_t kShown = 64;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t shown = 0;
    for (size_t i = 0; i < s.size(); ++shown) {
        if (shown == kShown) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool valid = len > 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        }
        if (valid && len == 1 && (c < 0x20 || c == 0x7f)) valid = false;
        if (!valid) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out + "\"";
}

// The rows of the first sheet holding a value (a sheet that cannot be read is passed over; a
// workbook past the reader's limits is refused as a whole).
xlsx::SheetCells GetImportRows(std::string content) {
    std::unique_ptr<xlsx::Workbook> book;
    try {
        book = xlsx::Workbook::Open(std::move(content));
    } catch (const xlsx::XlsxError& e) {
        throw InvalidError(std::string("failed to open excel: ") + e.what());
    }
    if (book->SheetNames().empty()) throw InvalidError("excel file does not contain any sheets");
    for (size_t i = 0; i < book->SheetNames().size(); ++i) {
        xlsx::SheetCells rows;
        try {
            rows = book->ReadSheetCells(i);
        } catch (const xlsx::XlsxLimitError& e) {
            throw InvalidError(std::string("failed to open excel: ") + e.what());
        } catch (const xlsx::XlsxError&) {
            continue;
        }
        for (const auto& row : rows) {
            if (!Blank(row)) return rows;
        }
    }
    throw InvalidError("excel file is empty or missing data rows");
}

Columns MapImportHeaders(const Row& header) {
    Columns columns;
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string name = NormalizeImportHeader(header[i].text);
        for (const auto& [field, synonyms] : Synonyms()) {
            if (columns[field]) continue;  // the leftmost column stays
            for (auto synonym : synonyms) {
                if (NormalizeImportHeader(synonym) == name) columns[field] = i;
            }
        }
    }
    return columns;
}

bool ParseImportBool(const std::string& cell) {
    const std::string v = text::Lower(text::Trim(cell));
    return v == "1" || v == "y" || v == "on" || v == "yes" || v == "true";
}

bool HasDigit(std::string_view cell) {
    return std::any_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A money cell in minor units; refused with "invalid <what> %q" when it is not a number read for
// certain (a decimal comma, say), has more decimals than the currency's minor unit holds
// ("12.345" at 100) or does not fit the minor-unit range, so that no amount is stored other than
// the one the sheet meant.
int64_t Money(const std::string& cell, int64_t multiplier, const char* what) {
    auto value = money::ParseNumberCell(cell);
    if (!value) throw InvalidError(std::string("invalid ") + what + " " + Quote(cell));
    if (!money::ScalesExactly(*value, multiplier)) {
        throw InvalidError(std::string("invalid ") + what + " " + Quote(cell) + ": more decimals than the currency has");
    }
    auto minor = money::ScaleToInteger(*value, multiplier);
    if (!minor) throw InvalidError(std::string("invalid ") + what + " " + Quote(cell));
    return *minor;
}

// A money cell of a field with a fallback: nothing when blank or when it holds no number at all
// ("n/a", "-"); read as Money otherwise, so that a number written unclearly is refused rather
// than replaced.
std::optional<int64_t> OptionalMoney(const std::string& cell, int64_t multiplier, const char* what) {
    if (cell.empty() || !HasDigit(cell)) return std::nullopt;
    return Money(cell, multiplier, what);
}

// A whole-number cell: 0 when blank; otherwise the number rounded, halves away from zero.
std::optional<int64_t> ParseImportInt(const std::string& cell) {
    if (cell.empty()) return 0;
    return money::ParseMoneyCell(cell, 1);
}

// While the groups go in, the log is copied back into the database file after some 64 MiB of it
// rather than after every group's commit: a group changes thousands of pages spread over the
// catalogue's indexes, many of them again in the next group, and each copy writes them all. The
// last import to end puts back the connection's usual spacing and copies the rest back itself
// rather than leave it to the next commit, which may be a till's. Imports running side by side
// share the wider spacing.
class LogCheckpointsSpacedOut {
  public:
    explicit LogCheckpointsSpacedOut(db::Database& db) : db_(db) {
        if (running_.fetch_add(1) != 0) return;
        try {
            db_.exec("PRAGMA wal_autocheckpoint = 16384");
        } catch (const std::exception& e) {
            log::Line(std::string("[IMPORT] log checkpoint spacing not set: ") + e.what());  // the import goes on
        }
    }
    ~LogCheckpointsSpacedOut() {
        if (running_.fetch_sub(1) != 1) return;
        try {
            db_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(db::kWalAutocheckpointPages));
            db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const std::exception& e) {
            log::Line(std::string("[IMPORT] log checkpoint after the import failed: ") + e.what());
        }
    }
    LogCheckpointsSpacedOut(const LogCheckpointsSpacedOut&) = delete;
    LogCheckpointsSpacedOut& operator=(const LogCheckpointsSpacedOut&) = delete;

  private:
    static inline std::atomic<int> running_{0};
    db::Database& db_;
};

// Category name -> id, found or made in the current group's transaction (no other writer can
// change the categories while it is open).
using CategoryIds = std::map<std::string, std::string, std::less<>>;

void ProcessImportRow(ProductService& products, int64_t licenseId, const Row& row, const Columns& columns,
                      int64_t multiplier, CategoryIds& categoryIds) {
    // A field's cell: its text as the sheet shows it, or (`value`) what it holds, so that a
    // number reads as the number and not as its format shows it. A formula whose result was
    // never saved is refused: what it would give is not known.
    auto read = [&](Field f, bool value) -> std::string {
        const auto& at = columns[f];
        if (!at || *at >= row.size()) return {};
        const xlsx::Cell& c = row[*at];
        if (c.uncalculated) {
            throw InvalidError(std::string("the ") + FieldLabel(f) +
                               " cell holds a formula without a saved result; open the file in a spreadsheet program, "
                               "save it and import it again");
        }
        return text::Trim(value ? c.value : c.text);
    };
    auto cell = [&](Field f) { return read(f, false); };
    auto number = [&](Field f) { return read(f, true); };

    const std::string name = cell(kName);
    if (name.empty()) throw InvalidError("row missing product name");

    const std::string priceText = number(kPrice);
    const int64_t price = Money(priceText, multiplier, "price");
    if (price < 0) throw InvalidError("invalid price " + Quote(priceText));

    std::optional<std::string> categoryId;
    if (const std::string categoryName = cell(kCategory); !categoryName.empty()) {
        // A category the row would make keeps the width of a category's name.
        textlimits::RequireFits(categoryName, kMaxCategoryNameChars, "category");
        if (auto known = categoryIds.find(categoryName); known != categoryIds.end()) {
            categoryId = known->second;
        } else {
            auto& categories = products.categoryRepository();
            try {
                categoryId = categories.GetByName(licenseId, categoryName).id;
            } catch (const std::exception&) {
                model::Category made;
                made.licenseId = licenseId;
                made.name = categoryName;
                try {
                    categories.Create(made);
                    categoryId = made.id;
                } catch (const std::exception&) {
                    // The product goes in without a category (and the next row tries again).
                }
            }
            if (categoryId) categoryIds.emplace(categoryName, *categoryId);
        }
    }

    nlohmann::json metadata = nlohmann::json::object();
    if (std::string brand = cell(kBrand); !brand.empty()) metadata["brand"] = brand;
    if (std::string weight = cell(kWeight); !weight.empty()) metadata["weight"] = weight;

    const bool track = ParseImportBool(cell(kTrackInventory));
    const int64_t basePrice = OptionalMoney(number(kBasePrice), multiplier, "base price").value_or(price);

    model::Product product;
    product.licenseId = licenseId;
    product.name = name;
    product.categoryId = categoryId;
    product.basePrice = basePrice;
    product.isActive = true;
    product.trackInventory = track;
    product.inventoryMode = track ? model::kInventoryModeTrack : model::kInventoryModeIgnore;
    product.metadata = metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (std::string image = cell(kImage); !image.empty()) product.imageUrl = image;

    model::ProductVariant variant;
    variant.name = model::kDefaultVariantName;
    variant.isActive = true;
    variant.isDefault = true;
    variant.licenseId = licenseId;
    const std::string unit = cell(kUnit);
    variant.unit = unit.empty() ? model::kDefaultUnit : unit;
    variant.sellingPrice = price;
    variant.costPrice = OptionalMoney(number(kCostPrice), multiplier, "cost price").value_or(0);
    if (std::string barcode = cell(kBarcode); !barcode.empty()) {
        // A long code typed as a number and kept by the sheet only in its rounded exponent form
        // ("1.23456789012346E+17") has lost its digits.
        if (barcode.find_first_of("eE") != std::string::npos && money::ParseNumberCell(barcode)) {
            throw InvalidError("invalid barcode " + Quote(barcode) + ": the sheet kept it as a rounded number; format the column as text");
        }
        variant.barcode = barcode;
    }

    const std::string stockText = number(kStock);
    const std::string minStockText = number(kMinStock);
    if (!stockText.empty() || !minStockText.empty()) {
        auto stock = ParseImportInt(stockText);
        if (!stock) throw InvalidError("invalid stock value " + Quote(stockText));
        auto minStock = ParseImportInt(minStockText);
        if (!minStock) throw InvalidError("invalid min stock value " + Quote(minStockText));
        model::Inventory inventory;
        inventory.licenseId = licenseId;
        inventory.stock = *stock;
        inventory.minStockAlert = *minStock;
        variant.inventory = inventory;
    }
    product.productVariants.push_back(std::move(variant));

    products.Create(product);
}

}  // namespace

std::string NormalizeImportHeader(std::string_view cell) {
    std::string out;
    bool gap = false;
    for (char c : text::Lower(text::Trim(cell))) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

ProductImportResponse ImportFromExcel(ProductService& products, int64_t licenseId, std::string content,
                                      const CurrencyMultiplierSource& multiplier) {
    const xlsx::SheetCells rows = GetImportRows(std::move(content));
    if (rows.size() < 2) throw InvalidError("excel file is empty or missing data rows");
    const Columns columns = MapImportHeaders(rows[0]);
    if (!columns[kName]) throw InvalidError("mandatory 'Name' column missing");
    if (!columns[kPrice]) throw InvalidError("mandatory 'Price' column missing");

    // Rows are committed in groups, one transaction each, instead of one commit per row; each
    // row's writes are a savepoint of it, so a refused row undoes only its own work. A group ends
    // after a bounded time (or row count), so the connection is free often, while a commit (and
    // the log checkpoint it may start) is shared by many rows; once it has run a little, it ends
    // as soon as another write waits for the connection, so that a till's order waits for a short
    // group and its commit only. A group whose commit fails fails the import; the groups before it
    // stay.
    constexpr int kMaxRowsPerCommit = 4096;
    constexpr auto kMaxGroupTime = std::chrono::milliseconds(500);
    constexpr auto kGroupTimeWhileOthersWait = std::chrono::milliseconds(50);
    LogCheckpointsSpacedOut spacing(products.database());
    ProductImportResponse out;
    size_t i = 1;
    while (i < rows.size()) {
        db::Transaction group(products.database());
        const auto groupStart = std::chrono::steady_clock::now();
        CategoryIds categoryIds;
        int committed = 0;
        for (int n = 0; i < rows.size() && n < kMaxRowsPerCommit; ++i) {
            if (Blank(rows[i])) continue;
            // The clock is read every few rows only.
            if (n % 16 == 15) {
                const auto ran = std::chrono::steady_clock::now() - groupStart;
                if (ran >= kMaxGroupTime) break;
                if (ran >= kGroupTimeWhileOthersWait && products.database().waitingForConnection() > 0) break;
            }
            ++n;
            try {
                ProcessImportRow(products, licenseId, rows[i], columns, multiplier(), categoryIds);
                ++committed;
            } catch (const std::exception& e) {
                ++out.failed;
                log::Line("[IMPORT ERROR] Row " + std::to_string(i + 1) + ": " + e.what());
            }
        }
        group.commit();
        out.success += committed;
    }
    return out;
}

ProductImportResponse ImportFromExcel(ProductService& products, int64_t licenseId, std::string content) {
    return ImportFromExcel(products, licenseId, std::move(content), [] { return config::GetCurrencyMultiplier(); });
}

}  // namespace kelvora::server::service
