/*
 * Books a completed credit entry as a signed wallet line: a payment takes its customer from the
 * order, while a reversal looks up the line of the payment it reverses and takes the customer from
 * there.
 */
#include "service/order_credit.h"

#include <limits>

#include "repository/customer_repository.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::service {

void RecordOrderCreditTx(repository::CustomerRepository& customers, const model::Order& order,
                         const model::Payment& payment) {
    if (payment.paymentMethod != model::kPaymentCredit || payment.status != model::kPaymentCompleted) return;
    const int64_t store = order.licenseId.value();
    // Built from this entry's own id, so a payment and its reversal get separate lines.
    const std::string entryId = kOrderPaymentEntryPrefix + payment.id;

    if (payment.kind == model::kPaymentKindPayment) {
        const std::string customerId = order.customerId ? text::Trim(*order.customerId) : "";
        if (customerId.empty()) throw InvalidError(kCreditNeedsCustomer);
        customers.AdjustBalanceWithEntryID(customerId, store, -payment.amount, entryId);
        return;
    }

    if (!payment.reversedPaymentId || payment.reversedPaymentId->empty()) return;
    auto drawn = customers.FindBalanceEntry(store, kOrderPaymentEntryPrefix + *payment.reversedPaymentId);
    // The found line gives only direction and customer: with -500 drawn, a refund of 200 books
    // +200.
    if (!drawn) return;
    // A debit is given back; a booking that credited the wallet is taken back.
    const int64_t amount = drawn->amount < 0 ? payment.amount : -payment.amount;
    customers.AdjustBalanceWithEntryID(drawn->customerId, store, amount, entryId);
}

}  // namespace kelvora::server::service
