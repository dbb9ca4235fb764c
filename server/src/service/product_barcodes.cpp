// Store-made barcodes for products that have none: "<prefix>-<counter, six digits or more>", the
// counter continuing above every barcode of that prefix in use anywhere in the database.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "config/config_store.h"
#include "db/database.h"
#include "service/product_service.h"
#include "util/error.h"
#include "util/text.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
namespace {

using text::Trim;

// Products are loaded at most this many ids per query: 1200 ids go in as 500, 500 and 200.
constexpr size_t kChunk = 500;

// The number after the prefix when the rest is an optional sign and digits; values beyond the
// 64-bit range saturate (no counter can pass them).
std::optional<int64_t> CounterOf(const std::string& barcode, const std::string& prefix) {
    // The prefix passed in already ends in its dash, so "SHOP2-000001" is not counted under
    // "SHOP-". A barcode that is the prefix alone has no counter either.
    if (barcode.size() <= prefix.size() || barcode.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    size_t pos = prefix.size();
    bool negative = false;
    if (barcode[pos] == '+' || barcode[pos] == '-') {
        negative = barcode[pos] == '-';
        ++pos;
    }
    if (pos >= barcode.size()) return std::nullopt;
    int64_t value = 0;
    bool saturated = false;
    for (; pos < barcode.size(); ++pos) {
        char c = barcode[pos];
        if (c < '0' || c > '9') return std::nullopt;
        // After an overflow the loop still runs to the end, because a later character that is not
        // a digit must turn the result into no counter at all.
        if (!saturated && (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))) {
            saturated = true;
        }
    }
    if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -value : value;
}

// Six digits is a minimum width, not a limit: 42 gives "SHOP-000042", while 1234567 is written in
// full.
std::string FormatBarcode(const std::string& prefix, int64_t counter) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06" PRId64, counter);
    return prefix + digits;
}

// Adding one to the largest value would be undefined behaviour. A barcode in use whose number
// saturated brings the counter to this point, and the call then fails at the first product that
// needs a new code.
void Raise(int64_t& counter) {
    if (counter == std::numeric_limits<int64_t>::max()) throw InvalidError("barcode counter is at its maximum");
    ++counter;
}

// The variant a product's barcode lives on: the first live default, else the first live variant.
model::ProductVariant* BarcodeVariant(model::Product& p) {
    for (auto& v : p.productVariants) {
        if (v.isDefault) return &v;
    }
    // The pointer leads into the product's own vector, so it is valid only until that vector
    // changes. The caller appends a variant only when it got null here.
    return p.productVariants.empty() ? nullptr : &p.productVariants.front();
}

}  // namespace

// Keeps the first six ASCII letters and digits in upper case and drops everything else, including
// the bytes of accented letters: "Joe's Bar 24" gives "JOESBA". The dash is added by the caller.
std::string BarcodePrefix(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
        if (out.size() == 6) break;
    }
    return out.empty() ? "SHOP" : out;
}

// An empty result means no barcode, whether the metadata is malformed, is not an object, lacks the
// key or holds another type there. Numbers are accepted and turned into text.
std::string MetadataBarcode(std::string_view metadata) {
    auto doc = jsonparse::Parse(metadata);
    if (doc.is_discarded() || !doc.is_object()) return {};
    auto it = doc.find("barcode");
    if (it == doc.end()) return {};
    if (it->is_string()) return Trim(it->get<std::string>());
    if (it->is_number_integer()) return it->is_number_unsigned() ? std::to_string(it->get<uint64_t>())
                                                                   : std::to_string(it->get<int64_t>());
    if (it->is_number_float()) {
        char buf[512];
        // Fixed notation keeps exponents out of the code, so 1.5e20 becomes
        // "150000000000000000000". The buffer has room for the longest double written this way.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, it->get<double>(), std::chars_format::fixed);
        if (ec != std::errc()) return {};
        return std::string(buf, end);
    }
    return {};
}

// Reading the codes in use, choosing new ones and storing them share one transaction, committed
// only once every product has a code. Results come back in the order of the ids passed in.
std::vector<model::ProductBarcodeAssignment> ProductService::GenerateMissingBarcodes(
    int64_t licenseId, const std::vector<std::string>& productIds) {
    CheckBulkProductIds(productIds);
    db::Transaction tx(db_);

    std::string name = Trim(config::GetConfigValue(db_, config::keys::kBranchName).value_or(""));
    if (name.empty()) name = config::GetConfigValue(db_, config::keys::kLicenseName).value_or("");
    const std::string prefix = BarcodePrefix(name) + "-";

    std::unordered_set<std::string> used;
    int64_t counter = 0;
    auto note = [&](const std::string& raw) {
        std::string code = Trim(raw);
        if (code.empty()) return;
        // The counter starts at zero and only rises, so negative numbers have no effect. With
        // "SHOP-000007" and "SHOP-12" in use it ends at 12, and the first new code is
        // "SHOP-000013".
        if (auto n = CounterOf(code, prefix); n && *n > counter) counter = *n;
        used.insert(std::move(code));
    };
    for (const auto& code : repo_.ListVariantBarcodes()) note(code);
    for (const auto& metadata : repo_.ListProductMetadata()) note(MetadataBarcode(metadata));

    std::unordered_map<std::string, model::Product> products;
    for (size_t start = 0; start < productIds.size(); start += kChunk) {
        std::vector<std::string> chunk(productIds.begin() + static_cast<std::ptrdiff_t>(start),
                                       productIds.begin() +
                                           static_cast<std::ptrdiff_t>(std::min(productIds.size(), start + kChunk)));
        for (auto& p : repo_.GetLiveWithVariants(licenseId, chunk)) products.emplace(p.id, std::move(p));
    }
    // The map holds one entry per product found, so the sizes agree only when the ids are distinct
    // and each one was loaded.
    if (products.size() != productIds.size()) throw InvalidError("one or more products no longer exist");

    std::vector<model::ProductBarcodeAssignment> out;
    out.reserve(productIds.size());
    for (const auto& id : productIds) {
        model::Product& product = products.at(id);
        model::ProductVariant* variant = BarcodeVariant(product);
        // A barcode in the metadata takes precedence over the variant's. Either one is reported
        // with false and nothing is written for that product.
        std::string existing = MetadataBarcode(product.metadata);
        if (existing.empty() && variant && variant->barcode) existing = Trim(*variant->barcode);
        if (!existing.empty()) {
            out.push_back({id, existing, false});
            continue;
        }
        std::string candidate;
        do {
            Raise(counter);
            candidate = FormatBarcode(prefix, counter);
        } while (used.count(candidate));
        if (variant) {
            // Any result but one ends the whole call before the commit, including the codes
            // already chosen for earlier products in the list.
            if (repo_.AssignBlankBarcode(licenseId, variant->id, candidate) != 1) {
                throw InvalidError("a product barcode changed; reload products and try again");
            }
        } else {
            // Without a live variant there is nothing to carry the code, so a default one is
            // created at the product's base price.
            model::ProductVariant created;
            created.licenseId = licenseId;
            created.productId = product.id;
            created.name = model::kDefaultVariantName;
            created.isDefault = true;
            created.sellingPrice = product.basePrice;
            created.barcode = candidate;
            repo_.CreateVariant(created);
            product.productVariants.push_back(std::move(created));
        }
        used.insert(candidate);
        out.push_back({id, candidate, true});
    }
    tx.commit();
    return out;
}

}  // namespace kelvora::server::service
