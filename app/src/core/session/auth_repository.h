#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/records/auth_session.h"
#include "core/net/server_client.h"

class QNetworkAccessManager;

namespace kelvora::app {

class Box;
class ReadySignal;

// The session slot. Sessions live in memory only: nothing about tokens is ever written to
// disk, and every access deletes the token keys that older versions of the app kept in box
// bMain. A restart of the app therefore always leads to the login screen.
class HiveTokenStore {
  public:
    static const QStringList& legacyKeys();  // in the order they are deleted

    explicit HiveTokenStore(Box* mainBox) : mainBox_(mainBox) {}

    std::optional<AuthSession> readSession();
    void writeSession(AuthSession session);
    void clear();

  private:
    void purge();

    Box* mainBox_;
    std::optional<AuthSession> session_;
};

struct AuthSettings {
    QString origin = QStringLiteral("http://127.0.0.1:3171");  // the API lives under "/v1"
    std::chrono::milliseconds requestTimeout{20000};
    // The current local time; the system clock when empty.
    std::function<QDateTime()> now;
    // Debug log sink; qDebug() when empty. Never given request bodies, tokens or replies.
    std::function<void(const QString&)> logger;
};

// The single holder of the staff session: sign-in, the freshness test that every
// authenticated request runs first, the single-flight refresh, the recovery after a 401,
// re-validation, sign-out and expiry. Its requests go straight to the local server and are
// never refreshed, retried or reported by the general client.
//
// Runs on the UI thread; operations interleave only at their waits, and after each wait
// that spans a request an operation checks that the session is still the one it started from.
class AuthRepository : public QObject {
    Q_OBJECT

  public:
    AuthRepository(HiveTokenStore& store, Box& mainBox, AuthSettings settings = {}, QObject* parent = nullptr);
    ~AuthRepository() override;

    const std::optional<AuthSession>& currentSession() const { return current_; }
    std::optional<AppUser> currentStaff() const;
    // False while nobody is signed in; otherwise the signed-in member's hasPermission.
    bool currentUserHasPermission(const QString& key) const;

    // Awaited after a session has expired (set by the session controller).
    void setOnSessionExpired(std::function<QCoro::Task<void>()> callback) { onExpired_ = std::move(callback); }

    // The hooks the general client calls around authenticated requests.
    ServerAuthHooks serverHooks();

    // Signs in; the session becomes current. AuthException / AuthRequestException for a
    // refusal, ServerRequestError when the server cannot be reached in time.
    QCoro::Task<AuthSession> login(QString staffId, QString pin);
    // True when a usable access token is held, refreshing it first when it expires within 120 s.
    QCoro::Task<bool> ensureFreshAccessToken();
    // Renews the session; at most one refresh is in flight and every caller gets its answer.
    QCoro::Task<bool> refreshSession();
    // What a 401 on a request sent with `token` means: true when the request should be repeated.
    QCoro::Task<bool> recoverUnauthorized(std::optional<QString> token);
    // Re-reads the signed-in staff member; tokens and expiries stay.
    QCoro::Task<AuthSession> fetchCurrentSession();
    // Takes the slot's session into currentSession (none after a start of the app).
    std::optional<AuthSession> restoreSession();
    // Ends the session on the server (any failure ignored), then locally.
    QCoro::Task<void> logout();
    void clearSession();
    QCoro::Task<void> handleExpiredSession();
    void persistSession(AuthSession session);
    // Whether a request is still waiting for its reply.
    bool hasRequestsInFlight() const;

  signals:
    void currentSessionChanged();

  private:
    struct PendingRefresh;

    QDateTime now() const;
    void log(const QString& line) const;
    void setCurrent(std::optional<AuthSession> session);
    void rememberStaff(const QString& staffId);
    // Sends one request and decodes its reply; see the .cpp for the rules.
    QCoro::Task<QJsonObject> send(QByteArray method, QString path, std::optional<QJsonObject> body,
                                  std::optional<QString> bearer);

    HiveTokenStore& store_;
    Box& mainBox_;
    AuthSettings settings_;
    QNetworkAccessManager* network_;
    std::optional<AuthSession> current_;
    std::shared_ptr<PendingRefresh> pending_;
    std::function<QCoro::Task<void>()> onExpired_;
};

namespace auth_reply {

// The session in a sign-in or refresh reply (tokens under "data" or "data.tokens", the
// staff member under "staff", "user", "me" or "profile"). AuthException with the reply's
// message, else the fallback message, when a token or the staff member is missing.
AuthSession parseSession(const QJsonObject& reply, const QString& fallbackMessage,
                         const std::optional<AppUser>& fallbackStaff = std::nullopt,
                         const std::optional<QString>& currentRefreshToken = std::nullopt);
// The staff member in a reply, else the fallback, else AuthException.
AppUser parseStaff(const QJsonObject& reply, const QString& fallbackMessage,
                   const std::optional<AppUser>& fallbackStaff = std::nullopt);
// error.message, else message, else the fallback.
QString errorMessage(const QJsonObject& reply, const QString& fallback);

}  // namespace auth_reply
}  // namespace kelvora::app
