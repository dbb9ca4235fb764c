#pragma once
// What every money operation of the till shares: the check that its shift is open, and the writer
// of cash-drawer movements. Both run in the caller's transaction (every statement of the shift
// store on the calling thread joins it) and never open, commit or roll back one of their own; a
// failure leaves the caller to roll back its whole operation.
//
// A caller that writes a movement ends its transaction with SyncShiftAggregates (shift_totals.h)
// so the shift's totals follow:
//
//     db::Transaction tx(db);
//     service::EnsureShiftOpen(shifts, store, shiftId);
//     service::DrawerMovement m;  // shiftId, licenseId, type "expense", purpose, amount, creator, ...
//     service::RecordShiftMovement(shifts, m);
//     service::SyncShiftAggregates(shifts, payments, store, shiftId);
//     tx.commit();
#include <cstdint>
#include <optional>
#include <string>

#include "model/shift.h"

namespace kelvora::server::repository {
class ShiftRepository;
}

namespace kelvora::server::service {

inline constexpr const char* kShiftNotOpen = "shift is not open";
inline constexpr const char* kMovementCreatorRequired = "created by ID is required for cash movement";

// The shift's load error as it comes (NotFoundError for a shift the store does not have);
// InvalidError "shift is not open" unless its status is exactly "open".
void EnsureShiftOpen(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId);

// The shift a reversal of a payment (refund or void) is booked on: the payment's own shift while it
// is open, since the money went into that drawer and that shift's totals counted it; else the
// requesting shift, which the caller has checked is open.
std::string ReversalShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& paymentShiftId,
                          const std::string& requestShiftId);

// The shift whose drawer takes cash that staff put in or take out at a till (pay-ins, withdrawals,
// expenses paid from the drawer), whoever records it: the till's drawer is the earliest opened
// shift of the requesting device that is still open, so that a manager who steps in at a
// cashier's till books on that drawer, with or without a shift of his own. Without a device, or
// with no open shift on it, the requested shift.
std::string DrawerShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& deviceId,
                        const std::string& requestShiftId);

// One movement of cash into or out of a shift's drawer.
struct DrawerMovement {
    std::string shiftId;
    int64_t licenseId = 0;
    std::string type;     // stored lower-cased
    std::string purpose;  // stored as given ("general" when empty)
    int64_t amount = 0;   // minor units; the store refuses a negative one
    std::optional<std::string> referenceId;  // the payment, order or expense it stems from
    std::optional<std::string> takerId;      // who handled the cash, when known
    std::string fallbackCreatorId;           // recorded when there is no taker
    std::optional<std::string> note;
    std::string id;         // empty: a new id
    std::string createdAt;  // empty: now (storage time text)
};

// Inserts the movement and returns it as stored (id and time set). The creator is the taker when
// given and not empty, else the fallback; InvalidError "created by ID is required for cash
// movement" when both are empty, before anything is written. Checks neither the shift's state
// (EnsureShiftOpen does) nor the amount.
model::CashMovement RecordShiftMovement(repository::ShiftRepository& shifts, const DrawerMovement& movement);

}  // namespace kelvora::server::service
