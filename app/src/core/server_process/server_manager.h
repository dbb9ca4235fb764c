#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task_scope.h"

class QProcess;
class QStringDecoder;

namespace kelvora::app {

// A one-shot completion without a value. A waiter keeps the signal that was
// current when it started waiting, so replacing the manager's signal never
// strands it.
class ReadySignal : public QObject {
    Q_OBJECT

  public:
    bool isCompleted() const { return completed_; }
    // Completed, or failed for good (a start that cannot lead to a ready server).
    bool isSettled() const { return completed_ || failure_.has_value(); }
    const std::optional<QString>& failure() const { return failure_; }
    void complete();
    // Settles the signal without completing it; the text is fit to show.
    void fail(QString message);
    // Completes when the signal completes (at once when it already has).
    QCoro::Task<void> wait();

  signals:
    void completed();
    void settled();

  private:
    bool completed_ = false;
    std::optional<QString> failure_;
};

// Every wait of the manager; tests shorten them.
struct ServerManagerTimings {
    std::chrono::milliseconds startupProbeInterval{200};  // between health probes after a start
    std::chrono::milliseconds startupProbeWindow{8000};   // how long those probes go on
    std::chrono::milliseconds monitorFirstDelay{10000};   // before the first monitor check
    std::chrono::milliseconds monitorInterval{30000};     // between monitor checks
    std::chrono::milliseconds crashRestartDelay{3000};    // after an unexpected exit
    std::chrono::milliseconds restartPause{2000};         // between stop and start of a restart
    std::chrono::milliseconds termGrace{3000};            // SIGTERM -> SIGKILL
    std::chrono::milliseconds killGrace{2000};            // SIGKILL -> give up waiting
    // A failed monitor probe that took this long ran into the probe's 5 s time-out (less the
    // early firing a coarse timer may have): the server took it but gave no answer in time.
    std::chrono::milliseconds probeLateAfter{4500};
};

struct ServerManagerConfig {
    // The application support directory: home of the server copy, its version
    // file, and the server's working directory.
    QString supportDir;
    // The server executable carried by the app (a Qt resource or a file path).
    QString assetPath = QStringLiteral(":/assets/bin/kelvora-pos-server-macos");
    // The health probe (POSServerService::checkHealth in the app). Must not throw.
    std::function<QCoro::Task<bool>()> checkHealth;
    // Debug log sink; qDebug() when none is given.
    std::function<void(const QString&)> log;
    ServerManagerTimings timings;
    // The loopback port the server listens on: a healthy server found there is reused only when
    // its listening socket belongs to a process of this user running the copy in supportDir.
    // 0 skips the check (tests that probe no real port).
    int port = 0;
    // Who holds the port: tests replace it; the default reads /proc.
    std::function<bool(int port, const QString& executable)> ownsListeningPort;
};

// True when a process of this user running `executable` (the copy in the support directory,
// also after it was replaced on disk) listens on the loopback TCP port. Reads /proc.
bool processOfExecutableListensOn(int port, const QString& executable);

// Owns the local POS server as a child process: copies it out of the app's
// assets, starts it, reports when it first answers healthy, watches it,
// restarts it, and stops it. A server that already answers healthy when a
// start is asked for is used as it is and never signalled, provided it is our
// own copy run by this user; anything else on the port is left alone and the
// readiness signal fails with kForeignServerMessage.
class PosServerManager : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kExecutableName = "kelvora-pos-server-macos";
    static constexpr const char* kVersionFileName = "kelvora-pos-server-macos.version";
    static inline const QString kForeignServerMessage = QStringLiteral(
        "Another program is answering on the local POS server's port. Close it, then retry.");

    explicit PosServerManager(ServerManagerConfig config, QObject* parent = nullptr);
    // A process still owned here is stopped (SIGTERM, then SIGKILL after the
    // grace time) with blocking waits: quit through stopAndWait() instead.
    ~PosServerManager() override;

    // Reuses a healthy server, or copies the executable when needed and starts
    // it; then starts the health monitor. Never fails: failures are logged.
    QCoro::Task<void> initializeAndStart(QString bundledServerVersion = QStringLiteral("dev"));

    // For a retry: starts again (as initializeAndStart) when no process, reused server, start
    // or restart is pending. True when it started.
    bool startIfIdle();

    // The current readiness signal (replaced by a fresh one at each spawn and
    // each health-triggered restart once it has completed).
    std::shared_ptr<ReadySignal> ready() const { return ready_; }

    // Stops the owned process: SIGTERM to its process group, SIGKILL after the
    // grace time. A reused server is only forgotten. Cancels every pending
    // start (a crash restart's or a health restart's pause).
    QCoro::Task<void> shutdown();
    // Starts shutdown() without waiting; SIGTERM is sent before it returns.
    void shutdownInBackground();
    // The whole stop sequence, for quitting the app: await it before exit.
    QCoro::Task<void> stopAndWait() { return shutdown(); }

    // Copies the carried executable into the support directory when the version
    // on disk differs or the copy is missing. The new copy is written to a
    // temporary file, made executable and renamed over the old one (which a
    // running server may still be executing); the version file is written
    // last. Gives the executable's path; throws std::runtime_error.
    QString extractServerExecutable();

    QString executablePath() const;
    QString versionFilePath() const;
    const QString& bundledServerVersion() const { return version_; }
    // initializeAndStart sets it too.
    void setBundledServerVersion(QString version) { version_ = std::move(version); }

    bool isRunning() const { return running_; }
    bool isStopping() const { return stopping_; }
    bool isRestarting() const { return restarting_; }
    bool isRestartScheduled() const { return restartScheduled_; }
    bool isReusingExternalServer() const { return reusingExternal_; }
    // The health monitor runs (a stop ends it; the next start begins a new one).
    bool isMonitoring() const { return monitorStarted_; }
    qint64 processId() const;  // 0 when no owned process

  signals:
    void serverStarted(qint64 pid);
    void serverExited(int exitCode);
    void readyCompleted();
    void shutdownFinished();

  private:
    struct OwnedProcess;

    QCoro::Task<void> startServer(QString executable);
    QCoro::Task<void> waitForHealthyServer();
    QCoro::Task<void> monitorHealth();
    QCoro::Task<void> restartServer();
    QCoro::Task<void> crashRestartAfterDelay(QString executable, std::uint64_t stopEpoch);
    QCoro::Task<void> shutdownImpl();
    QCoro::Task<bool> waitForExit(std::shared_ptr<OwnedProcess> owned, std::chrono::milliseconds limit);
    QCoro::Task<bool> probe();
    // A pause that a stop ends early (Cancelled) and the manager's destruction ends at once.
    TaskScope::Awaiter pause(std::chrono::milliseconds duration);
    // After a healthy probe before a spawn: reuses the server when it is ours (true), else
    // fails the readiness signal (false).
    bool adoptHealthyServer();

    void ensureHealthMonitorRunning();
    void completeReady();
    void armFreshReadyIfCompleted();
    void onProcessFinished(OwnedProcess* owned, int exitCode);
    void forwardOutput(OwnedProcess* owned, bool errorStream, const QByteArray& bytes);
    void signalGroup(const OwnedProcess& owned, int signal) const;
    void log(const QString& line) const;

    ServerManagerConfig config_;
    QString version_ = QStringLiteral("dev");
    std::shared_ptr<OwnedProcess> process_;
    std::vector<std::shared_ptr<OwnedProcess>> unkillable_;  // survived SIGKILL; kept, not reused
    std::shared_ptr<ReadySignal> ready_;

    bool running_ = false;
    bool starting_ = false;
    bool stopping_ = false;
    bool restarting_ = false;
    bool restartScheduled_ = false;
    bool monitorStarted_ = false;
    bool initializing_ = false;
    bool reusingExternal_ = false;
    // The monitor's last probe got no answer in time; a second failed turn in a row restarts.
    bool lastProbeLate_ = false;
    // Counts the stops begun; a pending start that sees it change is cancelled.
    std::uint64_t stopEpoch_ = 0;
    // The manager's work and every wait of it (pauses, the spawn, a start attempt, a process
    // exit): none outlives the manager.
    TaskScope scope_;
};

}  // namespace kelvora::app
