/*
 * Turns a client-sent purchase into one whose amounts can be stored. ValidatePurchase edits the
 * record in place: it checks the header fields, then walks the items once, replacing their tax and
 * total while it sums in 128 bits, and finally derives the purchase's own figures. Fit and
 * PercentOf refuse a value before it is narrowed to 64 bits. A refusal can come halfway through
 * the items, so after an exception the caller's record may be partly rewritten.
 */
#include "service/purchase_rules.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/error.h"
#include "util/text.h"
#include "util/money_limits.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

// Held as Wide so that -kMax - 1 in Fit gives the lowest 64-bit value and both comparisons run in
// 128 bits.
constexpr Wide kMax = std::numeric_limits<int64_t>::max();
// 2^63 is exact as a double while the largest int64_t is not, hence the >= in PercentOf.
constexpr double kTwoTo63 = 9223372036854775808.0;

int64_t Fit(Wide v) {
    if (v > kMax || v < -kMax - 1) throw InvalidError(kPurchaseTotalBelowSubtotal);
    return static_cast<int64_t>(v);
}

// round(amount x rate / 100), halves away from zero, in double precision.
int64_t PercentOf(int64_t amount, double rate) {
    // 250 at a rate of 5 gives 12.5, which becomes 13.
    const double v = std::round(static_cast<double>(amount) * rate / 100.0);
    // An infinite rate passes the >= 0 checks of ValidatePurchase and is stopped here.
    if (!std::isfinite(v) || v >= kTwoTo63 || v < -kTwoTo63) throw InvalidError(kPurchaseTotalBelowSubtotal);
    return static_cast<int64_t>(v);
}

bool ValidQuantity(double q) {
    return std::isfinite(q) && q > 0 && std::trunc(q) == q && q <= kMaxPurchaseQuantity;
}

}  // namespace

std::string NormalizePurchaseItemProductID(const std::string& productId) {
    std::string id = text::Trim(productId);
    if (text::Lower(id).rfind("custom-", 0) == 0) return {};
    return id;
}

void ValidatePurchase(model::Purchase& p) {
    if (text::Trim(p.purchaseNo).empty()) throw InvalidError(kPurchaseNoRequired);
    if (text::Trim(p.vendorId).empty()) throw InvalidError(kPurchaseVendorRequired);
    if (p.items.empty()) throw InvalidError(kPurchaseItemsRequired);
    if (p.status.empty()) p.status = model::kPurchasePending;
    if (p.status != model::kPurchasePending && p.status != model::kPurchaseReceived &&
        p.status != model::kPurchaseCancelled) {
        throw InvalidError(kPurchaseInvalidStatus);
    }
    if (p.subtotal < 0 || p.taxAmount < 0 || p.totalAmount < 0) throw InvalidError(kPurchaseAmountsNegative);
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(p.taxRate >= 0)) throw InvalidError(kPurchaseTaxRateNegative);
    textlimits::RequireFits(p.vendorName, 200, "vendorName");
    textlimits::RequireFits(p.createdBy, 100, "createdBy");

    Wide subtotal = 0;
    Wide itemTaxes = 0;
    for (auto& item : p.items) {
        item.productId = NormalizePurchaseItemProductID(item.productId);
        if (item.productId.empty()) throw InvalidError(kPurchaseCustomItem);
        if (!ValidQuantity(item.quantity)) throw InvalidError(kPurchaseQuantityInvalid);
        if (item.unitPrice < 0 || item.taxAmount < 0 || item.total < 0)
            throw InvalidError(kPurchaseItemAmountsNegative);
        if (!(item.taxRate >= 0)) throw InvalidError(kPurchaseItemTaxRateNegative);
        textlimits::RequireFits(item.productName, 200, "productName");

        // The quantity is a whole number below 2^31, so the line is exact in 128 bits.
        const int64_t line = Fit(static_cast<Wide>(static_cast<int64_t>(item.quantity)) * item.unitPrice);
        // Quantity 3 at 250 gives a line of 750; a rate of 10 makes the tax 75 and the item total
        // 825.
        const int64_t tax = PercentOf(line, item.taxRate);
        item.taxAmount = tax;
        item.total = Fit(static_cast<Wide>(line) + tax);
        subtotal += line;
        itemTaxes += tax;
    }
    p.subtotal = Fit(subtotal);
    // Continuing with subtotal 750 and item taxes 75, a purchase rate of 2 adds 15: tax 90, total
    // 840.
    p.taxAmount = Fit(itemTaxes + PercentOf(p.subtotal, p.taxRate));
    const Wide total = static_cast<Wide>(p.taxAmount) + p.subtotal;
    if (total < p.subtotal) throw InvalidError(kPurchaseTotalBelowSubtotal);
    p.totalAmount = Fit(total);
    money::RequireAmount(p.totalAmount, "totalAmount");
}

}  // namespace kelvora::server::service
