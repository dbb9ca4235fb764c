#pragma once

// One till of the sale flow against the real local server, for the checkout and picker tests
// and the checkout review program: the boxes, a signed-in cashier with an open shift, the
// clients, the floor stores, the order submission, two network printers on 127.0.0.1 (receipt
// and kitchen) and the receipt and kitchen builders. Include it only where the server's test
// helpers are linked (see app/CMakeLists.txt).

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "services/session_caches.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "receipts/print_image_cache.h"
#include "receipts/receipt_controller.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "services/app_user_db.h"
#include "services/download_service.h"
#include "services/kitchen_print_service.h"
#include "services/order_submission_service.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_shifts.h"
#include "services/pos_staff.h"
#include "services/pos_taxes.h"
#include "services/print_configs.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "services/tax_configs.h"
#include "support/capturing_printer.h"
#include "support/fake_platform.h"
#include "support/real_pos_server.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

// The rights a cashier of the sale flow uses, all allowed for the role.
inline constexpr const char* kSaleCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"tables.read","module":"tables","label":"Read tables","description":""}
])";
inline constexpr const char* kSaleRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow",
  "products.read":"allow","categories.read":"allow","customers.read":"allow","customers.write":"allow",
  "shifts.read":"allow","shifts.open.self":"allow","tables.read":"allow"}})";
inline constexpr const char* kSalePin = "314159";
inline constexpr qint64 kSaleLicense = 42;

struct SaleTill {
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppUserDB> staff;
    std::unique_ptr<SessionCaches> caches;
    std::unique_ptr<PosOrders> orders;
    std::unique_ptr<PosProducts> products;
    std::unique_ptr<PosCustomers> customers;
    std::unique_ptr<TableOrderDB> tableOrders;
    std::unique_ptr<TableDB> tables;
    std::unique_ptr<TaxConfigs> taxes;
    std::unique_ptr<PosTaxes> taxCatalogue;
    std::unique_ptr<OrderSubmissionService> submission;
    std::unique_ptr<testing::FakePlatform> platform;
    std::unique_ptr<PrinterHub> printers;
    std::unique_ptr<KitchenPrintService> kitchen;
    std::unique_ptr<PrintImageCache> imageCache;
    std::unique_ptr<ReceiptController> receipts;
    testing::CapturingPrinter receiptPrinter;
    testing::CapturingPrinter kitchenPrinter;
    QString shiftId;
    // What happened, in order: "shift" for each shift read after a save.
    QStringList steps;

    // authOrigin: the server; ordersOrigin: where the app's requests go (the server or a proxy).
    // requestTimeout: the app's request limit (large catalogues in benchmarks need more).
    SaleTill(const QString& authOrigin, const QString& ordersOrigin,
             std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(2000)) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        configs->put(QStringLiteral("license_id"), QString::number(kSaleLicense));
        configs->put(QStringLiteral("currency_multiplier"), 100);
        configs->put(QStringLiteral("allow_credit_sales"), QStringLiteral("true"));
        configs->put(QStringLiteral("show_pay_method"), QStringLiteral("true"));
        ServerClientSettings client{ordersOrigin};
        client.requestTimeout = requestTimeout;
        wireSessionClients(*main, authOrigin, client, tokens, auth, server);
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        caches = std::make_unique<SessionCaches>(*server, *staff, [] { return std::optional<qint64>(kSaleLicense); });
        orders = std::make_unique<PosOrders>(*server, &caches->cache());
        products = std::make_unique<PosProducts>(*server, &caches->cache(), kSaleLicense);
        customers = std::make_unique<PosCustomers>(*server, &caches->cache(), kSaleLicense);
        tableOrders = std::make_unique<TableOrderDB>(*orders);
        tables = std::make_unique<TableDB>(*server, *tableOrders);
        taxes = std::make_unique<TaxConfigs>(*configs, *main);
        taxCatalogue = std::make_unique<PosTaxes>(*server, *taxes);
        ShiftAccess shift;
        shift.currentShiftId = [this] { return std::optional<QString>(shiftId); };
        shift.refreshShiftById = [this](QString id) -> QCoro::Task<void> {
            steps << QStringLiteral("shift");
            PosShifts shifts(*server);
            co_await shifts.getShift(id);
        };
        submission = std::make_unique<OrderSubmissionService>(OrderSubmissionService::Dependencies{
            *orders, *products, *tables, *tableOrders, *main, *taxes, shift, &caches->cache()});
        platform = std::make_unique<testing::FakePlatform>(dir.path());
        platform->registry.registerPrinterTransport(
            std::make_unique<platform::desktop::TcpPrinterTransport>(std::chrono::milliseconds(2000)));
        printers = std::make_unique<PrinterHub>(platform->registry,
                                                PrinterTimings{std::chrono::milliseconds(150), std::chrono::milliseconds(150)});
        kitchen = std::make_unique<KitchenPrintService>(caches->cache(), *main, *printers);
        imageCache = std::make_unique<PrintImageCache>();
        ReceiptController::Options options;
        options.cache = imageCache.get();
        options.receiptWebAddress = QString();
        receipts = std::make_unique<ReceiptController>(*configs, *main, DownloadService(dir.path()), options);
        PrintConfigs::setPrinterList(*main, {QJsonObject{{"name", "Kitchen"},
                                                         {"connectionType", "network"},
                                                         {"address", kitchenPrinter.address()},
                                                         {"isEnabled", true}}});
        PrintDB::saveDefaultPrinter(*main, QStringLiteral("Receipt"), QStringLiteral("network"), receiptPrinter.address());
    }

    // Requests still under way end before the clients go, as quitting the app waits for them: their
    // callers are resumed only by the event loop, and a reply that goes with its client would leave
    // them suspended for good.
    ~SaleTill() {
        QTest::qWaitFor([this] { return !server->hasRequestsInFlight() && !auth->hasRequestsInFlight(); }, 10000);
    }
    SaleTill(const SaleTill&) = delete;
    SaleTill& operator=(const SaleTill&) = delete;

    // Signs the cashier in and opens the shift.
    void signIn(const QString& staffId) {
        awaitTask(auth->login(staffId, QString::fromLatin1(kSalePin)));
        main->put(QStringLiteral("currentUserId"), staffId);
        PosShifts shifts(*server);
        shiftId = awaitTask(shifts.openShift(staffId, QStringLiteral("dev-1"), 0, {})).id;
        awaitTask(staff->fetchAll());
    }

    CheckoutServices services() {
        return CheckoutServices{*submission, *kitchen, *receipts, *printers, *staff, caches->cache(), customers.get(),
                                *taxes,      *configs, *main,   taxCatalogue.get()};
    }
};

}  // namespace kelvora::app::test
