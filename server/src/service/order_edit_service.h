#pragma once
// Editing orders after creation: further lines, a rewrite from the till (header, lines, payments),
// a whole record saved over the stored one, and status changes. Every write runs in one
// transaction and leaves the order resettled (order_settlement.h), its kitchen tickets in line
// and, where the operation says so, its table, stock and shift totals; any failure rolls the whole
// transaction back and the order stays as it was.
//
// Editable orders (EnsureOrderEditable) are open or in progress and have nothing refunded. Status
// changes move open and in-progress orders between open, in progress, completed (only when fully
// paid) and cancelled (only when nothing is paid); finished orders never change, and voiding has
// its own operation (refund_service.h) so that payments and drawer movements stay consistent.
//
// The till's edits neither check nor bump the order's revision; the waiter devices' changes guard
// against concurrent edits with it and raise OrderRevisionConflict.
//
// Every operation works on the configured store account and fails before any work while none is
// configured (store_account.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/order.h"
#include "service/order_service.h"
#include "service/store_account.h"
#include "util/error.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class OrderRepository;
class ProductRepository;
class PaymentRepository;
class OrderRefundRepository;
class ShiftRepository;
class TableRepository;
class TaxRepository;
class CustomerRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class KitchenTicketHook;

inline constexpr const char* kModifyRefundedOrder = "cannot modify a refunded order";
inline constexpr const char* kStatusRequired = "status is required";
inline constexpr const char* kInvalidOrderStatus = "invalid order status";
inline constexpr const char* kUseVoidEndpoint =
    "use the void order endpoint for voiding so payments and movements stay consistent";
inline constexpr const char* kCancelWithPayments = "cannot cancel an order with payments; use the void order endpoint";
inline constexpr const char* kCompleteUnpaid = "cannot complete an order that is not fully paid";

// "cannot modify order in '<status>' status"
std::string ModifyRefusedForStatus(const std::string& status);
// "cannot change status of a <status> order"
std::string StatusChangeRefusedFor(const std::string& status);

// A change based on an older revision of the order than the stored one.
class OrderRevisionConflict : public Error {
  public:
    OrderRevisionConflict(int64_t expected, int64_t current);
    int64_t Expected() const { return expected_; }
    int64_t Current() const { return current_; }

  private:
    int64_t expected_;
    int64_t current_;
};

// InvalidError "cannot modify order in '<status>' status" for completed, cancelled and voided
// orders, then "cannot modify a refunded order" when anything was refunded.
void EnsureOrderEditable(const model::Order& order);

// A line as the till sends it; the add-on id is the catalogue add-on meant.
struct EditOrderLine {
    std::string productId;
    std::optional<std::string> variantId;
    int64_t quantity = 0;
    int64_t price = 0;
    struct Addon {
        std::string addonId;
        int64_t quantity = 0;
    };
    std::vector<Addon> addons;
};

// The rewrite of an order. Texts count as given when not empty, the rest when present; items and
// payments when the list is present, even empty (an empty item list removes every line). An empty
// customer, table or delivery person clears the reference.
struct UpdateOrderRequest {
    std::optional<std::string> customerId;
    std::string orderType;
    std::string orderChannel;
    std::string orderContext;
    std::optional<std::string> tableId;
    std::optional<int64_t> guestCount;
    std::optional<std::string> orderNotes;
    std::optional<std::string> deliveryPersonId;
    std::optional<int64_t> discountAmount;
    std::optional<int64_t> roundingAmount;
    std::optional<std::vector<EditOrderLine>> items;
    std::optional<std::vector<OrderPaymentInput>> payments;  // a blank shift takes the order's
};

class OrderEditService {
  public:
    // Everything passed must outlive the service.
    OrderEditService(db::Database& db, repository::OrderRepository& orders, repository::ProductRepository& products,
                     repository::PaymentRepository& payments, repository::OrderRefundRepository& refunds,
                     repository::ShiftRepository& shifts, repository::TableRepository& tables,
                     repository::TaxRepository& taxes, repository::CustomerRepository& customers,
                     StoreAccountSource store);

    // Set once at start-up. Without a ticket hook no tickets follow; without a payment taker a
    // rewrite that carries payments is refused before anything is written.
    void SetKitchenTickets(KitchenTicketHook* hook) { kitchen_ = hook; }
    void SetPaymentTaker(OrderPaymentTaker* taker) { payments_ = taker; }

    // Prices and adds the lines and resettles the order; table, stock and revision are untouched.
    void AddItems(const std::string& orderId, std::vector<model::OrderItem> items);
    // Returns the order as resettled, with its relations.
    model::Order UpdateOrder(const std::string& orderId, const UpdateOrderRequest& request);
    // Saves the record's columns over the stored, editable order; nothing else follows.
    void Update(model::Order& order);
    // Moves the order to the status; books its stock, tickets and table.
    void UpdateStatus(const std::string& orderId, const std::string& status);

  private:
    db::Database& db_;
    repository::OrderRepository& orders_;
    repository::ProductRepository& products_;
    repository::PaymentRepository& paymentRows_;
    repository::OrderRefundRepository& refunds_;
    repository::ShiftRepository& shifts_;
    repository::TableRepository& tables_;
    repository::TaxRepository& taxes_;
    repository::CustomerRepository& customers_;
    StoreAccountSource store_;
    KitchenTicketHook* kitchen_ = nullptr;
    OrderPaymentTaker* payments_ = nullptr;
};

}  // namespace kelvora::server::service
