/*
 * Carries a staff member's shift from opening to close and books manual cash movements on it. A
 * write checks its arguments, fetches the store id, then does its status check and its saves
 * inside one transaction. SyncShiftAggregates loads and saves a shift record of its own, so a
 * method that needs the new figures reads the shift again afterwards. Reads of a single shift
 * tolerate a failed recompute, while the list read does not. Payment totals by method are not
 * stored, so they are attached to the record last.
 */
#include "service/shift_service.h"

#include "db/database.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "service/shift_guard.h"
#include "service/shift_totals.h"
#include "util/error.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/money_limits.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

constexpr const char* kShiftIdRequired = "shift ID is required";
constexpr const char* kStaffIdRequired = "staff ID is required";

}  // namespace

// Compares the type exactly, so it must already be lower-case; AddCashMovement lowers it first. A
// cash_out with purpose "tips" is stored as drawer_withdrawal, while a cash_in with "tips" keeps
// it and one with no purpose becomes general.
std::string SettleMovementPurpose(const std::string& type, const std::string& purpose) {
    if (type == model::kMovementSale) return model::kPurposeSale;
    if (type == model::kMovementRefund) return model::kPurposeRefund;
    if (type == model::kMovementExpense) return model::kPurposeExpense;
    if (type == model::kMovementCashOut) {
        for (const char* kept : {model::kPurposeExpense, model::kPurposeOrderChange, model::kPurposePaymentVoid,
                                 model::kPurposeDrawerWithdrawal}) {
            if (purpose == kept) return purpose;
        }
        return model::kPurposeDrawerWithdrawal;
    }
    return purpose.empty() ? std::string(model::kPurposeGeneral) : purpose;
}

ShiftServiceImpl::ShiftServiceImpl(db::Database& db, repository::ShiftRepository& shifts,
                                   repository::StaffRepository& staff, repository::PaymentRepository& payments,
                                   StoreAccountSource store)
    : db_(db), shifts_(shifts), staff_(staff), payments_(payments), store_(std::move(store)) {}

int64_t ShiftServiceImpl::Store() const { return RequireStoreAccount(store_); }

// A failed sync or commit is swallowed inside the scope of tx, which then ends without a commit,
// so no half-made recompute stays behind and the read that called this can go on.
void ShiftServiceImpl::TryRefresh(int64_t store, const std::string& shiftId) {
    db::Transaction tx(db_);
    try {
        SyncShiftAggregates(shifts_, payments_, store, shiftId);
        tx.commit();
    } catch (const std::exception&) {
        // The stored totals answer until the next write recomputes them.
    }
}

model::Shift ShiftServiceImpl::WithPaymentTotals(int64_t store, model::Shift shift) {
    AttachPaymentTotals(payments_, store, shift);
    return shift;
}

model::Shift ShiftServiceImpl::OpenShift(const OpenShiftRequest& req) {
    if (req.staffId.empty()) throw InvalidError(kStaffIdRequired);
    if (req.openingCash < 0) throw InvalidError("opening cash cannot be negative");
    money::RequireAmount(req.openingCash, "openingCash");
    textlimits::RequireFits(req.deviceId, 50, "deviceId");
    const int64_t store = Store();
    // An unknown staff id is a bad argument here, so the lookup's NotFoundError becomes an
    // InvalidError and is not taken for a missing shift.
    try {
        staff_.FindByIDAndLicense(store, req.staffId);
    } catch (const NotFoundError&) {
        throw InvalidError("staff not found");
    }

    model::Shift shift;
    {
        db::Transaction tx(db_);
        bool onShift = true;
        // Here NotFoundError is the good outcome: it means the member has no open shift. Any other
        // error passes through and ends the opening.
        try {
            shifts_.GetActiveShift(store, req.staffId);
        } catch (const NotFoundError&) {
            onShift = false;
        }
        if (onShift) throw InvalidError(kStaffAlreadyOnShift);
        shift.staffId = req.staffId;
        shift.licenseId = store;
        shift.deviceId = req.deviceId;
        shift.openedAt = timetext::NowStorage();
        shift.openingCash = req.openingCash;
        // No movement exists yet, so the drawer should hold exactly the float.
        shift.expectedCash = req.openingCash;
        shift.status = model::kShiftOpen;
        shift.openingNotes = req.openingNotes;
        try {
            shifts_.Create(shift);
        } catch (const db::SqlError& e) {
            // Another open shift of the member got in first (the one-open-shift index).
            if (e.isUnique()) throw InvalidError(kStaffAlreadyOnShift);
            throw;
        }
        tx.commit();
    }
    // The shift is already committed at this point. A failed reload must not look like a failed
    // opening, or the caller would try again and be told the member is on shift; the record built
    // above is returned instead, without payment totals.
    try {
        model::Shift loaded = shifts_.GetByID(store, shift.id);
        CalculateLiveTotals(loaded);
        return WithPaymentTotals(store, std::move(loaded));
    } catch (const std::exception&) {
        return shift;
    }
}

model::Shift ShiftServiceImpl::CloseShift(const std::string& shiftId, int64_t closingCash,
                                          const std::optional<std::string>& closingNotes) {
    if (shiftId.empty()) throw InvalidError(kShiftIdRequired);
    if (closingCash < 0) throw InvalidError("closing cash cannot be negative");
    money::RequireAmount(closingCash, "closingCash");
    const int64_t store = Store();
    {
        db::Transaction tx(db_);
        model::Shift shift = shifts_.GetByID(store, shiftId);
        // Checked inside the transaction that also writes the closed status, so a shift that is
        // already closed keeps its first count and difference.
        if (shift.status != model::kShiftOpen) throw InvalidError(kShiftAlreadyClosed);
        SyncShiftAggregates(shifts_, payments_, store, shiftId);
        // The sync saved its totals through its own copy. Without this second read, the Update
        // below would save the record loaded before the sync, with its older totals.
        shift = shifts_.GetByID(store, shiftId);
        const int64_t expected = shift.expectedCash.value_or(0);  // below 0 when more was paid out than taken
        shift.closedAt = timetext::NowStorage();
        shift.closingCash = closingCash;
        shift.expectedCash = expected;
        // Negative when cash is missing: a count of 14000 against an expected 14300 gives -300,
        // and a count of 14500 gives 200.
        shift.difference = closingCash - expected;
        shift.status = model::kShiftClosed;
        shift.closingNotes = closingNotes;
        shifts_.Update(store, shift);
        tx.commit();
    }
    // Runs after the transaction block, so a flush is requested only for a close that was
    // committed. The pointer is loaded once, so the null test and the call see the same trigger.
    if (SalesReportTrigger* trigger = trigger_.load()) trigger->FlushAsync();
    return WithPaymentTotals(store, shifts_.GetByID(store, shiftId));
}

void ShiftServiceImpl::AddCashMovement(const std::string& requestedShiftId, model::CashMovement& m,
                                       const std::string& deviceId) {
    // Type and purpose are settled on the caller's record before the checks, so they stay changed
    // even when the movement is refused.
    m.type = text::Lower(m.type);
    m.purpose = SettleMovementPurpose(m.type, m.purpose);
    if (requestedShiftId.empty()) throw InvalidError(kShiftIdRequired);
    if (m.amount < 1) throw InvalidError("amount must be greater than zero");
    money::RequireAmount(m.amount, "amount");
    textlimits::RequireFits(m.referenceId, 100, "referenceId");
    if (m.type.empty()) throw InvalidError("movement type is required");
    if (m.createdById.empty()) throw InvalidError("created by ID is required");
    const int64_t store = Store();

    db::Transaction tx(db_);
    // From here on only the resolved shift counts. A request that names a closed shift still
    // succeeds when the device has an open one, because the status check below looks at the shift
    // returned here.
    const std::string shiftId = DrawerShift(shifts_, store, deviceId, requestedShiftId);
    model::Shift shift = shifts_.GetByID(store, shiftId);
    if (shift.status != model::kShiftOpen) throw InvalidError("cannot add cash movement to a closed shift");
    // Drops any id and time the caller filled in, so that neither reaches the store from outside.
    m.id.clear();
    m.createdAt.clear();
    m.shiftId = shiftId;
    m.licenseId = store;
    shifts_.AddCashMovement(m);
    // Must follow the insert, since the sync sums the movements it reads back from the store.
    SyncShiftAggregates(shifts_, payments_, store, shiftId);
    tx.commit();
}

model::Shift ShiftServiceImpl::GetActiveShift(const std::string& staffId) {
    if (staffId.empty()) throw InvalidError(kStaffIdRequired);
    const int64_t store = Store();
    model::Shift shift = shifts_.GetActiveShift(store, staffId);
    TryRefresh(store, shift.id);
    return WithPaymentTotals(store, shifts_.GetByID(store, shift.id));
}

model::Shift ShiftServiceImpl::GetShiftByID(const std::string& shiftId) {
    if (shiftId.empty()) throw InvalidError(kShiftIdRequired);
    const int64_t store = Store();
    // The result is not needed, only the NotFoundError for a missing shift, raised before
    // TryRefresh, which would swallow it.
    shifts_.GetByID(store, shiftId);
    TryRefresh(store, shiftId);
    return WithPaymentTotals(store, shifts_.GetByID(store, shiftId));
}

std::vector<model::Shift> ShiftServiceImpl::GetAllShifts(const std::optional<std::string>& status) {
    const int64_t store = Store();
    db::Transaction tx(db_);
    std::vector<model::Shift> list = shifts_.GetAll(store, status);
    // Only open shifts are recomputed; closed ones answer with their stored totals. An error on
    // one shift ends the whole call before the commit.
    for (auto& shift : list) {
        if (shift.status != model::kShiftOpen) continue;
        SyncShiftAggregates(shifts_, payments_, store, shift.id);
        shift = shifts_.GetByID(store, shift.id);
    }
    // Runs after the loop because the loop replaces open shifts with freshly read records, which
    // would lose totals attached earlier.
    AttachPaymentTotals(payments_, store, list);
    tx.commit();
    return list;
}

std::vector<model::CashMovement> ShiftServiceImpl::GetCashMovements(const std::string& shiftId) {
    if (shiftId.empty()) throw InvalidError(kShiftIdRequired);
    const int64_t store = Store();
    // The movement query below takes no store id, so this lookup is what confines it to shifts of
    // the configured store.
    shifts_.GetByID(store, shiftId);
    return shifts_.GetCashMovements(shiftId);
}

std::vector<model::Staff> ShiftServiceImpl::GetDeliveryPersonnel() {
    return staff_.FindAllByRole(Store(), model::kRoleDelivery);
}

}  // namespace kelvora::server::service
