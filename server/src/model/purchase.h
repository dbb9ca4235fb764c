#pragma once
// Stock purchases from suppliers and the suppliers themselves (called vendors above the store).
// Money in minor units; times are the data layer's storage text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::model {

// Purchase statuses: only a received purchase holds stock.
inline constexpr const char* kPurchasePending = "pending";
inline constexpr const char* kPurchaseReceived = "received";
inline constexpr const char* kPurchaseCancelled = "cancelled";

struct Supplier {
    std::string id;
    int64_t licenseId = 0;
    std::string name;
    std::optional<std::string> contactName;
    std::string phone;
    std::optional<std::string> email;
    std::optional<std::string> address;
    std::optional<std::string> taxNumber;
    std::optional<std::string> paymentTerms;
    std::optional<std::string> notes;
    bool isActive = true;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

struct PurchaseItem {
    std::string id;
    std::string purchaseId;
    std::string productId;
    std::string productName;
    double quantity = 0;  // units; the purchase rules allow positive whole numbers only
    int64_t unitPrice = 0;
    double taxRate = 0;  // percent
    int64_t taxAmount = 0;
    int64_t total = 0;  // line plus tax
    std::string createdAt;
    std::string updatedAt;
};

struct Purchase {
    std::string id;
    int64_t licenseId = 0;
    std::string purchaseNo;  // unique within a store, deleted purchases included
    std::string vendorId;
    std::string vendorName;  // copy of the supplier's name
    int64_t subtotal = 0;
    double taxRate = 0;  // percent on the subtotal, on top of the items' own tax
    int64_t taxAmount = 0;
    int64_t totalAmount = 0;
    std::optional<std::string> notes;
    std::string status;
    std::optional<std::string> receivedAt;
    std::optional<std::string> createdBy;
    std::vector<PurchaseItem> items;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

}  // namespace kelvora::server::model
