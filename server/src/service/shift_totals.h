#pragma once
// A shift's totals, derived from its cash movements and its completed payment entries. The stored
// totals are a cache of those rows: every write that can change them ends with
// SyncShiftAggregates, inside the writer's transaction.
//
//   cash in        = sale movements (the tender) + cash_in movements
//   cash out       = cash_out movements (withdrawals, change given back, voided cash payments)
//   refunds        = refund movements (cash paid back) + refund entries paid by other methods
//   expenses       = expense movements
//   card payments  = non-cash payments less non-cash refunds and voids (never below 0)
//   sales          = cash payments less cash refunds and voids, plus the card payments figure
//                    (never below 0)
//   expected cash  = opening cash + cash in - cash out - cash refunds - expenses (never below 0)
//   payment totals = per method other than cash, its payments less its refunds and voids: what the
//                    card payments figure adds up, method by method (read, never stored)
//
// Refunds paid back by card or wallet count in the refunds figure but never lower the cash expected
// in the drawer: no cash left it.
#include <cstdint>
#include <string>
#include <vector>

#include "model/shift.h"

namespace kelvora::server::repository {
class ShiftRepository;
class PaymentRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

// Recomputes the shift's totals and expected cash and saves the shift (store-scoped). The closing
// count, the difference and the status are left as they are. The shift's load error (NotFoundError
// for a missing one) and store errors pass through; Error "shift totals are out of range" when a
// figure does not fit. Runs every statement in the caller's transaction when there is one.
void SyncShiftAggregates(repository::ShiftRepository& shifts, repository::PaymentRepository& payments,
                         int64_t licenseId, const std::string& shiftId);

// The running totals of an open shift from the movements it carries, on the record only (nothing is
// saved): sales = sale movements less refund movements (never below 0), refunds, expenses, cash in,
// cash out and expected cash as above.
void CalculateLiveTotals(model::Shift& shift);

// Fills each shift's payment totals by method from its completed entries, with one query for all of
// them; nothing else on the records changes and nothing is saved. Store errors pass through; Error
// "shift totals are out of range" when a figure does not fit.
void AttachPaymentTotals(repository::PaymentRepository& payments, int64_t licenseId, std::vector<model::Shift>& shifts);
void AttachPaymentTotals(repository::PaymentRepository& payments, int64_t licenseId, model::Shift& shift);

}  // namespace kelvora::server::service
