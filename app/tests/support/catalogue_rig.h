#pragma once

// A signed-in app over the real local server for the catalogue screens: boxes, session, client
// and caches, with a recording proxy in front of the server so that tests can read the bodies
// the screens send. The permission catalogue covers the product and category routes; the
// cashier's role defaults allow reading and writing products but not deleting them, so the
// server itself refuses a delete; the manager's allow deleting too. Include it only in tests that link the server's test support.

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "services/session_caches.h"
#include "screens/products/catalogue_deps.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

inline constexpr const char* kCatalogueCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"products.delete","module":"products","label":"Delete products","description":""},
  {"permissionKey":"products.import","module":"products","label":"Import products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"categories.write","module":"categories","label":"Write categories","description":""}
])";
inline constexpr const char* kCatalogueRoleDefaults = R"({"cashier":{"products.read":"allow","products.write":"allow",
  "products.import":"allow","categories.read":"allow","categories.write":"allow"},
  "manager":{"products.read":"allow","products.write":"allow","products.delete":"allow",
  "categories.read":"allow","categories.write":"allow"}})";

struct CatalogueRig {
    static constexpr qint64 kLicense = 42;

    RealPosServer real;
    std::unique_ptr<ReplyDroppingProxy> proxy;
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppUserDB> staff;
    std::unique_ptr<SessionCaches> caches;

    // Starts the server with the branch settings, signs the cashier in through the proxy.
    bool start(const std::vector<std::pair<std::string, std::string>>& serverConfigs, std::string* why) {
        if (!real.start(kCatalogueCatalog, kCatalogueRoleDefaults, {{"cashier-1", "Ana", "cashier", "314159"}, {"manager-1", "Mo", "manager", "271828"}},
                        serverConfigs, why))
            return false;
        proxy = std::make_unique<ReplyDroppingProxy>(real.api().port());
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy->port());
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        configs->put(QStringLiteral("license_id"), kLicense);
        configs->put(QStringLiteral("shop_type"), QStringLiteral("grocery"));
        wireSessionClients(*main, origin, ServerClientSettings{origin}, tokens, auth, server);
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        caches = std::make_unique<SessionCaches>(*server, *staff, [] { return std::optional<qint64>(kLicense); });
        awaitTask(auth->login(QStringLiteral("cashier-1"), QStringLiteral("314159")));
        return auth->currentSession().has_value();
    }

    // Signs another of the two staff members in ("cashier-1" or "manager-1").
    bool signIn(const QString& staffId) {
        const QString pin = staffId == QStringLiteral("manager-1") ? QStringLiteral("271828") : QStringLiteral("314159");
        awaitTask(auth->login(staffId, pin));
        return auth->currentSession() && auth->currentSession()->staff.id == staffId;
    }

    CatalogueDeps deps() { return CatalogueDeps{*server, caches->cache(), *auth, *configs, *main}; }

    // The signed-in member with other rights in the app (the server keeps its own).
    void setRights(QList<UserPermission> permissions) {
        AppUser u = auth->currentSession()->staff;
        u.permissions = std::move(permissions);
        auth->persistSession(auth->currentSession()->copyWith(u));
    }

    // The last body sent with this request line start ("PUT /v1/products/p-1 "), or empty.
    std::string lastBody(const std::string& prefix) {
        std::string out;
        for (const auto& s : proxy->seen()) {
            if (s.requestLine.rfind(prefix, 0) == 0) out = s.body;
        }
        return out;
    }
    std::string lastHead(const std::string& prefix) {
        std::string out;
        for (const auto& s : proxy->seen()) {
            if (s.requestLine.rfind(prefix, 0) == 0) out = s.head;
        }
        return out;
    }
};

}  // namespace kelvora::app::test
