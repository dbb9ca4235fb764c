#include "app_context.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include "app_assets.h"
#include "services/online_order_notification_service.h"
#include "controllers/main_controller.h"
#include "controllers/session_controller.h"
#include "core/session/auth_repository.h"
#include "core/net/server_client.h"
#include "services/session_caches.h"
#include "components/widgets/remote_image.h"
#include "platform/platform_error.h"
#include "receipts/entry_initialization.h"
#include "receipts/receipt_controller.h"
#include "screens/home/index_page.h"
#include "screens/home/tab_pages.h"
#include "screens/login/login_page.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/app_user_db.h"
#include "services/pos_backup_service.h"
#include "services/download_service.h"
#include "services/printer_service.h"
#include "services/shift_service.h"
#include "services/pos_orders.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "services/report_printing.h"
#include "services/purchase_db.h"
#include "services/tax_configs.h"
#include "services/vendor_db.h"

namespace kelvora::app {

namespace {

constexpr int kDefaultServerPort = 3171;
constexpr qint64 kQuitSettleMs = 1500;  // how long quitting lets ended work unwind
const QSize kMinimumWindowSize{1200, 700};

int serverPortFromEnvironment() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("PORT", &ok);
    return ok && port > 0 && port <= 65535 ? port : kDefaultServerPort;
}

platform::ErrorLevel levelOf(const ServerFailureReport& report) {
    return report.kind == ServerFailureReport::Kind::Exception ? platform::ErrorLevel::Error
                                                               : platform::ErrorLevel::Warning;
}

}  // namespace

platform::ErrorEvent errorEventOf(const ServerFailureReport& report) {
    platform::ErrorEvent event{levelOf(report), report.message, report.tags, {}, {}};
    if (report.kind == ServerFailureReport::Kind::Non2xx) {
        event.contexts.insert(QStringLiteral("pos_server_response"), report.context);
    } else {
        event.stackTrace = report.stackTrace;
    }
    return event;
}

StartupOptions StartupOptions::resolved(const platform::PlatformRegistry& platform) const {
    StartupOptions o = *this;
    if (o.supportDirectory.isEmpty()) o.supportDirectory = platform.deviceInfo().applicationSupportDirectory();
    if (o.supportDirectory.isEmpty()) throw platform::PlatformError("The application support directory is unknown");
    o.supportDirectory = QDir::cleanPath(QDir(o.supportDirectory).absolutePath());
    if (o.serverVersion.isEmpty()) {
        o.serverVersion = o.serverAsset.isEmpty() ? carriedServerVersion() : versionOfExecutable(o.serverAsset);
    }
    if (o.serverAsset.isEmpty()) o.serverAsset = serverAssetPath();
    // The manager compares version texts; an unreadable asset must not pass for the default "dev".
    if (o.serverVersion.isEmpty()) o.serverVersion = QStringLiteral("missing");
    if (o.serverOrigin.isEmpty()) o.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(serverPortFromEnvironment());
    if (o.errorMonitorAddress.isEmpty()) o.errorMonitorAddress = qEnvironmentVariable("KELVORA_ERROR_MONITOR_URL");
    if (o.logoImageBaseUrl.isEmpty()) o.logoImageBaseUrl = qEnvironmentVariable("KELVORA_LOGO_IMAGE_BASE_URL");
    return o;
}

AppContext::AppContext(platform::PlatformRegistry platform, StartupOptions options)
    : platform_(std::move(platform)) {
    TaskScope::setAppScope(&scope_);
    // 1. The UI toolkit: the runner has created the application object.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw platform::PlatformError("The app needs a QApplication");
    options_ = options.resolved(platform_);

    // 2. The desktop window: created hidden and handed to the window control, which holds back
    // the user's close request until the server has been stopped.
    platform::WindowControl& windowControl = platform_.windowControl();
    window_ = std::make_unique<RootWindow>();
    windowControl.attach(window_.get());
    windowControl.setCloseHandler([this] { quit(); });

    // 3-4. The box directory and the boxes bMain, bConfigs, bReports, in this order.
    boxes_ = Boxes::openIn(options_.supportDirectory);
    printers_ = std::make_unique<PrinterHub>(platform_);

    // 5. The local server, not waited for.
    ServerClientSettings clientSettings;
    clientSettings.origin = options_.serverOrigin;
    server_ = std::make_unique<POSServerService>(clientSettings);
    server_->setFailureReporter([this](const ServerFailureReport& report) {
        platform_.errorMonitor().capture(errorEventOf(report));
    });
    ServerManagerConfig managerConfig;
    managerConfig.supportDir = options_.supportDirectory;
    managerConfig.assetPath = options_.serverAsset;
    managerConfig.checkHealth = [server = server_.get()]() { return server->checkHealth(); };
    if (options_.serverTimings) managerConfig.timings = *options_.serverTimings;
    // Only our own copy, run by this user, is reused when something already answers there.
    managerConfig.port = QUrl(options_.serverOrigin).port(kDefaultServerPort);
    serverManager_ = std::make_unique<PosServerManager>(std::move(managerConfig));
    recoverInterruptedRestore(options_.supportDirectory);  // before the server opens its files
    serverManager_->initializeAndStart(options_.serverVersion);

    // The staff session, held in memory only; the client asks it for tokens.
    tokenStore_ = std::make_unique<HiveTokenStore>(boxes_.main.get());
    AuthSettings authSettings;
    authSettings.origin = options_.serverOrigin;
    auth_ = std::make_unique<AuthRepository>(*tokenStore_, *boxes_.main, authSettings);
    server_->setAuthHooks(auth_->serverHooks());
    staffDirectory_ = std::make_unique<AppUserDB>(PosStaff(*server_));

    // The app caches: the session warms them after every sign-in and empties them at every
    // sign-out and expiry.
    caches_ = std::make_unique<SessionCaches>(*server_, *staffDirectory_,
                                              [configs = boxes_.configs.get()] { return branchLicenseNumber(*configs); });

    // The floor stores the tables tab, billing and the delivery screens share.
    tableOrdersClient_ = std::make_unique<PosOrders>(*server_, &caches_->cache());
    tableOrdersClient_->setBranchTaxMethod(
        [this] { return TaxConfigs(*boxes_.configs, *boxes_.main).isInclusive(); });
    tableOrderDB_ = std::make_unique<TableOrderDB>(*tableOrdersClient_);
    tableDB_ = std::make_unique<TableDB>(*server_, *tableOrderDB_);
    // The stock purchases and vendors the back-office screens share.
    purchaseDB_ = std::make_unique<PurchaseDB>(*server_, &caches_->cache());
    vendorDB_ = std::make_unique<VendorDB>(*server_);
    images_ = std::make_unique<RemoteImageCache>(QDir(options_.supportDirectory).filePath(QStringLiteral("image_cache")));

    // 6. The window's minimum size.
    windowControl.setMinimumSize(kMinimumWindowSize);

    shifts_ = std::make_unique<ShiftService>(*server_, *boxes_.main);
    shifts_->setConfigsBox(boxes_.configs.get());
    receipts_ = std::make_unique<ReceiptController>(*boxes_.configs, *boxes_.main, DownloadService(options_.supportDirectory));

    // 7-8. The app-wide controllers; registering one runs its start.
    registerController(std::make_unique<MainController>(*boxes_.configs));
    SessionDeps sessionDeps{*serverManager_, *server_, *auth_, *boxes_.main, *boxes_.configs,
                            *staffDirectory_, *shifts_, [caches = caches_.get()] { caches->warmUp(); },
                            [caches = caches_.get()] { caches->clear(); },
                            options_.sessionTimings.value_or(SessionTimings{})};
    registerController(std::make_unique<SessionController>(std::move(sessionDeps)));

    onlineNotifier_ = std::make_unique<OnlineOrderNotificationService>(OnlineOrderNotificationService::appDeps(*this));

    // 9. No current shift until it is validated after sign-in.
    shifts_->bootstrapFromStorage();

    // 10. Error reporting, then the root view with the loader.
    platform_.errorMonitor().start(options_.errorMonitorAddress, platform_.deviceInfo().describe());
    SessionController& session = sessionController();
    auto loginPage = [this, &session](QWidget* parent) -> QWidget* {
        return new LoginPage({session, *server_, *staffDirectory_, *boxes_.main, *boxes_.configs}, parent);
    };
    auto mainPage = [this, &session](QWidget* parent) -> QWidget* {
        ShiftViewDeps shiftViews{*shifts_, staffDirectory_.get(),
                                 {boxes_.configs.get(), boxes_.main.get(),
                                  shiftReportPrinter(*printers_, *boxes_.configs, *boxes_.main), &platform_.fileDialogs()}};
        IndexPageDeps deps{session, shiftViews, *boxes_.configs,
                           [this](MainTabHost& host) { return makeMainTabs(*this, host); },
                           [this] {
                               onEntryInitialization(*receipts_, [this] {
                                   return downloadLogo(*boxes_.configs, DownloadService(options_.supportDirectory),
                                                       options_.logoImageBaseUrl);
                               });
                               onlineNotifier_->start();
                           },
                           [this] { onlineNotifier_->stop(); }};
        return new IndexPage(std::move(deps), parent);
    };
    window_->setLoader(new AppLoader(session, loginPage, mainPage));
    // The app came back to the foreground.
    connect(app, &QGuiApplication::applicationStateChanged, &session, [&session](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) session.onResumed();
    });
    windowControl.setTitle(QStringLiteral("Kelvora"));
    windowControl.show();
}

AppContext::~AppContext() {
    // The window and its views go before the controllers and the manager they watch.
    window_.reset();
}

MainController& AppContext::mainController() const { return *controller<MainController>(); }
SessionController& AppContext::sessionController() const { return *controller<SessionController>(); }

void AppContext::registerController(std::unique_ptr<AppController> controller) {
    AppController* c = controller.get();
    controllers_.push_back(std::move(controller));
    c->start();
}

QCoro::Task<void> AppContext::quit() {
    if (quitDone_) co_return;
    if (quitting_) {
        co_await qCoro(this, &AppContext::quitFinished);
        co_return;
    }
    quitting_ = true;
    QPointer<AppContext> self(this);
    platform_.windowControl().hide();
    qInfo().noquote() << "Quitting: stopping the local POS server.";
    try {
        co_await serverManager_->stopAndWait();
    } catch (const std::exception& e) {
        // Quitting goes on: the manager's destructor still stops an owned process.
        qWarning().noquote() << "Stopping the local POS server failed:" << e.what();
    }
    if (!self) co_return;
    // No new work from here on, and every wait of the work under way ends now: pauses stop,
    // requests are aborted, workers' results are no longer waited for. The coroutines unwind while
    // everything they use still exists; the event loop turns until they have.
    TaskScope::closeAll();
    TaskScope settling;  // made after the close, so open: this coroutine's own pauses
    QElapsedTimer settled;
    settled.start();
    while (self && (TaskScope::pendingEverywhere() > 0 || server_->hasRequestsInFlight() || auth_->hasRequestsInFlight()) &&
           settled.elapsed() < kQuitSettleMs) {
        co_await settling.sleep(std::chrono::milliseconds(10));
    }
    if (!self) co_return;
    if (const std::size_t left = TaskScope::pendingEverywhere(); left > 0) {
        qWarning().noquote() << "Quitting with" << left << "background waits not ended.";
    }
    quitDone_ = true;
    emit quitFinished();
}

}  // namespace kelvora::app
