#pragma once

// A signed-in app without the window: the boxes, the local server client, the staff session, the
// shift service and the session controller against one server origin (the real local server
// or a scripted one), and a permission catalogue with role defaults for the real server that
// covers the shift, drawer, expense, report and backup routes.

#include <QTemporaryDir>
#include <memory>

#include "controllers/session_controller.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "core/server_process/server_manager.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "services/shift_service.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

inline constexpr const char* kShiftCatalog = R"([
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"shifts.close.self","module":"shifts","label":"Close own shift","description":""},
  {"permissionKey":"cash_movement.read","module":"shifts","label":"Read cash movements","description":""},
  {"permissionKey":"cash_movement.manage","module":"shifts","label":"Manage cash movements","description":""},
  {"permissionKey":"expenses.read","module":"expenses","label":"Read expenses","description":""},
  {"permissionKey":"expenses.manage","module":"expenses","label":"Manage expenses","description":""},
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"reports.daily.read","module":"reports","label":"Daily report","description":""},
  {"permissionKey":"settings.device.read","module":"settings","label":"Read device settings","description":""},
  {"permissionKey":"settings.device.manage","module":"settings","label":"Manage device settings","description":""}
])";

// A cashier and a manager with every key above; a waiter with orders.read only (no report key);
// a cook with no entries at all.
inline constexpr const char* kShiftRoleDefaults = R"({
  "cashier":{"shifts.read":"allow","shifts.open.self":"allow","shifts.close.self":"allow",
             "cash_movement.read":"allow","cash_movement.manage":"allow","expenses.read":"allow",
             "expenses.manage":"allow","orders.read":"allow","reports.daily.read":"allow",
             "settings.device.read":"allow","settings.device.manage":"allow"},
  "manager":{"shifts.read":"allow","shifts.open.self":"allow","shifts.close.self":"allow",
             "cash_movement.read":"allow","cash_movement.manage":"allow","expenses.read":"allow",
             "expenses.manage":"allow","orders.read":"allow","reports.daily.read":"allow",
             "settings.device.read":"allow","settings.device.manage":"allow"},
  "waiter":{"orders.read":"allow"}
})";

struct SignedInRig {
    explicit SignedInRig(const QString& origin) {
        boxes = Boxes::openIn(dir.path());
        ServerManagerConfig config;
        config.supportDir = dir.path();
        config.checkHealth = []() -> QCoro::Task<bool> { co_return true; };
        manager = std::make_unique<PosServerManager>(config);
        wireSessionClients(*boxes.main, origin, ServerClientSettings{origin}, tokens, auth, server);
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        shifts = std::make_unique<ShiftService>(*server, *boxes.main);
        shifts->setConfigsBox(boxes.configs.get());
        session = std::make_unique<SessionController>(
            SessionDeps{*manager, *server, *auth, *boxes.main, *boxes.configs, *staff, *shifts, {}, {}, SessionTimings{}});
        session->followAuth();
    }

    QTemporaryDir dir;
    Boxes boxes;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<PosServerManager> manager;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<AppUserDB> staff;
    std::unique_ptr<ShiftService> shifts;
    std::unique_ptr<SessionController> session;
};

}  // namespace kelvora::app::test
