#pragma once

#include <QObject>
#include <QString>
#include <QCoroTask>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task_scope.h"
#include "controllers/app_controller.h"
#include "controllers/session_controller.h"
#include "core/storage/box.h"
#include "core/server_process/server_manager.h"
#include "platform/platform_registry.h"

namespace kelvora::app {

class AppUserDB;
class AuthRepository;
class HiveTokenStore;
class MainController;
class POSServerService;
class PrinterHub;
class OnlineOrderNotificationService;
class ReceiptController;
class RootWindow;
struct ServerFailureReport;
class SessionCaches;
class SessionController;
class ShiftService;
class PosOrders;
class TableDB;
class TableOrderDB;
class PurchaseDB;
class RemoteImageCache;
class VendorDB;

// How a run is set up. Every empty field takes the default named beside it.
struct StartupOptions {
    // The application support directory (boxes in "hive", the server copy and its working
    // directory). Default: the device information facility's.
    QString supportDirectory;
    // The server executable to carry. Default: the one among the library's assets.
    QString serverAsset;
    // Its version text. Default: the stamp beside the default asset, or the hash of the given one.
    QString serverVersion;
    // Scheme, host and port of the local server. Default: http://127.0.0.1 with the port of the
    // PORT environment variable (which the server inherits) or 3171.
    QString serverOrigin;
    // Where error reports are sent. Default: KELVORA_ERROR_MONITOR_URL; none keeps them local.
    QString errorMonitorAddress;
    // The image host folder the branch logo (configs "branch_logo") is fetched from. Default:
    // KELVORA_LOGO_IMAGE_BASE_URL; none fetches no logo (receipts then go without one).
    QString logoImageBaseUrl;
    // Shorter waits of the server manager for tests; the manager's own when none.
    std::optional<ServerManagerTimings> serverTimings;
    // Shorter waits of the start-up sequence for tests.
    std::optional<SessionTimings> sessionTimings;

    // Every default filled in (reads the environment and the platform).
    StartupOptions resolved(const platform::PlatformRegistry& platform) const;
};

// The error-monitor event of a failure of the local server client: its message and tags, the
// "pos_server_response" context of a reply outside 2xx and the stack of a failed request.
platform::ErrorEvent errorEventOf(const ServerFailureReport& report);

// Everything one run of the app owns: the platform facilities, the boxes, the local server
// client and its process manager, the app-wide controllers and the main window. Passed down to
// whoever needs a part of it; there are no globals.
class AppContext : public QObject {
    Q_OBJECT
public:
    // Runs the start-up sequence. Throws when the boxes cannot be opened (BoxError) or a facility
    // is missing (PlatformError); then nothing is shown.
    AppContext(platform::PlatformRegistry platform, StartupOptions options);
    ~AppContext() override;

    platform::PlatformRegistry& platform() { return platform_; }
    const StartupOptions& options() const { return options_; }
    Boxes& boxes() { return boxes_; }
    POSServerService& server() { return *server_; }
    PosServerManager& serverManager() { return *serverManager_; }
    ShiftService& shiftService() { return *shifts_; }
    AuthRepository& auth() { return *auth_; }
    AppUserDB& staffDirectory() { return *staffDirectory_; }
    RootWindow& rootWindow() { return *window_; }
    // The printer transports, limits and per-printer job order every print of the run shares.
    PrinterHub& printers() { return *printers_; }
    // The app caches and the clients' shared slots.
    SessionCaches& caches() { return *caches_; }
    // The floor and its held orders, shared by the tables tab, billing and the delivery screens,
    // and the orders client they use.
    TableDB& tableDB() { return *tableDB_; }
    TableOrderDB& tableOrderDB() { return *tableOrderDB_; }
    PosOrders& tableOrdersClient() { return *tableOrdersClient_; }
    // The sale receipt's builder and its cached blocks (pre-rendered when the main window opens).
    ReceiptController& receipts() { return *receipts_; }
    // The online-order notifier: runs while the main window is shown.
    OnlineOrderNotificationService& onlineNotifier() { return *onlineNotifier_; }
    // The stock purchases and the vendors, mirrored from the server for the whole run.
    PurchaseDB& purchaseDB() { return *purchaseDB_; }
    VendorDB& vendorDB() { return *vendorDB_; }
    // The pictures of remote addresses every screen of the run shows (products, categories),
    // kept on disk in "image_cache" under the support directory.
    RemoteImageCache& images() { return *images_; }

    // App-wide controllers by type; null when none of that type is registered.
    template <typename T>
    T* controller() const {
        for (const auto& c : controllers_) {
            if (auto* typed = qobject_cast<T*>(c.get())) return typed;
        }
        return nullptr;
    }
    MainController& mainController() const;
    SessionController& sessionController() const;

    // Quitting: hides the window, runs the server manager's whole stop sequence (SIGTERM to the
    // server's process group, SIGKILL after 3 s; a reused server is left alone), then ends all of
    // the app's background work (every task scope closes: no new work, every wait ends) and lets
    // the event loop turn until none is left, for a bounded time, then emits quitFinished. Runs
    // once; later calls wait for the same end.
    QCoro::Task<void> quit();
    bool isQuitting() const { return quitting_; }
    bool hasQuit() const { return quitDone_; }

signals:
    void quitFinished();

private:
    void registerController(std::unique_ptr<AppController> controller);

    platform::PlatformRegistry platform_;
    StartupOptions options_;
    Boxes boxes_;
    std::unique_ptr<POSServerService> server_;
    std::unique_ptr<PosServerManager> serverManager_;
    std::unique_ptr<HiveTokenStore> tokenStore_;
    std::unique_ptr<AuthRepository> auth_;
    std::unique_ptr<AppUserDB> staffDirectory_;
    std::unique_ptr<ShiftService> shifts_;
    std::vector<std::unique_ptr<AppController>> controllers_;
    std::unique_ptr<RootWindow> window_;
    bool quitting_ = false;
    bool quitDone_ = false;
    std::unique_ptr<PrinterHub> printers_;
    // Last, so that it goes first: it follows the auth repository and fills from the client.
    std::unique_ptr<SessionCaches> caches_;
    // The floor stores: in memory for the whole run, never cleared.
    std::unique_ptr<PosOrders> tableOrdersClient_;
    std::unique_ptr<TableOrderDB> tableOrderDB_;
    std::unique_ptr<TableDB> tableDB_;
    std::unique_ptr<ReceiptController> receipts_;
    std::unique_ptr<OnlineOrderNotificationService> onlineNotifier_;
    std::unique_ptr<PurchaseDB> purchaseDB_;
    std::unique_ptr<VendorDB> vendorDB_;
    std::unique_ptr<RemoteImageCache> images_;
    // The work the app starts itself, and all work started outside any screen's or service's own.
    TaskScope scope_;
};

}  // namespace kelvora::app
