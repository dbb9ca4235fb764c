#pragma once
// The branch configuration, the state of the cloud configuration sync and the staff directory, for
// the desktop app before anyone has signed in (no permission; the first four need no bearer token
// from this machine only, see RegisterPublicConfigRoutes):
//   GET  /v1/configs               -> {configs (no credentials), sync}
//   POST /v1/configs/refresh       -> {success: true, message}
//   GET  /v1/staff                 -> {staff: [{id, name, role, status}]}
//   POST /v1/staff/refresh         -> the same after a full refresh
//   POST /v1/staff/validate-pin    {staffId, pin} -> {valid, staff?}
// The PIN check counts against the same throttle as PIN sign-in (per staff member and client
// address), so the public route cannot be used to guess PINs faster than sign-in allows.
#include <memory>

#include "api/guards.h"
#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class ConfigService;
class PinThrottle;
struct AuthService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

class ConfigHandler {
  public:
    // `throttle` null: the handler keeps a throttle of its own.
    ConfigHandler(service::ConfigService& service, service::PinThrottle* throttle);
    ~ConfigHandler();
    ConfigHandler(const ConfigHandler&) = delete;
    ConfigHandler& operator=(const ConfigHandler&) = delete;

    void GetConfigs(Context& ctx);
    void RefreshConfigs(Context& ctx);
    void GetStaff(Context& ctx);
    void RefreshStaff(Context& ctx);
    void VerifyStaffPIN(Context& ctx);

  private:
    service::ConfigService& service_;
    std::unique_ptr<service::PinThrottle> ownThrottle_;
    service::PinThrottle* throttle_;
};

// The five routes, in the order above, on the public /v1 group (after the sign-in routes). The
// configuration and staff directory routes answer a request without a token only from a loopback
// peer (`isLocal`); from another address they need a valid bearer token, so that a device on the
// shop's network can neither list the staff nor make the server call the cloud. validate-pin stays
// open to every address (it is throttled).
void RegisterPublicConfigRoutes(RouteGroup& v1, ConfigHandler& handler, service::AuthService& auth,
                                PeerCheck isLocal = IsLoopbackPeer);

}  // namespace kelvora::server::api
