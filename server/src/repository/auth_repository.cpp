/*
 * Stores sign-in sessions as rows and turns rows back into Session records. Lookups by either
 * token hash share one helper, which throws when no row matches and otherwise converts the row.
 * Instants are written as storage text and parsed again on reading. The writes differ mainly in
 * their guards: some change a row only while revoked_at is NULL, and rotation also requires the
 * previous refresh hash.
 */
#include "repository/auth_repository.h"

#include "db/database.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

constexpr const char* kSelect =
    "SELECT id, license_id, staff_id, client_kind, device_id, device_name, companion_license_id, "
    "access_token_hash, refresh_token_hash, access_expires_at, refresh_expires_at, last_seen_at, revoked_at, "
    "created_at, updated_at FROM sessions ";

db::Value TimeValue(SessionClock::time_point t) { return db::Text(timetext::ToStorage(t)); }

// An absent time becomes NULL, which is what the "revoked_at IS NULL" conditions below test for.
db::Value OptTimeValue(const std::optional<SessionClock::time_point>& t) {
    if (!t) return db::Null();
    return TimeValue(*t);
}

SessionClock::time_point ReadExpiry(const db::Row& row, std::string_view column) {
    // Unreadable text is the earliest instant, so the session is refused rather than kept alive.
    return timetext::ParseStoredTime(row.text(column)).value_or(SessionClock::time_point{});
}

// Three outcomes: NULL stays absent, readable text gives its instant, and unreadable text gives
// the clock's epoch, so a damaged value is still present.
std::optional<SessionClock::time_point> ReadOptTime(const db::Row& row, std::string_view column) {
    auto text = row.optText(column);
    if (!text) return std::nullopt;
    // A revocation mark that cannot be read still revokes.
    return timetext::ParseStoredTime(*text).value_or(SessionClock::time_point{});
}

Session FromRow(const db::Row& row) {
    Session s;
    s.id = row.text("id");
    s.licenseId = row.integer("license_id");
    s.staffId = row.text("staff_id");
    s.clientKind = row.text("client_kind");
    s.deviceId = row.optText("device_id");
    s.deviceName = row.optText("device_name");
    s.companionLicenseId = row.optInteger("companion_license_id");
    s.accessTokenHash = row.text("access_token_hash");
    s.refreshTokenHash = row.text("refresh_token_hash");
    s.accessExpiresAt = ReadExpiry(row, "access_expires_at");
    s.refreshExpiresAt = ReadExpiry(row, "refresh_expires_at");
    s.lastSeenAt = ReadOptTime(row, "last_seen_at");
    s.revokedAt = ReadOptTime(row, "revoked_at");
    s.createdAt = row.text("created_at");
    s.updatedAt = row.text("updated_at");
    return s;
}

// The column name is joined into the SQL text, since a placeholder cannot stand for a name. It
// must therefore be a fixed literal, as in both callers; the hash is bound.
Session FindOne(db::Database& db, const char* column, const std::string& hash) {
    auto row = db.queryOne(std::string(kSelect) + "WHERE " + column + " = ? LIMIT 1", {db::Text(hash)});
    if (!row) throw NotFoundError();
    return FromRow(*row);
}

}  // namespace

void SqlAuthRepository::CreateSession(Session& session) {
    // The defaults go into a copy that is assigned back only after the insert, so the caller's
    // session is unchanged if execute throws.
    Session s = session;
    if (s.id.empty()) s.id = util::NewUUIDv4();
    if (s.clientKind.empty()) s.clientKind = "pos";
    // One clock reading serves both columns, so a new session starts with equal created_at and
    // updated_at when neither was given.
    std::string now = timetext::NowStorage();
    if (s.createdAt.empty()) s.createdAt = now;
    if (s.updatedAt.empty()) s.updatedAt = now;
    db_.execute(
        "INSERT INTO sessions (id, license_id, staff_id, client_kind, device_id, device_name, "
        "companion_license_id, access_token_hash, refresh_token_hash, access_expires_at, refresh_expires_at, "
        "last_seen_at, revoked_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)",
        {db::Text(s.id), db::Int(s.licenseId), db::Text(s.staffId), db::Text(s.clientKind),
         db::Opt(s.deviceId), db::Opt(s.deviceName), db::Opt(s.companionLicenseId),
         db::Text(s.accessTokenHash), db::Text(s.refreshTokenHash), TimeValue(s.accessExpiresAt),
         TimeValue(s.refreshExpiresAt), OptTimeValue(s.lastSeenAt), OptTimeValue(s.revokedAt),
         db::Text(s.createdAt), db::Text(s.updatedAt)});
    session = std::move(s);
}

Session SqlAuthRepository::GetSessionByAccessHash(const std::string& hash) {
    return FindOne(db_, "access_token_hash", hash);
}

Session SqlAuthRepository::GetSessionByRefreshHash(const std::string& hash) {
    return FindOne(db_, "refresh_token_hash", hash);
}

// Selects the unrevoked sessions, compares their expiries here and marks the expired ones in one
// transaction. The result adds up the affected rows, not the candidates read.
int64_t SqlAuthRepository::RevokeExpiredSessions(SessionClock::time_point now) {
    // Times are compared as instants, not as texts: stored offsets may differ across zone changes.
    auto rows = db_.query("SELECT id, refresh_expires_at FROM sessions WHERE revoked_at IS NULL");
    db::Transaction tx(db_);
    int64_t changed = 0;
    for (const auto& row : rows) {
        // An expiry equal to now still counts as valid: at 12:00:00 a session that ended at
        // 11:59:59 is marked, one ending at 12:00:00 is kept.
        if (ReadExpiry(row, "refresh_expires_at") >= now) continue;
        // The condition on revoked_at is repeated because the select ran before the transaction
        // began. A session revoked in between keeps its own time and adds 0 to the count.
        changed += db_.execute(
            "UPDATE sessions SET revoked_at = ?, updated_at = ? WHERE id = ? AND revoked_at IS NULL",
            {TimeValue(now), db::Text(timetext::NowStorage()), db::Text(row.text("id"))});
    }
    tx.commit();
    return changed;
}

// The guard preserves the first revocation time. An unknown id changes no row and is not reported.
void SqlAuthRepository::RevokeSession(const std::string& id, SessionClock::time_point at) {
    db_.execute("UPDATE sessions SET revoked_at = ?, updated_at = ? WHERE id = ? AND revoked_at IS NULL",
                {TimeValue(at), db::Text(timetext::NowStorage()), db::Text(id)});
}

// Writes revoked_at from the record without a guard, so an empty revokedAt is stored as NULL. The
// record should therefore be current when it is passed in. created_at is not written.
void SqlAuthRepository::UpdateSession(Session& s) {
    s.updatedAt = timetext::NowStorage();
    db_.execute(
        "UPDATE sessions SET license_id = ?, staff_id = ?, client_kind = ?, device_id = ?, device_name = ?, "
        "companion_license_id = ?, access_token_hash = ?, refresh_token_hash = ?, access_expires_at = ?, "
        "refresh_expires_at = ?, last_seen_at = ?, revoked_at = ?, updated_at = ? WHERE id = ?",
        {db::Int(s.licenseId), db::Text(s.staffId), db::Text(s.clientKind), db::Opt(s.deviceId),
         db::Opt(s.deviceName), db::Opt(s.companionLicenseId), db::Text(s.accessTokenHash),
         db::Text(s.refreshTokenHash), TimeValue(s.accessExpiresAt), TimeValue(s.refreshExpiresAt),
         OptTimeValue(s.lastSeenAt), OptTimeValue(s.revokedAt), db::Text(s.updatedAt), db::Text(s.id)});
}

// updated_at moves together with last_seen_at, and a revoked session is touched as well, because
// the condition is the id alone.
void SqlAuthRepository::TouchSession(const std::string& id, SessionClock::time_point at) {
    db_.execute("UPDATE sessions SET last_seen_at = ?, updated_at = ? WHERE id = ?",
                {TimeValue(at), db::Text(timetext::NowStorage()), db::Text(id)});
}

void SqlAuthRepository::MarkRevoked(const std::string& id, SessionClock::time_point at) {
    db_.execute("UPDATE sessions SET revoked_at = ?, updated_at = ? WHERE id = ?",
                {TimeValue(at), db::Text(timetext::NowStorage()), db::Text(id)});
}

// The old hash is checked and replaced in a single statement. If two requests both present hash A,
// the first stores B and changes one row, giving true; the second no longer finds A, changes none
// and gets false.
bool SqlAuthRepository::RotateSession(const Session& s, const std::string& previousRefreshHash) {
    return db_.execute(
               "UPDATE sessions SET access_token_hash = ?, refresh_token_hash = ?, access_expires_at = ?, "
               "refresh_expires_at = ?, last_seen_at = ?, updated_at = ? "
               "WHERE id = ? AND refresh_token_hash = ? AND revoked_at IS NULL",
               {db::Text(s.accessTokenHash), db::Text(s.refreshTokenHash), TimeValue(s.accessExpiresAt),
                TimeValue(s.refreshExpiresAt), OptTimeValue(s.lastSeenAt), db::Text(timetext::NowStorage()),
                db::Text(s.id), db::Text(previousRefreshHash)}) > 0;
}

}  // namespace kelvora::server::repository
