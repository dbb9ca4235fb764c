#pragma once

// A signed-in owner over the real local server for the report file screens (the product
// statistics tab, the VAT report, the download buttons): the report shop's catalogue and staff,
// one tracked product sold over several days, a recording proxy in front of the server and fake
// file dialogs. Include it only in programs that link the server's test support.

#include <QDate>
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
#include "support/fake_platform.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/report_shop.h"
#include "support/session_clients.h"

namespace kelvora::app::test {

struct ReportFilesRig {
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
    testing::FakeFileDialogs dialogs;
    std::string productId, variantId;

    // Starts the server, sells the product (three orders), signs the owner in through the proxy.
    bool start(std::string* why) {
        // The report shop's catalogue with the VAT report's key; owners and managers hold all.
        nlohmann::json catalog = nlohmann::json::parse(kReportCatalog);
        catalog.push_back({{"permissionKey", "reports.vat.read"}, {"module", "reports"}, {"label", "VAT report"},
                           {"description", ""}});
        nlohmann::json all = nlohmann::json::object();
        for (const auto& entry : catalog) all[entry["permissionKey"].get<std::string>()] = "allow";
        const std::string roles = nlohmann::json{{"owner", all}, {"manager", all}}.dump();
        if (!real.start(catalog.dump(), roles, {{"owner-1", "Omar", "owner", kReportPin}}, {}, why)) return false;
        ReportShopSeeder seed(real);
        if (!seed.signIn()) return *why = "owner sign-in failed", false;
        const auto product = seed.product("Arabica Beans", seed.category("Coffee"), 1250, 700, 80, 5, "4006381333931");
        productId = product.first;
        variantId = product.second;
        seed.openShift();
        seed.order({{product, 2, 1250}}, "cash");
        seed.order({{product, 1, 1250}}, "card");
        seed.order({{product, 3, 1250}}, "cash");
        if (!seed.ok()) return *why = "seeding failed", false;

        proxy = std::make_unique<ReplyDroppingProxy>(real.api().port());
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy->port());
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        configs->put(QStringLiteral("license_id"), kLicense);
        configs->put(QStringLiteral("branch_name"), QStringLiteral("Harbour Grocers"));
        configs->put(QStringLiteral("branch_address1"), QStringLiteral("12 Harbour Road"));
        configs->put(QStringLiteral("branch_currency"), QStringLiteral("AED"));
        configs->put(QStringLiteral("currency_multiplier"), QStringLiteral("100"));
        wireSessionClients(*main, origin, ServerClientSettings{origin}, tokens, auth, server);
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        caches = std::make_unique<SessionCaches>(*server, *staff, [] { return std::optional<qint64>(kLicense); });
        awaitTask(auth->login(QStringLiteral("owner-1"), QString::fromLatin1(kReportPin)));
        return auth->currentSession().has_value();
    }

    CatalogueDeps deps() {
        CatalogueDeps d{*server, caches->cache(), *auth, *configs, *main};
        d.fileDialogs = &dialogs;
        return d;
    }

    POSProduct product() const {
        POSProduct p;
        p.id = QString::fromStdString(productId);
        p.name = QStringLiteral("Arabica Beans");
        return p;
    }

    void setRights(QList<UserPermission> permissions) {
        AppUser u = auth->currentSession()->staff;
        u.permissions = std::move(permissions);
        auth->persistSession(auth->currentSession()->copyWith(u));
    }

    // The request lines sent so far that start with the prefix ("GET /v1/reports/vat").
    QStringList requests(const std::string& prefix) {
        QStringList out;
        for (const auto& s : proxy->seen())
            if (s.requestLine.rfind(prefix, 0) == 0) out << QString::fromStdString(s.requestLine);
        return out;
    }
};

}  // namespace kelvora::app::test
