#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

#include "core/records/app_user.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

// The signed-in staff member's tokens for the local API. Held in memory only.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> accessExpiry;   // local time; none never expires
    std::optional<QDateTime> refreshExpiry;  // local time; none never expires
    AppUser staff;

    static constexpr int kNearExpirySeconds = 120;

    bool hasAccessToken() const { return !accessToken.trimmed().isEmpty(); }
    bool hasRefreshToken() const { return !refreshToken.trimmed().isEmpty(); }
    bool isAccessExpired(const QDateTime& now) const { return accessExpiry && *accessExpiry <= now; }
    bool isAccessNearExpiry(const QDateTime& now) const {
        return accessExpiry && *accessExpiry <= now.addSecs(kNearExpirySeconds);
    }
    bool isRefreshExpired(const QDateTime& now) const { return refreshExpiry && *refreshExpiry <= now; }

    // The same tokens and expiries with another staff member.
    AuthSession copyWith(AppUser other) const {
        AuthSession s = *this;
        s.staff = std::move(other);
        return s;
    }
};

// A sign-in, refresh or session check could not give what it needs (no tokens in the reply,
// no session). The message is fit to show.
class AuthException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The server answered an authentication request outside 200-299.
class AuthRequestException : public AuthException {
  public:
    AuthRequestException(QString message, int statusCode)
        : AuthException(std::move(message)), statusCode_(statusCode) {}
    int statusCode() const noexcept { return statusCode_; }

  private:
    int statusCode_;
};

// The "exp" claim of a JSON web token as local time; none for anything that is not such a
// token (the local server's opaque tokens included).
std::optional<QDateTime> decodeJwtExpiry(const QString& token);

}  // namespace kelvora::app
