// Quitting the running app while background work of every kind waits: a retry in its pause, a
// request under way, a large body joined on a worker, a stream in its reconnect back-off, the
// sale screen's own loads and a search of its catalogue. Quitting ends all of it: afterwards no frame of that work exists and no
// wait is pending, so the leak checker of the sanitizer build finds nothing when the test ends.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <optional>
#include <semaphore>

#include <sqlite3.h>

#include "app_context.h"
#include "app_main.h"
#include "await_task.h"
#include "controllers/session_controller.h"
#include "core/net/reply_wait.h"
#include "core/async/task_scope.h"
#include "core/async/work_pool.h"
#include "screens/billing/retail/retail_product_area.h"
#include "screens/home/tab_pages.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/online_order_notification_service.h"
#include "support/fake_platform.h"
#include "support/frame_count.h"
#include "support/held_work_pool.h"
#include "support/no_handovers.h"
#include "support/sale_till.h"
#include "support/seeded_catalogue.h"
#include "security/security.h"
#include "test_support.h"

using namespace kelvora::app;
using namespace std::chrono_literals;
using kelvora::app::test::awaitTask;
using kelvora::app::test::FrameMark;
using kelvora::app::test::Frames;
using kelvora::app::test::NoHandovers;

namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kPin = "271828";

// A screen's load that fails and tries again after a pause, for as long as it lives.
QCoro::Task<void> retryAfterPauses(POSServerService& server, Frames& frames, int& attempts) {
    const FrameMark mark(frames);
    try {
        for (;;) {
            ++attempts;
            try {
                auto asking = server.get(QStringLiteral("/v1/no-such-list"));
                co_await std::move(asking);
            } catch (const std::exception&) {
                // a failed attempt: the pause, then the next
            }
            co_await pauseFor(2s);
        }
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

QCoro::Task<void> askSilentServer(QNetworkAccessManager& network, quint16 port, Frames& frames) {
    const FrameMark mark(frames);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
    try {
        auto waiting = waitForReply(QPointer<QNetworkReply>(reply.get()), 10min);
        co_await std::move(waiting);
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

QCoro::Task<void> joinLargeBody(std::shared_ptr<std::binary_semaphore> go, Frames& frames) {
    const FrameMark mark(frames);
    try {
        auto joining = onWorkPool([go] {
            go->acquire();
            return QByteArray(8 << 20, 'x');
        });
        co_await std::move(joining);
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

}  // namespace

// The store a test runs: its settings, the role of its one member of staff ("owner-1") and
// what is run on its database before the server starts.
struct Store {
    std::vector<std::pair<std::string, std::string>> configs = {{"license_id", "42"}};
    std::string role = "owner";
    std::string seed;
};

// The sale screen as the main window builds it: its loads belong to it.
struct SaleTab {
    NoHandovers host;
    MainTabs tabs;
    QWidget window;
    QWidget* sale = nullptr;
    explicit SaleTab(AppContext& a) : tabs(makeMainTabs(a, host)) {
        window.resize(1400, 900);
        sale = tabs.billing(&window);
        sale->resize(window.size());
        window.show();
    }
};

class AppQuitTest : public QObject {
    Q_OBJECT

    kelvora::test::TempDir dir_;

    // Closes the sale tab and the app the way startSignedIn made them: nothing may be left waiting.
    static void closeApp(std::unique_ptr<SaleTab>& saleTab, std::unique_ptr<AppContext>& app) {
        saleTab.reset();
        app.reset();
        QCoreApplication::processEvents();
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(0));
        qunsetenv("PORT");
        qunsetenv("CLOUD_API_URL");
    }

    // The running app over the real local server of `store` in `dir`, signed in; none when it did
    // not come up. The fake platform goes after the app.
    static std::unique_ptr<AppContext> startSignedIn(kelvora::test::TempDir& dir, std::unique_ptr<testing::FakePlatform>& fake,
                                                     const Store& store = {}) {
        std::string output;
        if (!kelvora::test::RunServerOnce(dir, {}, &output)) {
            qWarning() << output.c_str();
            return nullptr;
        }
        kelvora::test::SeedStore(dir, store.configs, 42,
                                 {{"owner-1", "Olga Owner", store.role,
                                   kelvora::server::security::MakePortablePinVerifier(kPin, 10000)}});
        const std::string& seed = store.seed;
        if (!seed.empty()) {
            sqlite3* db = nullptr;
            const std::string path = (dir.path() / "data" / "pos.db").string();
            const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                            sqlite3_exec(db, seed.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(db);
            if (!ok) return nullptr;
        }
        const int port = kelvora::test::FreePort();
        qputenv("PORT", QByteArray::number(port));
        qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
        fake = std::make_unique<testing::FakePlatform>(QString::fromStdString(dir.str()));
        StartupOptions options;
        options.serverAsset = QStringLiteral(KELVORA_SERVER_BINARY);
        options.serverVersion = QStringLiteral("app-quit-test");
        options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        std::unique_ptr<AppContext> app = startApp(std::move(fake->registry), options);
        if (!QTest::qWaitFor([&] { return app->rootWindow().loader()->showsLogin(); }, kWaitMs)) return nullptr;
        awaitTask(app->sessionController().login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
        if (!QTest::qWaitFor([&] { return app->rootWindow().loader()->showsMain(); }, kWaitMs)) return nullptr;
        return app;
    }

  private slots:
    void quittingEndsEveryKindOfWaitingWork() {
        std::unique_ptr<testing::FakePlatform> fake;
        std::unique_ptr<AppContext> app = startSignedIn(dir_, fake);
        QVERIFY(app);
        auto saleTab = std::make_unique<SaleTab>(*app);

        // Work outside any screen's own belongs to the app: a retry, a request to a server that
        // never answers and a large body joined on a worker that holds on until it is let go.
        Frames frames;
        int attempts = 0;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        auto go = std::make_shared<std::binary_semaphore>(0);
        TaskScope& appWork = TaskScope::current();
        appWork.start([&] { return retryAfterPauses(app->server(), frames, attempts); });
        appWork.start([&] { return askSilentServer(network, silent.serverPort(), frames); });
        appWork.start([&] { return joinLargeBody(go, frames); });

        // An order stream that cannot connect waits in its reconnect back-off.
        OnlineOrderNotifierDeps streamDeps = OnlineOrderNotificationService::appDeps(*app);
        streamDeps.stream.origin = QStringLiteral("http://127.0.0.1:%1").arg(kelvora::test::FreePort());
        streamDeps.listOrders = [](QString) -> QCoro::Task<QList<OnlineOrder>> { co_return QList<OnlineOrder>{}; };
        auto notifier = std::make_unique<OnlineOrderNotificationService>(std::move(streamDeps));
        notifier->start();

        QVERIFY(silent.waitForNewConnection(30000));
        QTRY_VERIFY_WITH_TIMEOUT(attempts >= 1 && TaskScope::pendingEverywhere() >= 4, kWaitMs);
        QCOMPARE(frames.live, 3);
        QCOMPARE(notifier->activeLoops(), 1);

        QSignalSpy quit(app.get(), &AppContext::quitFinished);
        QElapsedTimer quitting;
        quitting.start();
        app->quit();
        QVERIFY(quit.wait(kWaitMs));
        qInfo().noquote() << "quitting took" << quitting.elapsed() << "ms";

        QCOMPARE(frames.live, 0);
        QCOMPARE(frames.unwound, 3);
        QCOMPARE(notifier->activeLoops(), 0);
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(0));
        // Nothing starts once the app has quit.
        appWork.start([&] { return retryAfterPauses(app->server(), frames, attempts); });
        QCOMPARE(frames.live, 0);

        go->release();
        workPool().waitForDone();
        notifier.reset();
        closeApp(saleTab, app);
    }
    // Quitting while a search of the sale screen's catalogue waits for the work pool: the wait
    // ends with the quit, and the search's rows, worked out when a worker is free again, are
    // never shown.
    void quittingDuringASearchLeavesNothingRunning() {
        constexpr int count = 12000;  // searched on the work pool
        kelvora::test::TempDir dir;
        std::unique_ptr<testing::FakePlatform> fake;
        Store store;
        store.configs = {{"license_id", "42"},
                         {"permission_catalog_json", test::kSaleCatalog},
                         {"permission_default_role_policies_json", test::kSaleRoleDefaults}};
        store.role = "cashier";
        store.seed = test::seededCatalogueSql(count);
        std::unique_ptr<AppContext> app = startSignedIn(dir, fake, store);
        QVERIFY(app);
        auto saleTab = std::make_unique<SaleTab>(*app);
        auto* area = saleTab->sale->findChild<RetailProductArea*>();
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(!area->isLoading() && area->chips().size() >= 2, kWaitMs);
        QCOMPARE(area->chips().at(1)->text(), QStringLiteral("All  %1").arg(count));
        QTest::mouseClick(area->chips().at(1), Qt::LeftButton);
        QCOMPARE(area->visibleCount(), count);
        QTRY_VERIFY_WITH_TIMEOUT(workPool().activeThreadCount() == 0, kWaitMs);  // the load's lists let go

        auto held = std::make_unique<test::HeldWorkPool>();
        QTest::keyClicks(area->searchField(), QStringLiteral("Product 11"));
        QVERIFY(area->isFiltering());
        QVERIFY(TaskScope::pendingEverywhere() >= 1);

        QSignalSpy quit(app.get(), &AppContext::quitFinished);
        app->quit();
        QVERIFY(quit.wait(kWaitMs));
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(0));

        held.reset();
        workPool().waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(area->visibleCount(), count);
        QCOMPARE(area->searchField()->text(), QStringLiteral("Product 11"));
        closeApp(saleTab, app);
    }
};

QTEST_MAIN(AppQuitTest)
#include "quit_test.moc"
