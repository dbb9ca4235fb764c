#pragma once

#include <QString>
#include <QCoroTask>

#include "controllers/app_controller.h"

namespace kelvora::app {

class PosServerManager;

// Start-up and staff-session state the loader follows. For now it only waits for the local
// server to become ready; sign-in and configuration come later.
class SessionController : public AppController {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
public:
    enum class Phase { Idle, Loading, Ready, Error };
    Q_ENUM(Phase)

    explicit SessionController(PosServerManager& server, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    const QString& statusMessage() const { return statusMessage_; }

    // Registration runs it: starts bootstrap() without waiting.
    void start() override;
    // Runs once unless forced.
    QCoro::Task<void> bootstrap(bool force = false);

signals:
    void phaseChanged();
    void statusMessageChanged();

private:
    void setPhase(Phase phase);
    void setStatus(const QString& text);

    PosServerManager& server_;
    Phase phase_ = Phase::Idle;
    QString statusMessage_ = QStringLiteral("Starting POS server...");
    bool bootstrapped_ = false;
};

}  // namespace kelvora::app
