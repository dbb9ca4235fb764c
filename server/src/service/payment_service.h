#pragma once
// The payment service: money taken against orders, with everything that depends on it kept
// consistent in the same database transaction: the order's settlement, the customer's wallet, the
// drawer of the payment's shift, the stock ledger, the kitchen tickets, the shift totals and the
// order's table. After a successful commit it signals the sales report publisher.
//
// Methods (after trimming and lower-casing): "cash" keeps its tender and gives change (tender less
// amount) and may exceed what is owed; "card", "bank", "wallet", "gift_card", "third_party" and
// "credit" carry no tender or change and may not exceed the order's balance; "credit" draws on the
// order's customer's wallet. A cash payment puts its whole tender into the drawer as a "sale"; the
// change goes back out through the settlement's "order_change" movement, so the drawer's net is the
// amount paid.
//
// Errors: InvalidError with the texts below, those of the settlement, the wallet and the shift
// guard; the stores' errors as they come (a missing order or shift, a transaction reference already
// used). Nothing is written when any step fails.
#include <cstdint>
#include <functional>
#include <string>

#include "model/order.h"
#include "model/payment.h"
#include "service/order_service.h"
#include "service/order_settlement.h"

namespace kelvora::server::db {
class Database;
class Transaction;
}  // namespace kelvora::server::db
namespace kelvora::server::repository {
class OrderRepository;
class PaymentRepository;
class OrderRefundRepository;
class ShiftRepository;
class TableRepository;
class CustomerRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

struct SalesReportTrigger;
class KitchenTicketHook;

inline constexpr const char* kPaymentAmountPositive = "payment amount must be greater than 0";
inline constexpr const char* kPaymentMethodRequired = "payment method is required";
inline constexpr const char* kInvalidPaymentMethod = "invalid payment method";
inline constexpr const char* kOrderAlreadyPaid = "order is already fully paid";
inline constexpr const char* kTenderBelowAmount = "cash tender amount cannot be less than the payment amount";
inline constexpr const char* kNonCashOverBalance = "non-cash payment amount cannot exceed the remaining balance";
// "cannot add payment to order in '<status>' status"
std::string PaymentRefusedForStatus(const std::string& status);

class PaymentService final : public OrderPaymentTaker {
  public:
    // Everything passed must outlive the service.
    PaymentService(db::Database& db, repository::OrderRepository& orders, repository::PaymentRepository& payments,
                   repository::OrderRefundRepository& refunds, repository::ShiftRepository& shifts,
                   repository::TableRepository& tables, repository::CustomerRepository& customers);

    // Set once at start-up, before the first request. Without a trigger no signal is sent; without
    // a ticket hook no tickets follow.
    void SetSalesReportTrigger(SalesReportTrigger* trigger) { trigger_ = trigger; }
    void SetKitchenTickets(KitchenTicketHook* hook) { kitchen_ = hook; }

    // Takes the payment (amount, tender, method, transaction reference, taker, shift, note; status,
    // time and kind are the service's) and returns the order as resettled, with its relations.
    // Two requests with the same transaction reference: the second fails.
    model::Order AddPayment(int64_t licenseId, const std::string& orderId, model::Payment payment);

    // A first payment of an order being created, inside the creation's transaction; the order is
    // replaced by its resettled state.
    void AddPaymentTx(db::Transaction& tx, int64_t licenseId, model::Order& order,
                      const OrderPaymentInput& payment) override;

  private:
    // The frame of every money operation: one transaction around the step, committed only when
    // the step returns; the sales report signal follows the commit, never a failure.
    model::Order RunMoneyOperation(const std::function<model::Order(db::Transaction&)>& step);
    model::Order AddPaymentSteps(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                 model::Payment& payment);
    void TouchSalesReport();

    db::Database& db_;
    repository::OrderRepository& orders_;
    repository::PaymentRepository& payments_;
    repository::OrderRefundRepository& refunds_;
    repository::ShiftRepository& shifts_;
    repository::TableRepository& tables_;
    repository::CustomerRepository& customers_;
    SettlementStores stores_;
    SalesReportTrigger* trigger_ = nullptr;
    KitchenTicketHook* kitchen_ = nullptr;
};

// The checks made of a payment before any database work, first failure wins: order id, amount,
// method (tested before trimming) and shift.
void ValidateNewPayment(const std::string& orderId, const model::Payment& payment);

}  // namespace kelvora::server::service
