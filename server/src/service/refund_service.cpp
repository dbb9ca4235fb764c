/*
 * Gives money back on orders in three ways: a refund by amount or by returned items, the void of a
 * whole order, and the void of a single payment. Each public method checks its input and passes a
 * step to Run, which wraps it in one transaction. Inside, the step first looks for the idempotency
 * key, then checks order and shift, writes reversing payments and drawer movements, and last
 * recalculates the order and the shift totals from what is stored. Payments are never edited: a
 * reversal is a new payment that names the original, and balances are derived from both.
 */
#include "service/refund_service.h"

#include <algorithm>
#include <limits>
#include <map>

#include "db/database.h"
#include "repository/customer_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_credit.h"
#include "service/order_pricing.h"
#include "service/order_service.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/order_table_link.h"
#include "service/sales_report_trigger.h"
#include "service/shift_guard.h"
#include "service/shift_totals.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

// Sums and products are kept in 128 bits and pass through here once, when they are stored in a
// 64-bit field, so an overflow becomes an InvalidError instead of a wrapped amount.
int64_t Narrow(Wide v) {
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
        throw InvalidError(kAmountOutOfRange);
    }
    return static_cast<int64_t>(v);
}

bool Completed(const model::Payment& p) { return p.status == model::kPaymentCompleted; }
bool Original(const model::Payment& p) { return Completed(p) && p.kind == model::kPaymentKindPayment; }
// Refund and void entries both carry positive amounts; it is the kind that makes Remaining
// subtract them.
bool Reversal(const model::Payment& p) {
    return Completed(p) && (p.kind == model::kPaymentKindRefund || p.kind == model::kPaymentKindVoid);
}

// What each completed original payment still holds, by payment id.
std::map<std::string, Wide> Remaining(const std::vector<model::Payment>& entries) {
    std::map<std::string, Wide> left;
    for (const auto& p : entries) {
        if (Original(p)) left[p.id] += p.amount;
    }
    // A second pass, so a reversal listed ahead of its original is still subtracted.
    for (const auto& p : entries) {
        if (Reversal(p) && p.reversedPaymentId) {
            auto it = left.find(*p.reversedPaymentId);
            // A reversal whose original is not among the completed payments of the list is
            // ignored.
            if (it != left.end()) it->second -= p.amount;
        }
    }
    // Clamped per payment, so one that was reversed too far does not eat into another. With 500
    // reversed by 600 and a second payment of 300, the balance is 300, not 200.
    for (auto& [id, amount] : left) amount = std::max<Wide>(0, amount);
    return left;
}

std::optional<timetext::Clock::time_point> When(const std::string& text) { return timetext::ParseStoredTime(text); }

// Orders the latest paidAt first and falls back to createdAt on a tie. An empty optional compares
// lower than any time, so a payment without a parsed time goes last.
bool PaidLater(const model::Payment& a, const model::Payment& b) {
    auto ap = When(a.paidAt), bp = When(b.paidAt);
    if (ap != bp) return ap > bp;
    return When(a.createdAt) > When(b.createdAt);
}

std::string Status(const char* before, const std::string& status, const char* after) {
    return std::string(before) + status + after;
}

// Orders in either status take no further refunds or voids; all three transaction steps test this.
bool StoppedOrder(const model::Order& order) {
    return order.status == model::kOrderVoided || order.status == model::kOrderCancelled;
}

// Whether a refund or reversal already took this idempotency key. Only a missing row counts as
// not seen: a failing read must not let the same refund be booked twice.
template <typename Store>
bool KeyTaken(Store& store, int64_t licenseId, const std::string& key) {
    try {
        // Only whether the call throws matters, so the row is dropped. The template serves both
        // the refund and the payment repository.
        store.FindByIdempotencyKey(licenseId, key);
        return true;
    } catch (const NotFoundError&) {
        return false;
    }
}

}  // namespace

// The sum of what the original payments still hold. Pending or failed entries add nothing, since
// Remaining looks at completed ones only.
int64_t RefundableBalance(const std::vector<model::Payment>& entries) {
    Wide sum = 0;
    for (const auto& [id, amount] : Remaining(entries)) sum += amount;
    return Narrow(sum);
}

// Spreads an amount over the original payments, the latest first, never taking more from one than
// it still holds. With 1000 paid earlier and 600 paid later, a refund of 800 takes 600 from the
// later payment and 200 from the earlier one.
std::vector<PaymentAllocation> AllocateRefundPayments(const std::vector<model::Payment>& entries, int64_t amount) {
    const auto left = Remaining(entries);
    std::vector<const model::Payment*> candidates;
    for (const auto& p : entries) {
        if (!Original(p)) continue;
        auto it = left.find(p.id);
        if (it != left.end() && it->second > 0) candidates.push_back(&p);
    }
    // Stable, so payments with equal times keep the order of the list and the split is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const model::Payment* a, const model::Payment* b) { return PaidLater(*a, *b); });

    std::vector<PaymentAllocation> out;
    Wide toGive = amount;
    std::map<std::string, Wide> used;  // an entry listed twice is not given back twice
    for (const model::Payment* c : candidates) {
        if (toGive <= 0) break;
        const Wide holds = left.at(c->id) - used[c->id];
        const Wide part = std::min(holds, toGive);
        if (part <= 0) continue;
        out.push_back({*c, Narrow(part)});
        used[c->id] += part;
        toGive -= part;
    }
    // Whatever could not be placed refuses the whole refund; a partial allocation is not returned.
    if (toGive > 0) throw InvalidError(kRefundExceedsBalance);
    return out;
}

// Computes the refund for returned items without storing it. Each line takes a share of the sold
// item's amounts, and the return that empties the order is raised to what is left of the grand
// total. It reads earlier refunds through the repository, so it must run before the new one is
// created.
model::OrderRefund BuildItemRefund(repository::OrderRefundRepository& refunds, const model::Order& order,
                                   const RefundOrderInput& input, const std::string& taxMethod) {
    if (input.items.empty()) throw InvalidError(kItemReturnNeedsItems);
    model::OrderRefund refund;
    refund.orderId = order.id;
    // Throws std::bad_optional_access when the order carries no licenseId.
    refund.licenseId = order.licenseId.value();
    refund.shiftId = text::Trim(input.shiftId);
    refund.createdByUserId = text::Trim(input.createdByUserId);
    refund.mode = model::kRefundModeItemReturn;
    refund.status = model::kRefundCompleted;
    refund.reason = text::Trim(input.reason);
    refund.note = input.note;
    refund.idempotencyKey = text::Trim(input.idempotencyKey);

    std::map<std::string, int64_t> earlier;     // units returned before, per item
    std::map<std::string, int64_t> thisReturn;  // units of this refund's lines, per item
    Wide subtotalSum = 0, taxSum = 0, discountSum = 0, totalSum = 0;
    for (const auto& line : input.items) {
        auto item = std::find_if(order.items.begin(), order.items.end(),
                                 [&](const model::OrderItem& i) { return i.id == line.orderItemId; });
        if (item == order.items.end()) throw InvalidError("order item " + line.orderItemId + " not found");
        if (line.quantity <= 0) throw InvalidError(kRefundQuantityPositive);
        // Asked once per item and kept, also for the whole-order check further down.
        if (!earlier.count(item->id)) earlier[item->id] = refunds.SumRefundedQuantityByOrderItem(refund.licenseId, item->id);
        // Counts earlier refunds and the previous lines of this request, so one item split over
        // several lines cannot pass the sold quantity. With 3 sold and 1 returned before, lines of
        // 2 and 1 fail on the second: 1 + 1 + 2 is 4.
        if (Wide(line.quantity) + earlier[item->id] + thisReturn[item->id] > item->quantity) {
            throw InvalidError("refund quantity exceeds sold quantity for " + item->productName);
        }
        thisReturn[item->id] += line.quantity;

        const Wide q = line.quantity, sold = std::max<int64_t>(1, item->quantity);
        // Multiplies before dividing, and the division drops the fraction: one unit out of 3 sold
        // for 1000 gives 333.
        const Wide subtotal = q * item->total / sold;
        const Wide tax = item->taxAmount > 0 ? q * item->taxAmount / sold : 0;
        const Wide discount = item->discountAmount > 0 ? q * item->discountAmount / sold : 0;
        // With inclusive tax the item total already contains the tax, so adding it would return it
        // twice. For a subtotal of 1000, tax 100 and discount 50, the line gives 950 when
        // inclusive and 1050 otherwise.
        Wide total = taxMethod == kTaxInclusive ? subtotal - discount : subtotal + tax - discount;
        if (total < 0) total = 0;

        model::OrderRefundLine out;
        out.orderItemId = item->id;
        out.licenseId = refund.licenseId;
        out.quantity = line.quantity;
        out.subtotalAmount = Narrow(subtotal);
        out.taxAmount = Narrow(tax);
        out.discountAmount = Narrow(discount);
        out.totalAmount = Narrow(total);
        out.productName = item->productName;
        out.variantName = item->variantName;
        refund.lines.push_back(std::move(out));
        subtotalSum += subtotal;
        taxSum += tax;
        discountSum += discount;
        totalSum += total;
    }
    refund.subtotalAmount = Narrow(subtotalSum);
    refund.taxAmount = Narrow(taxSum);
    refund.discountAmount = Narrow(discountSum);
    refund.totalAmount = Narrow(totalSum);

    // The last return of every remaining unit also gives back what the lines do not carry (the
    // order's discount, rounding and delivery fee, and what the line division truncated).
    const bool wholeRemainder = std::all_of(order.items.begin(), order.items.end(), [&](const model::OrderItem& i) {
        // Items that this request does not name were not looked up in the loop, so their earlier
        // returns are fetched here.
        auto e = earlier.find(i.id);
        const int64_t before = e != earlier.end() ? e->second : refunds.SumRefundedQuantityByOrderItem(refund.licenseId, i.id);
        auto t = thisReturn.find(i.id);
        // An item with nothing left compares 0 with 0 and does not stand in the way; one unit
        // still out anywhere makes the test false.
        return (t != thisReturn.end() ? t->second : 0) == i.quantity - before;
    });
    if (wholeRemainder) {
        // Three units for a grand total of 1000, returned one at a time, give 333, 333 and then
        // 1000 - 666 = 334. Only the total is replaced; subtotal, tax and discount stay the sums
        // of the lines.
        const Wide rest = Wide(order.grandTotal) - refunds.SumByOrder(refund.licenseId, order.id).totalAmount;
        if (rest > 0) refund.totalAmount = Narrow(rest);
    }
    // Returning items that cost nothing ends here, since no payment could be reversed for them.
    if (refund.totalAmount <= 0) throw InvalidError(kRefundAmountPositive);
    return refund;
}

RefundService::RefundService(db::Database& db, repository::OrderRepository& orders,
                             repository::PaymentRepository& payments, repository::OrderRefundRepository& refunds,
                             repository::ShiftRepository& shifts, repository::TableRepository& tables,
                             repository::CustomerRepository& customers)
    : db_(db),
      orders_(orders),
      payments_(payments),
      refunds_(refunds),
      shifts_(shifts),
      tables_(tables),
      customers_(customers) {}

// Runs one step inside a transaction and commits only if it yields an order. An empty result means
// the key was seen before: the order is read and returned as it stands. An exception from the step
// leaves the scope without a commit.
template <typename Step>
model::Order RefundService::Run(int64_t licenseId, const std::string& orderId, Step&& step) {
    std::optional<model::Order> result;
    {
        db::Transaction tx(db_);
        result = step(tx);
        if (!result) return orders_.GetByID(licenseId, orderId);  // a repeated key: nothing written
        tx.commit();
    }
    // Reached only after a commit, so neither a refused request nor a repeated key touches the
    // trigger, which may also be unset.
    if (trigger_) trigger_->Touch();
    return std::move(*result);
}

// The hook is optional; without one the tickets are left alone.
void RefundService::SyncTickets(int64_t licenseId, const model::Order& order) {
    if (kitchen_) kitchen_->SyncOrderTicketsTx(licenseId, order);
}

// Writes one reversing payment per allocation, with its customer credit and, for cash, its drawer
// movement. Returns each shift involved once, so that the caller can refresh their totals.
std::vector<std::string> RefundService::WriteReversals(int64_t licenseId, const model::Order& order,
                                                       const std::vector<PaymentAllocation>& allocations,
                                                       const std::string& requestShiftId,
                                                       const std::optional<std::string>& takerId,
                                                       const std::string& reason,
                                                       const std::optional<std::string>& note) {
    // The requesting shift is listed even if all the money is booked on other shifts.
    std::vector<std::string> touched{requestShiftId};
    for (const auto& a : allocations) {
        // The reversal can land on another shift than the requesting one, depending on the shift
        // of the original payment.
        const std::string shiftId = ReversalShift(shifts_, licenseId, a.original.shiftId, requestShiftId);
        if (std::find(touched.begin(), touched.end(), shiftId) == touched.end()) touched.push_back(shiftId);
        model::Payment back;
        back.orderId = order.id;
        back.licenseId = licenseId;
        back.amount = a.amount;
        back.paymentMethod = a.original.paymentMethod;
        back.status = model::kPaymentCompleted;
        back.kind = model::kPaymentKindRefund;
        // This link is what Remaining subtracts by; without it the same money would count as
        // refundable again.
        back.reversedPaymentId = a.original.id;
        back.paidAt = timetext::NowStorage();
        back.shiftId = shiftId;
        back.reason = reason;
        back.note = note;
        back.takenByUserId = takerId;
        payments_.Create(back);
        RecordOrderCreditTx(customers_, order, back);
        // Other payment methods do not pass through the drawer, so they get no movement.
        if (back.paymentMethod == model::kPaymentCash) {
            DrawerMovement m;
            m.shiftId = shiftId;
            m.licenseId = licenseId;
            m.type = model::kMovementRefund;
            m.purpose = model::kPurposeRefund;
            m.amount = back.amount;
            // Ties the movement to the reversing payment, not to the original, so the payment has
            // to be created first.
            m.referenceId = back.id;
            m.takerId = takerId;
            m.fallbackCreatorId = order.openedByUserId;
            m.note = note;
            RecordShiftMovement(shifts_, m);
        }
    }
    return touched;
}

// After a refund or void: the order's money state, its stock, its tickets and the shift's totals.
model::Order RefundService::SettleReversedTx(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                             const std::vector<std::string>& shiftIds) {
    // Needs the refund record and the reversing payments to be written already, as it is given the
    // order's id and the repositories, not the new rows. The order it returns is the one the
    // tickets are synced with.
    model::Order settled = RecalculateOrderState(db_, orders_, payments_, refunds_, licenseId, orderId);
    TransactionOrderStockLedger ledger(tx);
    SyncOrderInventoryTx(orders_, refunds_, ledger, licenseId, orderId);
    SyncTickets(licenseId, settled);
    // Comes after the reversals and drawer movements, so that the totals include them.
    for (const auto& shiftId : shiftIds) SyncShiftAggregates(shifts_, payments_, licenseId, shiftId);
    return settled;
}

// Rejects incomplete input before a transaction is opened. The key is measured after trimming
// because that is the form that gets stored and looked up.
model::Order RefundService::RefundOrder(int64_t licenseId, const std::string& orderId, const RefundOrderInput& input) {
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    if (text::Trim(input.createdByUserId).empty()) throw InvalidError(kCreatedByRequired);
    if (text::Trim(input.shiftId).empty()) throw InvalidError(kShiftIdRequired);
    if (text::Trim(input.idempotencyKey).empty()) throw InvalidError(kIdempotencyKeyRequired);
    textlimits::RequireFits(text::Trim(input.idempotencyKey), 100, "idempotencyKey");
    if (text::Trim(input.reason).empty()) throw InvalidError(kReasonRequired);
    return Run(licenseId, orderId, [&](db::Transaction& tx) { return RefundOrderTx(tx, licenseId, orderId, input); });
}

// Checks the order, builds the refund for the requested mode, splits it over the payments and only
// then starts to write.
std::optional<model::Order> RefundService::RefundOrderTx(db::Transaction& tx, int64_t licenseId,
                                                         const std::string& orderId, const RefundOrderInput& input) {
    const std::string key = text::Trim(input.idempotencyKey);
    // Comes before the status and balance checks: repeating a refund that used up the balance must
    // return the order, not fail with no refundable balance.
    if (KeyTaken(refunds_, licenseId, key)) return std::nullopt;

    model::Order order = orders_.GetByID(licenseId, orderId);
    if (StoppedOrder(order)) throw InvalidError(Status("cannot refund order in '", order.status, "' status"));
    if (order.paymentStatus == model::kOrderUnpaid) throw InvalidError(kRefundUnpaid);
    const std::string shiftId = text::Trim(input.shiftId);
    EnsureShiftOpen(shifts_, licenseId, shiftId);

    // Read once, so the balance and the allocation work on the same entries, taken before any
    // reversal is added.
    const std::vector<model::Payment> entries = payments_.ListByOrder(licenseId, order.id);
    const int64_t refundable = RefundableBalance(entries);
    if (refundable < 1) throw InvalidError(kNoRefundableBalance);
    const std::string taxMethod = GetTaxMethod(db_);

    model::OrderRefund refund;
    if (input.mode == model::kRefundModeAmountOnly) {
        if (input.amount < 1) throw InvalidError(kRefundAmountPositive);
        refund.orderId = order.id;
        refund.licenseId = licenseId;
        refund.shiftId = shiftId;
        refund.createdByUserId = text::Trim(input.createdByUserId);
        refund.mode = model::kRefundModeAmountOnly;
        refund.status = model::kRefundCompleted;
        refund.reason = text::Trim(input.reason);
        refund.note = input.note;
        refund.idempotencyKey = key;
        // An amount-only refund has no lines and sets neither tax nor discount; the whole amount
        // stands as subtotal and total.
        refund.subtotalAmount = refund.totalAmount = input.amount;
    } else if (input.mode == model::kRefundModeItemReturn) {
        refund = BuildItemRefund(refunds_, order, input, taxMethod);
    } else {
        throw InvalidError(kUnsupportedRefundMode);
    }
    // Also limits item returns: on a partly paid order the returned goods can be worth more than
    // was paid in.
    if (refund.totalAmount > refundable) throw InvalidError(kRefundExceedsBalance);

    const auto allocations = AllocateRefundPayments(entries, refund.totalAmount);
    refunds_.Create(refund);
    const auto shiftIds =
        WriteReversals(licenseId, order, allocations, shiftId, refund.createdByUserId, refund.reason, input.note);

    model::Order settled = SettleReversedTx(tx, licenseId, order.id, shiftIds);
    return settled;
}

// Unlike a refund, a void may come without a user, so voidedByUserId is not required here.
model::Order RefundService::VoidOrder(int64_t licenseId, const std::string& orderId, const VoidOrderInput& input) {
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    if (text::Trim(input.shiftId).empty()) throw InvalidError(kShiftIdRequired);
    if (text::Trim(input.idempotencyKey).empty()) throw InvalidError(kIdempotencyKeyRequired);
    textlimits::RequireFits(text::Trim(input.idempotencyKey), 100, "idempotencyKey");
    if (text::Trim(input.reason).empty()) throw InvalidError(kReasonRequired);
    return Run(licenseId, orderId, [&](db::Transaction& tx) { return VoidOrderTx(tx, licenseId, orderId, input); });
}

// Records the void, returns whatever the payments still hold, marks the order as voided and
// settles it. An unpaid order goes the same way without any reversing payments.
std::optional<model::Order> RefundService::VoidOrderTx(db::Transaction& tx, int64_t licenseId,
                                                       const std::string& orderId, const VoidOrderInput& input) {
    const std::string key = text::Trim(input.idempotencyKey);
    // Voids and refunds of a licence share their keys, so a key already used for a refund makes
    // this a repeat that changes nothing.
    if (KeyTaken(refunds_, licenseId, key)) return std::nullopt;

    model::Order order = orders_.GetByID(licenseId, orderId);
    if (StoppedOrder(order)) throw InvalidError("order already " + order.status);
    // The void record carries the order's full totals, so an earlier refund would be counted a
    // second time. Voided single payments do not block it, as they leave no refund record.
    if (!refunds_.ListByOrder(licenseId, order.id).empty()) throw InvalidError(kVoidWithRefunds);
    const std::string shiftId = text::Trim(input.shiftId);
    EnsureShiftOpen(shifts_, licenseId, shiftId);
    const std::vector<model::Payment> entries = payments_.ListByOrder(licenseId, order.id);

    std::optional<std::string> voidedBy;
    if (input.voidedByUserId && !text::Trim(*input.voidedByUserId).empty()) {
        voidedBy = text::Trim(*input.voidedByUserId);
    }
    model::OrderRefund record;
    record.orderId = order.id;
    record.licenseId = licenseId;
    record.shiftId = shiftId;
    // The record falls back to the user who opened the order, while the reversing payments below
    // get no taker in that case.
    record.createdByUserId = voidedBy.value_or(order.openedByUserId);
    record.mode = model::kRefundModeOrderVoid;
    record.status = model::kRefundCompleted;
    record.reason = text::Trim(input.reason);
    record.note = input.note;
    record.idempotencyKey = key;
    record.subtotalAmount = order.subtotalAmount;
    record.taxAmount = order.taxAmount;
    record.discountAmount = order.discountAmount;
    // The order's value, not the money returned: with a grand total of 1000 and 400 paid, the
    // record says 1000 and the reversals add up to 400.
    record.totalAmount = order.grandTotal;
    refunds_.Create(record);

    const int64_t refundable = RefundableBalance(entries);
    // Preset for the case without a balance, so that the requesting shift's totals are still
    // refreshed.
    std::vector<std::string> shiftIds{shiftId};
    if (refundable > 0) {
        shiftIds = WriteReversals(licenseId, order, AllocateRefundPayments(entries, refundable), shiftId, voidedBy,
                                  record.reason, input.note);
    }

    const std::string now = timetext::NowStorage();
    order.status = model::kOrderVoided;
    order.voidedAt = now;
    order.endTime = now;
    order.voidedByUserId = voidedBy;
    order.voidReason = input.reason;
    // Stored before settling, because SettleReversedTx is given only the order's id and would not
    // see the changes made to this copy.
    orders_.Update(licenseId, order);

    model::Order settled = SettleReversedTx(tx, licenseId, order.id, shiftIds);
    // Last, since it needs the order in its settled state.
    SyncOrderTable(tables_, licenseId, settled, settled.tableId);
    return settled;
}

model::Order RefundService::VoidPayment(int64_t licenseId, const std::string& orderId, const std::string& paymentId,
                                        const VoidPaymentInput& input) {
    if (orderId.empty() || paymentId.empty()) throw InvalidError(kOrderAndPaymentRequired);
    if (text::Trim(input.voidedByUserId).empty()) throw InvalidError(kVoidedByRequired);
    if (text::Trim(input.shiftId).empty()) throw InvalidError(kShiftIdRequired);
    if (text::Trim(input.idempotencyKey).empty()) throw InvalidError(kIdempotencyKeyRequired);
    textlimits::RequireFits(text::Trim(input.idempotencyKey), 100, "idempotencyKey");
    if (text::Trim(input.reason).empty()) throw InvalidError(kReasonRequired);
    return Run(licenseId, orderId,
               [&](db::Transaction&) { return VoidPaymentTx(licenseId, orderId, paymentId, input); });
}

// Reverses one payment in full. No refund record is written and neither stock nor tickets are
// synced, since the goods stay sold and only the order's payment is taken back.
std::optional<model::Order> RefundService::VoidPaymentTx(int64_t licenseId, const std::string& orderId,
                                                         const std::string& paymentId, const VoidPaymentInput& input) {
    const std::string key = text::Trim(input.idempotencyKey);
    // Looks among the payments, not the refunds, because the key of a payment void is stored on
    // the reversing payment.
    if (KeyTaken(payments_, licenseId, key)) return std::nullopt;

    model::Order order = orders_.GetByID(licenseId, orderId);
    if (StoppedOrder(order)) throw InvalidError(Status("cannot void payment for order in '", order.status, "' status"));
    const std::string shiftId = text::Trim(input.shiftId);
    EnsureShiftOpen(shifts_, licenseId, shiftId);

    const model::Payment original = payments_.GetByID(licenseId, paymentId);
    // The payment is loaded by its own id, so it could belong to another order, whose state would
    // then not be recalculated.
    if (original.orderId != order.id) throw InvalidError(kPaymentNotOfOrder);
    // Refuses entries that are not completed and entries that are themselves a refund or void.
    if (!Original(original)) throw InvalidError(kOnlyOriginalPayments);
    for (const auto& r : payments_.ListByReversedPayment(licenseId, original.id)) {
        // A partial refund blocks the void too: the reversal below is for the full amount and
        // would return that part twice.
        if (Completed(r)) throw InvalidError(kPaymentAlreadyReversed);
    }

    const std::string voidedBy = text::Trim(input.voidedByUserId);
    const std::string drawerShift = ReversalShift(shifts_, licenseId, original.shiftId, shiftId);
    model::Payment back;
    back.orderId = order.id;
    back.licenseId = licenseId;
    back.amount = original.amount;
    back.tenderAmount = original.tenderAmount;
    back.changeAmount = original.changeAmount;
    back.paymentMethod = original.paymentMethod;
    back.status = model::kPaymentCompleted;
    back.kind = model::kPaymentKindVoid;
    back.reversedPaymentId = original.id;
    back.idempotencyKey = key;
    back.paidAt = timetext::NowStorage();
    back.shiftId = drawerShift;
    back.reason = text::Trim(input.reason);
    back.note = input.note;
    back.takenByUserId = voidedBy;
    payments_.Create(back);
    RecordOrderCreditTx(customers_, order, back);

    if (back.paymentMethod == model::kPaymentCash) {
        // The tender leaves the drawer and the change handed out comes back: the drawer's net is
        // minus the amount paid.
        DrawerMovement out;
        out.shiftId = drawerShift;
        out.licenseId = licenseId;
        out.type = model::kMovementCashOut;
        out.purpose = model::kPurposePaymentVoid;
        // For an amount of 850 paid with 1000 and 150 change, 1000 goes out and 150 comes in, a
        // net of -850. Without a recorded tender the amount itself goes out.
        out.amount = original.tenderAmount ? *original.tenderAmount : original.amount;
        out.referenceId = back.id;
        out.takerId = voidedBy;
        out.fallbackCreatorId = order.openedByUserId;
        out.note = input.note;
        RecordShiftMovement(shifts_, out);
        if (original.changeAmount > 0) {
            // Copied so that both movements share the shift, reference, taker and note; only type
            // and amount differ.
            DrawerMovement in = out;
            in.type = model::kMovementCashIn;
            in.amount = original.changeAmount;
            RecordShiftMovement(shifts_, in);
        }
    }

    model::Order settled = RecalculateOrderState(db_, orders_, payments_, refunds_, licenseId, order.id);
    SyncShiftAggregates(shifts_, payments_, licenseId, drawerShift);
    // The requesting shift is refreshed as well when the reversal went to another one; the test
    // avoids doing the same shift twice.
    if (drawerShift != shiftId) SyncShiftAggregates(shifts_, payments_, licenseId, shiftId);
    return settled;
}

}  // namespace kelvora::server::service
