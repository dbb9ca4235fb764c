#pragma once
// Pricing of order lines from the catalogue and the order totals. Lines are priced by the server:
// the product or variant gives the unit price and cost, add-ons are priced from the catalogue, a
// client's own price stands only where the setting allow_manual_price_change permits it, and each
// line's tax comes from the product's tax group, the branch's default group or the legacy single
// rate (settings enable_tax, tax_rate, tax_name). Everything reads the settings and the catalogue
// afresh on the calling thread, so inside a caller's transaction it sees that transaction's state.
//
// Money is int64 minor units. Quantities are at most kMaxOrderQuantity and unit prices at most
// kMaxUnitPrice; every product and sum is checked, and a result beyond 64 bits is refused with
// InvalidError kAmountOutOfRange instead of wrapping.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/money_limits.h"
#include "model/order.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class ProductRepository;
class TaxRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr int64_t kMaxOrderQuantity = money::kMaxQuantity;
inline constexpr int64_t kMaxUnitPrice = money::kMaxAmount;  // minor units

inline constexpr const char* kProductRequired = "product ID is required for all items";
inline constexpr const char* kItemQuantityPositive = "item quantity must be greater than zero";
inline constexpr const char* kVariantNotOfProduct = "variant does not belong to this product";
inline constexpr const char* kManualPriceNotAllowed = "Manual price change is not allowed";
inline constexpr const char* kAddonQuantityPositive = "addon quantity must be greater than zero";
inline constexpr const char* kQuantityTooLarge = "quantity must be at most 1000000";
inline constexpr const char* kPriceOutOfRange = "item price must be between 0 and 1000000000000";
inline constexpr const char* kAmountOutOfRange = "order amount is out of range";
inline constexpr const char* kRoundingTooLarge = "rounding amount cannot take the order total to zero or below";
inline constexpr const char* kDiscountTooLarge = "discount cannot exceed the order total";

// Bounds of one order: its lines and its guests.
inline constexpr size_t kMaxOrderLines = 500;
inline constexpr int64_t kMaxGuests = 999;
inline constexpr const char* kTooManyLines = "an order can have at most 500 lines";
inline constexpr const char* kGuestCountRange = "guest count must be between 1 and 999";

inline constexpr const char* kTaxInclusive = "inclusive";
inline constexpr const char* kTaxExclusive = "exclusive";

// One tax that applies to a line, in the order its share is worked out.
struct ResolvedTax {
    std::string id;  // empty for the legacy single rate
    std::string name;
    double rate = 0;  // percent
    int64_t sortOrder = 0;
};

struct ItemTax {
    int64_t amount = 0;
    std::vector<model::OrderItemTax> lines;  // empty when the amount is 0
};

// The setting tax_method in lower case; "exclusive" when missing or unreadable.
std::string GetTaxMethod(db::Database& db);
// allow_manual_price_change: "true"/"yes" in any letter case, or exactly "1".
bool AllowManualPriceChange(db::Database& db);

// The group's live, active taxes by link order; none when the group is unreadable, missing or
// inactive.
std::optional<std::vector<ResolvedTax>> LoadTaxesForGroup(repository::TaxRepository& taxes, const std::string& groupId);
// First match: the product's own active group (even when it holds no active tax), the default
// group when it is active with an active tax, the legacy single rate, else no tax. Never fails.
std::vector<ResolvedTax> ResolveItemTaxes(db::Database& db, repository::TaxRepository& taxes,
                                          const std::string& defaultGroupId,
                                          const std::optional<std::string>& productGroupId);
// The tax on a line total and its split over the taxes (rounded half up; the last tax takes the
// remainder, and no share exceeds what is left, so the shares add up to the tax and none is
// negative). InvalidError kAmountOutOfRange when the tax would not fit 64 bits.
ItemTax ComputeItemTax(const std::string& itemId, int64_t licenseId, int64_t lineTotal, const std::string& method,
                       const std::vector<ResolvedTax>& taxes);

// Prices the lines in place, in order; the first failing line ends the call (InvalidError with the
// texts above, or "failed to fetch product|variant|addon <id>: <cause>" with the cause's kind).
class OrderPricer {
  public:
    OrderPricer(db::Database& db, repository::ProductRepository& products, repository::TaxRepository& taxes)
        : db_(db), products_(products), taxes_(taxes) {}

    void PrepareItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items);

  private:
    db::Database& db_;
    repository::ProductRepository& products_;
    repository::TaxRepository& taxes_;
};

// The order totals rule over priced lines: line totals again, subtotal, tax, then the grand total
// (tax added only under the exclusive method; the order's and the lines' discounts taken off,
// rounding and delivery fee added), never below 0. InvalidError kAmountOutOfRange on overflow,
// kTooManyLines past the line bound, kDiscountTooLarge for discounts above the lines' gross total
// (subtotal, plus the tax when it is added on top), and kRoundingTooLarge for a rounding down that
// would leave nothing to pay of a total above 0.
void ApplyOrderTotals(model::Order& order, const std::string& taxMethod);

// InvalidError kTooManyLines for more than kMaxOrderLines lines.
void RequireLineCount(size_t lines);
// InvalidError kGuestCountRange for a guest count outside 1..kMaxGuests; none given is fine.
void RequireGuestCount(const std::optional<int64_t>& guests);

}  // namespace kelvora::server::service
