/*
 * Signs staff in and out against the local POS server over HTTP and keeps the resulting session in
 * memory. Data runs from the public coroutines through send(), which turns an HTTP reply into a
 * JSON object or an exception, then through the auth_reply parsers into an AuthSession, which
 * persistSession() hands to the token store and to current_. current_ can change during a
 * co_await, so code resuming from a request checks that the repository still exists and, where it
 * matters, that the token it started with is still the current one. Concurrent refreshes share one
 * request through pending_.
 */
#include "core/session/auth_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QtDebug>

#include "core/storage/box.h"
#include "core/storage/device_id.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/storage/login_preferences.h"
#include "core/net/reply_wait.h"
#include "core/server_process/server_manager.h"

namespace kelvora::app {

// ---------------------------------------------------------------------------
// The session slot

const QStringList& HiveTokenStore::legacyKeys() {
    // Built once, on the first call. These names are used only to delete entries from the box, so
    // they must stay spelled as they are on disk.
    static const QStringList kKeys = {
        QStringLiteral("authAccessToken"), QStringLiteral("authRefreshToken"), QStringLiteral("authAccessExpiry"),
        QStringLiteral("authRefreshExpiry"), QStringLiteral("authStaff"),
    };
    return kKeys;
}

void HiveTokenStore::purge() {
    // Without a box there is nothing to remove, and the store works from memory alone.
    if (!mainBox_) return;
    for (const QString& key : legacyKeys()) {
        if (!mainBox_->contains(key)) continue;
        // The try sits inside the loop, so a key that cannot be removed does not keep the later
        // ones from being tried.
        try {
            mainBox_->remove(key);
        } catch (const BoxError& e) {
            // The session itself never touches the disk; the next access tries again.
            qWarning().noquote() << "Removing a stored token key failed:" << key << e.what();
        }
    }
}

// The answer comes from session_ alone: nothing is loaded from the box, which is only swept of old
// token entries on the way.
std::optional<AuthSession> HiveTokenStore::readSession() {
    purge();
    return session_;
}

void HiveTokenStore::writeSession(AuthSession session) {
    session_ = std::move(session);
    purge();
}

void HiveTokenStore::clear() {
    session_.reset();
    purge();
}

// ---------------------------------------------------------------------------
// Reading replies

namespace auth_reply {
namespace {

// Accepts enveloped and bare replies: {"data": {"id": 1}} gives {"id": 1}, while {"id": 1}, or a
// reply whose data is an array, is returned whole.
QJsonObject unwrapData(const QJsonObject& reply) {
    const QJsonValue data = reply.value(QStringLiteral("data"));
    return data.isObject() ? data.toObject() : reply;
}

std::optional<QDateTime> readDate(const QJsonObject& map, const QStringList& keys) {
    const auto text = json::nonBlankText(map, keys);
    // An absent date is not an error: parseSession then turns to the expiry inside the token.
    if (!text) return std::nullopt;
    return json::parseIsoDateTime(*text);
}

// Lenient on purpose of keeping a sign-in possible: a value that is not an array gives an empty
// list, and entries that are not objects or have no permissionKey are dropped one by one.
QList<UserPermission> readPermissions(const QJsonValue& value) {
    QList<UserPermission> out;
    if (!value.isArray()) return out;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject()) continue;
        UserPermission p = UserPermission::fromMap(entry.toObject());
        if (!p.permissionKey.isEmpty()) out << p;
    }
    return out;
}

}  // namespace

// Looks at error.message first, then at a top-level message, then takes the fallback. It needs the
// whole reply, not the result of unwrapData(), because both places lie outside "data".
QString errorMessage(const QJsonObject& reply, const QString& fallback) {
    const QJsonValue error = reply.value(QStringLiteral("error"));
    if (error.isObject() && json::holds(error.toObject(), QStringLiteral("message")))
        return json::textOf(error.toObject().value(QStringLiteral("message")));
    if (json::holds(reply, QStringLiteral("message"))) return json::textOf(reply.value(QStringLiteral("message")));
    return fallback;
}

AppUser parseStaff(const QJsonObject& reply, const QString& fallbackMessage,
                   const std::optional<AppUser>& fallbackStaff) {
    const QJsonObject payload = unwrapData(reply);
    std::optional<QJsonObject> staffMap;
    // The order is the precedence: the first key that holds an object wins and the rest are not
    // looked at.
    for (const char* key : {"staff", "user", "me", "profile"}) {
        if (auto m = json::objectAt(payload, QString::fromLatin1(key))) {
            staffMap = m;
            break;
        }
    }
    // A payload that is itself the staff record is recognised by its "id" key.
    if (!staffMap && payload.contains(QStringLiteral("id"))) staffMap = payload;
    if (!staffMap) {
        // A refresh reply may carry tokens only; the staff known before the request is then kept.
        // Without a fallback, as at login, the reply is refused.
        if (fallbackStaff) return *fallbackStaff;
        throw AuthException(errorMessage(reply, fallbackMessage));
    }
    AppUser user;
    user.id = json::nonBlankText(*staffMap, {QStringLiteral("id"), QStringLiteral("staffId")}).value_or(QString());
    user.name = json::nonBlankText(*staffMap, {QStringLiteral("name"), QStringLiteral("username"),
                                               QStringLiteral("fullName")})
                    .value_or(QString());
    // Blank or absent fields get defaults and are not merged with fallbackStaff, so a partial
    // record replaces the earlier staff entirely.
    user.role = json::nonBlankText(*staffMap, {QStringLiteral("role")}).value_or(QStringLiteral("cashier"));
    user.status = json::nonBlankText(*staffMap, {QStringLiteral("status")}).value_or(QStringLiteral("active"));
    user.permissions = readPermissions(staffMap->value(QStringLiteral("permissions")));
    return user;
}

AuthSession parseSession(const QJsonObject& reply, const QString& fallbackMessage,
                         const std::optional<AppUser>& fallbackStaff,
                         const std::optional<QString>& currentRefreshToken) {
    const QJsonObject payload = unwrapData(reply);
    // Tokens may be nested under "tokens" or lie directly in the payload.
    const QJsonObject tokens = json::objectAt(payload, QStringLiteral("tokens")).value_or(payload);
    const auto access = json::nonBlankText(
        tokens, {QStringLiteral("accessToken"), QStringLiteral("access_token"), QStringLiteral("token")});
    auto refresh = json::nonBlankText(tokens, {QStringLiteral("refreshToken"), QStringLiteral("refresh_token")});
    // A server that does not issue a new refresh token leaves the one just used in force. With
    // neither, the next line throws.
    if (!refresh) refresh = currentRefreshToken;
    // This also catches 2xx answers that were not JSON: for a body "busy", send() gives
    // {"success": true, "error": {"message": "busy", ...}}, no token is found, and "busy" becomes
    // the exception's text.
    if (!access || !refresh) throw AuthException(errorMessage(reply, fallbackMessage));

    AuthSession session;
    session.accessToken = *access;
    session.refreshToken = *refresh;
    session.staff = parseStaff(reply, fallbackMessage, fallbackStaff);
    session.accessExpiry = readDate(tokens, {QStringLiteral("accessExpiry"), QStringLiteral("accessExpiresAt"),
                                             QStringLiteral("accessTokenExpiresAt")});
    // A date stated in the reply wins; the expiry carried in the token itself is only the second
    // choice.
    if (!session.accessExpiry) session.accessExpiry = decodeJwtExpiry(session.accessToken);
    session.refreshExpiry = readDate(tokens, {QStringLiteral("refreshExpiry"), QStringLiteral("refreshExpiresAt"),
                                              QStringLiteral("refreshTokenExpiresAt")});
    if (!session.refreshExpiry) session.refreshExpiry = decodeJwtExpiry(session.refreshToken);
    return session;
}

}  // namespace auth_reply

// ---------------------------------------------------------------------------
// The repository

struct AuthRepository::PendingRefresh {
    // Held by shared_ptr so that waiters can still use it after the repository is gone. result
    // must be set before done completes, because waiters read it as soon as they wake; its default
    // false is their answer when the refresh never finishes.
    std::shared_ptr<ReadySignal> done = std::make_shared<ReadySignal>();
    bool result = false;
};

namespace {

// Allows only visible ASCII, '!' (0x21) to '~' (0x7e). Spaces, line breaks and non-ASCII
// characters are refused, so a token cannot break up the header line; an empty token is refused
// too.
bool isHeaderSafe(const QString& token) {
    for (QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return !token.isEmpty();
}

QString decodeText(const QByteArray& body, const QString& contentType) {
    const qsizetype at = contentType.indexOf(QStringLiteral("charset="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        // 8 is the length of "charset=". For text/plain; charset="latin1"; x=1 the steps give
        // "latin1"; x=1, then "latin1" in quotes, then the bare name. A name Qt cannot decode
        // falls through to UTF-8.
        QString charset = contentType.mid(at + 8).section(u';', 0, 0).trimmed();
        charset.remove(u'"');
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

}  // namespace

AuthRepository::AuthRepository(HiveTokenStore& store, Box& mainBox, AuthSettings settings, QObject* parent)
    : QObject(parent),
      store_(store),
      mainBox_(mainBox),
      settings_(std::move(settings)),
      network_(new QNetworkAccessManager(this)) {
    // Requests go straight to the server, whatever proxy the system has configured.
    network_->setProxy(QNetworkProxy::NoProxy);
}

AuthRepository::~AuthRepository() {
    // Callers still waiting for a refresh are answered (false) instead of hanging.
    if (pending_) pending_->done->complete();
}

bool AuthRepository::hasRequestsInFlight() const { return hasUnfinishedReplies(network_); }

QDateTime AuthRepository::now() const { return settings_.now ? settings_.now() : QDateTime::currentDateTime(); }

void AuthRepository::log(const QString& line) const {
    if (settings_.logger)
        settings_.logger(line);
    else
        qDebug().noquote() << line;
}

std::optional<AppUser> AuthRepository::currentStaff() const {
    if (!current_) return std::nullopt;
    return current_->staff;
}

bool AuthRepository::currentUserHasPermission(const QString& key) const {
    return current_ && current_->staff.hasPermission(key);
}

ServerAuthHooks AuthRepository::serverHooks() {
    // The hooks hold a guarded pointer instead of this, so they may outlive the repository; they
    // then answer false or an empty token.
    QPointer<AuthRepository> self(this);
    ServerAuthHooks hooks;
    hooks.ensureFreshAccessToken = [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->ensureFreshAccessToken();
    };
    hooks.currentAccessToken = [self]() -> QString {
        return self && self->current_ ? self->current_->accessToken : QString();
    };
    hooks.recoverUnauthorized = [self](std::optional<QString> token) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->recoverUnauthorized(std::move(token));
    };
    return hooks;
}

// current_ is assigned before the signal, so slots read the new state. The signal is emitted on
// each call, even when the session is unchanged.
void AuthRepository::setCurrent(std::optional<AuthSession> session) {
    current_ = std::move(session);
    emit currentSessionChanged();
}

// Decoding a reply: 2xx with a JSON object gives the object, with another JSON value
// {"success": true, "data": value}, with a body that is not JSON {"success": true, "error":
// {"message": the text, "statusCode"}}. Any other status raises AuthRequestException with the
// server's message or "Authentication request failed (<status>)". Transport failures raise
// ServerRequestError. The log gets method, path and status only, never bodies or tokens.
QCoro::Task<QJsonObject> AuthRepository::send(QByteArray method, QString path, std::optional<QJsonObject> body,
                                             std::optional<QString> bearer) {
    // The repository can be destroyed while this coroutine is suspended. After the wait, no member
    // may be touched until self has been checked.
    QPointer<AuthRepository> self(this);
    const QString label = QString::fromLatin1(method) + u' ' + path;
    QNetworkRequest request(QUrl(settings_.origin + QStringLiteral("/v1/") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Redirects are not followed, so a PIN or token is not sent on to another address; a 3xx
    // answer ends as an AuthRequestException.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A token that cannot go into a header is left out and the request is sent without it, which
    // leaves the verdict to the server.
    if (bearer && isHeaderSafe(*bearer)) request.setRawHeader("Authorization", "Bearer " + bearer->toLatin1());

    QPointer<QNetworkReply> reply;
    // Any method other than GET is sent as a POST.
    if (method == "GET") {
        reply = network_->get(request);
    } else {
        reply = network_->post(request, body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray());
    }
    // A reply that goes with this repository still resumes the wait, so no caller is left hanging.
    auto waiting = waitForReply(reply, settings_.requestTimeout);
    const bool timedOut = co_await std::move(waiting);
    if (!self || !reply) {
        throw ServerRequestError(ServerRequestError::Kind::Network,
                                 QStringLiteral("The request to the local POS server was cancelled."));
    }
    // Frees the reply on each way out, throws included. deleteLater() puts the deletion off to the
    // event loop, because this code may be running from one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    if (timedOut) {
        log(QStringLiteral("Auth request %1 timed out").arg(label));
        throw ServerRequestError(ServerRequestError::Kind::Timeout,
                                 QStringLiteral("The local POS server did not answer within %1 seconds.")
                                     .arg(static_cast<double>(settings_.requestTimeout.count()) / 1000.0));
    }
    // No status means that no HTTP answer arrived at all. An answer such as 404 has one and is
    // handled further down with the server's message.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        log(QStringLiteral("Auth request %1 failed: no answer").arg(label));
        throw ServerRequestError(ServerRequestError::Kind::Network,
                                 QStringLiteral("Cannot reach the local POS server: %1").arg(reply->errorString()));
    }
    const int status = statusAttribute.toInt();
    const QByteArray bytes = reply->readAll();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // Everything needed has been copied out by now; the reply must not be used below this line.
    owner.reset();

    const QString text = decodeText(bytes, contentType);
    const auto decoded = decodeJsonValue(text.toUtf8());
    if (status >= 200 && status <= 299) {
        if (decoded && decoded->isObject()) co_return decoded->toObject();
        if (decoded) co_return QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("data"), *decoded}};
        const QString message = text.isEmpty() ? QStringLiteral("Unexpected empty server response") : text;
        co_return QJsonObject{
            {QStringLiteral("success"), true},
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("statusCode"), status}}},
        };
    }
    log(QStringLiteral("Auth request %1 failed: %2").arg(label).arg(status));
    QString message = QStringLiteral("Authentication request failed (%1)").arg(status);
    // Only a JSON object can replace the generic message; other error bodies are not shown.
    if (decoded && decoded->isObject()) message = auth_reply::errorMessage(decoded->toObject(), message);
    throw AuthRequestException(message, status);
}

QCoro::Task<AuthSession> AuthRepository::login(QString staffId, QString pin) {
    QPointer<AuthRepository> self(this);
    QJsonObject body;
    body.insert(QStringLiteral("staffId"), staffId);
    body.insert(QStringLiteral("pin"), pin);
    // The session names this till, so that the drawer entries its staff record land on the till's
    // own open shift. A device id that cannot be read only costs that.
    try {
        body.insert(QStringLiteral("deviceId"), DeviceController::getLocalDeviceId(mainBox_));
    } catch (const BoxError& e) {
        qWarning().noquote() << "Reading this device's id for the sign-in failed:" << e.what();
    }
    const QJsonObject reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("auth/login"), body, std::nullopt);
    // Throws when tokens or staff are missing, before anything is stored, so a failed sign-in
    // leaves an existing session as it was.
    AuthSession session = auth_reply::parseSession(reply, QStringLiteral("Login failed. Check the staff ID and PIN."));
    if (self) persistSession(session);
    co_return session;
}

void AuthRepository::rememberStaff(const QString& staffId) {
    try {
        LoginPreferences::rememberStaff(mainBox_, staffId);
    } catch (const BoxError& e) {
        // Only the login screen's preselection depends on it.
        qWarning().noquote() << "Remembering the last staff member failed:" << e.what();
    }
}

// setCurrent() comes last because it consumes the session and emits the signal: slots then find
// the store and the remembered staff member already updated.
void AuthRepository::persistSession(AuthSession session) {
    store_.writeSession(session);
    rememberStaff(session.staff.id);
    setCurrent(std::move(session));
}

void AuthRepository::clearSession() {
    // Must run before the reset below, since the staff id is read from the session being dropped.
    if (current_) rememberStaff(current_->staff.id);
    store_.clear();
    setCurrent(std::nullopt);
}

QCoro::Task<void> AuthRepository::handleExpiredSession() {
    clearSession();
    if (onExpired_) {
        // The copy keeps the callback alive while it runs, even if onExpired_ is replaced or the
        // repository destroyed meanwhile.
        auto callback = onExpired_;
        co_await callback();
    }
}

std::optional<AuthSession> AuthRepository::restoreSession() {
    try {
        std::optional<AuthSession> held = store_.readSession();
        // Also called when nothing is held, so listeners hear of the signed-out state too.
        setCurrent(held);
        return held;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Restoring the staff session failed:" << e.what();
        clearSession();
        return std::nullopt;
    }
}

// True means the access token can be used now. An expired refresh token ends the session, an
// access token near its expiry is renewed first, and otherwise no request is made.
QCoro::Task<bool> AuthRepository::ensureFreshAccessToken() {
    if (!current_ || !current_->hasAccessToken() || !current_->hasRefreshToken()) co_return false;
    const QDateTime at = now();
    if (current_->isRefreshExpired(at)) {
        co_await handleExpiredSession();
        co_return false;
    }
    if (current_->isAccessNearExpiry(at)) co_return co_await refreshSession();
    co_return true;
}

QCoro::Task<bool> AuthRepository::refreshSession() {
    QPointer<AuthRepository> self(this);
    // A missing session is treated like an expired one: the expiry callback runs here as well.
    if (!current_ || !current_->hasRefreshToken() || current_->isRefreshExpired(now())) {
        co_await handleExpiredSession();
        co_return false;
    }
    if (pending_) {
        // The local copy is needed because the refreshing coroutine resets pending_ before it
        // wakes the waiters.
        std::shared_ptr<PendingRefresh> shared = pending_;
        co_await shared->done->wait();
        co_return shared->result;
    }
    auto mine = std::make_shared<PendingRefresh>();
    // Set with no suspension since the check above, so a second caller cannot slip in and start
    // its own request.
    pending_ = mine;
    const AuthSession started = *current_;
    // Identifies the session this refresh belongs to. If "R1" was sent and a sign-in stored "R2"
    // meanwhile, neither the renewed tokens nor a 401 for "R1" may touch the new session.
    const QString sent = started.refreshToken;

    bool result = false;
    bool expired = false;
    try {
        QJsonObject body;
        body.insert(QStringLiteral("refreshToken"), sent);
        const QJsonObject reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("auth/refresh"), body, std::nullopt);
        if (self) {
            AuthSession renewed =
                auth_reply::parseSession(reply, QStringLiteral("Session refresh failed"), started.staff, sent);
            // A sign-in, sign-out or another refresh changed the session meanwhile: drop this one.
            if (current_ && current_->refreshToken == sent) {
                persistSession(std::move(renewed));
                result = true;
            }
        }
    } catch (const AuthRequestException& e) {
        // Only a 401 for the token still in use ends the session; a 403 or 500 leaves it in place
        // for a later try.
        expired = self && e.statusCode() == 401 && current_ && current_->refreshToken == sent;
        if (self) log(QStringLiteral("Session refresh refused (%1)").arg(e.statusCode()));
    } catch (const std::exception& e) {
        // Time-out, connection failure, a reply without tokens: the session stays.
        if (self) log(QStringLiteral("Session refresh failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self) {
        mine->done->complete();
        co_return false;
    }
    // The session is cleared before the waiters wake, so they do not go on with the refused
    // tokens.
    if (expired) clearSession();
    mine->result = result;
    // Reset before completing: a waiter that asks for another refresh on waking starts a new
    // request instead of joining this finished one.
    if (pending_ == mine) pending_.reset();
    mine->done->complete();
    // The callback comes last, so the waiters already have their answer however long it takes.
    if (expired && onExpired_) {
        auto callback = onExpired_;
        co_await callback();
    }
    co_return result;
}

// True tells the caller that a retry makes sense, because a different or renewed token is
// available.
QCoro::Task<bool> AuthRepository::recoverUnauthorized(std::optional<QString> token) {
    QPointer<AuthRepository> self(this);
    if (!current_ || !token) co_return false;
    // The refused token is no longer the current one: if "A1" got the 401 and "A2" is held now, a
    // retry can use "A2" without any request here.
    if (current_->accessToken != *token) co_return true;
    try {
        co_await send(QByteArrayLiteral("GET"), QStringLiteral("auth/me"), std::nullopt, current_->accessToken);
        co_return false;  // the token is good: the 401 had another cause
    } catch (const AuthRequestException& e) {
        if (!self) co_return false;
        // With the same token still current, only a 401 from auth/me proves it bad and leads to
        // the refresh below; a 500 proves nothing. If the session changed during the check, a
        // retry makes sense only when one is still held.
        if (current_ && current_->accessToken == *token) {
            if (e.statusCode() != 401) co_return false;
        } else {
            co_return current_.has_value();
        }
    } catch (const std::exception&) {
        co_return false;
    }
    co_return co_await refreshSession();
}

QCoro::Task<AuthSession> AuthRepository::fetchCurrentSession() {
    QPointer<AuthRepository> self(this);
    std::optional<QString> bearer;
    if (current_ && current_->hasAccessToken()) bearer = current_->accessToken;
    const QJsonObject reply = co_await send(QByteArrayLiteral("GET"), QStringLiteral("auth/me"), std::nullopt, bearer);
    if (!self) throw AuthException(QStringLiteral("No active session"));
    const AppUser staff = auth_reply::parseStaff(reply, QStringLiteral("Session validation failed"), currentStaff());
    // A sign-out during the request must win: the late reply may not bring the session back.
    if (!current_) throw AuthException(QStringLiteral("No active session"));
    // Starts from the session held now, not the one before the request, so tokens renewed
    // meanwhile are kept.
    AuthSession next = current_->copyWith(staff);
    persistSession(next);
    co_return next;
}

QCoro::Task<void> AuthRepository::logout() {
    QPointer<AuthRepository> self(this);
    // Without a refresh token there is nothing to revoke on the server, and only the local part
    // below runs.
    if (current_ && current_->hasRefreshToken()) {
        std::optional<QString> bearer;
        if (current_->hasAccessToken()) bearer = current_->accessToken;
        try {
            QJsonObject body;
            body.insert(QStringLiteral("refreshToken"), current_->refreshToken);
            co_await send(QByteArrayLiteral("POST"), QStringLiteral("auth/logout"), body, bearer);
        } catch (const std::exception&) {
            // Signing out locally goes on whatever the server says.
        }
        if (!self) co_return;
    }
    clearSession();
}

}  // namespace kelvora::app
