#include "controllers/session_controller.h"

#include <QPointer>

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
