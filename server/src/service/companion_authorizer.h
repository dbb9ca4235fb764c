#pragma once
// Asks the store's cloud whether a companion device (a waiter handheld on the local network) that
// signs in here belongs to a companion account of this store. The device proves itself with its
// own cloud device token; the cloud must confirm exactly the parent account, the companion account
// and the device id that were sent. Nothing is cached: every sign-in asks again.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvora::server::service {

inline constexpr const char* kCompanionValidatePath = "/pos/auth/companion-lan/validate";

class CompanionLANAuthorizer {
  public:
    virtual ~CompanionLANAuthorizer() = default;
    // Returns when the cloud authorizes the device; throws Error(ErrorKind::Unauthorized) with the
    // refusal's text otherwise (never containing the token).
    virtual void Validate(const std::string& coreDeviceToken, int64_t parentLicenseId,
                          int64_t companionLicenseId, const std::string& deviceId) = 0;
};

struct CompanionAuthorizerOptions {
    // The whole exchange (connect, send, receive) must end within this time.
    std::chrono::milliseconds timeout{15000};
    // A CA bundle to trust instead of the system store (tests); empty: the system store.
    std::string caCertFile;
};

// The cloud call over cpp-httplib. The base address is trimmed of white space and of every trailing
// "/" and may carry a path ("https://host/api"). Certificates are verified; plain http is used only
// for a loopback host (a local stand-in), since the request carries the device's credential.
class CoreCompanionLANAuthorizer final : public CompanionLANAuthorizer {
  public:
    explicit CoreCompanionLANAuthorizer(std::string baseURL, CompanionAuthorizerOptions options = {});
    void Validate(const std::string& coreDeviceToken, int64_t parentLicenseId, int64_t companionLicenseId,
                  const std::string& deviceId) override;
    const std::string& BaseURL() const { return baseURL_; }

  private:
    std::string baseURL_;
    CompanionAuthorizerOptions options_;
};

std::unique_ptr<CompanionLANAuthorizer> NewCoreCompanionLANAuthorizer(
    std::string baseURL, CompanionAuthorizerOptions options = {});

}  // namespace kelvora::server::service
