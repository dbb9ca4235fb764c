#include "service/auth_service.h"

#include <exception>

#include "db/read_cache.h"
#include "repository/auth_repository.h"
#include "repository/staff_repository.h"
#include "security/security.h"
#include "util/log.h"
#include "util/text.h"

namespace kelvora::server::service {
using text::Trim;
namespace {


Error Refusal(const std::string& text) { return Error(ErrorKind::Unauthorized, text); }

bool IsBcryptHash(const std::string& value) { return value.rfind("$2", 0) == 0; }

}  // namespace

// What Authenticate read for one token: its session and the session's member.
struct AuthServiceImpl::Lookup {
    repository::Session session;
    model::Staff member;
};

// Keyed by the token's digest; the plain token is never kept.
class AuthServiceImpl::LookupCache : public db::ReadCache<std::string, Lookup> {
  public:
    explicit LookupCache(db::Database& writer)
        : ReadCache(writer, {"sessions", "staffs"}, 4096, std::chrono::seconds(1)) {}
};

AuthServiceImpl::AuthServiceImpl(repository::AuthRepository& sessions, repository::StaffRepository& staff,
                                 NowFn now)
    : sessions_(sessions),
      staff_(staff),
      now_(now ? std::move(now) : NowFn([] { return timetext::Clock::now(); })) {}

AuthServiceImpl::~AuthServiceImpl() = default;

void AuthServiceImpl::CacheLookups(db::Database& writer) { cache_ = std::make_unique<LookupCache>(writer); }

AuthTokens AuthServiceImpl::Login(int64_t licenseId, const std::string& staffId, const std::string& pin) {
    return LoginDevice(licenseId, staffId, pin, AuthClient{model::kClientKindPOS, "", "", 0});
}

AuthTokens AuthServiceImpl::LoginDevice(int64_t licenseId, const std::string& staffId, const std::string& pin,
                                        const AuthClient& client) {
    if (licenseId <= 0) throw Refusal(kNoStoreAccount);
    if (staffId.empty() || pin.empty()) throw Refusal("staffId and pin are required");

    model::Staff member;
    try {
        member = staff_.FindByIDAndLicense(licenseId, staffId);
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) throw InvalidCredentialsError();
        throw;
    }
    if (!member.pin || member.pin->empty()) throw Refusal("staff member has no PIN set");
    if (!member.isActive()) throw Refusal("staff member is inactive");

    VerifyAndUpgradePin(member, pin);

    // The PIN is tested before the client kind, so a correct PIN with an unsupported kind still
    // upgrades a plain PIN.
    std::string kind = Trim(client.kind);
    if (kind.empty()) kind = model::kClientKindPOS;
    if (kind == model::kClientKindCompanionLAN) {
        if (Trim(client.deviceId).empty() || client.companionLicenseId <= 0) {
            throw Refusal("companion device identity and license are required");
        }
    } else if (kind != model::kClientKindPOS) {
        throw Refusal("unsupported auth client kind");
    }
    return CreateSession(member, kind, client.deviceId, client.deviceName, client.companionLicenseId);
}

void AuthServiceImpl::VerifyAndUpgradePin(model::Staff& member, const std::string& pin) {
    const std::string stored = member.pin.value_or("");
    if (stored.empty()) throw InvalidCredentialsError();

    if (security::IsPortablePinVerifier(stored)) {
        try {
            security::ComparePortablePin(stored, pin);  // accepts only 4 to 6 ASCII digits
        } catch (const std::exception&) {
            throw InvalidCredentialsError();
        }
        return;
    }
    if (IsBcryptHash(stored)) {
        if (!security::BcryptVerify(stored, pin)) throw InvalidCredentialsError();
        return;
    }
    if (!security::ConstantTimeEquals(stored, pin)) throw InvalidCredentialsError();

    // A legacy plain PIN: replace it by a bcrypt hash before the sign-in goes on. The write only
    // happens while the stored value is still the plain PIN, so a concurrent sync wins.
    std::string hash;
    bool replaced = false;
    try {
        hash = security::BcryptHash(pin, 10);
        replaced = staff_.ReplacePin(member.licenseId, member.id, stored, hash);
    } catch (const std::exception& e) {
        log::Line("Warning: could not upgrade the PIN of staff " + member.id + ": " + e.what());
        throw Refusal(kInvalidCredentials);
    }
    if (!replaced) {
        log::Line("Warning: the PIN of staff " + member.id + " changed during sign-in");
        throw Refusal(kInvalidCredentials);
    }
    member.pin = hash;
}

AuthTokens AuthServiceImpl::CreateSession(const model::Staff& member, const std::string& kind,
                                          const std::string& deviceId, const std::string& deviceName,
                                          int64_t companionLicenseId) {
    AuthTokens tokens;
    tokens.accessToken = security::GenerateToken("at");
    tokens.refreshToken = security::GenerateToken("rt");

    auto now = now_();
    repository::Session s;
    s.licenseId = member.licenseId;
    s.staffId = member.id;
    s.clientKind = kind;
    if (!deviceId.empty()) s.deviceId = deviceId;
    if (!deviceName.empty()) s.deviceName = deviceName;
    if (companionLicenseId > 0) s.companionLicenseId = companionLicenseId;
    s.accessTokenHash = security::HashToken(tokens.accessToken);
    s.refreshTokenHash = security::HashToken(tokens.refreshToken);
    s.accessExpiresAt = now + kAccessTokenTTL;
    s.refreshExpiresAt = now + kRefreshTokenTTL;
    s.lastSeenAt = now;
    try {
        sessions_.CreateSession(s);
    } catch (const std::exception& e) {
        throw Wrap("create session", e);
    }
    tokens.accessExpiresAt = s.accessExpiresAt;
    tokens.refreshExpiresAt = s.refreshExpiresAt;
    tokens.staff = member;
    tokens.staff.pin.reset();  // the check value stays in the store
    return tokens;
}

AuthTokens AuthServiceImpl::Refresh(const std::string& refreshToken) {
    if (refreshToken.empty()) throw Refusal("refresh token is required");
    repository::Session s;
    try {
        s = sessions_.GetSessionByRefreshHash(security::HashToken(refreshToken));
    } catch (const std::exception&) {
        throw Refusal("invalid refresh token");
    }
    auto now = now_();
    if (s.revokedAt || now > s.refreshExpiresAt) throw Refusal("refresh token expired");

    model::Staff member = staff_.FindByIDAndLicense(s.licenseId, s.staffId);
    if (!member.isActive()) throw Refusal("staff member is inactive");

    AuthTokens tokens;
    tokens.accessToken = security::GenerateToken("at");
    tokens.refreshToken = security::GenerateToken("rt");
    const std::string previous = s.refreshTokenHash;
    s.accessTokenHash = security::HashToken(tokens.accessToken);
    s.refreshTokenHash = security::HashToken(tokens.refreshToken);
    s.accessExpiresAt = now + kAccessTokenTTL;
    s.refreshExpiresAt = now + kRefreshTokenTTL;
    s.lastSeenAt = now;
    // Only one of two refreshes presenting the same token wins; the other is refused.
    if (!sessions_.RotateSession(s, previous)) throw Refusal("invalid refresh token");

    tokens.accessExpiresAt = s.accessExpiresAt;
    tokens.refreshExpiresAt = s.refreshExpiresAt;
    tokens.staff = std::move(member);
    tokens.staff.pin.reset();
    return tokens;
}

void AuthServiceImpl::Logout(const std::string& accessToken) {
    if (accessToken.empty()) throw Refusal("access token is required");
    repository::Session s;
    try {
        s = sessions_.GetSessionByAccessHash(security::HashToken(accessToken));
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return;
        throw;
    }
    sessions_.MarkRevoked(s.id, now_());
}

model::AuthPrincipal AuthServiceImpl::Authenticate(const std::string& token) {
    if (token.empty()) throw Refusal("missing bearer token");
    const std::string hash = security::HashToken(token);
    std::optional<uint64_t> stamp = cache_ ? cache_->Stamp() : std::nullopt;
    std::shared_ptr<const Lookup> seen = stamp ? cache_->Find(hash, *stamp) : nullptr;

    repository::Session s;
    if (seen) {
        s = seen->session;
    } else {
        try {
            s = sessions_.GetSessionByAccessHash(hash);
        } catch (const std::exception&) {
            throw Refusal("invalid access token");
        }
    }
    auto now = now_();
    if (s.revokedAt || now > s.accessExpiresAt) throw Refusal("access token expired");

    model::Staff member = seen ? seen->member : staff_.FindByIDAndLicense(s.licenseId, s.staffId);
    member.pin.reset();  // requests never need the check value
    if (!seen && stamp) cache_->Store(hash, *stamp, Lookup{s, member});
    if (!member.isActive()) throw Refusal("staff member is inactive");

    // The last-seen time is informational: written at most once a minute per session, so that a
    // signed-in request does not commit a write of its own every time; a failure is ignored.
    if (!s.lastSeenAt || now - *s.lastSeenAt >= kLastSeenInterval || now < *s.lastSeenAt) {
        try {
            sessions_.TouchSession(s.id, now);
        } catch (const std::exception&) {
        }
    }

    model::AuthPrincipal p;
    p.licenseId = s.licenseId;
    p.staff = std::move(member);
    p.sessionId = s.id;
    p.clientKind = s.clientKind;
    p.deviceId = s.deviceId.value_or("");
    p.deviceName = s.deviceName.value_or("");
    p.companionLicenseId = s.companionLicenseId.value_or(0);
    p.accessExpiresAt = s.accessExpiresAt;
    p.refreshExpiresAt = s.refreshExpiresAt;
    return p;
}

}  // namespace kelvora::server::service
