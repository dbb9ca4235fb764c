#include "model/staff.h"

#include <nlohmann/json.hpp>

#include "util/stored_time.h"

namespace kelvora::server::model {

nlohmann::json ToJson(const Staff& staff) {
    nlohmann::json out = {{"id", staff.id}, {"licenseId", staff.licenseId}, {"name", staff.name}};
    if (staff.phone) out["phone"] = *staff.phone;
    if (staff.email) out["email"] = *staff.email;
    out["role"] = staff.role;
    out["status"] = staff.status;
    if (staff.vehicleType) out["vehicleType"] = *staff.vehicleType;
    if (staff.vehicleNo) out["vehicleNo"] = *staff.vehicleNo;
    if (!staff.permissions.empty()) out["permissions"] = staff.permissions;
    out["createdAt"] = timetext::StoredTimeToRfc3339(staff.createdAt);
    out["updatedAt"] = timetext::StoredTimeToRfc3339(staff.updatedAt);
    return out;
}

}  // namespace kelvora::server::model
