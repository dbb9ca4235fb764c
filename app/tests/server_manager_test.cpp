#include "core/server_process/server_manager.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>

#include <QCoroTimer>

#include "await_task.h"
#include "core/net/server_client.h"

#ifndef FAKE_POS_SERVER
#error "FAKE_POS_SERVER must name the fake server executable"
#endif

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using namespace std::chrono_literals;

namespace {

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A process is gone when it cannot be signalled or is only a zombie.
bool isGone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) == 'Z';
}

}  // namespace

class ServerManagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp_;
    QString support_;
    int port_ = 0;
    std::unique_ptr<POSServerService> client_;
    std::unique_ptr<PosServerManager> manager_;
    QStringList logs_;
    int probes_ = 0;  // health probes of the default check

    // Short pauses, generous limits: a loaded machine makes the fake slow, never gone. The
    // monitor stays out of the way but in the tests about it (monitored()).
    static ServerManagerTimings fast() {
        ServerManagerTimings t;
        t.startupProbeInterval = 20ms;
        t.startupProbeWindow = 30s;
        t.monitorFirstDelay = 600s;
        t.monitorInterval = 600s;
        t.crashRestartDelay = 300ms;
        t.restartPause = 200ms;
        t.termGrace = 20s;
        t.killGrace = 20s;
        return t;
    }
    static ServerManagerTimings monitored() {
        ServerManagerTimings t = fast();
        t.monitorFirstDelay = 500ms;
        t.monitorInterval = 300ms;
        return t;
    }

    // A probe of a process of the manager's waits until that process takes connections (or has
    // gone), so that a fake slow to start on a loaded machine is not taken for an unhealthy one.
    QCoro::Task<bool> probeOnceListening() {
        const qint64 pid = manager_ ? manager_->processId() : 0;
        const QString own = QString::number(pid);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (pid > 0 && !fakeEvents(support_, QStringLiteral("listening")).contains(own) && !isGone(pid) &&
               std::chrono::steady_clock::now() < deadline) {
            co_await QCoro::sleepFor(20ms);
        }
        co_return co_await client_->checkHealth();
    }

    PosServerManager& makeManager(ServerManagerTimings timings = fast(),
                                  QString asset = QStringLiteral(FAKE_POS_SERVER),
                                  std::function<QCoro::Task<bool>()> checkHealth = {}, int port = 0) {
        ServerManagerConfig config;
        config.port = port;
        config.supportDir = support_;
        config.assetPath = std::move(asset);
        config.checkHealth = checkHealth ? std::move(checkHealth) : [this] {
            ++probes_;
            return probeOnceListening();
        };
        config.log = [this](const QString& line) { logs_ << line; };
        config.timings = timings;
        manager_ = std::make_unique<PosServerManager>(std::move(config));
        return *manager_;
    }

    void configureFake(const QString& dir, const QByteArray& extra = {}) {
        QDir().mkpath(dir);
        writeText(QDir(dir).filePath(QStringLiteral("fake_server.conf")),
                  "port=" + QByteArray::number(port_) + "\n" + extra);
    }

    QStringList fakeEvents(const QString& dir, const QString& kind) const {
        QStringList out;
        for (const QByteArray& line :
             readAll(QDir(dir).filePath(QStringLiteral("fake_server.log"))).split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.startsWith(kind + u' ')) out << text.mid(kind.size() + 1);
        }
        return out;
    }
    // Runs `program` from `dir` (a fake configured there) as a server the manager did not start,
    // and waits until it answers healthy.
    void startAnsweringServer(QProcess& process, const QString& dir, const QString& program) {
        process.setWorkingDirectory(dir);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(awaitTask(client_->checkHealth()), 20000);
    }
    int starts() const { return int(fakeEvents(support_, QStringLiteral("start")).size()); }
    int logCount(const QString& line) const { return int(logs_.count(line)); }
    bool logged(const QString& prefix) const {
        return std::any_of(logs_.begin(), logs_.end(),
                           [&](const QString& l) { return l.startsWith(prefix); });
    }

  private slots:
    void init() {
        temp_ = std::make_unique<QTemporaryDir>();
        support_ =
            QFileInfo(temp_->filePath(QStringLiteral("Application Support/Kelvora"))).absoluteFilePath();
        port_ = freePort();
        ServerClientSettings settings;
        settings.origin = QStringLiteral("http://127.0.0.1:%1").arg(port_);
        settings.healthTimeout = 5000ms;  // generous: a loaded machine answers late
        client_ = std::make_unique<POSServerService>(settings);
        logs_.clear();
        probes_ = 0;
    }
    void cleanup() {
        if (QTest::currentTestFailed()) {
            for (const QString& line : logs_) qInfo().noquote() << "manager:" << line;
        }
        manager_.reset();
        // A failed test may leave the fake's helper child behind; it is ours.
        for (const QString& pid : fakeEvents(support_, QStringLiteral("child"))) {
            if (!isGone(pid.toLongLong())) ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
        }
        client_.reset();
        temp_.reset();
    }

    void theExecutableIsCopiedOnlyWhenTheVersionDiffers() {
        const QString asset = temp_->filePath(QStringLiteral("asset.bin"));
        writeText(asset, "first build");
        auto& m = makeManager(fast(), asset);
        const QString exe = m.executablePath();

        m.setBundledServerVersion(QStringLiteral("v1"));
        QCOMPARE(m.extractServerExecutable(), exe);
        QVERIFY(logs_.contains(QStringLiteral("Extracting POS server executable to ") + exe));
        QCOMPARE(readAll(exe), QByteArray("first build"));
        QCOMPARE(readAll(m.versionFilePath()), QByteArray("v1"));
        QVERIFY(QFileInfo(exe).permissions().testFlag(QFileDevice::ExeOwner));

        // Same version: nothing is written, even though the asset changed.
        writeText(asset, "second build");
        const ino_t firstInode = inodeOf(exe);
        m.extractServerExecutable();
        QVERIFY(logs_.contains(QStringLiteral("POS server executable is up to date at ") + exe));
        QCOMPARE(readAll(exe), QByteArray("first build"));

        // A new version replaces the file, never its content in place: whoever
        // has the old copy open (a running server) keeps the old bytes.
        QFile running(exe);
        QVERIFY(running.open(QIODevice::ReadOnly));
        m.setBundledServerVersion(QStringLiteral("v2"));
        m.extractServerExecutable();
        QCOMPARE(readAll(exe), QByteArray("second build"));
        QCOMPARE(readAll(m.versionFilePath()), QByteArray("v2"));
        QVERIFY(inodeOf(exe) != firstInode);
        QCOMPARE(running.readAll(), QByteArray("first build"));

        // Version file present, executable gone: copied again.
        QFile::remove(exe);
        logs_.clear();
        m.extractServerExecutable();
        QVERIFY(logs_.contains(QStringLiteral("Extracting POS server executable to ") + exe));
        QVERIFY(QFileInfo::exists(exe));

        // A failed copy leaves the installed copy and its version as they were.
        QFile::remove(asset);
        m.setBundledServerVersion(QStringLiteral("v3"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m.extractServerExecutable());
        QCOMPARE(readAll(m.versionFilePath()), QByteArray("v2"));
        QCOMPARE(readAll(exe), QByteArray("second build"));
        const QStringList leftovers = QDir(support_).entryList({QStringLiteral("*.partial-*")}, QDir::Files);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));

        // Through the start routine a failure is logged and nothing else happens.
        awaitTask(m.initializeAndStart(QStringLiteral("v4")));
        QVERIFY(logged(QStringLiteral("Failed to initialize POS server: ")));
        QVERIFY(!m.ready()->isCompleted());
        QVERIFY(!m.isRunning());
    }

    void aSpawnThatFailsIsLoggedAndNotRetried() {
        const QString asset = temp_->filePath(QStringLiteral("not-a-program"));
        writeText(asset, "neither a binary nor a script");
        auto& m = makeManager(fast(), asset);
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QVERIFY(logged(QStringLiteral("Failed to start POS server process: ")));
        QVERIFY(!m.isRunning());
        QCOMPARE(m.processId(), 0);
        // A process that never ran does not exit: no restart is pending.
        QVERIFY(!m.isRestartScheduled());
        QVERIFY(!m.isRestarting());
        QCOMPARE(logCount(QStringLiteral("Starting POS server...")), 1);
        QVERIFY(!m.ready()->isCompleted());
    }

    // The server's output is read off the UI thread: a server that writes far more than a pipe
    // holds while the UI thread is busy is not held up, and every byte is logged afterwards.
    void theServersOutputIsTakenWhileTheUiThreadIsBusy() {
        configureFake(support_, "flood_bytes=2000000\n");
        auto& m = makeManager();
        awaitTask(m.initializeAndStart(QStringLiteral("2026-10-14")));
        QVERIFY(m.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!fakeEvents(support_, QStringLiteral("listening")).isEmpty(), 20000);
        // No events are processed here, as in a long stall of the screen.
        QElapsedTimer busy;
        busy.start();
        while (fakeEvents(support_, QStringLiteral("flooded")).isEmpty() && busy.elapsed() < 20000) {
            QThread::msleep(20);
        }
        QVERIFY2(!fakeEvents(support_, QStringLiteral("flooded")).isEmpty(),
                 "the server waited for the UI thread to read its output");
        const auto floodLogged = [this] {
            qsizetype xs = 0;
            for (const QString& l : logs_) {
                if (l.startsWith(QStringLiteral("[POS Server ERR]: "))) xs += l.count(u'x');
            }
            return xs;
        };
        QTRY_COMPARE_WITH_TIMEOUT(floodLogged(), qsizetype(20000 * 99), 20000);
        awaitTask(m.stopAndWait());
        QVERIFY(!m.isRunning());
    }

    void theServerStartsInTheSupportDirectoryAndStopsOnTerm() {
        configureFake(support_);
        auto& m = makeManager();
        awaitTask(m.initializeAndStart(QStringLiteral("2026-10-14")));
        QVERIFY(m.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 20000);
        const qint64 pid = m.processId();

        QCOMPARE(fakeEvents(support_, QStringLiteral("start")),
                 QStringList{QStringLiteral("%1 %2").arg(pid).arg(QFileInfo(support_).canonicalFilePath())});
        QCOMPARE(readAll(m.versionFilePath()), QByteArray("2026-10-14"));
        QVERIFY(logs_.contains(QStringLiteral("Starting POS server...")));
        QVERIFY(logs_.contains(QStringLiteral("POS server started with PID: %1").arg(pid)));
        QTRY_VERIFY_WITH_TIMEOUT(
            logs_.contains(QStringLiteral("[POS Server OUT]: fake server listening on %1\n").arg(port_)), 20000);
        // Error output arrives in two pieces that split "é"; each piece is logged
        // as it comes, and the character is whole.
        const auto errorText = [this] {
            QString all;
            for (const QString& l : logs_) {
                if (l.startsWith(QStringLiteral("[POS Server ERR]: "))) all += l.mid(18);
            }
            return all;
        };
        QTRY_COMPARE_WITH_TIMEOUT(errorText(), QStringLiteral("fake server stderr été\n"), 20000);
        QVERIFY(logCount(QStringLiteral("[POS Server ERR]: fake server stderr ")) == 1);

        awaitTask(m.stopAndWait());
        QVERIFY(logs_.contains(QStringLiteral("Shutting down POS server (PID: %1)...").arg(pid)));
        QCOMPARE(fakeEvents(support_, QStringLiteral("term")), QStringList{QString::number(pid)});
        QVERIFY(!logs_.contains(QStringLiteral("Force killing POS server...")));
        QVERIFY(!m.isRunning());
        QVERIFY(isGone(pid));
        // Its exit during the stop schedules nothing, and the monitor ends.
        QVERIFY(!m.isRestartScheduled());
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMonitoring(), 20000);
        QCOMPARE(starts(), 1);
        QCOMPARE(logCount(QStringLiteral(
                     "POS server crashed unexpectedly. Attempting to restart in 3 seconds...")),
                 0);
    }

    void aHealthyServerAtStartIsReusedAndNeverSignalled() {
        const QString elsewhere = temp_->filePath(QStringLiteral("elsewhere"));
        configureFake(elsewhere);
        QProcess external;
        startAnsweringServer(external, elsewhere, QStringLiteral(FAKE_POS_SERVER));
        if (QTest::currentTestFailed()) return;

        auto& m = makeManager(monitored());
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QVERIFY(logs_.contains(QStringLiteral("Existing POS server is already healthy. Reusing it.")));
        QVERIFY(m.isReusingExternalServer());
        QVERIFY(m.ready()->isCompleted());
        QVERIFY(!QFileInfo::exists(m.executablePath()));  // nothing copied, nothing spawned

        // The monitor keeps checking it; it stays the only server.
        const int probesAtStart = probes_;
        QTRY_VERIFY_WITH_TIMEOUT(probes_ >= probesAtStart + 3, 20000);
        QVERIFY(!logs_.contains(QStringLiteral("POS server health check failed.")));

        awaitTask(m.stopAndWait());
        QVERIFY(!m.isReusingExternalServer());
        manager_.reset();
        QCOMPARE(external.state(), QProcess::Running);
        QCOMPARE(fakeEvents(elsewhere, QStringLiteral("start")).size(), 1);
        QVERIFY(fakeEvents(elsewhere, QStringLiteral("term")).isEmpty());
        QVERIFY(awaitTask(client_->checkHealth()));
        external.kill();
        external.waitForFinished();
    }

    // Something else answering healthy on the port (here the fake run from the build tree, not
    // the copy in the support directory) is neither reused nor signalled, and no server is
    // spawned against it; a retry finds it again.
    void aForeignServerOnThePortIsNotReused() {
        const QString elsewhere = temp_->filePath(QStringLiteral("elsewhere"));
        configureFake(elsewhere);
        QProcess foreign;
        startAnsweringServer(foreign, elsewhere, QStringLiteral(FAKE_POS_SERVER));
        if (QTest::currentTestFailed()) return;
        QVERIFY(!processOfExecutableListensOn(port_, QStringLiteral(FAKE_POS_SERVER) + QStringLiteral(".other")));
        QVERIFY(processOfExecutableListensOn(port_, QStringLiteral(FAKE_POS_SERVER)));

        auto& m = makeManager(fast(), QStringLiteral(FAKE_POS_SERVER), {}, port_);
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QVERIFY(!m.isReusingExternalServer());
        QVERIFY(!m.ready()->isCompleted());
        QCOMPARE(m.ready()->failure(), std::optional<QString>(PosServerManager::kForeignServerMessage));
        QVERIFY(!logs_.contains(QStringLiteral("Starting POS server...")));
        QVERIFY(!m.isRunning());

        const auto failed = m.ready();
        QVERIFY(m.startIfIdle());
        QVERIFY(m.ready() != failed);  // a waiter of the retry waits for the new attempt
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isSettled(), 20000);
        QCOMPARE(m.ready()->failure(), std::optional<QString>(PosServerManager::kForeignServerMessage));

        awaitTask(m.stopAndWait());
        manager_.reset();
        QCOMPARE(foreign.state(), QProcess::Running);
        QVERIFY(fakeEvents(elsewhere, QStringLiteral("term")).isEmpty());
        foreign.kill();
        foreign.waitForFinished();
    }

    // Our own copy, still running from an earlier run of the app, is reused.
    void ourOwnCopyStillRunningIsReused() {
        auto& m = makeManager(fast(), QStringLiteral(FAKE_POS_SERVER), {}, port_);
        m.setBundledServerVersion(QStringLiteral("v1"));
        const QString copy = m.extractServerExecutable();
        configureFake(support_);
        QProcess earlier;
        startAnsweringServer(earlier, support_, copy);
        if (QTest::currentTestFailed()) return;

        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QVERIFY(m.isReusingExternalServer());
        QVERIFY(m.ready()->isCompleted());
        QVERIFY(!m.startIfIdle());  // nothing to start while it is in use
        awaitTask(m.stopAndWait());
        manager_.reset();
        QCOMPARE(earlier.state(), QProcess::Running);
        earlier.kill();
        earlier.waitForFinished();
    }

    void anUnexpectedExitIsRestartedAfterThePause() {
        configureFake(support_, "exit_after_ms=600\n");
        auto& m = makeManager();
        awaitTask(m.initializeAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 60000);
        const auto firstReady = m.ready();
        // A completed signal is replaced at the next spawn.
        QTRY_VERIFY_WITH_TIMEOUT(starts() >= 3 && m.ready() != firstReady, 60000);
        QVERIFY(firstReady->isCompleted());
        QVERIFY(logs_.contains(QStringLiteral("POS server exited with code: 3")));

        awaitTask(m.stopAndWait());
        // The crash restart a stop may have met ends without a start.
        QTRY_VERIFY_WITH_TIMEOUT(!m.isRestartScheduled() && !m.isRestarting(), 20000);
        QVERIFY(!m.isRunning());
        const QString spawnLine = QStringLiteral("Starting POS server...");
        const int spawnsAtStop = logCount(spawnLine);
        const int startsAtStop = starts();
        // Each exit of its own seen before the stop gave one crash line (an exit that met the stop
        // gave none). Each crash line, and each health restart (a probe may meet a copy that is not
        // listening yet or already going), gave one spawn after the first, but for the last when
        // the stop met its pause.
        const int exits = logCount(QStringLiteral("POS server exited with code: 3"));
        const int crashes =
            logCount(QStringLiteral("POS server crashed unexpectedly. Attempting to restart in 3 seconds..."));
        const int healthRestarts = logCount(QStringLiteral("Restarting POS Server..."));
        QVERIFY2(crashes == exits || crashes == exits - 1,
                 qPrintable(QStringLiteral("%1 exits, %2 crash lines").arg(exits).arg(crashes)));
        const int restarts = crashes + healthRestarts;
        QVERIFY2(spawnsAtStop == restarts || spawnsAtStop == restarts + 1,
                 qPrintable(QStringLiteral("%1 crash lines, %2 health restarts, %3 spawns")
                                .arg(crashes)
                                .arg(healthRestarts)
                                .arg(spawnsAtStop)));
        // After the stop nothing starts again: no restart, no monitor, no start attempt is left.
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMonitoring(), 20000);
        QCOMPARE(logCount(spawnLine), spawnsAtStop);
        QCOMPARE(starts(), startsAtStop);
    }

    void aFailedHealthCheckStopsWaitsAndStartsAgain() {
        configureFake(support_, "unhealthy=1\n");
        auto& m = makeManager(monitored());
        awaitTask(m.initializeAndStart());
        const qint64 first = m.processId();
        QVERIFY(first > 0);
        QTRY_VERIFY_WITH_TIMEOUT(starts() >= 2, 20000);
        QVERIFY(!m.ready()->isCompleted());

        const auto at = [&](const QString& line) { return logs_.indexOf(line); };
        const qsizetype failed = at(QStringLiteral("POS server health check failed."));
        const qsizetype restarting = at(QStringLiteral("Restarting POS Server..."));
        const qsizetype shutting = at(QStringLiteral("Shutting down POS server (PID: %1)...").arg(first));
        const qsizetype secondStart = logs_.indexOf(QStringLiteral("Starting POS server..."), shutting);
        QVERIFY(failed >= 0 && failed < restarting && restarting < shutting && shutting < secondStart);
        QCOMPARE(fakeEvents(support_, QStringLiteral("term")).first(), QString::number(first));
        QVERIFY(isGone(first));
        QVERIFY(m.processId() != first);
        awaitTask(m.stopAndWait());
    }

    // A busy server answers a probe late now and then: one probe that runs into its time-out is
    // not a dead server; a second failed turn after it is. A refused probe restarts at once.
    void aLateHealthAnswerIsToleratedOnce_data() {
        QTest::addColumn<QString>("turns");  // the monitor's probes after ready: Late, Refused, Healthy
        QTest::addColumn<bool>("restarted");
        QTest::newRow("late, then healthy") << "LHLH" << false;
        QTest::newRow("late twice in a row") << "LL" << true;
        QTest::newRow("late, then refused") << "LR" << true;
        QTest::newRow("refused at once") << "R" << true;
    }
    void aLateHealthAnswerIsToleratedOnce() {
        QFETCH(QString, turns);
        QFETCH(bool, restarted);
        configureFake(support_);
        ServerManagerTimings timings = monitored();
        timings.probeLateAfter = 150ms;
        bool armed = false;
        qsizetype turn = 0;
        auto& m = makeManager(timings, QStringLiteral(FAKE_POS_SERVER), [&]() -> QCoro::Task<bool> {
            if (!armed) co_return co_await probeOnceListening();
            const QChar kind = turn < turns.size() ? turns.at(turn) : QChar(u'H');
            ++turn;
            if (kind == u'L') co_await QCoro::sleepFor(200ms);  // held until the time-out, then failed
            co_return kind == u'H';
        });
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 20000);
        const qint64 first = m.processId();
        armed = true;
        QTRY_VERIFY_WITH_TIMEOUT(turn > turns.size(), 20000);
        QCOMPARE(logs_.contains(QStringLiteral("Restarting POS Server...")), restarted);
        QCOMPARE(logs_.contains(QStringLiteral("POS server health check failed.")), restarted);
        if (!restarted) {
            QCOMPARE(m.processId(), first);
            QCOMPARE(starts(), 1);
            QCOMPARE(logCount(QStringLiteral("POS server health check got no answer in time; checking again at the next turn.")),
                     2);
        }
        awaitTask(m.stopAndWait());
    }

    void aStopDuringTheRestartPauseCancelsTheStart_data() {
        QTest::addColumn<bool>("stopAsTheOldServerExits");
        QTest::newRow("stop during the pause") << false;
        // The exit is seen before the restart resumes: a stop in between finds no pause yet.
        QTest::newRow("stop as the old server exits") << true;
    }

    void aStopDuringTheRestartPauseCancelsTheStart() {
        QFETCH(bool, stopAsTheOldServerExits);
        configureFake(support_, "unhealthy=1\n");
        ServerManagerTimings timings = monitored();
        // Far longer than the test waits: only the stop can end it.
        timings.restartPause = 600s;
        auto& m = makeManager(timings);
        if (stopAsTheOldServerExits) {
            // The app quits at the moment the old server's exit is seen.
            connect(&m, &PosServerManager::serverExited, &m, [&m] { m.shutdownInBackground(); });
        }
        awaitTask(m.initializeAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(logs_.contains(QStringLiteral("Restarting POS Server...")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m.isRunning(), 20000);  // stopped; the pause has begun
        if (!stopAsTheOldServerExits) {
            QVERIFY(m.isRestarting());
            awaitTask(m.stopAndWait());  // the app quits now
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m.isRestarting(), 20000);
        QCOMPARE(logCount(QStringLiteral("Starting POS server...")), 1);
        QVERIFY(logs_.contains(QStringLiteral("POS server restart cancelled: a stop was requested.")));
        QVERIFY(m.isStopping());
        QVERIFY(!m.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMonitoring(), 20000);
    }

    void aStopDuringAHealthProbeIsNotUndoneByARestart() {
        configureFake(support_);
        // Once armed, the monitor's probe stays out for a while and then fails, as a probe of a
        // server that is being stopped does.
        bool armed = false;
        bool probeOut = false;
        auto& m = makeManager(monitored(), QStringLiteral(FAKE_POS_SERVER),
                              [this, &armed, &probeOut]() -> QCoro::Task<bool> {
                                  if (!armed) co_return co_await probeOnceListening();
                                  probeOut = true;
                                  co_await QCoro::sleepFor(400ms);
                                  co_return false;
                              });
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 20000);
        armed = true;
        QTRY_VERIFY_WITH_TIMEOUT(probeOut, 20000);
        awaitTask(m.stopAndWait());
        // The monitor ends once the failed probe is back, without a restart.
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMonitoring(), 20000);
        QCOMPARE(starts(), 1);
        QVERIFY(!logs_.contains(QStringLiteral("Restarting POS Server...")));
        QVERIFY(!m.isRunning());
    }

    void aStopAndANewStartAreSupervisedAgain() {
        configureFake(support_);
        auto& m = makeManager(monitored());
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 20000);
        awaitTask(m.stopAndWait());  // as a backup does around the data files
        QTRY_VERIFY_WITH_TIMEOUT(!m.isMonitoring(), 20000);  // the stop ended the monitor's pause

        configureFake(support_, "unhealthy=1\n");
        awaitTask(m.initializeAndStart(QStringLiteral("v1")));
        QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, 20000);
        QVERIFY(
            logs_.contains(QStringLiteral("POS server executable is up to date at ") + m.executablePath()));
        // The monitor watches the new process too.
        QTRY_VERIFY_WITH_TIMEOUT(logs_.contains(QStringLiteral("POS server health check failed.")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(starts() >= 3, 20000);
        awaitTask(m.stopAndWait());
    }

    // The manager going away while a stop waits for a start attempt (whose probe is out) resumes
    // the stop: its caller goes on, and no frame is left suspended.
    void destroyingTheManagerEndsAStopWaitingForAStart() {
        configureFake(support_);
        int calls = 0;
        bool probeOut = false;
        bool probeBack = false;
        makeManager(fast(), QStringLiteral(FAKE_POS_SERVER),
                    [&calls, &probeOut, &probeBack]() -> QCoro::Task<bool> {
                        if (++calls == 1) co_return false;  // nothing answers: a spawn is due
                        probeOut = true;  // the start attempt's own probe hangs for a while
                        co_await QCoro::sleepFor(300ms);
                        probeBack = true;
                        co_return false;
                    });
        manager_->initializeAndStart(QStringLiteral("v1"));
        QTRY_VERIFY_WITH_TIMEOUT(probeOut, 20000);
        bool stopEnded = false;
        [](PosServerManager& m, bool& ended) -> QCoro::Task<void> {
            co_await m.stopAndWait();
            ended = true;
        }(*manager_, stopEnded);
        QVERIFY(!stopEnded);  // it waits for the start attempt
        manager_.reset();
        QVERIFY(stopEnded);
        QTRY_VERIFY_WITH_TIMEOUT(probeBack, 20000);  // the attempt then ends without the manager
        QCOMPARE(starts(), 0);
    }

    void aServerIgnoringTermIsKilledWithItsGroup() {
        configureFake(support_, "ignore_term=1\nspawn_child=1\n");
        ServerManagerTimings timings = fast();
        timings.termGrace = 1000ms;  // then SIGKILL
        auto& m = makeManager(timings);
        awaitTask(m.initializeAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(m.ready()->isCompleted(), 20000);
        const qint64 pid = m.processId();
        QTRY_VERIFY_WITH_TIMEOUT(!fakeEvents(support_, QStringLiteral("child")).isEmpty(), 20000);
        const qint64 child = fakeEvents(support_, QStringLiteral("child")).first().toLongLong();

        awaitTask(m.stopAndWait());  // the whole sequence runs before this returns
        QVERIFY(logs_.contains(QStringLiteral("Shutting down POS server (PID: %1)...").arg(pid)));
        QVERIFY(logs_.contains(QStringLiteral("Force killing POS server...")));
        QVERIFY(!logs_.contains(QStringLiteral("POS server did not exit after SIGKILL.")));
        QCOMPARE(fakeEvents(support_, QStringLiteral("term")), QStringList{QString::number(pid)});
        QVERIFY(isGone(pid));
        QTRY_VERIFY_WITH_TIMEOUT(isGone(child), 20000);  // the signal reached the whole group
        QVERIFY(!m.isRunning());
        QCOMPARE(m.processId(), 0);
    }
};

QTEST_GUILESS_MAIN(ServerManagerTest)
#include "server_manager_test.moc"
