#pragma once
// The body of POST /v1/orders as the till and the online-order acceptance send it. Absent keys and
// JSON null read as absent; a member of the wrong kind makes the body unreadable with a text that
// names the member.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/order_edit_service.h"
#include "service/refund_service.h"

namespace kelvora::server::api {

struct CreateOrderAddon {
    std::string id;
    std::string addonId;
    int64_t quantity = 0;
    // The catalogue add-on meant: addonId, or id when addonId is empty.
    const std::string& Target() const { return addonId.empty() ? id : addonId; }
};

struct CreateOrderItem {
    std::string productId;
    std::optional<std::string> variantId;
    int64_t quantity = 0;
    int64_t price = 0;
    std::vector<CreateOrderAddon> addons;
};

struct CreateOrderPayment {
    int64_t amount = 0;
    std::optional<int64_t> tenderAmount;
    std::string paymentMethod;
    std::optional<std::string> transactionRef;
    std::optional<std::string> takenByUserId;
    std::string shiftId;
    std::optional<std::string> note;
};

struct CreateOrderRequest {
    std::optional<std::string> onlineOrderId;
    std::optional<std::string> idempotencyKey;
    std::optional<std::string> customerId;
    std::string orderType;
    std::string orderChannel;
    std::string orderContext;
    std::optional<std::string> tableId;
    std::optional<int64_t> guestCount;
    std::string openedByUserId;
    std::string shiftId;
    std::optional<std::string> orderNotes;
    std::optional<int64_t> licenseId;  // read and ignored
    std::optional<std::string> deliveryPersonId;
    std::optional<int64_t> discountAmount;
    std::optional<int64_t> roundingAmount;
    std::optional<int64_t> deliveryFee;
    std::vector<CreateOrderItem> items;
    std::vector<CreateOrderPayment> payments;
    // The body's content in one canonical text (keys sorted, no blanks), for request hashes.
    std::string canonical;
};

// Throws std::invalid_argument with the reason when the body is not such an object.
CreateOrderRequest ParseCreateOrderRequest(const std::string& body);

// The body of POST /v1/orders/:id/payments: the keys of one element of `payments` above. Throws
// std::invalid_argument with the reason when the body is not such an object.
CreateOrderPayment ParseCreatePaymentRequest(const std::string& body);

// The bodies of the order editing, refund and void routes, read with the same rules. Each throws
// std::invalid_argument with the reason when the body is not such an object (a bare list of
// order lines for ParseOrderItems).
service::UpdateOrderRequest ParseUpdateOrderRequest(const std::string& body);
std::string ParseUpdateStatusRequest(const std::string& body);  // the status
std::vector<CreateOrderItem> ParseOrderItems(const std::string& body);
service::RefundOrderInput ParseRefundOrderRequest(const std::string& body);
service::VoidOrderInput ParseVoidOrderRequest(const std::string& body);
service::VoidPaymentInput ParseVoidPaymentRequest(const std::string& body);

// A UUID in canonical form, braced, with a "urn:uuid:" prefix, or as 32 bare hex digits.
bool IsUuidText(const std::string& text);

}  // namespace kelvora::server::api
