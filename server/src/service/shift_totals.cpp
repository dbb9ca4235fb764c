/*
 * Turns a shift's raw rows into its money figures. Drawer figures come from the cash movements the
 * shift carries, while sales and card figures come from sums over completed payment entries.
 * SyncShiftAggregates combines both and saves the result, CalculateLiveTotals works from the
 * movements alone and saves nothing, and AttachPaymentTotals adds the breakdown by method. Sums
 * are built in 128 bits and narrowed only when they are put on the record, so an intermediate sum
 * cannot overflow and a figure that does not fit raises an error.
 */
#include "service/shift_totals.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "model/payment.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "util/error.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

// The drawer movements of a shift summed by type.
struct MovementSums {
    Wide sales = 0, refunds = 0, expenses = 0, cashIn = 0, cashOut = 0;
};

// Amounts are added as they are, with the sign left to ApplyDrawer. A movement of a type not
// listed here counts in no figure.
MovementSums SumMovements(const std::vector<model::CashMovement>& movements) {
    MovementSums s;
    for (const auto& m : movements) {
        if (m.type == model::kMovementSale) s.sales += m.amount;
        else if (m.type == model::kMovementRefund) s.refunds += m.amount;
        else if (m.type == model::kMovementExpense) s.expenses += m.amount;
        else if (m.type == model::kMovementCashIn) s.cashIn += m.amount;
        else if (m.type == model::kMovementCashOut) s.cashOut += m.amount;
    }
    return s;
}

// The range test must come before the cast, which would otherwise cut off the high bits and yield
// a plausible but wrong amount.
int64_t Narrow(Wide v) {
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
        throw Error("shift totals are out of range");
    }
    return static_cast<int64_t>(v);
}

Wide AtLeastZero(Wide v) { return std::max<Wide>(0, v); }

// Fills the drawer figures. `refunds` is the refunds total to show; only the refund movements (cash
// paid back out of the drawer) lower the expected cash. The expected cash is what the movements
// leave, below 0 too: a drawer that paid back more than its float and takings must not look full.
void ApplyDrawer(model::Shift& shift, const MovementSums& s, Wide refunds) {
    shift.totalRefunds = Narrow(refunds);
    shift.totalExpenses = Narrow(s.expenses);
    shift.totalCashIn = Narrow(s.sales + s.cashIn);
    shift.totalCashOut = Narrow(s.cashOut);
    // With a float of 10000, sales 5000, cash in 2000, cash out 700, refunds 1000 and expenses
    // 300, the drawer should hold 15000. This uses s.refunds rather than the refunds argument,
    // which may include money paid back by card.
    shift.expectedCash = Narrow(Wide(shift.openingCash) + s.sales + s.cashIn - s.cashOut - s.refunds - s.expenses);
}

// Both the card payments figure and the breakdown by method use this list, which keeps the two in
// agreement; its order is also the order of the breakdown. A payment method that is neither here
// nor cash is missing from the sales figure too.
const std::vector<std::string>& NonCashMethods() {
    static const std::vector<std::string> methods = {model::kPaymentCard,      model::kPaymentWallet,
                                                     model::kPaymentBank,      model::kPaymentGiftCard,
                                                     model::kPaymentThirdParty, model::kPaymentCredit};
    return methods;
}

}  // namespace

void SyncShiftAggregates(repository::ShiftRepository& shifts, repository::PaymentRepository& payments,
                         int64_t licenseId, const std::string& shiftId) {
    model::Shift shift = shifts.GetByID(licenseId, shiftId);
    const MovementSums drawer = SumMovements(shift.cashMovements);

    // Counts completed entries only, so a pending or failed payment does not reach the totals.
    auto sum = [&](const char* kind, const std::vector<std::string>& methods) -> Wide {
        return payments.SumByShift(licenseId, shiftId, kind, model::kPaymentCompleted, methods);
    };
    const std::vector<std::string> cash = {model::kPaymentCash};
    const Wide paidNonCash = sum(model::kPaymentKindPayment, NonCashMethods());
    const Wide refundedNonCash = sum(model::kPaymentKindRefund, NonCashMethods());
    const Wide voidedNonCash = sum(model::kPaymentKindVoid, NonCashMethods());
    const Wide paidCash = sum(model::kPaymentKindPayment, cash);
    const Wide refundedCash = sum(model::kPaymentKindRefund, cash);
    const Wide voidedCash = sum(model::kPaymentKindVoid, cash);

    const Wide nonCashNet = paidNonCash - refundedNonCash - voidedNonCash;
    // Cash payments of 5000 with 500 refunded and card payments of 3000 with 1000 refunded give
    // sales of 6500 and card payments of 2000. The floor at zero is applied to each finished
    // figure, so a negative non-cash net still lowers the sales.
    shift.totalSales = Narrow(AtLeastZero(paidCash - refundedCash - voidedCash + nonCashNet));
    shift.totalCardPayments = Narrow(AtLeastZero(nonCashNet));
    // Non-cash refunds are added to the figure shown, while the drawer sums go in unchanged, so
    // expected cash falls only by cash paid back.
    ApplyDrawer(shift, drawer, drawer.refunds + refundedNonCash);
    shifts.Update(licenseId, shift);
}

// Needs the movements already loaded on the record. The card payments figure is left untouched,
// since movements say nothing about it.
void CalculateLiveTotals(model::Shift& shift) {
    const MovementSums drawer = SumMovements(shift.cashMovements);
    shift.totalSales = Narrow(AtLeastZero(drawer.sales - drawer.refunds));
    ApplyDrawer(shift, drawer, drawer.refunds);
}

void AttachPaymentTotals(repository::PaymentRepository& payments, int64_t licenseId, std::vector<model::Shift>& shifts) {
    std::vector<std::string> ids;
    ids.reserve(shifts.size());
    for (const auto& s : shifts) ids.push_back(s.id);
    // Net by shift and method. A method is listed once it has an entry of a counted kind, so a
    // payment refunded in full still shows as 0.
    std::map<std::string, std::map<std::string, Wide>> nets;
    for (const auto& sum : payments.SumByShiftMethodAndKind(licenseId, ids, model::kPaymentCompleted)) {
        Wide signedTotal = 0;
        if (sum.kind == model::kPaymentKindPayment) {
            signedTotal = sum.total;
        } else if (sum.kind == model::kPaymentKindRefund || sum.kind == model::kPaymentKindVoid) {
            // Widened before the sign change, because negating the lowest 64-bit value would
            // overflow.
            signedTotal = -Wide(sum.total);
        } else {
            // Skipped before nets is touched, so an entry of another kind does not make its method
            // appear with 0.
            continue;
        }
        nets[sum.shiftId][sum.paymentMethod] += signedTotal;
    }
    for (auto& shift : shifts) {
        // Replaces any earlier breakdown, so a second call does not list methods twice, and a
        // shift without entries ends up with an empty list.
        shift.paymentTotals.clear();
        const auto byMethod = nets.find(shift.id);
        if (byMethod == nets.end()) continue;
        // Cash nets were collected above too, but are left out here because only the listed
        // methods are looked up. A net below zero is shown as it is.
        for (const auto& method : NonCashMethods()) {
            const auto net = byMethod->second.find(method);
            if (net != byMethod->second.end()) shift.paymentTotals.push_back({method, Narrow(net->second)});
        }
    }
}

void AttachPaymentTotals(repository::PaymentRepository& payments, int64_t licenseId, model::Shift& shift) {
    // Works on a copy and takes back only the breakdown, so the rest of the caller's record stays
    // as it was.
    std::vector<model::Shift> one{shift};
    AttachPaymentTotals(payments, licenseId, one);
    shift.paymentTotals = std::move(one.front().paymentTotals);
}

}  // namespace kelvora::server::service
