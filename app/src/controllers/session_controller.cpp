#include "controllers/session_controller.h"

#include <QPointer>
#include <QtDebug>

#include "core/auth_repository.h"
#include "core/box.h"
#include "core/server_manager.h"

namespace kelvora::app {

SessionController::SessionController(PosServerManager& server, QObject* parent)
    : AppController(parent), server_(server) {}

void SessionController::start() { bootstrap(); }

QCoro::Task<void> SessionController::bootstrap(bool force) {
    if (bootstrapped_ && !force) co_return;
    bootstrapped_ = true;
    QPointer<SessionController> self(this);
    setPhase(Phase::Loading);
    setStatus(QStringLiteral("Starting POS Server..."));
    std::shared_ptr<ReadySignal> ready = server_.ready();
    co_await ready->wait();
    if (!self) co_return;
    setStatus(QStringLiteral("POS server is ready"));
    setPhase(Phase::Ready);
}

void SessionController::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    emit phaseChanged();
}

void SessionController::setStatus(const QString& text) {
    if (text == statusMessage_) return;
    statusMessage_ = text;
    emit statusMessageChanged();
}

}  // namespace kelvora::app

namespace kelvora::app {

namespace {
const QString kCurrentUserIdKey = QStringLiteral("currentUserId");
}  // namespace

void SessionController::attachAuth(AuthRepository& auth, Box& mainBox) {
    auth_ = &auth;
    mainBox_ = &mainBox;
    connect(&auth, &AuthRepository::currentSessionChanged, this, &SessionController::followSession);
    QPointer<SessionController> self(this);
    auth.setOnSessionExpired([self]() -> QCoro::Task<void> {
        if (self) self->setSessionExpired(true);
        co_return;
    });
    followSession();
}

void SessionController::followSession() {
    std::optional<AppUser> user = auth_ ? auth_->currentStaff() : std::nullopt;
    if (mainBox_) {
        try {
            if (user)
                mainBox_->put(kCurrentUserIdKey, user->id);
            else if (mainBox_->contains(kCurrentUserIdKey))
                mainBox_->remove(kCurrentUserIdKey);
        } catch (const BoxError& e) {
            qWarning().noquote() << "Storing the current user id failed:" << e.what();
        }
    }
    if (user == currentUser_) return;
    currentUser_ = std::move(user);
    emit currentUserChanged();
}

void SessionController::setSessionExpired(bool expired) {
    if (expired == sessionExpired_) return;
    sessionExpired_ = expired;
    emit sessionExpiredChanged();
}

QCoro::Task<std::optional<QString>> SessionController::login(QString staffId, QString pin) {
    if (!auth_) co_return QStringLiteral("Sign-in is not available.");
    QPointer<SessionController> self(this);
    try {
        co_await auth_->login(staffId, pin);
    } catch (const UserFacingError& e) {
        co_return e.message();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Sign-in failed:" << e.what();
        co_return QStringLiteral("Sign-in failed. Try again.");
    }
    if (self) self->setSessionExpired(false);
    co_return std::nullopt;
}

QCoro::Task<void> SessionController::logout() {
    if (!auth_) co_return;
    co_await auth_->logout();
}

}  // namespace kelvora::app
