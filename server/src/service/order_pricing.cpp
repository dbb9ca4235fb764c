/*
 * Turns order lines into priced, taxed lines and then sums them into the order's amounts.
 * PrepareItems reads the tax settings once, takes each line through product, variant, price,
 * add-ons and tax, and writes the results back into the caller's items. ApplyOrderTotals later
 * works from those stored prices, add-on totals and tax amounts without touching the catalogue, so
 * the lines must be priced before it runs. Integer sums go through the checked helpers, while tax
 * is worked out in doubles and brought back by ToMinorUnits.
 */
#include "service/order_pricing.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "config/config_store.h"
#include "repository/product_repository.h"
#include "repository/tax_repository.h"
#include "util/error.h"
#include "util/text.h"
#include "util/uuid.h"

namespace kelvora::server::service {
namespace {

// 2^63: the first double past the int64 range.
constexpr double kInt64Limit = 9223372036854775808.0;

// Signed overflow is undefined in C++, so the builtin reports it before a wrapped value can be
// used. Add and Sub follow the same pattern.
int64_t Mul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) throw InvalidError(kAmountOutOfRange);
    return out;
}

int64_t Add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw InvalidError(kAmountOutOfRange);
    return out;
}

int64_t Sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) throw InvalidError(kAmountOutOfRange);
    return out;
}

// Truncates toward zero; refuses what does not fit.
int64_t ToMinorUnits(double v) {
    // The bounds are uneven because -2^63 fits an int64 and 2^63 does not. The check has to come
    // before the cast, since casting a double that is out of range or not a number is undefined.
    if (!std::isfinite(v) || v >= kInt64Limit || v < -kInt64Limit) throw InvalidError(kAmountOutOfRange);
    return static_cast<int64_t>(v);
}

// A setting as stored; none when missing or unreadable.
std::optional<std::string> Setting(db::Database& db, const char* key) {
    // A failed read counts as a missing setting, so each caller falls back to its own default
    // instead of failing the order.
    try {
        return config::GetConfigValue(db, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole text as a finite double, as stored (a leading blank does not parse).
std::optional<double> ParseRate(const std::string& s) {
    if (s.empty() || text::kWhitespace.find(s.front()) != std::string_view::npos) return std::nullopt;
    // strtod sets errno only on an error, so an old ERANGE would otherwise reject a good number.
    // The end pointer refuses trailing text such as "18%", and isfinite refuses "inf" and "nan",
    // which strtod accepts.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

void CheckQuantity(int64_t quantity, const char* notPositive) {
    if (quantity <= 0) throw InvalidError(notPositive);
    if (quantity > kMaxOrderQuantity) throw InvalidError(kQuantityTooLarge);
}

}  // namespace

// The value is not checked against the two known methods. Both the line tax and the order totals
// test only for "inclusive", so any other text works as exclusive.
std::string GetTaxMethod(db::Database& db) {
    auto v = Setting(db, "tax_method");
    return v ? text::Lower(*v) : kTaxExclusive;
}

bool AllowManualPriceChange(db::Database& db) {
    auto v = Setting(db, "allow_manual_price_change");
    if (!v) return false;
    const std::string lower = text::Lower(*v);
    return lower == "true" || lower == "yes" || *v == "1";
}

std::optional<std::vector<ResolvedTax>> LoadTaxesForGroup(repository::TaxRepository& taxes,
                                                          const std::string& groupId) {
    repository::TaxGroup group;
    try {
        group = taxes.GetTaxGroupWithTaxes(groupId);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!group.isActive) return std::nullopt;
    std::vector<ResolvedTax> out;
    for (const auto& link : group.taxes) {
        // A link may come without its tax, so the pointer is tested before the active flag. An
        // active group whose taxes are all skipped gives an empty list, which differs from no
        // result: for a product's own group it means untaxed and stops the fallback.
        if (!link.tax || !link.tax->isActive) continue;
        out.push_back({link.tax->id, link.tax->name, link.tax->rate, link.sortOrder});
    }
    return out;
}

std::vector<ResolvedTax> ResolveItemTaxes(db::Database& db, repository::TaxRepository& taxes,
                                          const std::string& defaultGroupId,
                                          const std::optional<std::string>& productGroupId) {
    if (productGroupId && !text::Trim(*productGroupId).empty()) {
        if (auto own = LoadTaxesForGroup(taxes, *productGroupId)) return *own;
    }
    if (!defaultGroupId.empty()) {
        if (auto fallback = LoadTaxesForGroup(taxes, defaultGroupId); fallback && !fallback->empty()) {
            return *fallback;
        }
    }
    auto enabled = Setting(db, "enable_tax");
    if (!enabled || (text::Lower(*enabled) != "true" && *enabled != "1")) return {};
    auto rateText = Setting(db, "tax_rate");
    if (!rateText || text::Trim(*rateText).empty()) return {};
    auto rate = ParseRate(*rateText);
    // A rate of 0 or below yields no tax at all rather than a tax line with a zero amount.
    if (!rate || *rate <= 0) return {};
    auto name = Setting(db, "tax_name");
    return {ResolvedTax{"", name && !text::Trim(*name).empty() ? *name : "Tax", *rate, 0}};
}

ItemTax ComputeItemTax(const std::string& itemId, int64_t licenseId, int64_t lineTotal, const std::string& method,
                       const std::vector<ResolvedTax>& taxes) {
    ItemTax out;
    double rateSum = 0;
    for (const auto& t : taxes) rateSum += t.rate;
    // Written as !(rateSum > 0) so that a sum that is not a number also ends here, before it is
    // used as a divisor below.
    if (taxes.empty() || lineTotal <= 0 || !(rateSum > 0)) return out;
    const double total = static_cast<double>(lineTotal);
    int64_t tax = 0;
    if (method == kTaxInclusive) {
        // The price already contains the tax, so the net is rounded and the tax is what remains.
        // For 1180 at 18 percent, 118000 / 118 + 0.5 truncates to 1000, leaving 180 as tax; net
        // and tax therefore add up to the line total exactly.
        int64_t net = ToMinorUnits(0.5 + (100.0 * total) / (rateSum + 100.0));
        tax = Sub(lineTotal, net);
    } else {
        // The tax comes on top of the line. For 999 at 18 percent, 179.82 + 0.5 truncates to 180.
        tax = ToMinorUnits((rateSum * total) / 100.0 + 0.5);
    }
    // A small line can round to no tax: 2 at 18 percent gives 0.36 + 0.5, truncated to 0, and no
    // tax lines are made.
    if (tax <= 0) return out;
    out.amount = tax;
    int64_t left = tax;
    for (size_t i = 0; i < taxes.size(); ++i) {
        const auto& t = taxes[i];
        // The share starts as everything left, which stands for the last tax and also when the
        // rounded share would reach or pass the remainder. A tax of 5 over two rates of 9 gives 3
        // and then 2; a tax of 1 over the same rates gives 1 and then 0.
        int64_t share = left;
        if (i + 1 < taxes.size()) {
            double v = (t.rate * static_cast<double>(tax)) / rateSum + 0.5;
            if (!(v > 0)) {
                share = 0;
            } else if (v < static_cast<double>(left)) {
                share = static_cast<int64_t>(v);
            }
        }
        left -= share;
        model::OrderItemTax line;
        line.orderItemId = itemId;
        line.taxId = t.id;
        line.taxName = t.name;
        line.rate = t.rate;
        line.amount = share;
        line.sortOrder = t.sortOrder;
        line.licenseId = model::FlexibleInt(licenseId);
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Changes the items as it goes, so when a line is refused the ones before it are already
// rewritten. Callers should drop the list after an exception. Discounts are not looked at here:
// tax is taken on the full line total.
void OrderPricer::PrepareItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items) {
    const std::string method = GetTaxMethod(db_);
    const std::string defaultGroup = text::Trim(Setting(db_, "default_tax_group_id").value_or(""));
    std::optional<bool> manualPrices;  // read when a line first needs it
    // The taxes by the product's tax group (none: ""), resolved once per call.
    std::map<std::string, std::vector<ResolvedTax>, std::less<>> taxesByGroup;
    // The lines' products in one read; a line whose product is not among them asks for it alone
    // below, and so meets the same refusal in its turn.
    std::map<std::string, model::Product, std::less<>> productsById;
    {
        std::vector<std::string> ids;
        for (const auto& item : items) {
            if (!item.productId.empty()) ids.push_back(item.productId);
        }
        try {
            for (auto& p : products_.GetManyWithVariants(licenseId, ids)) productsById.emplace(p.id, std::move(p));
        } catch (const std::exception&) {
            // Drops whatever was gathered before the failure, so that all lines take the single
            // read below.
            productsById.clear();  // each line reads its own product, as without this
        }
    }
    for (auto& item : items) {
        // The id must exist before the add-ons and tax lines are built, because both store it as
        // their link to the line.
        if (item.id.empty()) item.id = util::NewUUIDv4();
        if (item.productId.empty()) throw InvalidError(kProductRequired);
        CheckQuantity(item.quantity, kItemQuantityPositive);
        if (item.price < 0 || item.price > kMaxUnitPrice) throw InvalidError(kPriceOutOfRange);
        item.licenseId = model::FlexibleInt(licenseId);
        item.orderId = orderId;

        model::Product product;
        if (auto known = productsById.find(item.productId); known != productsById.end()) {
            // Copied rather than moved, as several lines may order the same product.
            product = known->second;
        } else {
            try {
                product = products_.GetWithVariants(licenseId, item.productId);
            } catch (const std::exception& e) {
                throw Wrap("failed to fetch product " + item.productId, e);
            }
        }

        int64_t catalogPrice = product.basePrice;
        int64_t unitCost = 0;
        if (item.variantId && !item.variantId->empty()) {
            model::ProductVariant variant;
            try {
                variant = products_.GetVariantByID(licenseId, *item.variantId);
            } catch (const std::exception& e) {
                throw Wrap("failed to fetch variant " + *item.variantId, e);
            }
            // Without this check a line could name one product and take the price and cost of
            // another one's variant.
            if (variant.productId != product.id || variant.licenseId != licenseId) {
                throw InvalidError(kVariantNotOfProduct);
            }
            catalogPrice = variant.sellingPrice;
            unitCost = variant.costPrice;
            item.variantName = variant.name;
        } else {
            item.variantName.reset();
            // With no variant chosen, the first default variant supplies price, cost and name, but
            // variantId is left as it came. If there is no default, the base price stands and the
            // cost stays 0.
            for (const auto& v : product.productVariants) {
                if (!v.isDefault) continue;
                catalogPrice = v.sellingPrice;
                unitCost = v.costPrice;
                item.variantName = v.name;
                break;
            }
        }

        // A price of 0 asks for the catalogue price, so it can never act as a manual price. With a
        // catalogue price of 500, sending 0 or 500 gives 500, while 450 needs the setting.
        if (item.price == 0 || item.price == catalogPrice) {
            item.price = catalogPrice;
        } else {
            if (!manualPrices) manualPrices = AllowManualPriceChange(db_);
            if (!*manualPrices) throw InvalidError(kManualPriceNotAllowed);
        }
        item.salePrice = item.price;
        // A cost of 0 is stored as absent, which also clears any cost the caller sent.
        if (unitCost > 0) {
            item.unitCost = unitCost;
        } else {
            item.unitCost.reset();
        }
        item.productName = product.name;

        int64_t lineTotal = Mul(item.price, item.quantity);
        for (auto& addon : item.addons) {
            if (addon.id.empty()) addon.id = util::NewUUIDv4();
            CheckQuantity(addon.quantity, kAddonQuantityPositive);
            model::ProductAddon catalogAddon;
            try {
                catalogAddon = products_.GetAddonByID(licenseId, addon.addonId);
            } catch (const std::exception& e) {
                throw Wrap("failed to fetch addon " + addon.addonId, e);
            }
            addon.licenseId = model::FlexibleInt(licenseId);
            addon.orderItemId = item.id;
            // Add-ons have no manual price: whatever the caller sent is overwritten by the
            // catalogue.
            addon.price = catalogAddon.price;
            addon.addonName = catalogAddon.name;
            // The add-on quantity counts for the whole line and is not multiplied by the line's
            // quantity. Three items at 250 with two add-ons at 50 make 750 + 100 = 850.
            addon.total = Mul(addon.price, addon.quantity);
            lineTotal = Add(lineTotal, addon.total);
        }
        item.total = lineTotal;

        // A product without a group and one with an empty group id share a key, which is correct
        // because both resolve through the default group.
        const std::string groupKey = product.taxGroupId ? *product.taxGroupId : std::string();
        auto known = taxesByGroup.find(groupKey);
        if (known == taxesByGroup.end()) {
            known = taxesByGroup
                        .emplace(groupKey, ResolveItemTaxes(db_, taxes_, defaultGroup, product.taxGroupId))
                        .first;
        }
        auto tax = ComputeItemTax(item.id, licenseId, item.total, method, known->second);
        item.taxAmount = tax.amount;
        item.taxLines = std::move(tax.lines);
    }
}

void RequireLineCount(size_t lines) {
    if (lines > kMaxOrderLines) throw InvalidError(kTooManyLines);
}

void RequireGuestCount(const std::optional<int64_t>& guests) {
    if (guests && (*guests < 1 || *guests > kMaxGuests)) throw InvalidError(kGuestCountRange);
}

// Tax is summed as stored on the lines, so discounts never lower it. Subtotal and tax are written
// before the later checks, so a refusal can leave the order partly updated, with the old grand
// total.
void ApplyOrderTotals(model::Order& order, const std::string& taxMethod) {
    RequireLineCount(order.items.size());
    int64_t subtotal = 0, tax = 0, discount = order.discountAmount;
    for (auto& item : order.items) {
        int64_t lineTotal = Mul(item.price, item.quantity);
        for (const auto& a : item.addons) lineTotal = Add(lineTotal, a.total);
        item.total = lineTotal;
        subtotal = Add(subtotal, item.total);
        tax = Add(tax, item.taxAmount);
        discount = Add(discount, item.discountAmount);
    }
    order.subtotalAmount = subtotal;
    order.taxAmount = tax;
    // With a subtotal of 1000 and tax of 180, exclusive gives 1180 and inclusive stays at 1000,
    // since the tax is already inside the prices.
    int64_t grand = taxMethod == kTaxInclusive ? subtotal : Add(subtotal, tax);
    // A discount takes off at most what the lines cost: a larger one would count in the day's
    // discounts money that was never charged.
    if (discount > grand) throw InvalidError(kDiscountTooLarge);
    // The delivery fee joins after the discount check, so a discount can never use it up. Lines of
    // 1180 with a discount of 1180 and a fee of 50 still leave 50 to pay.
    const int64_t unrounded = Add(Sub(grand, discount), order.deliveryFee);
    grand = Add(unrounded, order.roundingAmount);
    // A rounding evens out a total; it never makes a sale free.
    if (order.roundingAmount < 0 && unrounded > 0 && grand <= 0) throw InvalidError(kRoundingTooLarge);
    if (!money::AmountInRange(grand)) throw InvalidError(kAmountOutOfRange);
    // After the rounding check, a total can be negative only if it was already 0 or below before
    // rounding.
    order.grandTotal = grand < 0 ? 0 : grand;
}

}  // namespace kelvora::server::service
