// Start-up of the app with fake platform facilities and the fake server as the carried server.
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "app_main.h"
#include "controllers/main_controller.h"
#include "controllers/session_controller.h"
#include "core/storage/box.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/shift_service.h"
#include "support/fake_platform.h"

using namespace kelvora::app;

namespace {

constexpr int kWaitMs = 20000;  // upper bound for a wait that should end far sooner

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

ServerManagerTimings fastTimings() {
    ServerManagerTimings t;
    t.startupProbeInterval = std::chrono::milliseconds(50);
    // The monitor restarts a server that fails its check: its first check comes well after a
    // start that a loaded machine slows down, and the stop ends its wait at once.
    t.monitorFirstDelay = std::chrono::milliseconds(5000);
    t.monitorInterval = std::chrono::milliseconds(1000);
    return t;
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void startsServerShowsWindowAndStopsServerOnClose();
    void unopenableBoxDirectoryFailsStartup();
};

void StartupTest::startsServerShowsWindowAndStopsServerOnClose() {
#ifndef FAKE_POS_SERVER
    QSKIP("the fake server is not built");
#else
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // First run: neither the support directory nor its parent exist yet.
    const QString support = temp.filePath(QStringLiteral("data/Kelvora POS"));
    const quint16 port = freePort();
    QVERIFY(QDir().mkpath(support + QStringLiteral("/hive")));
    {
        // A shift left over from the previous run stays in the box but is not current.
        Boxes previous = Boxes::openIn(support);
        previous.main->put(QStringLiteral("currentShiftId"), QStringLiteral("shift-1"));
    }
    QFile conf(support + QStringLiteral("/fake_server.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("port=" + QByteArray::number(port) + "\n");
    conf.close();

    testing::FakePlatform fake(support);
    testing::FakeWindowControl* window = fake.window;
    StartupOptions options;
    options.serverAsset = QStringLiteral(FAKE_POS_SERVER);
    options.serverVersion = QStringLiteral("test-version-1");
    options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    options.serverTimings = fastTimings();
    std::unique_ptr<AppContext> app = startApp(std::move(fake.registry), options);

    // Boxes, in the box directory under the support directory.
    for (const char* name : {"bMain", "bConfigs", "bReports"}) {
        QVERIFY2(QFile::exists(support + QStringLiteral("/hive/") + QLatin1String(name) + QStringLiteral(".sqlite3")), name);
    }
    QCOMPARE(app->boxes().main->getString(QStringLiteral("currentShiftId")), std::optional<QString>(QStringLiteral("shift-1")));
    QVERIFY(!app->shiftService().currentShift().has_value());

    // Controllers registered and started.
    QVERIFY(app->controller<MainController>() != nullptr);
    QCOMPARE(app->mainController().shopType(), QStringLiteral("grocery"));
    QCOMPARE(app->mainController().currency(), QStringLiteral("AED"));
    QVERIFY(app->controller<SessionController>() != nullptr);

    // The window: shown with its title, never smaller than 1200 x 700.
    QVERIFY(window->isShown());
    QCOMPARE(window->title(), QStringLiteral("Kelvora"));
    QCOMPARE(window->window(), static_cast<QWidget*>(&app->rootWindow()));
    QCOMPARE(app->rootWindow().minimumSize(), QSize(1200, 700));
    app->rootWindow().resize(800, 500);
    QVERIFY(app->rootWindow().width() >= 1200 && app->rootWindow().height() >= 700);

    // The server copy beside its version file, started in the support directory; the loader
    // holds its splash until the sequence has ended, then shows the login page.
    AppLoader* loader = app->rootWindow().loader();
    QVERIFY(loader != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(app->sessionController().phase(), SessionController::Phase::Ready, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(loader->showsLogin(), kWaitMs);
    QCOMPARE(readText(support + QStringLiteral("/kelvora-pos-server-macos.version")).trimmed(), QStringLiteral("test-version-1"));
    QVERIFY(QFileInfo(support + QStringLiteral("/kelvora-pos-server-macos")).isExecutable());
    const qint64 pid = app->serverManager().processId();
    QVERIFY(pid > 0);
    const QString log = readText(support + QStringLiteral("/fake_server.log"));
    QVERIFY2(log.contains(QStringLiteral("start %1 %2").arg(pid).arg(QDir(support).canonicalPath())), qPrintable(log));
    QVERIFY(fake.errors->started);

    // Closing the window stops the server before the app reports that it is done.
    QSignalSpy quitFinished(app.get(), &AppContext::quitFinished);
    window->requestClose();
    QVERIFY(app->isQuitting());
    QVERIFY(quitFinished.wait(kWaitMs));
    QVERIFY(!window->isShown());
    QVERIFY(readText(support + QStringLiteral("/fake_server.log")).contains(QStringLiteral("term %1").arg(pid)));
    QVERIFY(!app->serverManager().isRunning());
    QVERIFY(!app->serverManager().isRestartScheduled());
    QCOMPARE(::kill(static_cast<pid_t>(pid), 0), -1);
    // The health monitor sees the stop and ends before the context goes.
    QTRY_VERIFY_WITH_TIMEOUT(!app->serverManager().isMonitoring(), kWaitMs);
    QVERIFY(!app->serverManager().isRunning());
#endif
}

void StartupTest::unopenableBoxDirectoryFailsStartup() {
    QTemporaryDir temp;
    const QString support = temp.filePath(QStringLiteral("support"));
    QVERIFY(QDir().mkpath(support));
    QFile blocker(support + QStringLiteral("/hive"));  // a file where the box directory belongs
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    testing::FakePlatform fake(support);
    StartupOptions options;
    options.serverAsset = temp.filePath(QStringLiteral("no-such-server"));
    options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
    QVERIFY_THROWS_EXCEPTION(BoxError, startApp(std::move(fake.registry), options));
    // No window is left, shown or not (the fakes went with the failed start).
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    QVERIFY(!QFile::exists(support + QStringLiteral("/kelvora-pos-server-macos")));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
