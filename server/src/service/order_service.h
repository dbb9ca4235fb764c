#pragma once
// The order service: where every order is created (priced, numbered, stored with its lines, its
// kitchen tickets and its table in one transaction) and how orders are read.
//
// Numbers: the store's order number never restarts (1, 2, 3, ...); the token number restarts at 1
// on the first order of each business date (the server's local calendar date). A creation that
// fails rolls its number steps back with everything else, so numbers have no gaps.
//
// Payments: a new order owes its grand total (payment status "unpaid") unless one is given; one of
// grand total 0 owes nothing and starts "paid". Payments handed over with it are taken in the same
// transaction, in order, and resettle it (order_settlement.h).
//
// Repeated creations: an order that carries a creation device id, key and request hash is created
// once per store, device and key; a repeat with the same hash returns the stored order and writes
// nothing, a repeat with another hash is refused.
//
// Errors: InvalidError with the texts below and those of order_pricing.h; the stores' NotFoundError
// for a missing shift ("record not found"), table ("table not found") or order; store errors as
// they come.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/order.h"
#include "repository/order_repository.h"
#include "service/order_pricing_ahead.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
class Transaction;
}  // namespace kelvora::server::db
namespace kelvora::server::repository {
class ProductRepository;
class ShiftRepository;
class TableRepository;
class TaxRepository;
class OrderRefundRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class KitchenTicketHook;

inline constexpr const char* kOrderTypeRequired = "order type is required";
inline constexpr const char* kInvalidOrderType = "invalid order type";
inline constexpr const char* kOrderChannelRequired = "order channel is required";
inline constexpr const char* kInvalidOrderChannel = "invalid order channel";
inline constexpr const char* kOrderContextRequired = "order context is required";
inline constexpr const char* kInvalidOrderContext = "invalid order context";
inline constexpr const char* kOpenedByRequired = "opened by user ID is required";
inline constexpr const char* kShiftIdRequired = "shift ID is required";
inline constexpr const char* kLicenseIdRequired = "license ID is required";
inline constexpr const char* kItemsRequired = "at least one item is required";
inline constexpr const char* kOrderIdRequired = "order ID is required";
inline constexpr const char* kWaiterKeyReused = "waiter idempotency key was already used with different content";
inline constexpr const char* kPaymentsNotAccepted = "payments cannot be taken with a new order";

// Creation device ids of the till's own keyed orders begin with this; their key conflict has its
// own text.
inline constexpr const char* kTillCreationPrefix = "till:";
inline constexpr const char* kTillKeyReused = "idempotency key was already used with different content";

// A payment handed over with a new order.
struct OrderPaymentInput {
    int64_t amount = 0;
    std::optional<int64_t> tenderAmount;
    std::string paymentMethod;
    std::optional<std::string> transactionRef;
    std::optional<std::string> takenByUserId;
    std::string shiftId;
    std::optional<std::string> note;
};

// Takes a payment on an order inside the creation transaction (records it, resettles the order,
// and whatever else a payment causes) and replaces the order by its resettled state. The payment
// service fills this in.
class OrderPaymentTaker {
  public:
    virtual ~OrderPaymentTaker() = default;
    virtual void AddPaymentTx(db::Transaction& tx, int64_t licenseId, model::Order& order,
                              const OrderPaymentInput& payment) = 0;
};

struct CreatedOrder {
    model::Order order;
    bool replayed = false;  // an earlier order with the same creation key was returned
};

class OrderService {
  public:
    // Everything passed must outlive the service.
    OrderService(db::Database& db, repository::OrderRepository& orders, repository::ProductRepository& products,
                 repository::OrderRefundRepository& refunds, repository::ShiftRepository& shifts,
                 repository::TableRepository& tables, repository::TaxRepository& taxes, StoreAccountSource store);

    // Set once at start-up (the payment service takes the payments). Without a ticket hook no
    // tickets are made; without a payment taker a creation that carries payments is refused
    // (kPaymentsNotAccepted) before anything is written.
    void SetKitchenTickets(KitchenTicketHook* hook) { kitchen_ = hook; }
    void SetPaymentTaker(OrderPaymentTaker* taker) { payments_ = taker; }
    // Set once at start-up: lets a creation's lines be priced before its write (PriceAhead).
    void SetAheadPricer(const AheadPricer* pricer) { ahead_ = pricer; }

    // The order's lines priced outside any write, for CreateWithPayments; nothing without a
    // pricer or when it cannot (see AheadPricer::Price). Writes nothing and never fails.
    std::optional<PricedAhead> PriceAhead(const model::Order& order) const;

    // Creates the order without payments; the record is filled in place (id, numbers, prices,
    // totals), its id also when the creation fails.
    void Create(model::Order& order);
    // `ahead`, the order's lines priced by PriceAhead, is used only while nothing it was read from
    // has changed; the lines are priced inside the write otherwise, so the result is the same.
    CreatedOrder CreateWithPayments(model::Order order, const std::vector<OrderPaymentInput>& payments,
                                    const PricedAhead* ahead = nullptr);

    // The configured store's order with its relations; "order ID is required" for an empty id.
    model::Order GetByID(const std::string& id);
    std::vector<model::Order> GetAll(int64_t licenseId, const std::optional<std::string>& status);
    std::vector<model::Order> GetFilteredOrders(int64_t licenseId, const repository::OrderFilter& filter);
    // GetFilteredOrders' orders a batch at a time, from one snapshot (see
    // OrderRepository::ForEachFiltered).
    void ForEachFiltered(int64_t licenseId, const repository::OrderFilter& filter, size_t batchSize,
                         const repository::OrderRepository::OrderBatchFn& fn);
    repository::CustomerOrderPage ListCustomerOrdersPage(int64_t licenseId, const std::string& customerId,
                                                         const repository::CustomerOrderPageQuery& query);
    // A limit of 0 or less means 10.
    std::vector<model::MostOrderedItem> GetMostOrderedItems(int64_t licenseId, int64_t limit);

  private:
    CreatedOrder CreateIn(model::Order& order, const std::vector<OrderPaymentInput>& payments,
                          const PricedAhead* ahead);

    db::Database& db_;
    repository::OrderRepository& orders_;
    repository::ProductRepository& products_;
    repository::OrderRefundRepository& refunds_;
    repository::ShiftRepository& shifts_;
    repository::TableRepository& tables_;
    repository::TaxRepository& taxes_;
    StoreAccountSource store_;
    KitchenTicketHook* kitchen_ = nullptr;
    OrderPaymentTaker* payments_ = nullptr;
    const AheadPricer* ahead_ = nullptr;
};

// The checks made before any database work, first failure wins.
void ValidateNewOrder(const model::Order& order);

}  // namespace kelvora::server::service
