#pragma once
// The order routes under /v1: the lists (all orders with optional status and creation-time bounds,
// the fixed active, delivery, takeaway, table and sales lists), the most ordered products, a
// customer's order page, one order, order creation (with its first payments) and payments taken
// on an order, edits and status changes, refunds and voids. Reads need orders.read, creation,
// payments, edits and status changes orders.write, refunds and payment voids orders.refund, order
// voids orders.void. Every refusal of a write is answered 400 with the service's own text.
//
// A created order may carry an idempotencyKey: scoped to the store and the session's device, a
// repeat with the same key and the same content answers with the order stored the first time and
// writes nothing; the same key with other content is refused. An online order taken over by the
// till is keyed by its online order id in the same way.
#include "api/router.h"
#include "service/order_service.h"
#include "service/order_edit_service.h"
#include "service/payment_service.h"
#include "service/refund_service.h"

namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kOrderReadPermission = "orders.read";
inline constexpr const char* kOrderWritePermission = "orders.write";
inline constexpr const char* kOrderRefundPermission = "orders.refund";
inline constexpr const char* kOrderVoidPermission = "orders.void";
inline constexpr size_t kMaxIdempotencyKey = 128;
inline constexpr int64_t kMaxDeliveryFee = 10000000;

class OrderHandler {
  public:
    // The services must outlive the handler.
    OrderHandler(service::OrderService& orders, service::PaymentService& payments)
        : orders_(orders), payments_(payments) {}
    // With the edits and the refunds and voids; without them their routes answer 500.
    OrderHandler(service::OrderService& orders, service::PaymentService& payments, service::OrderEditService& edits,
                 service::RefundService& refunds)
        : orders_(orders), payments_(payments), edits_(&edits), refunds_(&refunds) {}

    void ListOrders(Context& ctx);
    void ListActiveOrders(Context& ctx);
    void ListDeliveryOrders(Context& ctx);
    void ListTakeawayOrders(Context& ctx);
    void ListTableOrders(Context& ctx);
    void ListSales(Context& ctx);
    void GetMostOrderedItems(Context& ctx);
    void ListCustomerOrdersPage(Context& ctx);
    void GetOrder(Context& ctx);
    void CreateOrder(Context& ctx);
    // Before the creation's write: reads the body and prices its lines beside the other writers,
    // for CreateOrder to use (see OrderService::PriceAhead).
    void PrepareCreateOrder(Context& ctx);
    void AddPayment(Context& ctx);
    // PUT and PATCH /orders/:id: one body, one behaviour.
    void UpdateOrder(Context& ctx);
    void PatchOrder(Context& ctx) { UpdateOrder(ctx); }
    void UpdateOrderStatus(Context& ctx);
    void AddOrderItems(Context& ctx);
    void VoidPayment(Context& ctx);
    void RefundOrder(Context& ctx);
    void VoidOrder(Context& ctx);

  private:
    void Filtered(Context& ctx, const repository::OrderFilter& filter);

    service::OrderService& orders_;
    service::PaymentService& payments_;
    service::OrderEditService* edits_ = nullptr;
    service::RefundService* refunds_ = nullptr;
};

// Registers the order routes on the group (the authenticated /v1 group), the fixed paths before
// /orders/:id.
void RegisterOrderRoutes(RouteGroup& group, OrderHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
