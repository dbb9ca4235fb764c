#pragma once
// The authentication routes: PIN sign-in and token refresh (public), logout and the current member
// (behind RequireAuth).
//   POST /v1/auth/login    {staffId, pin, clientKind?, deviceId?, deviceName?, companionLicenseId?,
//                           coreDeviceToken?} -> tokens + staff item
//   POST /v1/auth/refresh  {refreshToken} -> tokens + staff item
//   POST /v1/auth/logout   -> {message: "Logged out successfully"}
//   GET  /v1/auth/me       -> {staff, licenseId, accessExpiresAt, refreshExpiresAt}
// Failed PIN attempts are throttled per staff member and client address (429).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/router.h"
#include "model/permission.h"

namespace kelvora::server::service {
class StaffAuthService;
class CompanionLANAuthorizer;
class PinThrottle;
struct AuthTokens;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

// What the routes need of the permission resolution: a member's effective permissions, one
// assignment per catalogue entry in catalogue order (effect "allow"/"deny", source "staff", "role"
// or "default"). Throws when the resolution fails.
class EffectivePermissionSource {
  public:
    virtual ~EffectivePermissionSource() = default;
    virtual std::vector<model::PermissionAssignment> EffectivePermissions(int64_t licenseId,
                                                                          const std::string& staffId) = 0;
    // The same list as JSON text (an array, members in key order), empty when the list is; a
    // source may keep it between calls while the member's rules stay as they were.
    virtual std::shared_ptr<const std::string> EffectivePermissionsText(int64_t licenseId, const std::string& staffId);
};

// Adapts any service with a matching EffectivePermissions (the permission service).
template <class Service>
class EffectivePermissionsOf final : public EffectivePermissionSource {
  public:
    explicit EffectivePermissionsOf(Service& service) : service_(service) {}
    std::vector<model::PermissionAssignment> EffectivePermissions(int64_t licenseId,
                                                                  const std::string& staffId) override {
        return service_.EffectivePermissions(licenseId, staffId);
    }
    std::shared_ptr<const std::string> EffectivePermissionsText(int64_t licenseId,
                                                                const std::string& staffId) override {
        return service_.EffectivePermissionsText(licenseId, staffId);
    }

  private:
    Service& service_;
};

class AuthHandler {
  public:
    // `permissions` null: staff items carry no permissions. `companion` null: companion sign-ins
    // answer 503. `throttle` null: the handler keeps a throttle of its own.
    AuthHandler(service::StaffAuthService& auth, EffectivePermissionSource* permissions,
                service::CompanionLANAuthorizer* companion, service::PinThrottle* throttle);
    ~AuthHandler();
    AuthHandler(const AuthHandler&) = delete;
    AuthHandler& operator=(const AuthHandler&) = delete;

    void Login(Context& ctx);
    void Refresh(Context& ctx);
    void Logout(Context& ctx);
    void Me(Context& ctx);

  private:
    // 200 with the token pair and the member's staff item (500 when the item cannot be built).
    void ReplyWithTokens(Context& ctx, const service::AuthTokens& tokens);

    service::StaffAuthService& auth_;
    EffectivePermissionSource* permissions_;
    service::CompanionLANAuthorizer* companion_;
    std::unique_ptr<service::PinThrottle> ownThrottle_;
    service::PinThrottle* throttle_;
};

// POST /auth/login and POST /auth/refresh on the public /v1 group.
void RegisterAuthRoutes(RouteGroup& v1, AuthHandler& handler);
// POST /auth/logout and GET /auth/me on the authenticated /v1 group.
void RegisterProtectedAuthRoutes(RouteGroup& v1, AuthHandler& handler);

}  // namespace kelvora::server::api
