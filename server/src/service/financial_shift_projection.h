#pragma once
// Shift and cash events of companion devices, projected into the branch's shifts and cash
// movements. A device opens shifts of its own (bound to it by device id); its cash adjustments and
// closings apply only to such a shift. Each projection runs inside the ledger apply's transaction
// and receives the store's account number, the commit's device and occurrence time and the
// payload; any failure leaves the caller to abandon the whole commit.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::repository {
class ShiftRepository;
class StaffRepository;
class PaymentRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kShiftOpenedIdentityMismatch = "shift_opened identity mismatch";
inline constexpr const char* kImportedShiftConflict = "existing imported shift conflicts with financial event";
inline constexpr const char* kShiftClosedMismatch = "shift_closed identity or variance mismatch";
inline constexpr const char* kShiftNotOpenForClose = "shift is not open for the financial close event";
inline constexpr const char* kCashAdjustedInvalid = "cash_adjusted payload is invalid";
inline constexpr const char* kCashAdjustedIdentityMismatch = "cash_adjusted identity mismatch";

struct ShiftProjectionStores {
    repository::ShiftRepository& shifts;
    repository::StaffRepository& staff;
    repository::PaymentRepository& payments;
};

// Opens the shift the payload names, bound to the commit's device, with the payload's opening time
// and cash; the same opening again while the shift is open changes nothing; any other existing
// shift of that id is a Conflict "existing imported shift conflicts with financial event".
void ProjectImportedShiftOpenedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                  const std::string& originDeviceId, timetext::Clock::time_point occurredAt,
                                  std::string_view payload);

// Closes the device's open shift of the payload's cashier with the device's figures as they are
// (counted, expected, variance = counted − expected); the totals are not recomputed.
void ProjectImportedShiftClosedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                  const std::string& originDeviceId, timetext::Clock::time_point occurredAt,
                                  std::string_view payload);

// Records cash put into or taken out of the device's open shift at the commit's time, then brings
// the shift's stored totals up to date.
void ProjectImportedCashAdjustedTx(const ShiftProjectionStores& stores, int64_t licenseId,
                                   const std::string& originDeviceId, timetext::Clock::time_point occurredAt,
                                   std::string_view payload);

}  // namespace kelvora::server::service
