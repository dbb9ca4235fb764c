#include "service/financial_projection_checks.h"

#include "model/shift.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "util/canonical_json.h"
#include "util/error.h"
#include "util/wire_time.h"

namespace kelvora::server::service {

void RequireImportedStaffTx(repository::StaffRepository& staff, int64_t licenseId, const std::string& staffId) {
    try {
        staff.FindByIDAndLicense(licenseId, staffId);
    } catch (const std::exception& e) {
        if (!IsRecordNotFound(e)) throw;
        throw InvalidError("staff " + staffId + " is missing locally");
    }
}

void RequireImportedOpenShiftTx(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId,
                                const std::string& deviceId) {
    model::Shift shift = shifts.GetByID(licenseId, shiftId);
    if (shift.status != model::kShiftOpen || !shift.deviceId || shift.deviceId->empty() ||
        *shift.deviceId != deviceId) {
        throw InvalidError(kFinancialShiftNotOpen);
    }
}

timetext::Clock::time_point ReadRfc3339(std::string_view text) {
    auto t = timetext::ParseRfc3339(text);
    if (!t) throw InvalidError("parsing time " + canonjson::QuoteCanonical(text) + ": not an RFC 3339 date-time");
    return *t;
}

}  // namespace kelvora::server::service
