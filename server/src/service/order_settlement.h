#pragma once
// Settlement of orders: whenever an order's lines, payments or refunds change, the order is
// resettled from its rows: totals, refund state, what was paid, what is still owed, the change
// handed back, the payment status and, where the payments say so, the status. Two reconciliations
// keep the money in line with it: the change handed out in cash is booked on the drawer as an
// automatic "order_change" movement, and a non-cash surplus left by a lowered total is refunded
// to the newest non-cash payments.
//
// Every routine runs in the caller's transaction (the stores' statements on the calling thread join
// it) and never commits or rolls back; a failure leaves the caller to roll back the whole
// operation, so a resettlement never half-applies.
//
// Payment state (ApplyOrderPaymentState), with N the order's net total (grand total less refunds):
//   - a voided order: payment status "voided", balance 0, change 0; nothing else changes;
//   - nothing owed because everything was refunded (N = 0 and something refunded): balance and
//     change 0, payment status "refunded" when anything was paid, else "unpaid"; the end time is
//     set, the status kept;
//   - an order of grand total 0 with nothing refunded owes nothing: balance 0, payment status
//     "unpaid" (it completes through a status change), the end time set, and all the cash handed
//     over given back as change, so that the drawer keeps nothing of it;
//   - otherwise the order owes N: paid less than N gives "unpaid" or "partially_paid" with the
//     balance owed, no change, and a completed order goes back to "open"; paid N or more gives
//     "paid", status "completed" (unless cancelled), balance 0, the end time set, and as change the
//     cash handed over beyond what the non-cash payments leave to pay (the recorded change when
//     that is smaller and above 0).
#include <cstdint>
#include <string>
#include <vector>

#include "model/order.h"
#include "model/payment.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class OrderRepository;
class PaymentRepository;
class OrderRefundRepository;
class ShiftRepository;
class CustomerRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kCashAdjustmentShiftRequired = "shift ID is required for cash adjustment";
inline constexpr const char* kCashAdjustmentNote = "Automatic cash adjustment after order settlement update";
inline constexpr const char* kNonCashSurplusUnplaced = "unable to reconcile non-cash overpayment for updated order";
inline constexpr const char* kAutomaticRefundNote = "Automatic refund after order total update";

// Sums over the completed entries of an order (other statuses are ignored); a cash entry is one
// whose method is exactly "cash". Cash tendered, non-cash net, change and net paid are never below 0.
struct PaymentSummary {
    int64_t paymentsSum = 0;   // kind "payment"
    int64_t refundsSum = 0;    // kind "refund"
    int64_t voidsSum = 0;      // kind "void"
    int64_t cashTendered = 0;  // cash payments' tender (else amount), less cash refunds and voids
    int64_t nonCashNet = 0;    // non-cash payments less non-cash refunds and voids
    int64_t changeSum = 0;     // cash payments' change less the change of voided cash payments
    int64_t netPaid = 0;       // payments less refunds and voids
};

// The stores every money operation works through.
struct SettlementStores {
    db::Database& db;
    repository::OrderRepository& orders;
    repository::PaymentRepository& payments;
    repository::OrderRefundRepository& refunds;
    repository::ShiftRepository& shifts;
    repository::CustomerRepository& customers;
};

// InvalidError "order amount is out of range" when a sum does not fit 64 bits.
PaymentSummary SummarizeCompletedPayments(const std::vector<model::Payment>& payments);

// Sets the payment fields of the order in memory from its net total and the summary (see above).
void ApplyOrderPaymentState(model::Order& order, const PaymentSummary& summary);

// The completed cash payment (kind "payment") paid last (then created last; the first listed wins a
// full tie), or none.
const model::Payment* LatestCompletedCashPayment(const std::vector<model::Payment>& payments);

// What the shift's drawer has already paid out for the order's change: its "cash_out" movements
// that reference the order less its "cash_in" ones, less the change that voids of the order's cash
// payments (carried in `order.payments`) put back into the same drawer with "cash_in" movements
// referencing the void entries; never below 0. The change of a voided payment is thereby counted
// once only: a later settlement neither pays it out nor takes it in again.
int64_t RecordedOrderCashAdjustment(repository::ShiftRepository& shifts, const std::string& shiftId,
                                    const model::Order& order);

// Books the difference between the change due and what the drawer already paid out for it. The
// change due is the order's change once it is paid, and before that the change recorded on its
// live cash payments (handed back with each payment, settled or not). It is booked as one
// "order_change" movement (cash_out, or cash_in when less change is due), in the shift of
// the latest cash payment, else the order's. Nothing for a voided order, an order without a
// completed cash payment, or when the two agree. Returns the shift written to, or "".
// InvalidError "shift ID is required for cash adjustment" when neither has a shift; the shift
// guard's errors when that shift is not open; the movement writer's when nobody can be named.
std::string ReconcileOrderCashAdjustmentTx(repository::ShiftRepository& shifts, int64_t licenseId,
                                           const model::Order& order);

// Sets the order's refunded amount, its refund state ("full" once refunds reach a non-zero grand
// total) and its net total (grand total less refunds, never below 0).
void ApplyOrderRefundState(model::Order& order, int64_t refundedAmount);

// Whether a resettlement recomputes the order's subtotal, tax, discount and grand total, or keeps
// those stored (an order imported from a companion bill keeps the totals its bill stated).
enum class OrderTotals { Recompute, KeepStored };

// Resettles the stored order: its totals by the order totals rule (unless kept), its refund state
// from its completed refund records, its payment state from its payment entries; saves every
// column and returns the order as saved, with its payment entries oldest first. The load error
// when the store has no such order.
model::Order RecalculateOrderState(db::Database& db, repository::OrderRepository& orders,
                                   repository::PaymentRepository& payments, repository::OrderRefundRepository& refunds,
                                   int64_t licenseId, const std::string& orderId,
                                   OrderTotals totals = OrderTotals::Recompute);

struct NonCashReconciliation {
    model::Order order;                 // resettled again when anything was refunded
    std::vector<std::string> shiftIds;  // shifts that received refunds, each once
};

// When the order's non-cash payments exceed its net total, refunds the surplus to its newest
// non-cash payments (each within what its method still holds), books their wallet effect and
// resettles the order. `order` is an order as just resettled, with its payments. InvalidError
// "unable to reconcile non-cash overpayment for updated order" when the surplus cannot all be
// placed; "shift is not open" when a payment's shift is closed.
NonCashReconciliation ReconcileOrderNonCashRefundsTx(SettlementStores& stores, int64_t licenseId,
                                                     const model::Order& order);

}  // namespace kelvora::server::service
