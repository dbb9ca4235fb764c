#pragma once
// Staff sign-in sessions (table sessions). Only the SHA-256 hex digests of the tokens are kept;
// nothing deletes a session, revoked and expired rows stay. Database errors are passed on unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "util/time_text.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

using SessionClock = timetext::Clock;

struct Session {
    std::string id;
    int64_t licenseId = 0;
    std::string staffId;
    std::string clientKind = "pos";
    std::optional<std::string> deviceId;
    std::optional<std::string> deviceName;
    std::optional<int64_t> companionLicenseId;
    std::string accessTokenHash;
    std::string refreshTokenHash;
    // A stored expiry that cannot be read back counts as long past.
    SessionClock::time_point accessExpiresAt{};
    SessionClock::time_point refreshExpiresAt{};
    std::optional<SessionClock::time_point> lastSeenAt;
    std::optional<SessionClock::time_point> revokedAt;
    std::string createdAt;  // storage time text
    std::string updatedAt;  // storage time text
};

class AuthRepository {
  public:
    virtual ~AuthRepository() = default;

    // Inserts the session; an empty id gets a new UUID, empty created_at/updated_at the current
    // time, an empty client kind "pos" (the record receives them).
    virtual void CreateSession(Session& session) = 0;
    // The session with this token hash; NotFoundError ("record not found") when none.
    virtual Session GetSessionByAccessHash(const std::string& hash) = 0;
    virtual Session GetSessionByRefreshHash(const std::string& hash) = 0;
    // Marks every unrevoked session whose refresh expiry has passed; returns how many.
    virtual int64_t RevokeExpiredSessions(SessionClock::time_point now) = 0;
    // Marks the session revoked at `at` unless it already is.
    virtual void RevokeSession(const std::string& id, SessionClock::time_point at) = 0;
    // Saves every column of the session by its id (updated_at becomes the current time).
    virtual void UpdateSession(Session& session) = 0;

    // Narrow writes for the hot paths, so that concurrent requests on one session never undo each
    // other's changes (a last-seen update can never revive a revoked session):
    // Sets last_seen_at only.
    virtual void TouchSession(const std::string& id, SessionClock::time_point at) = 0;
    // Sets revoked_at (also on a session revoked before).
    virtual void MarkRevoked(const std::string& id, SessionClock::time_point at) = 0;
    // Stores the rotated hashes, expiries and last-seen time of `rotated`, but only while the row
    // is unrevoked and still carries `previousRefreshHash`; false when it no longer does (the
    // token was rotated or revoked by a concurrent request).
    virtual bool RotateSession(const Session& rotated, const std::string& previousRefreshHash) = 0;
};

class SqlAuthRepository final : public AuthRepository {
  public:
    explicit SqlAuthRepository(db::Database& db) : db_(db) {}

    void CreateSession(Session& session) override;
    Session GetSessionByAccessHash(const std::string& hash) override;
    Session GetSessionByRefreshHash(const std::string& hash) override;
    int64_t RevokeExpiredSessions(SessionClock::time_point now) override;
    void RevokeSession(const std::string& id, SessionClock::time_point at) override;
    void UpdateSession(Session& session) override;
    void TouchSession(const std::string& id, SessionClock::time_point at) override;
    void MarkRevoked(const std::string& id, SessionClock::time_point at) override;
    bool RotateSession(const Session& rotated, const std::string& previousRefreshHash) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
