#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "controllers/app_controller.h"
#include "core/records/app_user.h"
#include "core/async/task_scope.h"
#include "services/pos_configs.h"

namespace kelvora::app {

class AppUserDB;
class AuthRepository;
class Box;
class PosServerManager;
class POSServerService;
class ShiftService;

// Waits of the start-up sequence; tests shorten them.
struct SessionTimings {
    int healthProbes = 20;                                 // probes after the server is ready
    std::chrono::milliseconds probePause{500};             // after each failed probe
    std::chrono::milliseconds minimumSplash{1400};         // before a failure or a restored session shows
    std::chrono::milliseconds serverReadyLimit{60000};     // the longest wait for the server
};

// What the session controller works with; all of it outlives the controller.
struct SessionDeps {
    PosServerManager& serverManager;
    POSServerService& server;
    AuthRepository& auth;
    Box& mainBox;
    Box& configsBox;
    AppUserDB& staff;
    ShiftService& shifts;
    // The app caches: filled after a sign-in, emptied at every sign-out. Optional.
    std::function<void()> warmUpCaches;
    std::function<void()> clearCaches;
    SessionTimings timings;
};

// The app-wide controller that takes the app from its first frame to a signed-in cashier: the
// start-up sequence (server, branch configuration, staff list, a session still in memory),
// sign-in and sign-out, and the configuration refreshes. The loader picks its screen from the
// observable values here.
class SessionController : public AppController {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool sessionExpired READ sessionExpired NOTIFY sessionExpiredChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
public:
    enum class Phase { Idle, Loading, Ready, Error };
    Q_ENUM(Phase)

    static inline const QString kServerUnavailable = QStringLiteral("Exception: Local POS server is unavailable.");
    static inline const QString kSignInUnreachable =
        QStringLiteral("Unable to sign in. Check that the local server is reachable.");

    explicit SessionController(SessionDeps deps, QObject* parent = nullptr);
    ~SessionController() override;

    Phase phase() const { return phase_; }
    const QString& statusMessage() const { return statusMessage_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isAuthenticated() const { return currentUser_.has_value(); }
    const std::optional<AppUser>& currentUser() const { return currentUser_; }
    bool isLoggingIn() const { return isLoggingIn_; }
    bool isLoggingOut() const { return isLoggingOut_; }
    bool isRefreshingConfigs() const { return isRefreshingConfigs_; }
    bool sessionExpired() const { return sessionExpired_; }
    const std::optional<PosSyncStatus>& syncStatus() const { return syncStatus_; }
    // False while nobody is signed in.
    bool hasPermission(const QString& key) const { return currentUser_ && currentUser_->hasPermission(key); }

    // Registration runs it: follows the session, then starts bootstrap() without waiting.
    void start() override;
    // Follows the staff session of the auth repository (start() begins with it).
    void followAuth();
    // Runs once unless forced; a forced run also starts the server again when nothing is
    // running or pending.
    QCoro::Task<void> bootstrap(bool force = false);
    // Signs in. AuthException with the message to show (also shown as a red toast).
    QCoro::Task<void> login(QString staffId, QString pin);
    QCoro::Task<void> logout(bool expired = false);
    QCoro::Task<void> refreshConfigs();
    QCoro::Task<void> manualRefreshConfigs();
    // The app came back to the foreground.
    void onResumed();

    QString syncStatusLabel() const;
    QString syncStatusDetail() const;

    // Cloud backups of the branch (the backup chip). Backup is on when the configuration's
    // "backup_enabled", as text and lower-cased, is "true".
    bool backupEnabled() const;
    bool isBackingUp() const { return isBackingUp_; }
    const std::optional<QDateTime>& lastBackupAt() const { return lastBackupAt_; }
    const std::optional<QString>& backupError() const { return backupError_; }
    // Backup on, none running and someone signed in.
    bool canRunBackup() const;
    QString backupStatusLabel() const;
    static inline const QString kBackupDisabledText = QStringLiteral("Cloud backup is turned off for this branch");
    // The newest cloud backup's time (after sign-in); failures only set backupError.
    QCoro::Task<void> loadLatestBackup();
    // A backup now, asked for by the cashier; its outcome is a toast.
    QCoro::Task<void> runManualBackup();

signals:
    void phaseChanged();
    void statusMessageChanged();
    void errorMessageChanged();
    void currentUserChanged();
    void isLoggingInChanged();
    void isLoggingOutChanged();
    void isRefreshingConfigsChanged();
    void sessionExpiredChanged();
    void syncStatusChanged();
    void backupStateChanged();

private:
    QCoro::Task<void> waitForServer();
    QCoro::Task<void> ensureMinimumSplash(QDateTime startedAt);
    QCoro::Task<void> loadPostAuthState();
    QCoro::Task<PosConfigSnapshot> readConfigs();
    QCoro::Task<void> refreshRemoteControlledState();
    void resetLocalOperationalState();
    void storeConfigs(const PosConfigSnapshot& snapshot);
    void writeCurrentUserId();
    void syncSessionState();

    void setPhase(Phase phase);
    void setStatus(const QString& text);
    void setError(std::optional<QString> text);
    void setLoggingIn(bool on);
    void setLoggingOut(bool on);
    void setRefreshing(bool on);
    void setSessionExpired(bool expired);
    void setSyncStatus(std::optional<PosSyncStatus> status);
    void recordBackupFailure(const QString& raw);

    SessionDeps deps_;
    Phase phase_ = Phase::Idle;
    QString statusMessage_ = QStringLiteral("Starting POS server...");
    std::optional<QString> errorMessage_;
    std::optional<AppUser> currentUser_;
    bool isLoggingIn_ = false;
    bool isLoggingOut_ = false;
    bool isRefreshingConfigs_ = false;
    bool sessionExpired_ = false;
    std::optional<PosSyncStatus> syncStatus_;
    bool isBackingUp_ = false;
    std::optional<QDateTime> lastBackupAt_;
    std::optional<QString> backupError_;
    bool bootstrapped_ = false;
    bool following_ = false;
    // The controller's work: the start-up sequence's pauses and its wait for the server, the
    // sign-in and sign-out flows; all of it ends with the controller.
    TaskScope scope_;
};

}  // namespace kelvora::app
