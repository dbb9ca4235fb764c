#pragma once
// Orders with their item lines, the add-on and tax lines of each item, the per-store number
// counters, and the idempotency records of changes made from waiter devices. Money in minor units;
// times are the data layer's storage text.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/payment.h"
#include "model/staff.h"
#include "model/table.h"
#include "model/value_types.h"

namespace kelvora::server::model {

inline constexpr const char* kOrderOpen = "open";
inline constexpr const char* kOrderInProgress = "in_progress";
inline constexpr const char* kOrderCompleted = "completed";
inline constexpr const char* kOrderCancelled = "cancelled";
inline constexpr const char* kOrderVoided = "voided";

inline constexpr const char* kOrderUnpaid = "unpaid";
inline constexpr const char* kOrderPartiallyPaid = "partially_paid";
inline constexpr const char* kOrderPaid = "paid";
inline constexpr const char* kOrderPaymentRefunded = "refunded";
inline constexpr const char* kOrderPaymentVoided = "voided";

inline constexpr const char* kRefundNone = "none";
inline constexpr const char* kRefundPartial = "partial";
inline constexpr const char* kRefundFull = "full";

inline constexpr const char* kOrderTypePickup = "pickup";
inline constexpr const char* kOrderTypeInShop = "in_shop";
inline constexpr const char* kOrderTypeDelivery = "delivery";

inline constexpr const char* kChannelPOS = "pos";
inline constexpr const char* kChannelWaiter = "waiter";
inline constexpr const char* kChannelOnline = "online";
inline constexpr const char* kChannelQR = "qr";
inline constexpr const char* kChannelKiosk = "kiosk";
inline constexpr const char* kChannelThirdParty = "third_party";

inline constexpr const char* kContextTable = "table";
inline constexpr const char* kContextCounter = "counter";
inline constexpr const char* kContextCurbside = "curbside";

// The key of the order number sequence; token sequences are keyed by their business date.
inline constexpr const char* kOrderCounterGlobal = "GLOBAL";

struct OrderItemAddon {
    std::string id;
    std::string orderItemId;
    std::string addonId;
    int64_t quantity = 1;  // stored as 1 when inserted as 0
    int64_t price = 0;
    int64_t total = 0;
    std::string addonName;
    FlexibleInt licenseId;
    std::string createdAt;
};

struct OrderItemTax {
    std::string id;
    std::string orderItemId;
    std::string taxId;
    std::string taxName;
    double rate = 0;
    int64_t amount = 0;
    int64_t sortOrder = 0;
    FlexibleInt licenseId;
    std::string createdAt;
};

struct OrderItem {
    std::string id;
    std::string orderId;
    std::string productId;
    std::optional<std::string> variantId;
    int64_t quantity = 1;  // stored as 1 when inserted as 0
    int64_t price = 0;
    int64_t salePrice = 0;
    std::optional<int64_t> unitCost;  // never sent
    int64_t total = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    std::optional<std::string> itemNotes;
    std::string productName;
    std::optional<std::string> variantName;
    FlexibleInt licenseId;
    std::vector<OrderItemAddon> addons;
    std::vector<OrderItemTax> taxLines;  // written with the item, not loaded with orders
    std::string createdAt;
};

struct Order {
    std::string id;
    int64_t orderNumber = 0;
    int64_t tokenNumber = 0;
    std::string tokenId;
    std::string businessDate;  // "YYYY-MM-DD"
    std::optional<std::string> customerId;
    std::string orderType;
    std::string orderChannel;
    std::string orderContext;
    std::optional<std::string> tableId;
    std::optional<Table> table;  // loaded when live
    std::string status;
    std::string paymentStatus;
    std::optional<int64_t> guestCount;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t roundingAmount = 0;
    int64_t deliveryFee = 0;
    int64_t subtotalAmount = 0;
    int64_t grandTotal = 0;
    std::string refundStatus;  // "none" when stored empty
    int64_t refundedAmount = 0;
    int64_t netTotalAmount = 0;
    int64_t paidAmount = 0;
    int64_t balanceAmount = 0;
    int64_t changeAmount = 0;
    std::string startTime;
    std::optional<std::string> endTime;
    // Loaded lists; an order read back always has them (empty when it has none). Create also
    // inserts whatever the record carries in them.
    std::vector<OrderItem> items;
    std::vector<Payment> payments;
    std::vector<OrderRefund> refunds;
    FlexibleInt licenseId;
    std::string shiftId;
    std::optional<std::string> deviceId;
    std::optional<std::string> sourceBillNumber;
    std::optional<std::string> financialCommitId;
    int64_t revision = 1;  // stored as 1 when inserted as 0
    std::optional<int64_t> companionLicenseId;
    std::optional<std::string> creationDeviceId;        // never sent
    std::optional<std::string> creationIdempotencyKey;  // never sent
    std::optional<std::string> creationRequestHash;     // never sent
    std::string openedByUserId;
    std::optional<Staff> openedByUser;  // loaded when live
    std::optional<std::string> closedByUserId;
    std::optional<Staff> closedByUser;
    std::optional<std::string> orderNotes;
    std::optional<std::string> deliveryPersonId;
    std::optional<Staff> deliveryPerson;
    std::optional<std::string> cancelledAt;
    std::optional<std::string> cancelledByUserId;
    std::optional<std::string> cancellationReason;
    std::optional<std::string> voidedAt;
    std::optional<std::string> voidedByUserId;
    std::optional<std::string> voidReason;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;  // never sent
};

struct OrderCounter {
    std::string id;
    int64_t licenseId = 0;
    std::string businessDate;  // kOrderCounterGlobal or a business date
    int64_t nextNumber = 1;
    std::string createdAt;
    std::string updatedAt;
};

// One change of an order requested from a waiter device, kept so that a repeated request replays.
struct CompanionOrderMutation {
    std::string id;
    int64_t licenseId = 0;
    std::string deviceId;
    std::string idempotencyKey;
    std::string requestHash;
    std::string mutationType;  // e.g. "add_items"
    std::string orderId;
    std::string staffId;
    int64_t companionLicenseId = 0;
    std::optional<std::string> reason;
    int64_t expectedRevision = 0;
    int64_t resultRevision = 0;
    std::string createdAt;
};

// Staff assignments and delivery details of an order. The schema keeps their tables; the server
// has no operation on them yet.
struct OrderAssignment {
    std::string id;
    std::string orderId;
    std::string staffId;
    std::string purpose;
    std::string status;
    int64_t licenseId = 0;
    std::optional<std::string> shiftId;
    std::string assignedAt;
    std::optional<std::string> acceptedAt;
    std::optional<std::string> startedAt;
    std::optional<std::string> completedAt;
    std::optional<std::string> cancelledAt;
    std::optional<std::string> cancelledBy;
    std::optional<std::string> cancelReason;
    std::string createdAt;
    std::string updatedAt;
};

struct OrderDelivery {
    std::string id;
    std::string orderId;
    int64_t licenseId = 0;
    std::string shiftId;
    std::optional<std::string> driverId;
    std::string address;
    std::string phone;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string status;
    int64_t cashToCollect = 0;
    int64_t cashCollected = 0;
    std::optional<std::string> assignedAt;
    std::optional<std::string> pickedUpAt;
    std::optional<std::string> deliveredAt;
    std::optional<std::string> settledAt;
    std::optional<std::string> settledBy;
    int64_t settledAmount = 0;
    std::optional<std::string> deliveryNotes;
    std::string createdAt;
    std::string updatedAt;
};

// One row of a customer's order history page.
struct CustomerOrderSummary {
    std::string id;
    int64_t orderNumber = 0;
    std::string createdAt;
    std::string status;
    std::string paymentStatus;
    int64_t grandTotal = 0;
};

// A product with the quantity sold across the store's order lines.
struct MostOrderedItem {
    std::string productId;
    std::string productName;
    int64_t quantity = 0;
};

// The business date of a moment: the server's local calendar date, "YYYY-MM-DD". Token numbers
// restart with each new date.
std::string BusinessDateOf(std::chrono::system_clock::time_point moment);

// Wire forms: lower camel case keys, times as RFC 3339, absent optional members left out except
// customerId, endTime and closedByUserId, which are null when absent; items and payments are always
// lists.
nlohmann::json ToJson(const OrderItemAddon& addon);
nlohmann::json ToJson(const OrderItemTax& tax);
nlohmann::json ToJson(const OrderItem& item);
nlohmann::json ToJson(const Order& order);
nlohmann::json ToJson(const CompanionOrderMutation& mutation);
nlohmann::json ToJson(const CustomerOrderSummary& summary);
nlohmann::json ToJson(const MostOrderedItem& item);

}  // namespace kelvora::server::model
