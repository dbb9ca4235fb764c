#include "controllers/session_controller.h"

#include <QJsonObject>
#include <QLocale>
#include <QtDebug>

#include "components/common/toast.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/records/shift_model.h"
#include "core/net/server_client.h"
#include "core/server_process/server_manager.h"
#include "core/async/task_scope.h"
#include "services/app_user_db.h"
#include "screens/login/login_texts.h"
#include "services/pos_backup_service.h"
#include "services/shift_service.h"
#include "theme/theme.h"
#include "utils/backup_error.h"

namespace kelvora::app {

namespace {

const QString kCurrentUserIdKey = QStringLiteral("currentUserId");

// What the controller's waits are for (the object of a wait's key is the controller or the
// server's readiness).
enum WaitKind : int { kPause = 1, kServerSettled };

// The text form of a failure: the message of the app's own errors, "Exception: " + the text of
// any other.
QString textOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const UserFacingError*>(&e)) return own->message();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

// A plain failure of the sequence (shown with the "Exception: " prefix).
class SequenceFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

SessionController::SessionController(SessionDeps deps, QObject* parent)
    : AppController(parent), deps_(std::move(deps)) {}

SessionController::~SessionController() {
    // Each waiting coroutine resumes now with the controller's work ended.
    scope_.end();
    deps_.auth.setOnSessionExpired({});
}

void SessionController::start() {
    followAuth();
    scope_.start([this] { return bootstrap(); });
}

void SessionController::followAuth() {
    if (following_) return;
    following_ = true;
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, &SessionController::syncSessionState);
    const OwnerAlive self = scope_.watch();
    // Not a coroutine itself: the sign-out runs in the controller's own frame, which does not
    // depend on this callback staying stored.
    deps_.auth.setOnSessionExpired([this, self]() -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return logout(true);
    });
    syncSessionState();
}

// ---------------------------------------------------------------------------
// Start-up

QCoro::Task<void> SessionController::bootstrap(bool force) {
    if (bootstrapped_ && !force) co_return;
    bootstrapped_ = true;
    const OwnerAlive self = scope_.watch();
    setPhase(Phase::Loading);
    setError(std::nullopt);
    setSessionExpired(false);
    const QDateTime startedAt = QDateTime::currentDateTime();
    if (force && deps_.serverManager.startIfIdle()) qInfo().noquote() << "Retry: starting the local POS server again.";
    try {
        co_await waitForServer();
        if (!self) co_return;

        setStatus(QStringLiteral("Syncing device data..."));
        const PosConfigSnapshot snapshot = co_await readConfigs();
        if (!self) co_return;
        if (!snapshot.configs.isEmpty()) storeConfigs(snapshot);
        setSyncStatus(snapshot.sync);
        co_await deps_.staff.refresh();
        if (!self) co_return;

        setStatus(QStringLiteral("Restoring local session..."));
        if (!deps_.auth.restoreSession()) {
            setPhase(Phase::Ready);
            co_return;
        }
        const bool fresh = co_await deps_.auth.ensureFreshAccessToken();
        if (!self) co_return;
        if (!fresh) {
            setPhase(Phase::Ready);
            co_return;
        }
        setStatus(QStringLiteral("Validating session..."));
        co_await deps_.auth.fetchCurrentSession();
        if (!self) co_return;
        co_await loadPostAuthState();
        if (!self) co_return;
        co_await ensureMinimumSplash(startedAt);
        if (!self) co_return;
        setPhase(Phase::Ready);
        co_return;
    } catch (const std::exception& e) {
        if (!self) co_return;
        setError(textOf(e));
    }
    co_await ensureMinimumSplash(startedAt);
    if (!self) co_return;
    setPhase(Phase::Error);
}

QCoro::Task<void> SessionController::waitForServer() {
    const OwnerAlive self = scope_.watch();
    setStatus(QStringLiteral("Starting POS Server..."));
    // Bounded: a server that never becomes ready ends on the start-up error, with its retry.
    std::shared_ptr<ReadySignal> ready = deps_.serverManager.ready();
    if (!ready->isSettled()) {
        const TaskScope::Key key{ready.get(), kServerSettled};
        const QMetaObject::Connection woken =
            connect(ready.get(), &ReadySignal::settled, this, [this, key] { scope_.wake(key); });
        co_await scope_.wait(key, deps_.timings.serverReadyLimit);
        if (!self) co_return;
        disconnect(woken);
    }
    if (!self) co_return;
    if (ready->failure()) throw UserFacingError(*ready->failure());
    if (!ready->isCompleted()) {
        qWarning().noquote() << "The local POS server did not become ready in time.";
        throw SequenceFailure("Local POS server is unavailable.");
    }
    setStatus(QStringLiteral("Checking server health..."));
    for (int i = 0; i < deps_.timings.healthProbes; ++i) {
        const bool healthy = co_await deps_.server.checkHealth();
        if (!self) co_return;
        if (healthy) co_return;
        co_await scope_.wait({this, kPause}, deps_.timings.probePause);
        if (!self) co_return;
    }
    throw SequenceFailure("Local POS server is unavailable.");
}

QCoro::Task<void> SessionController::ensureMinimumSplash(QDateTime startedAt) {
    const qint64 elapsed = startedAt.msecsTo(QDateTime::currentDateTime());
    const qint64 rest = deps_.timings.minimumSplash.count() - elapsed;
    if (rest > 0) co_await scope_.wait({this, kPause}, std::chrono::milliseconds(rest));
}

QCoro::Task<PosConfigSnapshot> SessionController::readConfigs() {
    PosConfigs configs(deps_.server);
    try {
        co_return co_await configs.refreshConfigs();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Configuration refresh failed, reading the stored configuration:" << e.what();
    }
    co_return co_await configs.getConfigs();
}

void SessionController::storeConfigs(const PosConfigSnapshot& snapshot) {
    QJsonObject entries;
    for (auto it = snapshot.configs.constBegin(); it != snapshot.configs.constEnd(); ++it) {
        // No secret reaches the box.
        if (it.key() == QLatin1String("license_secret") || it.key() == QLatin1String("licenseSecret") ||
            it.key() == QLatin1String("x-secret"))
            continue;
        entries.insert(it.key(), it.value());
    }
    try {
        deps_.configsBox.putAll(entries);
    } catch (const BoxError& e) {
        qWarning().noquote() << "Storing the branch configuration failed:" << e.what();
    }
}

QCoro::Task<void> SessionController::loadPostAuthState() {
    const OwnerAlive self = scope_.watch();
    co_await refreshConfigs();
    if (!self) co_return;
    writeCurrentUserId();
    co_await deps_.shifts.validateCurrentShift();
    if (!self) co_return;
    if (deps_.warmUpCaches) deps_.warmUpCaches();
    loadLatestBackup();
}

// ---------------------------------------------------------------------------
// The staff session

void SessionController::syncSessionState() {
    std::optional<AppUser> user = deps_.auth.currentStaff();
    const bool changed = user != currentUser_;
    currentUser_ = std::move(user);
    writeCurrentUserId();
    if (changed) emit currentUserChanged();
}

void SessionController::writeCurrentUserId() {
    try {
        if (currentUser_)
            deps_.mainBox.put(kCurrentUserIdKey, currentUser_->id);
        else
            deps_.mainBox.put(kCurrentUserIdKey, QJsonValue::Null);
    } catch (const BoxError& e) {
        qWarning().noquote() << "Storing the current user id failed:" << e.what();
    }
}

QCoro::Task<void> SessionController::login(QString staffId, QString pin) {
    const OwnerAlive self = scope_.watch();
    setLoggingIn(true);
    setSessionExpired(false);
    std::optional<QString> shown;
    std::optional<AuthException> failure;
    try {
        co_await deps_.auth.login(staffId, pin);
    } catch (const AuthException& e) {
        failure = AuthException(login::signInFailureText(e.message()));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Sign-in failed:" << e.what();
        failure = AuthException(kSignInUnreachable);
    }
    if (!self) co_return;
    if (failure) {
        snack(failure->message(), theme::kFailure);
        setLoggingIn(false);
        throw *failure;
    }
    // Signed in: what fails from here on leaves the session in place and shows as a toast.
    try {
        co_await loadPostAuthState();
    } catch (const std::exception& e) {
        if (self) snack(textOf(e), theme::kFailure);
    }
    if (self) setLoggingIn(false);
}

QCoro::Task<void> SessionController::logout(bool expired) {
    const OwnerAlive self = scope_.watch();
    setLoggingOut(true);
    std::exception_ptr failure;
    try {
        if (expired)
            deps_.auth.clearSession();
        else
            co_await deps_.auth.logout();
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    resetLocalOperationalState();
    setSessionExpired(expired);
    setLoggingOut(false);
    setPhase(Phase::Ready);
    if (expired) snack(QStringLiteral("Session expired. Please sign in again."), theme::kFailure);
    if (failure) std::rethrow_exception(failure);
}

void SessionController::resetLocalOperationalState() {
    try {
        deps_.mainBox.put(kCurrentUserIdKey, QJsonValue::Null);
    } catch (const BoxError& e) {
        qWarning().noquote() << "Clearing the current user id failed:" << e.what();
    }
    deps_.shifts.clearLocalShift();
    deps_.staff.clear();
    if (deps_.clearCaches) deps_.clearCaches();
}

// ---------------------------------------------------------------------------
// Configuration

QCoro::Task<void> SessionController::refreshConfigs() {
    if (!isAuthenticated()) co_return;
    const OwnerAlive self = scope_.watch();
    setRefreshing(true);
    try {
        const PosConfigSnapshot snapshot = co_await readConfigs();
        if (!self) co_return;
        storeConfigs(snapshot);
        setSyncStatus(snapshot.sync);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Configuration refresh failed:" << e.what();
    }
    if (self) setRefreshing(false);
}

QCoro::Task<void> SessionController::manualRefreshConfigs() {
    if (!isAuthenticated()) co_return;
    const OwnerAlive self = scope_.watch();
    setRefreshing(true);
    try {
        PosConfigs configs(deps_.server);
        const PosConfigSnapshot snapshot = co_await configs.refreshConfigs();
        if (!self) co_return;
        storeConfigs(snapshot);
        setSyncStatus(snapshot.sync);
        snack(QStringLiteral("Configurations refreshed"));
    } catch (const std::exception& e) {
        if (self) snack(textOf(e), theme::kFailure);
    }
    if (self) setRefreshing(false);
}

void SessionController::onResumed() {
    if (isAuthenticated()) refreshRemoteControlledState();
}

QCoro::Task<void> SessionController::refreshRemoteControlledState() {
    const OwnerAlive self = scope_.watch();
    try {
        const bool fresh = co_await deps_.auth.ensureFreshAccessToken();
        if (self && fresh && isAuthenticated()) co_await refreshConfigs();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Refresh on resume failed:" << e.what();
    }
}

QString SessionController::syncStatusLabel() const {
    if (!syncStatus_) return QStringLiteral("Sync status unavailable");
    if (syncStatus_->inProgress) return QStringLiteral("Sync in progress");
    const QString error = syncStatus_->lastError.value_or(QString()).trimmed();
    if (!error.isEmpty()) {
        return error.toLower().contains(QStringLiteral("invalid or expired pos device token"))
                   ? QStringLiteral("Device session expired")
                   : QStringLiteral("Sync needs attention");
    }
    if (!syncStatus_->lastSuccessAt) return QStringLiteral("Sync status unavailable");
    return QStringLiteral("Last sync ") +
           QLocale(QLocale::English, QLocale::UnitedStates).toString(*syncStatus_->lastSuccessAt, QStringLiteral("hh:mm AP"));
}

QString SessionController::syncStatusDetail() const {
    const QString error = syncStatus_ ? syncStatus_->lastError.value_or(QString()).trimmed() : QString();
    return error.isEmpty() ? QStringLiteral("Refresh device configuration") : error;
}

// ---------------------------------------------------------------------------
// Observable values

void SessionController::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    static const char* const names[] = {"idle", "loading", "ready", "error"};
    qInfo().noquote() << "Start-up phase:" << names[static_cast<int>(phase)];
    emit phaseChanged();
}

void SessionController::setStatus(const QString& text) {
    if (text == statusMessage_) return;
    statusMessage_ = text;
    emit statusMessageChanged();
}

void SessionController::setError(std::optional<QString> text) {
    if (text == errorMessage_) return;
    errorMessage_ = std::move(text);
    emit errorMessageChanged();
}

void SessionController::setLoggingIn(bool on) {
    if (on == isLoggingIn_) return;
    isLoggingIn_ = on;
    emit isLoggingInChanged();
}

void SessionController::setLoggingOut(bool on) {
    if (on == isLoggingOut_) return;
    isLoggingOut_ = on;
    emit isLoggingOutChanged();
}

void SessionController::setRefreshing(bool on) {
    if (on == isRefreshingConfigs_) return;
    isRefreshingConfigs_ = on;
    emit isRefreshingConfigsChanged();
}

void SessionController::setSessionExpired(bool expired) {
    if (expired == sessionExpired_) return;
    sessionExpired_ = expired;
    emit sessionExpiredChanged();
}

void SessionController::setSyncStatus(std::optional<PosSyncStatus> status) {
    syncStatus_ = std::move(status);
    emit syncStatusChanged();
}

// ---------------------------------------------------------------------------
// Cloud backups

bool SessionController::backupEnabled() const {
    const QJsonValue value = deps_.configsBox.value(QStringLiteral("backup_enabled"));
    return json::textOf(value).toLower() == QLatin1String("true");
}

bool SessionController::canRunBackup() const { return backupEnabled() && !isBackingUp_ && isAuthenticated(); }

QString SessionController::backupStatusLabel() const {
    if (!backupEnabled()) return QStringLiteral("Backup disabled");
    if (isBackingUp_) return QStringLiteral("Backing up…");
    if (backupError_ && !backupError_->isEmpty()) return QStringLiteral("Backup needs attention");
    if (!lastBackupAt_) return QStringLiteral("No backup yet");
    return QStringLiteral("Last backup ") +
           QLocale(QLocale::English, QLocale::UnitedStates).toString(*lastBackupAt_, QStringLiteral("hh:mm AP"));
}

void SessionController::recordBackupFailure(const QString& raw) {
    qDebug().noquote() << "[backup] failed: " + raw;
    backupError_ = backupFailureMessage(raw);
    emit backupStateChanged();
    snack(*backupError_, theme::kFailure);
}

QCoro::Task<void> SessionController::loadLatestBackup() {
    if (!isAuthenticated() || !backupEnabled()) {
        if (backupError_) {
            backupError_.reset();
            emit backupStateChanged();
        }
        co_return;
    }
    const OwnerAlive self = scope_.watch();
    GetOptions options;
    options.rethrowOnError = true;
    try {
        const JsonReply raw = co_await deps_.server.get(QStringLiteral("backups/latest"), options);
        if (!self) co_return;
        const CloudBackupReply reply = normalizeCloudBackupReply(raw);
        if (!reply.success) {
            qDebug().noquote() << "[backup] latest failed: " + reply.message;
            backupError_ = backupFailureMessage(reply.message);
        } else {
            backupError_.reset();
            const QString createdAt =
                reply.data.isObject() ? json::textOf(reply.data.toObject().value(QStringLiteral("createdAt"))) : QString();
            if (createdAt.isEmpty()) {
                lastBackupAt_.reset();
            } else if (auto at = shift_values::parseDate(QJsonValue(createdAt))) {
                lastBackupAt_ = at;  // an unreadable time leaves the last one
            }
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        qDebug().noquote() << "[backup] latest failed: " + QString::fromUtf8(e.what());
        backupError_ = backupFailureMessage(textOf(e));
    }
    emit backupStateChanged();
}

QCoro::Task<void> SessionController::runManualBackup() {
    if (!backupEnabled()) {
        snack(kBackupDisabledText, theme::kFailure);
        co_return;
    }
    if (!isAuthenticated() || isBackingUp_) co_return;
    const OwnerAlive self = scope_.watch();
    isBackingUp_ = true;
    backupError_.reset();
    emit backupStateChanged();
    PostOptions options;
    options.rethrowOnError = true;
    options.timeout = std::chrono::milliseconds(300000);
    try {
        const JsonReply raw = co_await deps_.server.post(QStringLiteral("backups/run"), QJsonObject(), options);
        if (!self) co_return;
        const CloudBackupReply reply = normalizeCloudBackupReply(raw);
        if (reply.success) {
            backupError_.reset();
            lastBackupAt_ = QDateTime::currentDateTime();
            snack(QStringLiteral("Backup uploaded"));
        } else {
            recordBackupFailure(reply.message);
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        recordBackupFailure(textOf(e));
    }
    isBackingUp_ = false;
    emit backupStateChanged();
}

}  // namespace kelvora::app
