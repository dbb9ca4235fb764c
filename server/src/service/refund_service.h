#pragma once
// Money given back on orders: refunds of a paid order (a bare amount, or the returned items), the
// void of a whole order, and the void of one payment. Money always goes back as new payment
// entries that name the entry they reverse (kind "refund", or "void" for a payment void); the
// reversed entries are never changed. Each operation runs in one transaction with everything that
// follows from it (wallet, drawer, settlement, stock, kitchen tickets, shift totals, table as the
// table below says), and signals the sales report publisher after its commit.
//
//                       wallet          drawer                      stock  tickets  table
//   refund              credit returns  "refund" per cash reversal  yes    yes      no
//   void order          credit returns  "refund" per cash reversal  yes    yes      yes
//   void payment        credit returns  "cash_out" of the tender,   no     no       no
//                                       "cash_in" of its change
//
// Each operation happens once per idempotency key (trimmed) in the store: refunds and order voids
// share the refund records' keys, payment voids use the payment entries' keys. A repeated key
// writes nothing and answers the order's current state.
//
// The refundable balance of an order is what its completed payments (kind "payment") still hold:
// each one's amount less every completed refund or void entry that names it, never below 0. A
// refund is taken from the newest payments first.
//
// Errors: InvalidError with the texts below and "shift is not open" (shift_guard.h); the stores'
// errors as they come (a missing order, payment or shift). Nothing is written when any step fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/order.h"
#include "model/payment.h"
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

inline constexpr const char* kCreatedByRequired = "created by user ID is required";
inline constexpr const char* kIdempotencyKeyRequired = "idempotency key is required";
inline constexpr const char* kReasonRequired = "reason is required";
inline constexpr const char* kRefundUnpaid = "unpaid orders should be edited instead of refunded";
inline constexpr const char* kNoRefundableBalance = "order has no refundable balance";
inline constexpr const char* kRefundAmountPositive = "refund amount must be greater than zero";
inline constexpr const char* kUnsupportedRefundMode = "unsupported refund mode";
inline constexpr const char* kItemReturnNeedsItems = "at least one item is required for item return refunds";
inline constexpr const char* kRefundQuantityPositive = "refund quantity must be greater than zero";
inline constexpr const char* kRefundExceedsBalance = "refund amount exceeds refundable balance";
inline constexpr const char* kVoidWithRefunds = "cannot void an order that already has refunds";
inline constexpr const char* kOrderAndPaymentRequired = "order ID and payment ID are required";
inline constexpr const char* kVoidedByRequired = "voided by user ID is required";
inline constexpr const char* kPaymentNotOfOrder = "payment does not belong to order";
inline constexpr const char* kOnlyOriginalPayments = "only completed original payments can be voided";
inline constexpr const char* kPaymentAlreadyReversed = "payment already has a refund or void reversal";

struct RefundOrderLineInput {
    std::string orderItemId;
    int64_t quantity = 0;
};

struct RefundOrderInput {
    std::string mode;  // "amount_only" or "item_return", compared exactly
    std::string shiftId;
    std::string createdByUserId;
    std::string reason;
    std::optional<std::string> note;
    std::string idempotencyKey;
    int64_t amount = 0;                       // amount_only
    std::vector<RefundOrderLineInput> items;  // item_return
};

struct VoidOrderInput {
    std::optional<std::string> voidedByUserId;  // the order's opener is recorded when absent
    std::string reason;
    std::string shiftId;
    std::optional<std::string> note;
    std::string idempotencyKey;
};

struct VoidPaymentInput {
    std::string shiftId;
    std::string voidedByUserId;
    std::string reason;
    std::optional<std::string> note;
    std::string idempotencyKey;
};

// What a payment still holds: its amount less the completed refund and void entries naming it.
struct PaymentAllocation {
    model::Payment original;
    int64_t amount = 0;  // the part of it given back
};

// Over the completed payments (kind "payment"), what each still holds, summed; never below 0 each.
int64_t RefundableBalance(const std::vector<model::Payment>& entries);
// Takes the amount from the payments that still hold something, newest first (paid, then created
// later; full ties keep their listed order). InvalidError "refund amount exceeds refundable
// balance" when they hold less.
std::vector<PaymentAllocation> AllocateRefundPayments(const std::vector<model::Payment>& entries, int64_t amount);
// The refund of returned items of the order (its lines, sums and, for the last return of every
// remaining unit, the rest of the order's grand total). `refunds` counts the units already
// returned per item.
model::OrderRefund BuildItemRefund(repository::OrderRefundRepository& refunds, const model::Order& order,
                                   const RefundOrderInput& input, const std::string& taxMethod);

class RefundService {
  public:
    // Everything passed must outlive the service.
    RefundService(db::Database& db, repository::OrderRepository& orders, repository::PaymentRepository& payments,
                  repository::OrderRefundRepository& refunds, repository::ShiftRepository& shifts,
                  repository::TableRepository& tables, repository::CustomerRepository& customers);

    // Set once at start-up, before the first request.
    void SetSalesReportTrigger(SalesReportTrigger* trigger) { trigger_ = trigger; }
    void SetKitchenTickets(KitchenTicketHook* hook) { kitchen_ = hook; }

    // Each returns the order as resettled, or for a repeated key the order as stored now.
    model::Order RefundOrder(int64_t licenseId, const std::string& orderId, const RefundOrderInput& input);
    model::Order VoidOrder(int64_t licenseId, const std::string& orderId, const VoidOrderInput& input);
    model::Order VoidPayment(int64_t licenseId, const std::string& orderId, const std::string& paymentId,
                             const VoidPaymentInput& input);

  private:
    // The steps inside the operation's transaction; none when the key was used before.
    std::optional<model::Order> RefundOrderTx(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                              const RefundOrderInput& input);
    std::optional<model::Order> VoidOrderTx(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                            const VoidOrderInput& input);
    std::optional<model::Order> VoidPaymentTx(int64_t licenseId, const std::string& orderId,
                                              const std::string& paymentId, const VoidPaymentInput& input);
    // One transaction around the step; the sales report signal follows a commit that wrote.
    template <typename Step>
    model::Order Run(int64_t licenseId, const std::string& orderId, Step&& step);
    // Writes the refund entries of the allocations with their wallet and drawer effects, each on
    // the shift ReversalShift names; returns the shifts written to, the request's shift first.
    std::vector<std::string> WriteReversals(int64_t licenseId, const model::Order& order,
                                            const std::vector<PaymentAllocation>& allocations,
                                            const std::string& shiftId, const std::optional<std::string>& takerId,
                                            const std::string& reason, const std::optional<std::string>& note);
    void SyncTickets(int64_t licenseId, const model::Order& order);
    model::Order SettleReversedTx(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                  const std::vector<std::string>& shiftIds);

    db::Database& db_;
    repository::OrderRepository& orders_;
    repository::PaymentRepository& payments_;
    repository::OrderRefundRepository& refunds_;
    repository::ShiftRepository& shifts_;
    repository::TableRepository& tables_;
    repository::CustomerRepository& customers_;
    SalesReportTrigger* trigger_ = nullptr;
    KitchenTicketHook* kitchen_ = nullptr;
};

}  // namespace kelvora::server::service
