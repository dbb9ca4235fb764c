#include "core/server_process/server_manager.h"
#include "core/async/task_scope.h"
#include "core/server_process/output_pipe_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStringDecoder>
#include <QtDebug>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kelvora::app {

using namespace std::chrono;

// A child process started by the manager, with the decoders of its two
// output streams (they keep a character split across two reads whole).
struct PosServerManager::OwnedProcess {
    QPointer<QProcess> process;
    QString executable;
    qint64 pid = 0;
    bool exited = false;
    QStringDecoder outDecoder{QStringDecoder::Utf8};
    QStringDecoder errDecoder{QStringDecoder::Utf8};
    // Reads its output off the UI thread.
    std::unique_ptr<OutputPipeReader> output;

    ~OwnedProcess() {
        if (process) process->deleteLater();
    }
};

namespace {

// What the manager's waits are for (the object of a wait's key is the manager or a process).
enum WaitKind : int { kPause = 1, kStartAttempt, kSpawnSettled, kProcessExit };

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

void syncDirectory(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes every extended attribute of the file (quarantine marks and the like).
void clearExtendedAttributes(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
#if defined(__APPLE__)
    const ssize_t size = ::listxattr(p.constData(), nullptr, 0, XATTR_NOFOLLOW);
#else
    const ssize_t size = ::llistxattr(p.constData(), nullptr, 0);
#endif
    if (size <= 0) return;
    QByteArray names(size, '\0');
#if defined(__APPLE__)
    const ssize_t got = ::listxattr(p.constData(), names.data(), names.size(), XATTR_NOFOLLOW);
#else
    const ssize_t got = ::llistxattr(p.constData(), names.data(), names.size());
#endif
    if (got <= 0) return;
    for (const QByteArray& name : names.left(got).split('\0')) {
        if (name.isEmpty()) continue;
#if defined(__APPLE__)
        ::removexattr(p.constData(), name.constData(), XATTR_NOFOLLOW);
#else
        ::lremovexattr(p.constData(), name.constData());
#endif
    }
}

// Writes the bytes to a new file beside the target, syncs it, gives it the
// permissions and renames it over the target. Whoever still has the old file
// open (or is executing it) keeps the old content.
void replaceFileAtomically(const QString& target, const QByteArray& bytes,
                           QFileDevice::Permissions permissions, bool clearAttributes) {
    const QString temp = QStringLiteral("%1.partial-%2")
                             .arg(target)
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw failure(QStringLiteral("cannot create %1: %2").arg(temp, out.errorString()));
    }
    const bool written = out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0;
    const QString writeError = out.errorString();
    out.close();
    if (!written) {
        QFile::remove(temp);
        throw failure(QStringLiteral("cannot write %1: %2").arg(temp, writeError));
    }
    if (!QFile::setPermissions(temp, permissions)) {
        QFile::remove(temp);
        throw failure(QStringLiteral("cannot set the permissions of %1").arg(temp));
    }
    if (clearAttributes) clearExtendedAttributes(temp);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        QFile::remove(temp);
        throw failure(QStringLiteral("cannot move %1 into place: %2")
                          .arg(target, QString::fromLocal8Bit(std::strerror(err))));
    }
    syncDirectory(QFileInfo(target).absolutePath());
}

}  // namespace

bool processOfExecutableListensOn(int port, const QString& executable) {
    const uint uid = ::getuid();
    // 1. The inodes of this user's listening TCP sockets on the port.
    QSet<QByteArray> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the heading
        while (!file.atEnd()) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
            const QList<QByteArray> cols = file.readLine().simplified().split(' ');
            if (cols.size() < 10 || cols[3] != "0A") continue;  // 0A: LISTEN
            const QByteArray& local = cols[1];
            bool ok = false;
            const int localPort = local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16);
            if (!ok || localPort != port) continue;
            if (cols[7].toUInt(&ok) != uid || !ok) continue;
            sockets.insert("socket:[" + cols[9] + "]");
        }
    }
    if (sockets.isEmpty()) return false;

    // 2. A process of this user running the copy that holds one of them.
    const QByteArray wanted = QFile::encodeName(QFileInfo(executable).absoluteFilePath());
    const QByteArray canonical = QFile::encodeName(QFileInfo(executable).canonicalFilePath());
    auto linkOf = [](const QByteArray& path) {
        char buffer[4096];
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
    };
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        const QByteArray name(entry->d_name);
        bool numeric = false;
        name.toLongLong(&numeric);
        if (!numeric) continue;
        const QByteArray base = "/proc/" + name;
        struct stat info {};
        if (::stat(base.constData(), &info) != 0 || info.st_uid != uid) continue;
        QByteArray exe = linkOf(base + "/exe");
        // A copy replaced on disk while it runs reads "<path> (deleted)".
        if (exe.endsWith(" (deleted)")) exe.chop(10);
        if (exe.isEmpty() || (exe != wanted && exe != canonical)) continue;
        DIR* fds = ::opendir((base + "/fd").constData());
        if (!fds) continue;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            if (sockets.contains(linkOf(base + "/fd/" + fd->d_name))) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// ---------------------------------------------------------------------------

void ReadySignal::complete() {
    if (isSettled()) return;
    completed_ = true;
    emit completed();
    emit settled();
}

void ReadySignal::fail(QString message) {
    if (isSettled()) return;
    failure_ = std::move(message);
    emit settled();
}

QCoro::Task<void> ReadySignal::wait() {
    if (completed_) co_return;
    co_await qCoro(this, &ReadySignal::completed);
}

// ---------------------------------------------------------------------------

PosServerManager::PosServerManager(ServerManagerConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), ready_(std::make_shared<ReadySignal>()) {}

PosServerManager::~PosServerManager() {
    // Each waiting coroutine resumes now with the manager's work ended: no frame is left behind.
    scope_.end();
    stopping_ = true;
    ++stopEpoch_;
    if (process_ && process_->process && process_->process->state() != QProcess::NotRunning) {
        QProcess* p = process_->process;
        p->disconnect(this);
        signalGroup(*process_, SIGTERM);
        if (!p->waitForFinished(static_cast<int>(config_.timings.termGrace.count()))) {
            signalGroup(*process_, SIGKILL);
            p->waitForFinished(static_cast<int>(config_.timings.killGrace.count()));
        }
    }
}

void PosServerManager::log(const QString& line) const {
    if (config_.log)
        config_.log(line);
    else
        qDebug().noquote() << line;
}

QString PosServerManager::executablePath() const {
    return QDir(config_.supportDir).filePath(QString::fromLatin1(kExecutableName));
}

QString PosServerManager::versionFilePath() const {
    return QDir(config_.supportDir).filePath(QString::fromLatin1(kVersionFileName));
}

qint64 PosServerManager::processId() const {
    return process_ && process_->process ? process_->process->processId() : 0;
}

void PosServerManager::completeReady() {
    if (ready_->isCompleted()) return;
    if (ready_->isSettled()) ready_ = std::make_shared<ReadySignal>();  // a failed attempt's
    ready_->complete();
    emit readyCompleted();
}

void PosServerManager::armFreshReadyIfCompleted() {
    if (ready_->isSettled()) ready_ = std::make_shared<ReadySignal>();
}

TaskScope::Awaiter PosServerManager::pause(std::chrono::milliseconds duration) {
    return scope_.wait({this, kPause}, duration);
}

QCoro::Task<bool> PosServerManager::probe() {
    auto check = config_.checkHealth;
    if (!check) co_return false;
    try {
        co_return co_await check();
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        co_return false;
    }
}

QString PosServerManager::extractServerExecutable() {
    const QString exe = executablePath();
    const QString versionPath = versionFilePath();

    QString installed;
    if (QFile file(versionPath); file.open(QIODevice::ReadOnly)) {
        installed = QString::fromUtf8(file.readAll()).trimmed();
    }
    if (QFileInfo::exists(exe) && installed == version_) {
        log(QStringLiteral("POS server executable is up to date at ") + exe);
        return exe;
    }

    log(QStringLiteral("Extracting POS server executable to ") + exe);
    if (!QDir().mkpath(config_.supportDir)) {
        throw failure(QStringLiteral("cannot create %1").arg(config_.supportDir));
    }
    QFile asset(config_.assetPath);
    if (!asset.open(QIODevice::ReadOnly)) {
        throw failure(QStringLiteral("cannot read the server asset %1: %2")
                          .arg(config_.assetPath, asset.errorString()));
    }
    const QByteArray bytes = asset.readAll();
    asset.close();

    // The version file goes first and comes back last, so that an update cut
    // short is never taken for an up-to-date copy.
    if (QFile::exists(versionPath) && !QFile::remove(versionPath)) {
        throw failure(QStringLiteral("cannot remove %1").arg(versionPath));
    }
    replaceFileAtomically(exe, bytes,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                              QFileDevice::ExeOther,
                          true);
    replaceFileAtomically(
        versionPath, version_.toUtf8(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
        false);
    return exe;
}

QCoro::Task<void> PosServerManager::initializeAndStart(QString bundledServerVersion) {
    stopping_ = false;
    version_ = std::move(bundledServerVersion);
    const OwnerAlive self = scope_.watch();
    if (running_ || starting_ || initializing_) {  // already started: never a second process
        ensureHealthMonitorRunning();
        co_return;
    }
    initializing_ = true;
    try {
        const bool healthy = co_await probe();
        if (!self) co_return;
        if (stopping_) {
            initializing_ = false;
            co_return;
        }
        if (healthy) {
            initializing_ = false;
            if (adoptHealthyServer()) ensureHealthMonitorRunning();
            co_return;
        }
        const QString exe = extractServerExecutable();
        initializing_ = false;
        co_await startServer(exe);
        if (!self) co_return;
        ensureHealthMonitorRunning();
    } catch (const std::exception& e) {
        if (self) {
            initializing_ = false;
            log(QStringLiteral("Failed to initialize POS server: ") + QString::fromUtf8(e.what()));
            if (!running_ && !starting_) {
                armFreshReadyIfCompleted();
                ready_->fail(QStringLiteral("Exception: Local POS server is unavailable."));
            }
        }
    }
}

bool PosServerManager::startIfIdle() {
    if (running_ || starting_ || initializing_ || reusingExternal_ || restarting_ || restartScheduled_) return false;
    // The waiter of the new attempt must not see the outcome of the last one.
    armFreshReadyIfCompleted();
    initializeAndStart(version_);
    return true;
}

bool PosServerManager::adoptHealthyServer() {
    if (config_.port > 0) {
        const auto owns = config_.ownsListeningPort ? config_.ownsListeningPort : processOfExecutableListensOn;
        if (!owns(config_.port, executablePath())) {
            log(QStringLiteral("A server answering on port %1 is not this app's POS server; it is left alone.")
                    .arg(config_.port));
            reusingExternal_ = false;
            armFreshReadyIfCompleted();
            ready_->fail(kForeignServerMessage);
            return false;
        }
    }
    log(QStringLiteral("Existing POS server is already healthy. Reusing it."));
    reusingExternal_ = true;
    completeReady();
    return true;
}

QCoro::Task<void> PosServerManager::startServer(QString executable) {
    if (running_ || starting_ || stopping_) co_return;
    starting_ = true;
    const OwnerAlive self = scope_.watch();
    const auto epoch = stopEpoch_;
    auto finish = [this] {
        starting_ = false;
        scope_.wake({this, kStartAttempt});
    };

    const bool healthy = co_await probe();
    if (!self) co_return;
    if (stopping_ || epoch != stopEpoch_) {
        finish();
        co_return;
    }
    if (healthy) {
        log(QStringLiteral("POS server became healthy before launch. Skipping spawn."));
        adoptHealthyServer();
        finish();
        co_return;
    }

    log(QStringLiteral("Starting POS server..."));
    auto owned = std::make_shared<OwnedProcess>();
    owned->executable = executable;
    auto* p = new QProcess(this);
    owned->process = p;
    p->setProgram(executable);
    p->setArguments({});
    p->setWorkingDirectory(config_.supportDir);
    p->setStandardInputFile(QProcess::nullDevice());
    // Its output goes to pipes that a thread of their own reads: the UI thread never stands
    // between the server and its log.
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    owned->output = std::make_unique<OutputPipeReader>();
    const int childOut = owned->output->valid() ? owned->output->childOutput() : -1;
    const int childErr = owned->output->valid() ? owned->output->childError() : -1;
    if (!owned->output->valid()) {
        log(QStringLiteral("POS server output is not captured: ") + owned->output->errorText());
    }
    // Its own process group, so that signals reach whatever it starts too.
    p->setChildProcessModifier([childOut, childErr] {
        ::setpgid(0, 0);
        if (childOut >= 0) ::dup2(childOut, STDOUT_FILENO);
        if (childErr >= 0) ::dup2(childErr, STDERR_FILENO);
    });
    std::weak_ptr<OwnedProcess> weak = owned;
    connect(owned->output.get(), &OutputPipeReader::output, this,
            [this, weak](bool errorStream, const QByteArray& bytes) {
                if (auto o = weak.lock()) forwardOutput(o.get(), errorStream, bytes);
            });
    connect(p, &QProcess::finished, this, [this, weak](int exitCode, QProcess::ExitStatus) {
        if (auto o = weak.lock()) {
            scope_.wake({o.get(), kProcessExit});  // resumes from the event loop
            onProcessFinished(o.get(), exitCode);
        }
    });
    connect(p, &QProcess::stateChanged, this, [this, weak](QProcess::ProcessState state) {
        if (auto o = weak.lock(); o && state != QProcess::Starting) scope_.wake({o.get(), kSpawnSettled});
    });
    // Held from the spawn on, so that an exit right after the start is seen.
    process_ = owned;
    p->start(QIODevice::ReadOnly);
    owned->output->start();
    while (p->state() == QProcess::Starting) {
        const WaitOutcome settled = co_await scope_.wait({owned.get(), kSpawnSettled}, seconds(30));
        if (!self) co_return;
        if (settled != WaitOutcome::Woken) break;  // still starting after 30 s: taken as a failure below
    }

    if (owned->exited || process_ != owned) {
        // Started and already gone: the exit handler has taken over.
        finish();
        co_return;
    }
    if (p->state() != QProcess::Running) {
        log(QStringLiteral("Failed to start POS server process: ") + p->errorString());
        running_ = false;
        process_.reset();
        finish();
        co_return;
    }

    owned->pid = p->processId();
    armFreshReadyIfCompleted();
    running_ = true;
    lastProbeLate_ = false;  // a new process starts with a clean record
    reusingExternal_ = false;
    log(QStringLiteral("POS server started with PID: %1").arg(owned->pid));
    finish();
    emit serverStarted(owned->pid);
    waitForHealthyServer();
}

void PosServerManager::forwardOutput(OwnedProcess* owned, bool errorStream, const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    const QString text = (errorStream ? owned->errDecoder : owned->outDecoder).decode(bytes);
    if (text.isEmpty()) return;  // so far only the start of a character
    log((errorStream ? QStringLiteral("[POS Server ERR]: ") : QStringLiteral("[POS Server OUT]: ")) + text);
}

void PosServerManager::onProcessFinished(OwnedProcess* owned, int exitCode) {
    owned->exited = true;
    // Its last lines (a crash's reason among them) are logged before its exit.
    if (owned->output) owned->output->finish(milliseconds(500));
    log(QStringLiteral("POS server exited with code: %1").arg(exitCode));
    if (!process_ || process_.get() != owned) {
        std::erase_if(unkillable_, [owned](const auto& o) { return o.get() == owned; });
        return;
    }
    const QString executable = owned->executable;
    running_ = false;
    const auto keep = process_;  // the process object is released after its signal
    process_.reset();
    emit serverExited(exitCode);
    if (!stopping_ && !restartScheduled_) {
        restartScheduled_ = true;
        log(QStringLiteral("POS server crashed unexpectedly. Attempting to restart in 3 seconds..."));
        crashRestartAfterDelay(executable, stopEpoch_);
    }
}

QCoro::Task<void> PosServerManager::crashRestartAfterDelay(QString executable, std::uint64_t stopEpoch) {
    const OwnerAlive self = scope_.watch();
    co_await pause(config_.timings.crashRestartDelay);
    if (!self) co_return;
    restartScheduled_ = false;
    if (stopping_ || stopEpoch != stopEpoch_) co_return;  // a stop came meanwhile
    co_await startServer(executable);
}

QCoro::Task<void> PosServerManager::waitForHealthyServer() {
    const OwnerAlive self = scope_.watch();
    const auto deadline = steady_clock::now() + config_.timings.startupProbeWindow;
    while (!stopping_ && steady_clock::now() < deadline) {
        const bool healthy = co_await probe();
        if (!self) co_return;
        if (healthy) {
            completeReady();
            co_return;
        }
        co_await pause(config_.timings.startupProbeInterval);
        if (!self) co_return;
    }
}

void PosServerManager::ensureHealthMonitorRunning() {
    if (monitorStarted_) return;
    monitorStarted_ = true;
    monitorHealth();
}

QCoro::Task<void> PosServerManager::monitorHealth() {
    const OwnerAlive self = scope_.watch();
    co_await pause(config_.timings.monitorFirstDelay);
    if (!self) co_return;
    while (!stopping_) {
        if (running_ || reusingExternal_) {
            QString error;
            bool raised = false;
            // A stop that comes while the probe is out (the app closing, a backup) must not be
            // undone by a restart when the probe then fails.
            const auto epoch = stopEpoch_;
            auto stoppedMeanwhile = [this, epoch] { return stopping_ || epoch != stopEpoch_; };
            try {
                const auto asked = steady_clock::now();
                const bool healthy = co_await probe();
                if (!self) co_return;
                // A failed probe that ran into its time-out reached a server that did not answer
                // in time: busy (a long list, a backup) more often than dead. One such turn is
                // only noted; the server is restarted when the next turn fails too. A refused or
                // wrong answer comes back at once and restarts it as before.
                const bool late = !healthy && steady_clock::now() - asked >= config_.timings.probeLateAfter;
                const bool tolerated = late && !lastProbeLate_;
                lastProbeLate_ = late;
                if (stoppedMeanwhile()) {
                    // nothing to do: the stop decides what runs next
                } else if (healthy) {
                    completeReady();
                } else if (tolerated) {
                    log(QStringLiteral("POS server health check got no answer in time; checking again at the next turn."));
                } else {
                    lastProbeLate_ = false;
                    log(QStringLiteral("POS server health check failed."));
                    co_await restartServer();
                    if (!self) co_return;
                }
            } catch (const std::exception& e) {
                raised = true;
                error = QString::fromUtf8(e.what());
            } catch (const TaskCancelled&) {
                throw;  // the work has ended: nothing to report or retry
            } catch (...) {
                raised = true;
                error = QStringLiteral("unknown error");
            }
            if (!self) co_return;
            if (raised && !stoppedMeanwhile()) {
                log(QStringLiteral("POS server health check ping failed: ") + error);
                bool raisedAgain = false;
                try {
                    co_await restartServer();
                } catch (const TaskCancelled&) {
                    throw;  // the work has ended: nothing to report or retry
                } catch (...) {
                    raisedAgain = true;
                }
                if (!self) co_return;
                if (raisedAgain) break;
            }
        }
        co_await pause(config_.timings.monitorInterval);
        if (!self) co_return;
    }
    // A later start begins a new monitor (a stop for a backup must not end
    // supervision for the rest of the run).
    monitorStarted_ = false;
}

QCoro::Task<void> PosServerManager::restartServer() {
    if (restarting_) co_return;
    restarting_ = true;
    log(QStringLiteral("Restarting POS Server..."));
    armFreshReadyIfCompleted();
    const OwnerAlive self = scope_.watch();
    try {
        auto stopping = shutdownImpl();  // starts at once: the stop is counted here
        const auto epoch = stopEpoch_;
        co_await stopping;
        if (!self) co_return;
        // The exit is seen before this resumes, so a stop may already have come (and found no
        // pause to end): then the pause is not begun at all.
        const auto stoppedMeanwhile = [this, epoch] { return epoch != stopEpoch_; };
        if (!stoppedMeanwhile()) co_await pause(config_.timings.restartPause);
        if (!self) co_return;
        if (stoppedMeanwhile()) {
            // Someone stopped the server during the pause (the app is closing, or a
            // backup needs the data files quiet): the start is called off.
            log(QStringLiteral("POS server restart cancelled: a stop was requested."));
            restarting_ = false;
            co_return;
        }
        stopping_ = false;
        QString exe = executablePath();
        if (!QFileInfo::exists(exe)) {
            // After reusing another server no copy may have been made in this run.
            try {
                exe = extractServerExecutable();
            } catch (const std::exception& e) {
                log(QStringLiteral("Failed to initialize POS server: ") + QString::fromUtf8(e.what()));
            }
        }
        co_await startServer(exe);
        if (!self) co_return;
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        if (self) restarting_ = false;
        throw;
    }
    restarting_ = false;
}

void PosServerManager::signalGroup(const OwnedProcess& owned, int signal) const {
    QProcess* p = owned.process;
    if (!p || p->state() == QProcess::NotRunning) return;
    const qint64 pid = p->processId();
    if (pid <= 0) return;
    // The group first; a child that has not yet made its own group gets it directly.
    if (::kill(static_cast<pid_t>(-pid), signal) != 0 && errno == ESRCH) {
        ::kill(static_cast<pid_t>(pid), signal);
    }
}

QCoro::Task<bool> PosServerManager::waitForExit(std::shared_ptr<OwnedProcess> owned, milliseconds limit) {
    auto done = [&owned] {
        return owned->exited || !owned->process || owned->process->state() == QProcess::NotRunning;
    };
    if (done()) co_return true;
    co_await scope_.wait({owned.get(), kProcessExit}, limit);
    co_return done();
}

QCoro::Task<void> PosServerManager::shutdown() { return shutdownImpl(); }

void PosServerManager::shutdownInBackground() { shutdownImpl(); }

QCoro::Task<void> PosServerManager::shutdownImpl() {
    stopping_ = true;
    ++stopEpoch_;
    const OwnerAlive self = scope_.watch();
    // Pending pauses end now: a crash restart's or a health restart's start is called off, and
    // the monitor and the readiness probes see the stop.
    scope_.cancel({this, kPause});
    // A spawn in progress finishes first, so that its process is stopped too.
    while (starting_) {
        co_await scope_.wait({this, kStartAttempt});
        if (!self) co_return;
    }
    if (reusingExternal_) {
        reusingExternal_ = false;  // not ours: it keeps running
        emit shutdownFinished();
        co_return;
    }
    if (running_ && process_) {
        const auto owned = process_;
        log(QStringLiteral("Shutting down POS server (PID: %1)...").arg(owned->pid));
        signalGroup(*owned, SIGTERM);
        bool exited = co_await waitForExit(owned, config_.timings.termGrace);
        if (!self) co_return;
        if (!exited) {
            log(QStringLiteral("Force killing POS server..."));
            signalGroup(*owned, SIGKILL);
            exited = co_await waitForExit(owned, config_.timings.killGrace);
            if (!self) co_return;
            if (!exited) {
                log(QStringLiteral("POS server did not exit after SIGKILL."));
                unkillable_.push_back(owned);
            }
        }
        if (process_ == owned) {
            running_ = false;
            process_.reset();
        }
    }
    emit shutdownFinished();
}

}  // namespace kelvora::app
