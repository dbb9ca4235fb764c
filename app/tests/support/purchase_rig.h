#pragma once

// A signed-in app against the real local server for the stock purchase screens: a recording
// pass-through in front of the server, the configuration box, the app cache, the purchase and
// vendor stores and the screens' deps. The staff member "buyer-1" holds every purchase, vendor
// and product key. Include it only in programs that link the server's test support.

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "await_task.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/purchase/purchase_deps.h"
#include "services/pos_categories.h"
#include "services/pos_products.h"
#include "services/purchase_db.h"
#include "services/vendor_db.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

inline constexpr const char* kPurchaseCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"categories.read","module":"products","label":"Read categories","description":""},
  {"permissionKey":"purchases.read","module":"purchases","label":"Read purchases","description":""},
  {"permissionKey":"purchases.manage","module":"purchases","label":"Manage purchases","description":""},
  {"permissionKey":"vendors.read","module":"vendors","label":"Read vendors","description":""},
  {"permissionKey":"vendors.manage","module":"vendors","label":"Manage vendors","description":""}
])";
inline constexpr const char* kPurchaseRoleDefaults = R"({"manager":{"products.read":"allow","products.write":"allow",
  "categories.read":"allow","purchases.read":"allow","purchases.manage":"allow","vendors.read":"allow",
  "vendors.manage":"allow"}})";
inline constexpr const char* kBuyerPin = "271828";

struct PurchaseRig {
    RealPosServer real;
    std::unique_ptr<ReplyDroppingProxy> proxy;
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppCacheService> cache;
    std::unique_ptr<PurchaseDB> purchases;
    std::unique_ptr<VendorDB> vendors;

    // False (with the reason) when the server did not start or the sign-in failed.
    // How long the app waits for a reply (short in tests that lose one).
    std::chrono::milliseconds requestTimeout{20000};

    bool start(std::string* why, const std::vector<std::pair<std::string, std::string>>& serverConfigs = {}) {
        if (!real.start(kPurchaseCatalog, kPurchaseRoleDefaults, {{"buyer-1", "Bea", "manager", kBuyerPin}}, serverConfigs, why))
            return false;
        proxy = std::make_unique<ReplyDroppingProxy>(real.api().port());
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy->port());
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        configs->put(QStringLiteral("license_id"), QStringLiteral("42"));
        ServerClientSettings clientSettings{origin};
        clientSettings.requestTimeout = requestTimeout;
        wireSessionClients(*main, origin, clientSettings, tokens, auth, server);
        cache = std::make_unique<AppCacheService>();
        AppCacheService::Sources sources;
        POSServerService* s = server.get();
        sources.products = [s](std::optional<QString> category) -> QCoro::Task<QList<POSProduct>> {
            PosProducts products(*s, nullptr, 42);
            co_return co_await products.getAllProducts(category);
        };
        sources.categories = [s]() -> QCoro::Task<QList<POSCategory>> {
            PosCategories categories(*s);
            co_return co_await categories.getAllCategories();
        };
        cache->setSources(std::move(sources));
        purchases = std::make_unique<PurchaseDB>(*server, cache.get());
        vendors = std::make_unique<VendorDB>(*server);
        try {
            awaitTask(auth->login(QStringLiteral("buyer-1"), QString::fromLatin1(kBuyerPin)));
        } catch (const std::exception& e) {
            *why = e.what();
            return false;
        }
        return true;
    }

    PurchaseDeps deps() { return PurchaseDeps(*server, *cache, *auth, *configs, *purchases, *vendors); }

    // A product of the store with a default variant: its cost (minor units), barcode and stock.
    bool addProduct(const std::string& id, const std::string& name, const std::string& mode, const std::string& barcode,
                    long long cost, long long stock) {
        const std::string variant = "v-" + id;
        const std::string code = barcode.empty() ? std::string("NULL") : "'" + barcode + "'";
        return real.exec("INSERT INTO products (id, license_id, name, base_price, inventory_mode, track_inventory, created_at,"
                         " updated_at) VALUES ('" + id + "', 42, '" + name + "', 500, '" + mode + "', " +
                         (mode == "track" ? "1" : "0") + ", '2026-01-01 10:00:00.000000000+00:00', '2026-01-01 10:00:00.000000000+00:00');"
                         "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, barcode, is_default)"
                         " VALUES ('" + variant + "', 42, '" + id + "', 'Default', 500, " + std::to_string(cost) + ", " + code + ", 1);"
                         "INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('inv-" + id + "', 42, '" + variant +
                         "', " + std::to_string(stock) + ");");
    }
    // The stock on hand of a product as the server reports it; -1 when it is not found.
    qint64 stockOf(const QString& id) {
        PosProducts products(*server, nullptr, 42);
        const std::optional<POSProduct> p = awaitTask(products.getProduct(id));
        return p ? p->resolvedStockQuantity() : -1;
    }
};

}  // namespace kelvora::app::test
