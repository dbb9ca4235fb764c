#pragma once
// Checks that every projection of a financial commit shares; they run in the ledger apply's
// transaction and write nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::repository {
class ShiftRepository;
class StaffRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kFinancialShiftNotOpen = "financial shift is not open for the origin device";

// The staff member must be a live member of the store: InvalidError "staff %s is missing locally".
// The member's status is not looked at.
void RequireImportedStaffTx(repository::StaffRepository& staff, int64_t licenseId, const std::string& staffId);

// The shift must be open and bound to that device (its device id set and equal): the store's
// not-found error for a shift it does not have, else InvalidError "financial shift is not open
// for the origin device". A companion device therefore books only against shifts it opened.
void RequireImportedOpenShiftTx(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId,
                                const std::string& deviceId);

// An RFC 3339 date-time (fraction optional, "Z" or an offset); InvalidError
// "parsing time %q: not an RFC 3339 date-time" otherwise.
timetext::Clock::time_point ReadRfc3339(std::string_view text);

}  // namespace kelvora::server::service
