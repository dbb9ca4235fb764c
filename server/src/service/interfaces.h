#pragma once
// The service calls that the HTTP frame's guards make. The implementations live with their areas;
// the guards only see these interfaces.
#include <cstdint>
#include <string>

#include "model/auth_principal.h"
#include "model/shift.h"

namespace kelvora::server::service {

struct AuthService {
    virtual ~AuthService() = default;
    // The principal of a valid access token; throws Error(ErrorKind::Unauthorized, text) otherwise.
    virtual model::AuthPrincipal Authenticate(const std::string& token) = 0;
};

struct PermissionService {
    virtual ~PermissionService() = default;
    // Whether the staff member holds the permission key; throws when the check itself fails.
    virtual bool HasPermission(int64_t licenseId, const std::string& staffId, const std::string& key) = 0;
};

struct ShiftService {
    virtual ~ShiftService() = default;
    // The shift; throws NotFoundError when there is none, other errors with their text.
    virtual model::Shift GetShiftByID(const std::string& id) = 0;
};

}  // namespace kelvora::server::service
