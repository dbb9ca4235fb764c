/*
 * Each test gets the whole stack from database file to router and sends its requests through it.
 * SetUp builds from the bottom up: file, migrations, staff rows, stores, services, handlers, and
 * last the router. Call and Post make a request, pass it to the router and turn the response into
 * a TillReply. The router's dependencies are raw pointers into the fixture, so the parts have to
 * be made in this order and outlive the router.
 */
#pragma once
// The shift and table routes through the router on a migrated database file, with the services
// over the real stores. Two signed-in staff members of store 7: "s-1" (a cashier) and "s-2" (a
// manager, who also holds the shift-wide right shifts.close.any); every other route key is held by
// both. Query values are given as the HTTP layer hands them over (decoded).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/handlers/restaurant_handler.h"
#include "api/handlers/shift_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/migration.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "repository/table_repository.h"
#include "service/interfaces.h"
#include "service/restaurant_service.h"
#include "service/shift_service.h"
#include "counting_sales_report_trigger.h"
#include "test_support.h"
#include "util/error.h"
#include "router_call.h"
#include "route_fakes.h"

namespace kelvora::test {

namespace srv = kelvora::server;

using TillReply = ApiReply;

// The first argument is ignored, so rights depend on staff id and key alone. A key not named here
// is granted to any staff id, so a misspelt key passes too.
struct TillKeys : srv::service::PermissionService {
    bool HasPermission(int64_t, const std::string& staffId, const std::string& key) override {
        if (key == "shifts.close.any") return staffId == "s-2";
        // shifts.open.any is refused to both: "s-2" may close another's shift with
        // shifts.close.any but gets false here.
        return key != "shifts.open.any";
    }
};

class TillRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        db = srv::db::Database::Open(dir.str() + "/pos.db");
        // A new file has no staffs table until this has run, so the insert has to follow it.
        srv::db::CheckVersionAndMigrate(*db);
        db->exec("INSERT INTO staffs (id, license_id, name, password, role, status) "
                 "VALUES ('s-1', 7, 'Ana', '', 'cashier', 'active'), ('s-2', 7, 'Ben', '', 'manager', 'active')");
        shiftStore = std::make_unique<srv::repository::SqlShiftRepository>(*db);
        staffStore = std::make_unique<srv::repository::SqlStaffRepository>(*db);
        paymentStore = std::make_unique<srv::repository::SqlPaymentRepository>(*db);
        tableStore = std::make_unique<srv::repository::SqlTableRepository>(*db);
        // Both services get store 7, the same number as the staff rows' license_id and the one
        // given to auth.
        auto store = [] { return std::optional<int64_t>(7); };
        shifts = std::make_unique<srv::service::ShiftServiceImpl>(*db, *shiftStore, *staffStore, *paymentStore, store);
        shifts->SetSalesReportTrigger(&trigger);
        tables = std::make_unique<srv::service::RestaurantService>(*db, *tableStore, store);
        shiftHandler = std::make_unique<srv::api::ShiftHandler>(*shifts, perms);
        tableHandler = std::make_unique<srv::api::RestaurantHandler>(*tables);

        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.shiftService = shifts.get();
        deps.requestLog = [](std::string_view) {};
        // The lambda reads the handler members when it runs, so both handlers must exist before
        // the router is built.
        deps.families.push_back([this](srv::api::RouteGroup& g) {
            srv::api::RegisterShiftRoutes(g, *shiftHandler, perms, *shifts);
            srv::api::RegisterRestaurantRoutes(g, *tableHandler, perms);
        });
        // deps is local, but what it points to are fixture members, which live on after SetUp.
        router = srv::api::BuildRouter(deps);
    }

    // The body is sent as given, so malformed JSON can be tried here; Post only sends valid JSON.
    TillReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::string& token = "s-1") {
        auto req = kelvora::test::RouterRequest(method, target, body, token);
        return ToApiReply(router->Handle(req));
    }
    TillReply Post(const std::string& target, const nlohmann::json& body, const std::string& token = "s-1") {
        return Call("POST", target, body.dump(), token);
    }

    // Members are destroyed in reverse order: the router goes first, and db closes its file before
    // dir goes.
    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    StaffTokens auth{7, {{"s-1", "s-1"}, {"s-2", "s-2"}}};
    TillKeys perms;
    kelvora::test::CountingSalesReportTrigger trigger;
    std::unique_ptr<srv::repository::SqlShiftRepository> shiftStore;
    std::unique_ptr<srv::repository::SqlStaffRepository> staffStore;
    std::unique_ptr<srv::repository::SqlPaymentRepository> paymentStore;
    std::unique_ptr<srv::repository::SqlTableRepository> tableStore;
    std::unique_ptr<srv::service::ShiftServiceImpl> shifts;
    std::unique_ptr<srv::service::RestaurantService> tables;
    std::unique_ptr<srv::api::ShiftHandler> shiftHandler;
    std::unique_ptr<srv::api::RestaurantHandler> tableHandler;
    std::unique_ptr<srv::api::Router> router;
};

}  // namespace kelvora::test
