#pragma once
// Wallet credit of orders: a completed payment by the method "credit" draws its amount from the
// order's customer's wallet, and an entry that reverses such a payment (a refund or a void) puts it
// back on the wallet it was drawn from, even when the order's customer has changed since. Each
// booking is one wallet line with the id "order-payment:<entry id>", so an entry is booked once.
//
// Runs in the caller's transaction (every statement of the customer store on the calling thread
// joins it); any failure leaves the caller to roll back the whole money operation.
#include <string>

#include "model/order.h"
#include "model/payment.h"

namespace kelvora::server::repository {
class CustomerRepository;
}

namespace kelvora::server::service {

inline constexpr const char* kCreditNeedsCustomer = "select a customer to use their wallet";
inline constexpr const char* kOrderPaymentEntryPrefix = "order-payment:";

// Only a "credit" entry whose status is "completed" is booked; anything else does nothing.
// A payment (kind "payment") without a customer on the order: InvalidError "select a customer to
// use their wallet"; a debit beyond the wallet while credit sales are off:
// InsufficientWalletBalanceError; a balance beyond 64 bits: CustomerBalanceTooLargeError; a wallet
// line already written for the entry: the store's unique-key error. A reversal books the opposite
// of the reversed payment's wallet line for the same customer, and nothing when it names no
// reversed payment or that payment left no wallet line.
void RecordOrderCreditTx(repository::CustomerRepository& customers, const model::Order& order,
                         const model::Payment& payment);

}  // namespace kelvora::server::service
