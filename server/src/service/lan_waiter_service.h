#pragma once
// The waiter handhelds' side of table orders: a device-bound companion LAN session lists the open
// table orders, opens one, adds items, changes guests, notes or table, changes or removes one item
// and cancels an order. This layer checks the session and the staff member's right, validates the
// request, derives the request hash that makes a retry safe, and turns every failure into a
// LANWaiterError with a machine-readable code; the order-side work is WaiterOrderService.
//
// Request hash: SHA-256 (64 lower-case hex digits) of the compact JSON of the request in a fixed
// key order, optional keys left out when absent, "<", ">" and "&" inside strings escaped as
// \u003c, \u003e, \u0026. Changes are hashed under {"itemId"?, "orderId", "request"}.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/auth_principal.h"
#include "model/order.h"
#include "service/lan_receipt.h"
#include "util/error.h"

namespace kelvora::server::service {

struct PermissionService;
class OrderService;
class WaiterOrderService;

// A refusal with its HTTP status and code; currentRevision is 0 unless the order's revision is told.
class LANWaiterError : public Error {
  public:
    LANWaiterError(int status, std::string code, const std::string& message, int64_t currentRevision = 0)
        : Error(ErrorKind::Invalid, message), status_(status), code_(std::move(code)), current_(currentRevision) {}
    int Status() const { return status_; }
    const std::string& Code() const { return code_; }
    int64_t CurrentRevision() const { return current_; }

  private:
    int status_;
    std::string code_;
    int64_t current_;
};

struct LANWaiterAddonInput {
    std::string addonId;
    int64_t quantity = 0;
};

struct LANWaiterItemInput {
    std::string productId;
    std::optional<std::string> variantId;
    int64_t quantity = 0;
    std::optional<std::vector<LANWaiterAddonInput>> addons;
    std::optional<std::string> itemNotes;
};

struct LANWaiterCreateRequest {
    std::string idempotencyKey;
    std::string tableId;
    int64_t guestCount = 0;
    std::string shiftId;
    std::optional<std::string> orderNotes;
    std::vector<LANWaiterItemInput> items;
};

struct LANWaiterAddItemsRequest {
    std::string idempotencyKey;
    int64_t expectedRevision = 0;
    std::vector<LANWaiterItemInput> items;
};

struct LANWaiterUpdateRequest {
    std::string idempotencyKey;
    int64_t expectedRevision = 0;
    std::optional<int64_t> guestCount;
    std::optional<std::string> orderNotes;
    std::optional<std::string> tableId;
};

struct LANWaiterUpdateItemRequest {
    std::string idempotencyKey;
    int64_t expectedRevision = 0;
    std::optional<int64_t> quantity;
    std::optional<std::string> itemNotes;
    bool remove = false;
    std::optional<std::string> reason;
};

struct LANWaiterCancelRequest {
    std::string idempotencyKey;
    int64_t expectedRevision = 0;
    std::string reason;
};

struct LANWaiterOrderReceipt {
    std::string status;  // kReceiptAccepted or kReceiptAlreadyAccepted
    model::Order order;
};

// The hashes of the five changes (exposed for tests).
std::string WaiterCreateHash(const LANWaiterCreateRequest& req);
std::string WaiterAddItemsHash(const std::string& orderId, const LANWaiterAddItemsRequest& req);
std::string WaiterUpdateHash(const std::string& orderId, const LANWaiterUpdateRequest& req);
std::string WaiterUpdateItemHash(const std::string& orderId, const std::string& itemId,
                                 const LANWaiterUpdateItemRequest& req);
std::string WaiterCancelHash(const std::string& orderId, const LANWaiterCancelRequest& req);

class LANWaiterService {
  public:
    // Everything passed must outlive the service.
    LANWaiterService(OrderService& orders, WaiterOrderService& waiter, PermissionService& permissions)
        : orders_(orders), waiter_(waiter), permissions_(permissions) {}

    // The store's open and in-progress table orders from every channel, most recently updated first.
    std::vector<model::Order> ListActive(const model::AuthPrincipal* who);
    LANWaiterOrderReceipt Create(const model::AuthPrincipal* who, const LANWaiterCreateRequest& req);
    LANWaiterOrderReceipt AddItems(const model::AuthPrincipal* who, const std::string& orderId,
                                   const LANWaiterAddItemsRequest& req);
    LANWaiterOrderReceipt Update(const model::AuthPrincipal* who, const std::string& orderId,
                                 const LANWaiterUpdateRequest& req);
    LANWaiterOrderReceipt UpdateItem(const model::AuthPrincipal* who, const std::string& orderId,
                                     const std::string& itemId, const LANWaiterUpdateItemRequest& req);
    LANWaiterOrderReceipt Cancel(const model::AuthPrincipal* who, const std::string& orderId,
                                 const LANWaiterCancelRequest& req);

  private:
    void Authorize(const model::AuthPrincipal* who, const char* permission);

    OrderService& orders_;
    WaiterOrderService& waiter_;
    PermissionService& permissions_;
};

}  // namespace kelvora::server::service
