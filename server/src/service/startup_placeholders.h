#pragma once
// Stand-ins the start-up routine wires while staff sessions, permissions and shifts are not yet
// kept: no token is valid, no permission is granted and no shift exists. They keep every guarded
// route closed rather than open.
#include "service/interfaces.h"
#include "util/error.h"

namespace kelvora::server::service {

class NoSessionsAuthService : public AuthService {
public:
    model::AuthPrincipal Authenticate(const std::string& token) override {
        if (token.empty()) throw Error(ErrorKind::Unauthorized, "missing bearer token");
        throw Error(ErrorKind::Unauthorized, "invalid access token");
    }
};

class DenyAllPermissionService : public PermissionService {
public:
    bool HasPermission(int64_t, const std::string&, const std::string&) override { return false; }
};

class NoShiftsService : public ShiftService {
public:
    model::Shift GetShiftByID(const std::string&) override { throw NotFoundError(); }
};

}  // namespace kelvora::server::service
