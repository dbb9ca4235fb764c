#pragma once
// The money side of orders: payment entries (payments, refunds paid back, voids of earlier
// payments) and refund records with their item lines. Money in minor units; times are the data
// layer's storage text.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::model {

inline constexpr const char* kPaymentCash = "cash";
inline constexpr const char* kPaymentCard = "card";
inline constexpr const char* kPaymentWallet = "wallet";
inline constexpr const char* kPaymentBank = "bank";
inline constexpr const char* kPaymentGiftCard = "gift_card";
inline constexpr const char* kPaymentThirdParty = "third_party";
inline constexpr const char* kPaymentCredit = "credit";  // drawn on the customer's wallet balance

inline constexpr const char* kPaymentPending = "pending";
inline constexpr const char* kPaymentCompleted = "completed";
inline constexpr const char* kPaymentFailed = "failed";
inline constexpr const char* kPaymentRefunded = "refunded";
inline constexpr const char* kPaymentVoided = "voided";

inline constexpr const char* kPaymentKindPayment = "payment";
inline constexpr const char* kPaymentKindRefund = "refund";
inline constexpr const char* kPaymentKindVoid = "void";  // names the entry it reverses

inline constexpr const char* kRefundModeAmountOnly = "amount_only";
inline constexpr const char* kRefundModeItemReturn = "item_return";
inline constexpr const char* kRefundModeOrderVoid = "order_void";
inline constexpr const char* kRefundCompleted = "completed";

struct Payment {
    std::string id;
    std::string orderId;
    int64_t amount = 0;
    std::optional<int64_t> tenderAmount;
    int64_t changeAmount = 0;
    std::string paymentMethod;
    std::string status;
    std::string kind;
    std::optional<std::string> transactionRef;  // unique over all stores
    std::optional<std::string> reversedPaymentId;
    std::optional<std::string> idempotencyKey;  // unique over all stores
    std::string paidAt;
    int64_t refundedAmount = 0;
    std::optional<std::string> refundedAt;
    std::optional<std::string> refundReason;
    std::optional<std::string> reason;
    std::string currency;  // "AED" when stored empty
    std::optional<double> exchangeRate;
    std::optional<std::string> gatewayResponse;
    std::optional<std::string> takenByUserId;
    int64_t licenseId = 0;
    std::string shiftId;
    std::optional<std::string> note;
    std::string createdAt;
    std::string updatedAt;
};

struct OrderRefundLine {
    std::string id;
    std::string refundId;
    std::optional<std::string> orderItemId;
    int64_t licenseId = 0;
    int64_t quantity = 0;
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t totalAmount = 0;
    std::optional<std::string> productName;
    std::optional<std::string> variantName;
    std::string createdAt;
};

struct OrderRefund {
    std::string id;
    std::string orderId;
    int64_t licenseId = 0;
    std::string shiftId;
    std::string createdByUserId;
    std::string mode;
    std::string status;  // "completed" when stored empty
    std::string reason;
    std::optional<std::string> note;
    std::string idempotencyKey;  // unique per store
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t totalAmount = 0;
    std::vector<OrderRefundLine> lines;
    std::string createdAt;
    std::string updatedAt;
};

nlohmann::json ToJson(const Payment& payment);
nlohmann::json ToJson(const OrderRefundLine& line);
nlohmann::json ToJson(const OrderRefund& refund);

}  // namespace kelvora::server::model
