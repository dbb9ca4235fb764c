#pragma once
// The checks and the money of a stock purchase, before anything is stored. The amounts a client
// sends only have to be non-negative: the stored ones are always computed here.
//
//   line      = quantity x unit price
//   item tax  = round(line x item tax rate / 100)          halves away from zero
//   item total = line + item tax
//   subtotal  = sum of the lines
//   tax       = sum of the item taxes + round(subtotal x purchase tax rate / 100)
//   total     = subtotal + tax
//
// Every figure is checked against the signed 64-bit range before it is converted; one that does
// not fit refuses the purchase with kPurchaseTotalBelowSubtotal.
#include <string>

#include "model/purchase.h"

namespace kelvora::server::service {

inline constexpr const char* kPurchaseNoRequired = "purchase number is required";
inline constexpr const char* kPurchaseVendorRequired = "vendor is required";
inline constexpr const char* kPurchaseItemsRequired = "at least one item is required";
inline constexpr const char* kPurchaseInvalidStatus = "invalid purchase status";
inline constexpr const char* kPurchaseAmountsNegative = "purchase amounts must be non-negative";
inline constexpr const char* kPurchaseTaxRateNegative = "purchase tax rate must be non-negative";
inline constexpr const char* kPurchaseCustomItem =
    "select an existing stock product; record other costs as expenses";
inline constexpr const char* kPurchaseQuantityInvalid =
    "stock purchase quantity must be a positive whole unit count";
inline constexpr const char* kPurchaseItemAmountsNegative = "purchase item amounts must be non-negative";
inline constexpr const char* kPurchaseItemTaxRateNegative = "purchase item tax rate must be non-negative";
inline constexpr const char* kPurchaseTotalBelowSubtotal =
    "purchase total amount cannot be less than subtotal";

// The largest quantity one purchase line may carry.
inline constexpr double kMaxPurchaseQuantity = 2147483647.0;

// The product id trimmed; an id that begins with "custom-" in any letter case counts as empty.
std::string NormalizePurchaseItemProductID(const std::string& productId);

// Runs the checks in order (InvalidError with the texts above), then settles the record: an empty
// status becomes "pending", product ids are normalised, and every item's tax and total and the
// purchase's subtotal, tax and total are the computed ones.
void ValidatePurchase(model::Purchase& purchase);

}  // namespace kelvora::server::service
