#pragma once
// The identity of an authenticated request: the session's account, the member as read for this
// request and the session's details.
#include <cstdint>
#include <string>

#include "model/staff.h"
#include "util/time_text.h"

namespace kelvora::server::model {

inline constexpr const char* kClientKindPOS = "pos";
inline constexpr const char* kClientKindCompanionLAN = "companion_lan";

struct AuthPrincipal {
    int64_t licenseId = 0;
    Staff staff;
    std::string sessionId;
    std::string clientKind;          // "pos" (default) or "companion_lan"
    std::string deviceId;            // empty when the session has none
    std::string deviceName;          // empty when the session has none
    int64_t companionLicenseId = 0;  // 0 when the session has none
    timetext::Clock::time_point accessExpiresAt{};
    timetext::Clock::time_point refreshExpiresAt{};
};

}  // namespace kelvora::server::model
