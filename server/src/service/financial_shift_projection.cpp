#include "service/financial_shift_projection.h"

#include <optional>

#include "db/database.h"
#include "model/financial.h"
#include "model/shift.h"
#include "repository/shift_repository.h"
#include "service/financial_commit.h"
#include "service/financial_payload.h"
#include "service/financial_projection_checks.h"
#include "service/shift_totals.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

std::optional<std::string> NoteUnlessBlank(const std::string& note) {
    if (text::Trim(note).empty()) return std::nullopt;
    return note;
}

std::optional<model::Shift> FindShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& id) {
    try {
        return shifts.GetByID(licenseId, id);
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return std::nullopt;
        throw;
    }
}

bool HasOpenShift(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& staffId) {
    try {
        shifts.GetActiveShift(licenseId, staffId);
        return true;
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return false;
        throw;
    }
}

}  // namespace

void ProjectImportedShiftOpenedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                  const std::string& originDeviceId, timetext::Clock::time_point occurredAt,
                                  std::string_view payload) {
    model::ImportedShiftOpened p;
    DecodeFinancialPayload(payload, p);
    if (p.licenseId != licenseId || p.originDeviceId != originDeviceId || p.shiftId.empty() || p.staffId.empty()) {
        throw InvalidError(kShiftOpenedIdentityMismatch);
    }
    auto openedAt = ReadRfc3339(p.openedAt);
    RequireImportedStaffTx(stores.staff, licenseId, p.staffId);

    if (auto existing = FindShift(stores.shifts, licenseId, p.shiftId)) {
        bool same = existing->staffId == p.staffId && existing->status == model::kShiftOpen &&
                    existing->openingCash == p.openingCash && existing->deviceId &&
                    *existing->deviceId == originDeviceId;
        if (!same) throw FinancialConflict(kImportedShiftConflict);
        return;
    }
    if (p.openingCash < 0) throw InvalidError("opening cash cannot be negative");
    // One open shift per staff member holds for companion shifts too (the store's unique index).
    if (HasOpenShift(stores.shifts, licenseId, p.staffId)) throw InvalidError("staff already has an active shift");

    model::Shift shift;
    shift.id = p.shiftId;
    shift.staffId = p.staffId;
    shift.licenseId = licenseId;
    shift.deviceId = originDeviceId;
    shift.openedAt = timetext::ToStorage(openedAt);
    shift.openingCash = p.openingCash;
    shift.status = model::kShiftOpen;
    shift.openingNotes = NoteUnlessBlank(p.note);
    shift.createdAt = timetext::ToStorage(occurredAt);
    shift.updatedAt = shift.createdAt;
    try {
        stores.shifts.Create(shift);
    } catch (const db::SqlError& e) {
        // The id is taken by a shift outside this store.
        if (e.isUnique()) throw FinancialConflict(kImportedShiftConflict);
        throw;
    }
}

void ProjectImportedShiftClosedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                  const std::string& originDeviceId, timetext::Clock::time_point /*occurredAt*/,
                                  std::string_view payload) {
    model::ImportedShiftClosed p;
    DecodeFinancialPayload(payload, p);
    const __int128 variance = static_cast<__int128>(p.countedCash) - p.expectedCash;
    if (p.licenseId != licenseId || variance != p.varianceAmount) throw InvalidError(kShiftClosedMismatch);
    auto closedAt = ReadRfc3339(p.closedAt);

    model::Shift shift = stores.shifts.GetByID(licenseId, p.shiftId);
    if (shift.status != model::kShiftOpen || shift.staffId != p.staffId) throw InvalidError(kShiftNotOpenForClose);
    // Only the device that opened the shift closes it.
    if (!shift.deviceId || shift.deviceId->empty() || *shift.deviceId != originDeviceId) {
        throw InvalidError(kFinancialShiftNotOpen);
    }
    if (p.countedCash < 0) throw InvalidError("closing cash cannot be negative");
    if (p.expectedCash < 0) throw InvalidError("expected cash cannot be negative");

    shift.closedAt = timetext::ToStorage(closedAt);
    shift.closingCash = p.countedCash;
    shift.expectedCash = p.expectedCash;
    shift.difference = p.varianceAmount;
    shift.closingNotes = NoteUnlessBlank(p.note);
    shift.status = model::kShiftClosed;
    stores.shifts.Update(licenseId, shift);
}

void ProjectImportedCashAdjustedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                   const std::string& originDeviceId, timetext::Clock::time_point occurredAt,
                                   std::string_view payload) {
    model::ImportedCashAdjusted p;
    DecodeFinancialPayload(payload, p);
    if (p.licenseId != licenseId || p.movementId.empty() || p.amount <= 0 ||
        (p.type != model::kMovementCashIn && p.type != model::kMovementCashOut)) {
        throw InvalidError(kCashAdjustedInvalid);
    }
    if (p.originDeviceId != originDeviceId) throw InvalidError(kCashAdjustedIdentityMismatch);
    RequireImportedOpenShiftTx(stores.shifts, licenseId, p.shiftId, p.originDeviceId);

    model::CashMovement m;
    m.id = p.movementId;
    m.shiftId = p.shiftId;
    m.licenseId = licenseId;
    m.type = p.type;
    m.purpose = model::kPurposeGeneral;
    m.amount = p.amount;
    m.note = p.reason;
    m.createdById = p.createdById;
    m.createdAt = timetext::ToStorage(occurredAt);
    try {
        stores.shifts.AddCashMovement(m);
    } catch (const db::SqlError& e) {
        if (e.isUnique()) throw InvalidError("cash movement " + p.movementId + " already exists");
        throw;
    }
    SyncShiftAggregates(stores.shifts, stores.payments, licenseId, p.shiftId);
}

}  // namespace kelvora::server::service
