/*
 * Sets up a database file in a temporary directory, staff rows, a five-key catalogue and default
 * role policies before each test. A test can then call the permission service directly or send a
 * request through the router with Call; both work on the same database and service object, so a
 * change made one way shows in the other. Identity comes from an in-memory token table that is
 * filled as staff rows are inserted, each token being "tok-" plus the staff id. The router is
 * built on first use and kept for the rest of the test.
 */
#pragma once
// A migrated database with three signed-in members of one store and the router built over the
// permission service, for the permission and audit tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/audit_middleware.h"
#include "api/handlers/audit_handler.h"
#include "api/handlers/permission_handler.h"
#include "api/response.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "repository/permission_repository.h"
#include "repository/staff_repository.h"
#include "service/interfaces.h"
#include "service/permission_service.h"
#include "test_support.h"
#include "util/error.h"

namespace kelvora::test {

namespace srv = kelvora::server;

inline constexpr int64_t kLicense = 7;

// Maps test tokens to principals.
class FakeAuth final : public srv::service::AuthService {
  public:
    std::map<std::string, srv::model::AuthPrincipal> principals;
    srv::model::AuthPrincipal Authenticate(const std::string& token) override {
        auto it = principals.find(token);
        // An unregistered token ends here, which a request sees as status 401.
        if (it == principals.end()) throw srv::Error(srv::ErrorKind::Unauthorized, "invalid token");
        return it->second;
    }
};

class PermissionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        settings = std::make_unique<srv::config::ConfigStore>(*db);
        rules = std::make_unique<srv::repository::SqlPermissionRepository>(*db);
        staff = std::make_unique<srv::repository::SqlStaffRepository>(*db);
        AddStaff("owner-1", kLicense, "owner", "active");
        AddStaff("manager-1", kLicense, "manager", "active");
        AddStaff("cashier-1", kLicense, "cashier", "active");
        AddStaff("cashier-off", kLicense, "cashier", "inactive");
        // Belongs to license 8, so looking this id up under kLicense finds no member.
        AddStaff("other-store", kLicense + 1, "owner", "active");
        // The constructor loads stored definitions, and none are stored yet; the sync below fills
        // the catalogue and defaults.
        perms = NewService();
        // A cashier is denied two keys in different ways: reports.audit.read has an explicit deny
        // and resolves to "deny/role", while products.read is not listed and resolves to
        // "deny/default".
        perms->SyncPermissionDefinitions(
            {{"orders.read", "orders", "Read orders", ""},
             {"orders.write", "orders", "Write orders", ""},
             {"products.read", "products", "Read products", ""},
             {"reports.audit.read", "reports", "Audit log", ""},
             {"settings.permissions.manage", "settings", "Permissions", ""}},
            {{"owner",
              {{"orders.read", "allow"},
               {"orders.write", "allow"},
               {"products.read", "allow"},
               {"reports.audit.read", "allow"},
               {"settings.permissions.manage", "allow"}}},
             {"manager", {{"settings.permissions.manage", "allow"}, {"products.read", "allow"}}},
             {"cashier",
              {{"orders.read", "allow"}, {"orders.write", "allow"}, {"reports.audit.read", "deny"}}}});
    }

    // Gives a second service over the same stored data, which lets a test check what survives a
    // restart. The router uses perms, not the result of this call.
    std::unique_ptr<srv::service::PermissionServiceImpl> NewService() {
        return std::make_unique<srv::service::PermissionServiceImpl>(*db, *rules, *staff, settings.get());
    }

    void AddStaff(const std::string& id, int64_t license, const std::string& role,
                  const std::string& status) {
        db->execute(
            "INSERT INTO staffs (id, license_id, name, password, role, status) VALUES (?, ?, ?, '', ?, ?)",
            {srv::db::Text(id), srv::db::Int(license), srv::db::Text(id), srv::db::Text(role),
             srv::db::Text(status)});
        srv::model::AuthPrincipal p;
        p.licenseId = license;
        p.staff = staff->FindByIDAndLicense(license, id);
        // Done for any status, so an inactive member has a token too. The principal is a snapshot:
        // a later UPDATE of staffs does not change it.
        auth.principals["tok-" + id] = p;
    }

    // Builds the router once; `families` run after the audit route family.
    srv::api::Router& Router(std::vector<srv::api::RouteRegistrar> families = {}) {
        // Only the first call's families count. Since Call passes none, a test with its own routes
        // must call Router with them before its first request.
        if (!router) {
            srv::api::RouterDeps deps;
            deps.database = db.get();
            deps.authService = &auth;
            deps.permissionService = perms.get();
            deps.requestLog = [](std::string_view) {};
            deps.auditMutations = srv::api::AuditMutations(*db);
            deps.families.push_back(srv::api::AuditRoutes(*db, *perms));
            for (auto& f : families) deps.families.push_back(std::move(f));
            deps.permissionRoutes.push_back(srv::api::PermissionRoutes(*perms));
            router = srv::api::BuildRouter(deps);
        }
        return *router;
    }

    srv::api::Reply Call(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "", srv::api::QueryMap query = {}) {
        srv::api::Request req;
        req.method = method;
        req.path = path;
        req.query = std::move(query);
        req.body = body;
        req.headers.emplace("Authorization", "Bearer " + token);
        req.headers.emplace("Content-Type", "application/json");
        return Router().Handle(std::move(req));
    }

    static nlohmann::json Body(const srv::api::Reply& r) {
        // With exceptions off, text that is not JSON, such as "Cannot GET /v1/nope", gives a
        // discarded value instead of throwing.
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    static std::string Message(const srv::api::Reply& r) {
        auto j = Body(r);
        // A discarded or non-object body gives "", but an "error" that is not itself an object
        // makes value() throw.
        return j.is_object() && j.contains("error") ? j["error"].value("message", "") : "";
    }

    int64_t AuditRows() { return std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM audit_logs")); }

    // Members are destroyed in reverse order, so the router goes before the services it points to,
    // and the database closes before its directory goes.
    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::config::ConfigStore> settings;
    std::unique_ptr<srv::repository::SqlPermissionRepository> rules;
    std::unique_ptr<srv::repository::SqlStaffRepository> staff;
    std::unique_ptr<srv::service::PermissionServiceImpl> perms;
    FakeAuth auth;
    std::unique_ptr<srv::api::Router> router;
};

}  // namespace kelvora::test
