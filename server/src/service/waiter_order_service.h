#pragma once
// Table orders taken and changed from waiter handhelds (companion devices). Every change carries an
// idempotency key chosen by the device, a hash of the request and the order revision it was based
// on: a repeat of an applied change (same device, key, hash, order and kind) returns the order as it
// is now and changes nothing; a key reused for other content is refused; a change based on another
// revision than the order's is refused with OrderRevisionConflict, which carries the current one.
// Each accepted change raises the order's revision by exactly one and leaves one
// companion_order_mutations record; each runs in one transaction, with the order's totals, stock,
// kitchen tickets and table brought in line, and a refused change leaves nothing behind.
//
// All operations but creation work on the configured store account (InvalidError "store account
// number is not configured" before any work while there is none). Errors: InvalidError with the
// texts below, the order service's texts, the stores' NotFoundError, OrderRevisionConflict.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/order.h"
#include "service/order_edit_service.h"
#include "service/order_service.h"
#include "service/store_account.h"
#include "util/error.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class KitchenRepository;
class OrderRepository;
class OrderRefundRepository;
class ProductRepository;
class TableRepository;
class TaxRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class KitchenTicketHook;

inline constexpr const char* kWaiterKindMetadata = "metadata";
inline constexpr const char* kWaiterKindUpdateItem = "update_item";
inline constexpr const char* kWaiterKindRemoveItem = "remove_item";
inline constexpr const char* kWaiterKindCancel = "cancel";
inline constexpr const char* kWaiterAddItems = "add_items";

inline constexpr const char* kWaiterCreateRequired = "waiter device, idempotency key, and request hash are required";
inline constexpr const char* kWaiterAddRequired =
    "order, items, device, cashier, Companion license, idempotency key, hash, and expected revision are required";
inline constexpr const char* kWaiterMutateRequired =
    "order, device, cashier, Companion license, idempotency key, hash, and expected revision are required";
inline constexpr const char* kWaiterNeedsTable = "waiter mutations require a table order";
inline constexpr const char* kWaiterAfterPayment = "cannot modify a waiter order after a payment has been recorded";
inline constexpr const char* kRevisionChanged = "order revision changed during mutation";
inline constexpr const char* kInvalidWaiterKind = "invalid waiter mutation type";
inline constexpr const char* kCancelReasonRequired = "cancellation reason is required";
inline constexpr const char* kMetadataRequired = "guest count, order notes, or destination table is required";
inline constexpr const char* kRemoveRequired = "item and removal reason are required";
inline constexpr const char* kUpdateItemRequired = "item and at least one item change are required";
inline constexpr const char* kOrderNotesTooLong = "order notes cannot exceed 1000 characters";
inline constexpr const char* kDestinationRequired = "destination table is required";
inline constexpr const char* kServedItemLocked = "a served item cannot be changed; use the return or void workflow";
inline constexpr const char* kRemovalReason = "an item-removal reason of at most 500 characters is required";
inline constexpr const char* kLastItem = "the last item cannot be removed; cancel the order instead";
inline constexpr const char* kItemNotesTooLong = "item notes cannot exceed 500 characters";
inline constexpr const char* kItemQuantityRange = "item quantity must be between 1 and 999";
inline constexpr const char* kReductionReason = "a reason is required when reducing a sent item quantity";
inline constexpr const char* kCancellationReason = "a cancellation reason of at most 500 characters is required";

inline constexpr size_t kMaxWaiterKeyBytes = 128;
inline constexpr size_t kMaxOrderNotesChars = 1000;
inline constexpr size_t kMaxItemNotesChars = 500;

// One change of a waiter order. A reason, notes or table counts as given when present, even empty.
struct WaiterOrderMutation {
    std::string kind;  // metadata, update_item, remove_item or cancel
    std::optional<int64_t> guestCount;
    std::optional<std::string> orderNotes;
    std::optional<std::string> tableId;
    std::string itemId;
    std::optional<int64_t> quantity;
    std::optional<std::string> itemNotes;
    std::optional<std::string> reason;
    std::string staffId;
    int64_t companionLicenseId = 0;
};

// Counts Unicode characters of UTF-8 text (a stray byte counts as one).
size_t CharCount(const std::string& text);

// The rules before any waiter change: the order is open or in progress without refunds, seated at a
// table, and nothing has been paid on it.
void EnsureWaiterOrderMutable(const model::Order& order);

class WaiterOrderService {
  public:
    // Everything passed must outlive the service.
    WaiterOrderService(db::Database& db, OrderService& orders, repository::OrderRepository& orderStore,
                       repository::ProductRepository& products, repository::OrderRefundRepository& refunds,
                       repository::TableRepository& tables, repository::TaxRepository& taxes,
                       repository::KitchenRepository& kitchen, StoreAccountSource store);

    // Set once at start-up; without a hook no tickets are made.
    void SetKitchenTickets(KitchenTicketHook* hook) { tickets_ = hook; }

    // Creates the order once per store, device and key (the order's own account is used).
    CreatedOrder CreateWaiterOrder(model::Order order, const std::string& deviceId, const std::string& key,
                                   const std::string& requestHash);
    CreatedOrder AddWaiterItems(const std::string& orderId, std::vector<model::OrderItem> lines,
                                const std::string& deviceId, const std::string& key, const std::string& requestHash,
                                int64_t expectedRevision, const std::string& staffId, int64_t companionLicenseId);
    CreatedOrder MutateWaiterOrder(const std::string& orderId, const std::string& deviceId, const std::string& key,
                                   const std::string& requestHash, int64_t expectedRevision,
                                   const WaiterOrderMutation& mutation);

  private:
    struct Request;
    CreatedOrder Apply(const Request& request, const std::function<void(int64_t, model::Order&)>& change);
    void Resettle(int64_t store, const std::string& orderId);
    void WriteRevision(int64_t store, const std::string& orderId, int64_t expected,
                       const std::vector<repository::WaiterColumnValue>& columns);
    void SyncTickets(int64_t store, const std::string& orderId);
    void SyncStock(int64_t store, const std::string& orderId);
    void ApplyMetadata(int64_t store, model::Order& order, int64_t expected, const WaiterOrderMutation& m);
    void ApplyItem(int64_t store, model::Order& order, int64_t expected, const WaiterOrderMutation& m, bool remove);
    void ApplyCancellation(int64_t store, model::Order& order, int64_t expected, const WaiterOrderMutation& m);

    db::Database& db_;
    OrderService& orders_;
    repository::OrderRepository& orderStore_;
    repository::ProductRepository& products_;
    repository::OrderRefundRepository& refunds_;
    repository::TableRepository& tables_;
    repository::TaxRepository& taxes_;
    repository::KitchenRepository& kitchen_;
    StoreAccountSource store_;
    KitchenTicketHook* tickets_ = nullptr;
};

}  // namespace kelvora::server::service
