/*
 * Works out what an order has been paid, still owes, gives back as change and has refunded, and
 * posts the drawer movements and refunds that follow. RecalculateOrderState is the central path:
 * it loads the order, applies refunds, sums the completed payments, derives the payment state and
 * stores the result. The two reconcile functions compare that state with what is recorded and
 * write the difference. The order of steps matters, because the payment state is judged against
 * the net total that the refund step sets. Sums run in 128 bits and are narrowed at the end.
 */
#include "service/order_settlement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "db/database.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "service/order_credit.h"
#include "service/order_pricing.h"
#include "service/shift_guard.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/time_text.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

// Refuses a value outside 64 bits instead of letting it wrap. Sums of many amounts stay exact in
// Wide and are checked once here.
int64_t Narrow(Wide v) {
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
        throw InvalidError(kAmountOutOfRange);
    }
    return static_cast<int64_t>(v);
}

Wide AtLeastZero(Wide v) { return v < 0 ? 0 : v; }

bool IsCash(const model::Payment& p) { return p.paymentMethod == model::kPaymentCash; }
bool Completed(const model::Payment& p) { return p.status == model::kPaymentCompleted; }

// Stored times compared as instants; a text that does not read counts as the earliest.
std::optional<timetext::Clock::time_point> When(const std::string& text) { return timetext::ParseStoredTime(text); }

// True when a was paid (then created) strictly later than b.
bool PaidLater(const model::Payment& a, const model::Payment& b) {
    auto ap = When(a.paidAt), bp = When(b.paidAt);
    // An unreadable time is an empty optional, which orders before every real one. The creation
    // time decides only when both paid times are equal or both unreadable.
    if (ap != bp) return ap > bp;
    return When(a.createdAt) > When(b.createdAt);
}

// An order of grand total 0 with nothing refunded: nothing was ever owed on it.
bool OwedNothing(const model::Order& order) { return order.grandTotal == 0 && order.refundedAmount == 0; }

// Keeps the first end time, so settling an order again does not move it.
void SetEndTimeUnlessSet(model::Order& order) {
    if (!order.endTime || order.endTime->empty()) order.endTime = timetext::NowStorage();
}

}  // namespace

// Rows that are not completed count for nothing. A cash payment of 1000 with 1500 tendered and 500
// change gives paid 1000, cash 1500 and change 500. A cash refund row of 300 then leaves cash 1200
// and net paid 700.
PaymentSummary SummarizeCompletedPayments(const std::vector<model::Payment>& payments) {
    Wide paid = 0, refunded = 0, voided = 0, cash = 0, nonCash = 0, change = 0;
    for (const auto& p : payments) {
        if (!Completed(p)) continue;
        // Without a recorded tender the customer is taken to have handed over the exact amount.
        const Wide tender = p.tenderAmount ? *p.tenderAmount : p.amount;
        if (p.kind == model::kPaymentKindPayment) {
            // The paid sum takes the amount applied to the order, while the cash sum takes the
            // tender, so change does not count as payment.
            paid += p.amount;
            if (IsCash(p)) {
                cash += tender;
                change += p.changeAmount;
            } else {
                nonCash += p.amount;
            }
        } else if (p.kind == model::kPaymentKindRefund) {
            refunded += p.amount;
            if (IsCash(p)) cash -= p.amount;
            else nonCash -= p.amount;
        } else if (p.kind == model::kPaymentKindVoid) {
            voided += p.amount;
            if (IsCash(p)) {
                // A cash void takes out its tender and change, mirroring how a cash payment adds
                // them, whereas a cash refund takes out just its amount.
                cash -= tender;
                change -= p.changeAmount;
            } else {
                nonCash -= p.amount;
            }
        }
    }
    PaymentSummary s;
    s.paymentsSum = Narrow(paid);
    s.refundsSum = Narrow(refunded);
    s.voidsSum = Narrow(voided);
    // The running sums may go below zero when refunds and voids outweigh payments. They are
    // floored here, after the loop, so the order of the rows does not affect the result.
    s.cashTendered = Narrow(AtLeastZero(cash));
    s.nonCashNet = Narrow(AtLeastZero(nonCash));
    s.changeSum = Narrow(AtLeastZero(change));
    s.netPaid = Narrow(AtLeastZero(paid - refunded - voided));
    return s;
}

// Reads status, net total, grand total and refunded amount from the order, so totals and refunds
// must be applied before. It changes the record in memory only; storing it is left to the caller.
void ApplyOrderPaymentState(model::Order& order, const PaymentSummary& s) {
    const int64_t net = std::max<int64_t>(0, order.netTotalAmount);
    order.paidAmount = s.netPaid;

    // Voided is tested first, so that no payment on a voided order can reopen or complete it.
    if (order.status == model::kOrderVoided) {
        order.paymentStatus = model::kOrderPaymentVoided;
        order.balanceAmount = 0;
        order.changeAmount = 0;
        return;
    }
    // Nothing left to pay is not the same as paid: an order of net total 0 keeps its status (an open
    // one stays open and on its table); only a refund that took it to 0 makes it "refunded".
    if (net == 0) {
        order.balanceAmount = 0;
        // An order that never owed anything hands all the cash it was given back as change; one
        // that a refund took to 0 has given its money back through the refund.
        order.changeAmount = OwedNothing(order) ? s.cashTendered : 0;
        order.paymentStatus =
            order.refundedAmount > 0 && s.paymentsSum > 0 ? model::kOrderPaymentRefunded : model::kOrderUnpaid;
        SetEndTimeUnlessSet(order);
        return;
    }

    // The cash handed over beyond what the non-cash payments leave to pay.
    const Wide cashDue = AtLeastZero(Wide(net) - s.nonCashNet);
    const int64_t excess = Narrow(AtLeastZero(Wide(s.cashTendered) - cashDue));
    // The recorded change wins only when it is positive and below the excess: for an excess of
    // 400, a recorded 100 gives 100, while a recorded 0 or 500 gives 400.
    const int64_t change = s.changeSum > 0 && s.changeSum < excess ? s.changeSum : excess;

    if (order.paidAmount < net) {
        // A completed order that is no longer covered, for instance after a voided payment, is
        // reopened and loses its end time.
        if (order.status == model::kOrderCompleted) {
            order.status = model::kOrderOpen;
            order.endTime.reset();
        }
        if (order.paidAmount <= 0) {
            order.paymentStatus = model::kOrderUnpaid;
            order.balanceAmount = net;
        } else {
            order.paymentStatus = model::kOrderPartiallyPaid;
            // For a net total of 1000 with 600 paid, the balance is 400.
            order.balanceAmount = std::max<int64_t>(0, net - order.paidAmount);
        }
        order.changeAmount = 0;
        return;
    }
    order.paymentStatus = model::kOrderPaid;
    // A cancelled order may be marked paid but keeps its status; any other that gets here becomes
    // completed.
    if (order.status != model::kOrderCancelled) order.status = model::kOrderCompleted;
    order.balanceAmount = 0;
    order.changeAmount = change;
    SetEndTimeUnlessSet(order);
}

// Returns a pointer into the given vector, valid only while that vector is left unchanged, or null
// when there is no completed cash payment. Payments with equal times keep the one that comes first
// in the list.
const model::Payment* LatestCompletedCashPayment(const std::vector<model::Payment>& payments) {
    const model::Payment* latest = nullptr;
    for (const auto& p : payments) {
        if (!Completed(p) || p.kind != model::kPaymentKindPayment || !IsCash(p)) continue;
        if (!latest || PaidLater(p, *latest)) latest = &p;
    }
    return latest;
}

// Nets what the shift's drawer has paid out for this order. A cash-out of 500 and a cash-in of 200
// that refer to the order give 300; a negative net counts as 0.
int64_t RecordedOrderCashAdjustment(repository::ShiftRepository& shifts, const std::string& shiftId,
                                    const model::Order& order) {
    // Movements for a voided payment refer to the void row's id instead of the order's, so those
    // ids are collected first.
    std::set<std::string> cashVoids;
    for (const auto& p : order.payments) {
        if (Completed(p) && p.kind == model::kPaymentKindVoid && IsCash(p)) cashVoids.insert(p.id);
    }
    Wide paidOut = 0;
    for (const auto& m : shifts.GetCashMovements(shiftId)) {
        if (!m.referenceId) continue;
        if (*m.referenceId == order.id) {
            if (m.type == model::kMovementCashOut) paidOut += m.amount;
            else if (m.type == model::kMovementCashIn) paidOut -= m.amount;
        } else if (m.type == model::kMovementCashIn && cashVoids.count(*m.referenceId)) {
            paidOut -= m.amount;  // change of a voided payment, back in the drawer
        }
    }
    return Narrow(AtLeastZero(paidOut));
}

// Posts only the gap between the change due and the change already recorded. With 500 recorded and
// 300 due, a cash-in of 200 is posted; with 0 recorded and 500 due, a cash-out of 500. Returns the
// shift that got the movement, or an empty text when nothing was posted.
std::string ReconcileOrderCashAdjustmentTx(repository::ShiftRepository& shifts, int64_t licenseId,
                                           const model::Order& order) {
    if (order.status == model::kOrderVoided) return "";
    const model::Payment* cash = LatestCompletedCashPayment(order.payments);
    if (!cash) return "";
    // The latest cash payment names the drawer; the order's own shift stands in when that payment
    // has none.
    const std::string shiftId = !cash->shiftId.empty() ? cash->shiftId : order.shiftId;
    if (shiftId.empty()) throw InvalidError(kCashAdjustmentShiftRequired);

    const int64_t recorded = RecordedOrderCashAdjustment(shifts, shiftId, order);
    // Change handed back leaves the drawer at once: while the order is not settled, the change
    // recorded on its live cash payments is what the drawer has paid out.
    const int64_t change = order.paymentStatus == model::kOrderPaid || OwedNothing(order)
                               ? order.changeAmount
                               : SummarizeCompletedPayments(order.payments).changeSum;
    // Leaving here before the shift check lets an order whose drawer already agrees pass even when
    // its shift is closed.
    if (recorded == change) return "";

    EnsureShiftOpen(shifts, licenseId, shiftId);
    DrawerMovement m;
    m.shiftId = shiftId;
    m.licenseId = licenseId;
    // The type carries the direction, so the amount below is kept positive in both cases.
    m.type = change < recorded ? model::kMovementCashIn : model::kMovementCashOut;
    m.amount = change < recorded ? recorded - change : change - recorded;
    m.purpose = model::kPurposeOrderChange;
    m.referenceId = order.id;
    m.takerId = cash->takenByUserId;
    m.fallbackCreatorId = order.openedByUserId;
    m.note = kCashAdjustmentNote;
    RecordShiftMovement(shifts, m);
    return shiftId;
}

// For a grand total of 1000, a refund of 300 is partial and leaves net 700, and 1000 is full and
// leaves net 0. A refund above the grand total also leaves 0. The test for a positive grand total
// keeps an order of 0 with no refund from counting as fully refunded.
void ApplyOrderRefundState(model::Order& order, int64_t refundedAmount) {
    order.refundedAmount = refundedAmount;
    if (order.refundedAmount >= order.grandTotal && order.grandTotal > 0) order.refundStatus = model::kRefundFull;
    else if (order.refundedAmount <= 0) order.refundStatus = model::kRefundNone;
    else order.refundStatus = model::kRefundPartial;
    order.netTotalAmount = Narrow(AtLeastZero(Wide(order.grandTotal) - order.refundedAmount));
}

model::Order RecalculateOrderState(db::Database& db, repository::OrderRepository& orders,
                                   repository::PaymentRepository& payments, repository::OrderRefundRepository& refunds,
                                   int64_t licenseId, const std::string& orderId, OrderTotals totals) {
    model::Order order = orders.GetByID(licenseId, orderId);
    // Totals come first because the refund state is measured against the grand total. Without
    // Recompute the stored totals stand.
    if (totals == OrderTotals::Recompute) ApplyOrderTotals(order, GetTaxMethod(db));

    ApplyOrderRefundState(order, refunds.SumByOrder(licenseId, orderId).totalAmount);

    // The payments are listed afresh, so rows written earlier in the same transaction are counted.
    order.payments = payments.ListByOrder(licenseId, orderId);
    ApplyOrderPaymentState(order, SummarizeCompletedPayments(order.payments));
    orders.Update(licenseId, order);
    return order;
}

// Gives back non-cash money held beyond the net total. With 1000 by card and a net total cut to
// 700, the surplus is 300; a refund row of 300 brings net paid to 700. It opens no transaction of
// its own, so the caller must hold one and roll back if this throws.
NonCashReconciliation ReconcileOrderNonCashRefundsTx(SettlementStores& stores, int64_t licenseId,
                                                     const model::Order& order) {
    NonCashReconciliation out{order, {}};
    const PaymentSummary summary = SummarizeCompletedPayments(order.payments);
    Wide surplus = Wide(summary.nonCashNet) - order.netTotalAmount;
    if (surplus <= 0) return out;

    // What each non-cash method still holds.
    std::map<std::string, Wide> held;
    std::vector<const model::Payment*> candidates;
    for (const auto& p : order.payments) {
        if (!Completed(p) || IsCash(p)) continue;
        if (p.kind == model::kPaymentKindPayment) {
            // Tracked per method and not per payment, since an earlier refund or void reduces what
            // the method holds as a whole.
            held[p.paymentMethod] += p.amount;
            candidates.push_back(&p);
        } else if (p.kind == model::kPaymentKindRefund || p.kind == model::kPaymentKindVoid) {
            held[p.paymentMethod] -= p.amount;
        }
    }
    // Latest payments are refunded first; the stable sort keeps the listed order for equal times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const model::Payment* a, const model::Payment* b) { return PaidLater(*a, *b); });

    std::set<std::string> shifts;
    for (const model::Payment* c : candidates) {
        if (surplus <= 0) break;
        // The part is capped three ways: with 800 held by the method, a payment of 500 and a
        // surplus of 300, it is 300. If the surplus were 600, it would be 500 and the remaining
        // 100 would go to the next candidate.
        Wide part = std::min({held[c->paymentMethod], Wide(c->amount), surplus});
        if (part <= 0) continue;
        // The refund is booked on the shift of the payment it reverses, so that shift has to be
        // open.
        EnsureShiftOpen(stores.shifts, licenseId, c->shiftId);
        model::Payment refund;
        refund.orderId = order.id;
        refund.licenseId = licenseId;
        refund.amount = Narrow(part);
        refund.paymentMethod = c->paymentMethod;
        refund.status = model::kPaymentCompleted;
        refund.kind = model::kPaymentKindRefund;
        refund.paidAt = timetext::NowStorage();
        refund.shiftId = c->shiftId;
        refund.takenByUserId = c->takenByUserId && !c->takenByUserId->empty() ? c->takenByUserId
                                                                                : std::optional(order.openedByUserId);
        refund.reversedPaymentId = c->id;
        refund.note = kAutomaticRefundNote;
        refund.reason = kAutomaticRefundNote;
        stores.payments.Create(refund);
        RecordOrderCreditTx(stores.customers, order, refund);
        // Lowers the method's holding so that a later candidate of the same method cannot refund
        // the same money again.
        held[c->paymentMethod] -= part;
        surplus -= part;
        if (!c->shiftId.empty()) shifts.insert(c->shiftId);
    }
    // The refunds written above may not cover the surplus; the throw then fails the whole
    // operation rather than leaving it partly refunded.
    if (surplus > 0) throw InvalidError(kNonCashSurplusUnplaced);

    // The new refund rows change the payment sums, so the state is derived and stored again. The
    // given order stays as it was; the fresh one is returned.
    out.order = RecalculateOrderState(stores.db, stores.orders, stores.payments, stores.refunds, licenseId, order.id);
    // The set gives each affected shift once, in sorted order, even if several payments were
    // refunded on it.
    out.shiftIds.assign(shifts.begin(), shifts.end());
    return out;
}

}  // namespace kelvora::server::service
