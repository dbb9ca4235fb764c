// The POS server's entry point: prepares ./data, opens and migrates the database, loads the settings,
// wires the services and handlers, and serves the HTTP API until the process is stopped.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/audit_middleware.h"
#include "api/handlers/audit_handler.h"
#include "api/handlers/auth_handler.h"
#include "api/handlers/category_handler.h"
#include "api/handlers/config_handler.h"
#include "api/handlers/customer_handler.h"
#include "api/handlers/order_handler.h"
#include "api/handlers/permission_handler.h"
#include "api/handlers/product_handler.h"
#include "api/handlers/product_import_handler.h"
#include "api/handlers/restaurant_handler.h"
#include "api/handlers/shift_handler.h"
#include "api/handlers/swagger_handler.h"
#include "api/handlers/tax_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "config/config_store.h"
#include "config/provisioning.h"
#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "repository/auth_repository.h"
#include "repository/category_repository.h"
#include "repository/customer_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/permission_repository.h"
#include "repository/product_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "repository/table_repository.h"
#include "repository/tax_repository.h"
#include "security/security.h"
#include "service/auth_service.h"
#include "service/backup_service.h"
#include "service/catalog_sync_signal.h"
#include "service/category_service.h"
#include "service/companion_authorizer.h"
#include "service/config_service.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_service.h"
#include "service/payment_service.h"
#include "service/permission_service.h"
#include "service/pin_throttle.h"
#include "service/product_service.h"
#include "service/restaurant_service.h"
#include "service/shift_service.h"
#include "service/startup_hooks.h"
#include "util/freed_memory.h"
#include "util/log.h"
#include "util/text.h"
// Purchases, vendors and expenses.
#include "api/handlers/expense_handler.h"
#include "api/handlers/purchase_handler.h"
#include "api/handlers/vendor_handler.h"
#include "repository/expense_repository.h"
#include "repository/purchase_repository.h"
#include "repository/vendor_repository.h"
#include "service/expense_service.h"
#include "service/purchase_service.h"
#include "service/vendor_service.h"
// Financial commits of companion devices.
#include "api/handlers/lan_financial_handler.h"
#include "repository/financial_ledger_repository.h"
#include "service/financial_apply.h"
#include "service/lan_financial_service.h"
// Backups and the background loop.
#include "api/handlers/backup_handler.h"
#include "service/backup_loop.h"
// Kitchen display, waiter handhelds and the online-order relay.
#include "api/handlers/kds_handler.h"
#include "api/handlers/lan_waiter_handler.h"
#include "api/handlers/online_order_handler.h"
#include "repository/kitchen_repository.h"
#include "service/kds_service.h"
#include "service/kitchen_ticket_sync.h"
#include "service/lan_waiter_service.h"
#include "service/waiter_order_service.h"
// The daily sales report publisher.
#include "service/sales_report_publisher.h"
#include "repository/financial_import_repository.h"
#include "service/financial_bill_projection.h"
#include "service/financial_bridge_publisher.h"
#include "service/financial_feed_importer.h"
#include "service/financial_sync.h"
// Reports.
#include "api/handlers/report_handler.h"
#include "service/report_service.h"

namespace server = kelvora::server;
namespace log = kelvora::server::log;

namespace {
using kelvora::server::text::Trim;

constexpr const char* kDataDir = "./data";
constexpr const char* kDatabaseFile = "./data/pos.db";
constexpr const char* kVersion = "dev";
// Used when CLOUD_API_URL is empty; installations point the server at their cloud with it.
constexpr const char* kDefaultCloudBaseURL = "https://api.kelvora.cloud";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void CreateDataDirectory() {
    std::error_code ec;
    std::filesystem::create_directories(kDataDir, ec);
    if (ec) log::Fatal("Failed to create data directory: " + ec.message());
}

}  // namespace

int main() {
    // Everything the server creates (data directory, database and WAL files, the seed, backups) is
    // private to the account it runs under: directories 0700, files 0600.
    ::umask(077);

    // 1-3: data directory, database, schema.
    CreateDataDirectory();
    std::unique_ptr<server::db::Database> database;
    try {
        database = server::db::Database::Open(kDatabaseFile);
    } catch (const std::exception& e) {
        log::Fatal(std::string("Failed to initialize database: ") + e.what());
    }
    log::Line("Database connected (WAL mode, foreign keys on)");
    try {
        server::db::CheckVersionAndMigrate(*database);
    } catch (const std::exception& e) {
        log::Fatal(std::string("Failed to migrate database: ") + e.what());
    }
    log::Line("Database migrated successfully.");
    // Long reads (reports, the sales report sweep, the streamed lists) go through read-only
    // connections of their own; one of them is kept for the till, and no wait for one is endless.
    server::db::ReadPoolLimits longReadLimits;
    longReadLimits.tillReserve = 1;
    server::db::ReadPool readPool(*database, 5, 0, longReadLimits);
    // Single reads outside any write (sign-in and session look-ups, permission checks, the health
    // ping, the short lists) run on read-only connections of their own beside the writer; one that
    // finds them all taken for a while goes to the writer instead.
    server::db::ReadPoolLimits shortReadLimits;
    shortReadLimits.wait = std::chrono::milliseconds(2000);
    shortReadLimits.tillReserve = 2;
    server::db::ReadPool shortReads(*database, 8, 2048, shortReadLimits);
    database->RouteReadsTo(&shortReads);
    server::util::StartHandingFreedMemoryBack();
    // Opened now: the till's read must not be the one that pays for opening a connection.
    try {
        readPool.OpenAll();
        shortReads.OpenAll();
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: read-only connections not opened ahead: ") + e.what());
    }

    // 4: the encryption seed (so a new installation gets its seed file beside the new database),
    // the settings cache, then what the installation provides through the environment.
    try {
        server::security::EnsureLocalSeed();
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ") + e.what());
    }
    server::config::Init(*database);
    try {
        server::config::ApplyProvisioningFromEnvironment(server::config::Global());
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: provisioning from environment failed: ") + e.what());
    }

    // 5: repositories, each over the one database handle.
    server::repository::SqlStaffRepository staffRepository(*database);
    server::repository::SqlAuthRepository authRepository(*database);
    server::repository::SqlPermissionRepository permissionRepository(*database);
    // The catalogue: products with variants, add-ons and stock rows, and categories.
    server::repository::SqlProductRepository productRepository(*database, &readPool);
    server::repository::SqlCategoryRepository categoryRepository(*database);

    // The cloud base address (CLOUD_API_URL, else the built-in one), for the configuration sync
    // and the companion authorizer.
    std::string cloudBaseURL = Env("CLOUD_API_URL");
    if (cloudBaseURL.empty()) cloudBaseURL = kDefaultCloudBaseURL;

    // 6-7: services.
    server::service::AuthServiceImpl authService(authRepository, staffRepository);
    authService.CacheLookups(*database);
    server::service::PermissionServiceImpl permissionService(*database, permissionRepository, staffRepository);
    server::service::ConfigServiceOptions configOptions;
    configOptions.client.baseURL = cloudBaseURL;
    server::service::ConfigService configService(*database, staffRepository, permissionService,
                                                 configOptions);
    // Shifts and their cash movements; closing a shift signals the sales report publisher.
    server::repository::SqlShiftRepository shiftRepository(*database);
    server::repository::SqlPaymentRepository paymentRepository(*database);
    server::service::StoreAccountSource configuredStore = [] { return server::config::GetLicenseID(); };
    server::service::ShiftServiceImpl shiftService(*database, shiftRepository, staffRepository, paymentRepository,
                                                   configuredStore);
    // The daily sales report publisher: the payment and shift services signal it, it reads the
    // day totals through the read pool and renews the device session through the config service.
    server::service::SalesReportPublisherOptions salesReportOptions;
    salesReportOptions.client.baseURL = cloudBaseURL;
    server::service::SalesReportPublisher salesReportPublisher(*database, readPool, &configService,
                                                               salesReportOptions);
    server::service::SalesReportTrigger& salesReportTrigger = salesReportPublisher;
    shiftService.SetSalesReportTrigger(&salesReportTrigger);
    server::api::ShiftHandler shiftHandler(shiftService, permissionService);
    // Restaurant tables and their sections.
    server::repository::SqlTableRepository tableRepository(*database);
    server::service::RestaurantService restaurantService(*database, tableRepository, configuredStore);
    server::api::RestaurantHandler restaurantHandler(restaurantService);
    // Failed PIN attempts are counted once for every route that checks a PIN.
    server::service::PinThrottle pinThrottle;
    // Catalogue services; product writes book their stock through the stock ledger.
    server::service::ProductService productService(*database, productRepository, categoryRepository);
    server::service::CategoryService categoryService(categoryRepository);
    // Orders: priced from the catalogue and its taxes, numbered, stored with their table and their
    // kitchen tickets.
    server::repository::SqlOrderRepository orderRepository(*database, &readPool);
    server::repository::SqlOrderRefundRepository orderRefundRepository(*database);
    server::repository::SqlTaxRepository taxRepository(*database);
    server::service::OrderService orderService(*database, orderRepository, productRepository, orderRefundRepository,
                                               shiftRepository, tableRepository, taxRepository, configuredStore);
    server::repository::SqlKitchenRepository kitchenRepository(*database);
    server::service::KitchenTicketSync kitchenTickets(orderRepository, orderRefundRepository, kitchenRepository);
    orderService.SetKitchenTickets(&kitchenTickets);
    // A creation's lines are priced, and routed to the kitchen, on a short-read connection before
    // its write, and priced again inside it only when the catalogue or the settings changed since.
    server::service::AheadPricer aheadPricer(*database, shortReads);
    orderService.SetAheadPricer(&aheadPricer);
    // Payments: wallet credit, drawer, stock, tickets, shift totals and table in one transaction;
    // orders created with payments take them through it.
    server::repository::SqlCustomerRepository customerRepository(*database);
    server::service::PaymentService paymentService(*database, orderRepository, paymentRepository,
                                                   orderRefundRepository, shiftRepository, tableRepository,
                                                   customerRepository);
    paymentService.SetKitchenTickets(&kitchenTickets);
    paymentService.SetSalesReportTrigger(&salesReportTrigger);
    orderService.SetPaymentTaker(&paymentService);
    // Order edits and status changes; refunds and voids.
    server::service::OrderEditService orderEditService(*database, orderRepository, productRepository,
                                                       paymentRepository, orderRefundRepository, shiftRepository,
                                                       tableRepository, taxRepository, customerRepository,
                                                       configuredStore);
    orderEditService.SetKitchenTickets(&kitchenTickets);
    orderEditService.SetPaymentTaker(&paymentService);
    server::service::RefundService refundService(*database, orderRepository, paymentRepository, orderRefundRepository,
                                                 shiftRepository, tableRepository, customerRepository);
    refundService.SetKitchenTickets(&kitchenTickets);
    refundService.SetSalesReportTrigger(&salesReportTrigger);

    // 8-9 (the cloud refresh and the background loops) run once the listener is up, below.
    server::service::ConfigRefresher* refresher = &configService;
    std::vector<server::service::BackgroundLoop*> loops;
    loops.push_back(&salesReportPublisher);

    // The backup server client and the catalogue sync.
    server::service::BackupService backupService(*database, server::service::BackupServiceOptions{});
    // The background loop: a due scheduled backup, the catalogue sync and the financial sync, at
    // start and every minute; SIGUSR1 asks it for a pass at once. Run directories left behind by
    // a process that died during a backup are removed first.
    server::service::RemoveStaleRunDirectories();
    server::service::BackupLoop backupLoop(
        [&backupService] { backupService.RunLoopPass(server::cloud::CallContext::Background()); });
    loops.push_back(&backupLoop);
    server::service::CatalogSyncSignal catalogSyncSignal([&backupLoop] { backupLoop.RequestPass(); });
    catalogSyncSignal.Start();

    // 10: the companion authorizer over the cloud base address.
    auto companionAuthorizer = server::service::NewCoreCompanionLANAuthorizer(cloudBaseURL);

    // 11: handlers.
    server::api::EffectivePermissionsOf<server::service::PermissionServiceImpl> effectivePermissions(
        permissionService);
    server::api::AuthHandler authHandler(authService, &effectivePermissions, companionAuthorizer.get(), &pinThrottle);
    server::api::ConfigHandler configHandler(configService, &pinThrottle);
    server::api::ProductHandler productHandler(productService);
    server::api::CategoryHandler categoryHandler(categoryService);
    // Vendors, stock purchases (booked through the stock ledger) and expenses (cash ones drawn
    // from the shift's drawer).
    server::repository::SqlVendorRepository vendorRepository(*database);
    server::repository::SqlPurchaseRepository purchaseRepository(*database);
    server::repository::SqlExpenseRepository expenseRepository(*database);
    server::service::VendorService vendorService(vendorRepository, configuredStore);
    server::service::PurchaseService purchaseService(*database, purchaseRepository, vendorRepository, configuredStore);
    server::service::ExpenseService expenseService(*database, expenseRepository, shiftRepository, paymentRepository,
                                                   configuredStore);
    server::api::VendorHandler vendorHandler(vendorService);
    server::api::PurchaseHandler purchaseHandler(purchaseService);
    server::api::ExpenseHandler expenseHandler(expenseService, shiftRepository, staffRepository);

    // 12: the router.
    std::unique_ptr<server::api::Router> router;
    server::api::RouterDeps deps;
    deps.database = database.get();
    deps.version = kVersion;
    deps.authService = &authService;
    deps.permissionService = &permissionService;
    deps.shiftService = &shiftService;
    deps.configuredLicenseId = [] { return server::config::GetLicenseID(); };
    deps.swagger = server::api::SwaggerRoutes([&router] { return router->Routes(); });
    deps.publicRoutes.push_back([&](server::api::RouteGroup& g) { server::api::RegisterAuthRoutes(g, authHandler); });
    deps.publicRoutes.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterPublicConfigRoutes(g, configHandler, authService); });
    deps.auditMutations = server::api::AuditMutations(*database);
    deps.families.push_back(server::api::AuditRoutes(*database, permissionService));
    deps.families.push_back(server::api::TaxRoutes(*database));
    deps.families.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterProtectedAuthRoutes(g, authHandler); });
    // Customers and their wallets.
    deps.families.push_back(server::api::CustomerRoutes(*database, permissionService));
    // Shifts, cash movements and delivery staff; tables and sections.
    deps.families.push_back([&](server::api::RouteGroup& g) {
        server::api::RegisterShiftRoutes(g, shiftHandler, permissionService, shiftService);
    });
    deps.families.push_back([&](server::api::RouteGroup& g) {
        server::api::RegisterRestaurantRoutes(g, restaurantHandler, permissionService);
    });
    deps.families.push_back(server::api::ProductRoutes(productHandler, permissionService));
    deps.families.push_back(server::api::CategoryRoutes(categoryHandler, permissionService));
    // Product import from spreadsheets.
    deps.families.push_back(server::api::ProductImportRoutes(productService, permissionService));
    // Purchases, vendors and expenses.
    deps.families.push_back(server::api::PurchaseRoutes(purchaseHandler, permissionService));
    deps.families.push_back(server::api::VendorRoutes(vendorHandler, permissionService));
    deps.families.push_back(server::api::ExpenseRoutes(expenseHandler, permissionService));
    // Orders.
    server::api::OrderHandler orderHandler(orderService, paymentService, orderEditService, refundService);
    deps.families.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterOrderRoutes(g, orderHandler, permissionService); });
    // Financial commits that companion devices hand over on the LAN, applied to the origin ledger
    // and projected into shifts and cash movements.
    server::repository::FinancialLedgerRepository financialLedger(*database);
    server::service::FinancialLedgerApply financialApply(financialLedger, shiftRepository, staffRepository,
                                                         paymentRepository);
    server::service::LANFinancialService lanFinancialService(*database, permissionService, financialApply);
    server::api::LANFinancialHandler lanFinancialHandler(lanFinancialService);
    deps.families.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterLANFinancialRoutes(g, lanFinancialHandler); });
    // Backups on the backup server.
    server::api::BackupHandler backupHandler(backupService);
    deps.families.push_back(server::api::BackupRoutes(backupHandler, permissionService));
    // The kitchen display, the waiter handhelds' table orders and the online-order relay.
    server::service::KDSService kdsService(*database, kitchenRepository, configuredStore);
    server::api::KDSHandler kdsHandler(kdsService);
    deps.families.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterKDSRoutes(g, kdsHandler, permissionService); });
    server::service::WaiterOrderService waiterOrderService(*database, orderService, orderRepository, productRepository,
                                                           orderRefundRepository, tableRepository, taxRepository,
                                                           kitchenRepository, configuredStore);
    waiterOrderService.SetKitchenTickets(&kitchenTickets);
    server::service::LANWaiterService lanWaiterService(orderService, waiterOrderService, permissionService);
    server::api::LANWaiterHandler lanWaiterHandler(lanWaiterService);
    deps.families.push_back(
        [&](server::api::RouteGroup& g) { server::api::RegisterLANWaiterRoutes(g, lanWaiterHandler); });
    server::api::OnlineOrderRelayOptions relayOptions;
    relayOptions.baseURL = cloudBaseURL;
    server::api::OnlineOrderHandler onlineOrderHandler(relayOptions);
    deps.families.push_back([&](server::api::RouteGroup& g) {
        server::api::RegisterOnlineOrderRoutes(g, onlineOrderHandler, permissionService);
    });
    // Companion bills and their corrections become orders, refunds, payments and drawer cash; the
    // bridge publisher and the cloud feed import are the halves of the background loop's financial
    // sync step (SIGUSR1 asks the loop for a pass at once).
    server::repository::FinancialImportRepository financialImports(*database);
    server::service::KitchenTicketSync importedKitchenTickets(orderRepository, orderRefundRepository, kitchenRepository,
                                                              server::service::TicketMaking::ExistingOnly);
    server::service::FinancialBillProjection financialBills(server::service::BillProjectionStores{
        *database, orderRepository, paymentRepository, orderRefundRepository, shiftRepository, staffRepository,
        customerRepository, financialImports, importedKitchenTickets});
    financialApply.SetBillProjector(&financialBills);
    server::service::FinancialFeedImporter financialImporter(*database, financialApply, financialLedger,
                                                             financialImports);
    server::service::FinancialBridgePublisher financialBridge(financialLedger);
    server::service::FinancialSync financialSync(financialBridge, financialImporter);
    backupService.SetFinancialParts(&financialSync);
    // Reports, read through the read pool's own connections.
    server::service::ReportService reportService(readPool, configuredStore);
    server::api::ReportHandler reportHandler(reportService, permissionService);
    deps.families.push_back(server::api::ReportRoutes(reportHandler, permissionService));
    deps.permissionRoutes.push_back(server::api::PermissionRoutes(permissionService));
    try {
        router = server::api::BuildRouter(deps);
    } catch (const std::exception& e) {
        log::Fatal(std::string("Failed to build router: ") + e.what());
    }

    // 13-16: listen.
    std::string port = Env("PORT");
    if (port.empty()) port = "3171";
    std::string certFile = Trim(Env("TLS_CERT_FILE"));
    std::string keyFile = Trim(Env("TLS_KEY_FILE"));
    if (certFile.empty() != keyFile.empty()) {
        log::Fatal("TLS_CERT_FILE and TLS_KEY_FILE must be configured together");
    }
    const std::string scheme = certFile.empty() ? "http" : "https";
    log::Line("Starting server on " + scheme + "://0.0.0.0:" + port + "...");
    log::Line("Health check: " + scheme + "://localhost:" + port + "/health");
    log::Line("API v1: " + scheme + "://localhost:" + port + "/v1");
    log::Line("Swagger UI: " + scheme + "://localhost:" + port + "/v1/swagger/index.html");
    if (certFile.empty()) {
        log::Line("Warning: TLS is disabled; release Companion clients require a trusted HTTPS reverse proxy");
    }

    server::api::ListenOptions listen;
    listen.host = "0.0.0.0";
    listen.certFile = certFile;
    listen.keyFile = keyFile;
    // The port is used as given: anything but a plain port number fails the listen.
    bool validPort = !port.empty() && port.size() <= 5 &&
                     std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!validPort || std::stoi(port) > 65535) {
        log::Fatal("Server failed: listen tcp: address " + port + ": invalid port");
    }
    listen.port = std::stoi(port);
    server::api::HttpServer http(*router);
    try {
        http.Bind(listen);
    } catch (const std::exception& e) {
        log::Fatal(std::string("Server failed: ") + e.what());
    }

    // 8-9: the listener is up, so /health answers while the cloud refresh runs (a hanging cloud
    // cannot keep the server from answering); until it ends, requests see the stored
    // configuration. The background loops start when the refresh has returned, so their first
    // rounds see the refreshed settings.
    std::thread startup([refresher, &loops] {
        if (auto license = server::config::GetLicenseID(); license && refresher) {
            log::Line("Store account " + std::to_string(*license) +
                      ": syncing the latest configuration from the cloud...");
            try {
                refresher->RefreshConfigs();
            } catch (const std::exception& e) {
                log::Line(std::string("Warning: Startup config sync failed: ") + e.what());
            }
        }
        for (auto* loop : loops) loop->Start();
    });
    // The start-up work lives as long as the process, like everything else main builds.
    startup.detach();

    try {
        http.Serve();
    } catch (const std::exception& e) {
        log::Fatal(std::string("Server failed: ") + e.what());
    }
    log::Fatal("Server failed: server stopped");
}
