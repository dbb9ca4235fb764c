#pragma once

#include <QString>
#include <QCoroTask>
#include <optional>

#include "controllers/app_controller.h"
#include "core/app_user.h"

namespace kelvora::app {

class AuthRepository;
class Box;
class PosServerManager;

// Start-up and staff-session state the loader follows. For now it only waits for the local
// server to become ready; sign-in and configuration come later.
class SessionController : public AppController {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool sessionExpired READ sessionExpired NOTIFY sessionExpiredChanged)
public:
    enum class Phase { Idle, Loading, Ready, Error };
    Q_ENUM(Phase)

    explicit SessionController(PosServerManager& server, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    const QString& statusMessage() const { return statusMessage_; }

    // The staff session: currentUser mirrors the signed-in member of `auth`, whose id is also
    // kept in bMain "currentUserId"; an expired session raises sessionExpired until the next
    // sign-in.
    void attachAuth(AuthRepository& auth, Box& mainBox);
    const std::optional<AppUser>& currentUser() const { return currentUser_; }
    bool sessionExpired() const { return sessionExpired_; }
    // False while nobody is signed in.
    bool hasPermission(const QString& key) const { return currentUser_ && currentUser_->hasPermission(key); }

    // Signs in; none on success, else the message to show.
    QCoro::Task<std::optional<QString>> login(QString staffId, QString pin);
    QCoro::Task<void> logout();

    // Registration runs it: starts bootstrap() without waiting.
    void start() override;
    // Runs once unless forced.
    QCoro::Task<void> bootstrap(bool force = false);

signals:
    void phaseChanged();
    void statusMessageChanged();
    void currentUserChanged();
    void sessionExpiredChanged();

private:
    void setPhase(Phase phase);
    void setStatus(const QString& text);
    void followSession();
    void setSessionExpired(bool expired);

    PosServerManager& server_;
    Phase phase_ = Phase::Idle;
    QString statusMessage_ = QStringLiteral("Starting POS server...");
    bool bootstrapped_ = false;
    AuthRepository* auth_ = nullptr;
    Box* mainBox_ = nullptr;
    std::optional<AppUser> currentUser_;
    bool sessionExpired_ = false;
};

}  // namespace kelvora::app
