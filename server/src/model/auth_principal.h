#pragma once
// The identity of an authenticated request: the session's account, the member as read for this
// request and the session's details.
#include <cstdint>
#include <string>

#include "model/staff.h"

namespace kelvora::server::model {

struct AuthPrincipal {
    int64_t licenseId = 0;
    Staff staff;
    std::string sessionId;
    std::string clientKind;          // "pos" (default) or "companion_lan"
    std::string deviceId;            // empty when the session has none
    std::string deviceName;          // empty when the session has none
    int64_t companionLicenseId = 0;  // 0 when the session has none
    std::string accessExpiresAt;     // storage time text
    std::string refreshExpiresAt;    // storage time text
};

}  // namespace kelvora::server::model
