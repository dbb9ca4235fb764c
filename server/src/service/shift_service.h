#pragma once
// Cash-drawer shifts: opening with a counted float, manual cash movements, closing against the
// counted cash, and the reads, which recompute the stored totals before answering. Every
// operation works on the configured store; while none is configured each one fails before it
// touches the database.
//
// Errors: InvalidError with the refusal texts below; the stores' NotFoundError ("record not found")
// for a missing shift; store errors unchanged.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/shift.h"
#include "model/staff.h"
#include "service/interfaces.h"
#include "service/sales_report_trigger.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class ShiftRepository;
class StaffRepository;
class PaymentRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kStaffAlreadyOnShift = "staff already has an active shift";
inline constexpr const char* kShiftAlreadyClosed = "shift is already closed";

struct OpenShiftRequest {
    std::string staffId;
    int64_t openingCash = 0;
    std::optional<std::string> deviceId;
    std::optional<std::string> openingNotes;
};

class ShiftServiceImpl final : public ShiftService {
  public:
    // Everything passed must outlive the service.
    ShiftServiceImpl(db::Database& db, repository::ShiftRepository& shifts, repository::StaffRepository& staff,
                     repository::PaymentRepository& payments, StoreAccountSource store);

    // Type lower-cased and purpose settled (sale, refund and expense movements carry their type as
    // purpose; a cash_out keeps expense, order_change, payment_void or drawer_withdrawal and
    // otherwise becomes drawer_withdrawal; others keep theirs, "general" when empty). "shift ID is
    // required", "amount must be greater than zero", "movement type is required", "created by ID
    // is required", "cannot add cash movement to a closed shift". The movement and the new totals
    // are one transaction: a failure stores neither. The record receives its id, shift and store.
    // The movement goes into the drawer of the device it is recorded at (DrawerShift): the open
    // shift of `deviceId` when there is one, else the named shift; its creator is kept as given.
    void AddCashMovement(const std::string& shiftId, model::CashMovement& movement, const std::string& deviceId = {});
    // "shift ID is required", "closing cash cannot be negative", "shift is already closed". Totals
    // are recomputed, the difference is the count less the expected cash; then the sales report
    // publisher is asked to flush. Returns the closed shift.
    model::Shift CloseShift(const std::string& shiftId, int64_t closingCash,
                            const std::optional<std::string>& closingNotes);
    // The staff member's open shift, recomputed; "staff ID is required"; NotFoundError when none.
    model::Shift GetActiveShift(const std::string& staffId);
    // Newest first, with staff; open shifts are recomputed and carry their movements.
    std::vector<model::Shift> GetAllShifts(const std::optional<std::string>& status);
    // Oldest first; "shift ID is required"; NotFoundError for a shift the store does not have.
    std::vector<model::CashMovement> GetCashMovements(const std::string& shiftId);
    // The store's staff whose role is delivery_person.
    std::vector<model::Staff> GetDeliveryPersonnel();
    // Recomputed; "shift ID is required"; NotFoundError when none.
    model::Shift GetShiftByID(const std::string& shiftId) override;
    // "staff ID is required", "opening cash cannot be negative", "staff not found", "staff already
    // has an active shift". The check and the insert are one transaction and the database allows
    // one open shift per staff member, so concurrent opens give one shift. Returns it with its live
    // totals (zero, expected cash = the float).
    model::Shift OpenShift(const OpenShiftRequest& request);
    // Set once at start-up; none means closing flushes nothing.
    void SetSalesReportTrigger(SalesReportTrigger* trigger) { trigger_.store(trigger); }

  private:
    int64_t Store() const;
    // Recomputes the totals in a savepoint of their own; a failure leaves the stored ones.
    void TryRefresh(int64_t store, const std::string& shiftId);
    // The shift with its payment totals by method, as every reply carries it.
    model::Shift WithPaymentTotals(int64_t store, model::Shift shift);

    db::Database& db_;
    repository::ShiftRepository& shifts_;
    repository::StaffRepository& staff_;
    repository::PaymentRepository& payments_;
    StoreAccountSource store_;
    std::atomic<SalesReportTrigger*> trigger_{nullptr};
};

// The purpose a manual movement of the (lower-case) type is stored with.
std::string SettleMovementPurpose(const std::string& type, const std::string& purpose);

}  // namespace kelvora::server::service
