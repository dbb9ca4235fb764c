#pragma once
// Staff sign-in with a PIN and the sessions behind the bearer tokens.
//
// A sign-in checks the member and the PIN against the stored check value (portable verifier,
// bcrypt hash, or a legacy plain PIN that is replaced by a bcrypt hash at its first successful
// use), then opens a session with an access token (15 minutes) and a refresh token (24 hours).
// Only the tokens' SHA-256 digests are stored. A refresh rotates both tokens in place; logout
// revokes the session. Every failure is an Error whose text is the client-facing message; database
// failures are passed on with their own text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/auth_principal.h"
#include "model/staff.h"
#include "service/interfaces.h"
#include "util/error.h"
#include "util/time_text.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class AuthRepository;
class StaffRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr std::chrono::seconds kAccessTokenTTL{900};
inline constexpr std::chrono::seconds kRefreshTokenTTL{86400};
// A session's last-seen time is written at most this often.
inline constexpr std::chrono::seconds kLastSeenInterval{60};

// Refusal texts.
inline constexpr const char* kNoStoreAccount = "store account number is not configured yet";
inline constexpr const char* kInvalidCredentials = "invalid credentials";

// What a sign-in says about its client.
struct AuthClient {
    std::string kind;  // "pos" (also when blank) or "companion_lan"
    std::string deviceId;
    std::string deviceName;
    int64_t companionLicenseId = 0;
};

// The result of a sign-in or refresh.
struct AuthTokens {
    std::string accessToken;
    std::string refreshToken;
    timetext::Clock::time_point accessExpiresAt{};
    timetext::Clock::time_point refreshExpiresAt{};
    model::Staff staff;
};

// The refusal of a wrong PIN or an unknown member ("invalid credentials"), the one outcome that
// counts as a failed PIN attempt. Every other refusal is a plain Error(Unauthorized).
class InvalidCredentialsError : public Error {
  public:
    InvalidCredentialsError() : Error(ErrorKind::Unauthorized, kInvalidCredentials) {}
};

// The whole authentication service; the HTTP guards only need Authenticate.
class StaffAuthService : public AuthService {
  public:
    // The same as LoginDevice with kind "pos" and no device data.
    virtual AuthTokens Login(int64_t licenseId, const std::string& staffId, const std::string& pin) = 0;
    virtual AuthTokens LoginDevice(int64_t licenseId, const std::string& staffId, const std::string& pin,
                                   const AuthClient& client) = 0;
    virtual AuthTokens Refresh(const std::string& refreshToken) = 0;
    // Revokes the session of the access token; a token that matches no session is not an error.
    virtual void Logout(const std::string& accessToken) = 0;
};

class AuthServiceImpl final : public StaffAuthService {
  public:
    using NowFn = std::function<timetext::Clock::time_point()>;
    // `now` defaults to the system clock.
    AuthServiceImpl(repository::AuthRepository& sessions, repository::StaffRepository& staff,
                    NowFn now = nullptr);
    ~AuthServiceImpl() override;

    // From now on Authenticate keeps what it read for a token (the session and its member) until
    // `writer` ends a write to the sessions or staff tables, or for a second at most, instead of
    // reading both again for every request. Each request still checks revocation, expiry and the
    // member's status itself. Call before serving requests.
    void CacheLookups(db::Database& writer);

    model::AuthPrincipal Authenticate(const std::string& token) override;
    AuthTokens Login(int64_t licenseId, const std::string& staffId, const std::string& pin) override;
    AuthTokens LoginDevice(int64_t licenseId, const std::string& staffId, const std::string& pin,
                           const AuthClient& client) override;
    AuthTokens Refresh(const std::string& refreshToken) override;
    void Logout(const std::string& accessToken) override;

  private:
    // Throws when the PIN does not match; upgrades a legacy plain PIN to bcrypt on success.
    void VerifyAndUpgradePin(model::Staff& member, const std::string& pin);
    AuthTokens CreateSession(const model::Staff& member, const std::string& kind, const std::string& deviceId,
                             const std::string& deviceName, int64_t companionLicenseId);

    struct Lookup;
    class LookupCache;

    repository::AuthRepository& sessions_;
    repository::StaffRepository& staff_;
    NowFn now_;
    std::unique_ptr<LookupCache> cache_;
};

}  // namespace kelvora::server::service
