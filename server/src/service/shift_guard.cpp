/*
 * Checks shift status, picks the shift a reversal or drawer movement is booked on, and records
 * cash movements, all through the caller's ShiftRepository. ReversalShift and DrawerShift only
 * choose an id: the requested shift they fall back on is returned unchecked, so a caller that
 * needs it open has to call EnsureShiftOpen.
 */
#include "service/shift_guard.h"

#include "repository/shift_repository.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::service {

void EnsureShiftOpen(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId) {
    // Every order, payment and refund of the shift passes here inside its write: the status alone,
    // not the shift with a movement for each cash sale so far.
    if (shifts.GetStatus(licenseId, shiftId) != model::kShiftOpen) throw InvalidError(kShiftNotOpen);
}

std::string ReversalShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& paymentShiftId,
                          const std::string& requestShiftId) {
    const std::string own = text::Trim(paymentShiftId);
    if (own.empty() || own == requestShiftId) return requestShiftId;
    try {
        // The payment's own shift is used only while it is open; a closed or missing one leaves
        // the reversal to the requesting shift.
        if (shifts.GetStatus(licenseId, own) == model::kShiftOpen) return own;
    } catch (const NotFoundError&) {
    }
    return requestShiftId;
}

std::string DrawerShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& deviceId,
                        const std::string& requestShiftId) {
    const std::vector<std::string> ofDevice = shifts.OpenShiftIdsOfDevice(licenseId, text::Trim(deviceId));
    return ofDevice.empty() ? requestShiftId : ofDevice.front();
}

model::CashMovement RecordShiftMovement(repository::ShiftRepository& shifts, const DrawerMovement& in) {
    model::CashMovement m;
    // An empty taker id counts as absent. With no fallback either, the movement is refused before
    // anything is written.
    m.createdById = in.takerId && !in.takerId->empty() ? *in.takerId : in.fallbackCreatorId;
    if (m.createdById.empty()) throw InvalidError(kMovementCreatorRequired);
    m.shiftId = in.shiftId;
    m.licenseId = in.licenseId;
    m.type = text::Lower(in.type);
    m.purpose = in.purpose;
    m.amount = in.amount;
    m.referenceId = in.referenceId;
    m.note = in.note;
    m.id = in.id;
    m.createdAt = in.createdAt;
    shifts.AddCashMovement(m);
    return m;
}

}  // namespace kelvora::server::service
