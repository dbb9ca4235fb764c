#pragma once

// What the floor tests share: the permission catalogue and role defaults for the real local
// server (a cashier who reads and keeps tables and sections, reads and writes orders and opens a
// shift, and adds products for the review seeding), and the clients and floor stores of one till over a server origin.

#include <QTemporaryDir>
#include <memory>

#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "services/pos_orders.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

inline constexpr const char* kFloorCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Edit products","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"tables.read","module":"tables","label":"Read tables","description":""},
  {"permissionKey":"tables.manage","module":"tables","label":"Keep tables","description":""}
])";

inline constexpr const char* kFloorRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow",
  "products.read":"allow","products.write":"allow","shifts.read":"allow","shifts.open.self":"allow","tables.read":"allow",
  "tables.manage":"allow"}})";

inline constexpr const char* kFloorPin = "271828";

// One till's session, clients and floor stores. `authOrigin` signs in; `origin` carries the rest
// (the same server, or a scripted one).
struct FloorClients {
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppCacheService> cache;
    std::unique_ptr<PosOrders> orders;
    std::unique_ptr<TableOrderDB> tableOrders;
    std::unique_ptr<TableDB> tables;

    FloorClients(const QString& authOrigin, const QString& origin) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        ServerClientSettings client{origin};
        client.requestTimeout = std::chrono::milliseconds(3000);
        wireSessionClients(*main, authOrigin, client, tokens, auth, server);
        cache = std::make_unique<AppCacheService>();
        orders = std::make_unique<PosOrders>(*server, cache.get());
        tableOrders = std::make_unique<TableOrderDB>(*orders);
        tables = std::make_unique<TableDB>(*server, *tableOrders);
    }
};

}  // namespace kelvora::app::test
