/*
 * Sends requests through the router, handlers, services and stores down to the database and hands
 * back the parsed reply, so a test sees what a client would see. SetUp builds these layers on top
 * of the database that the catalogue fixture provides, and the helpers work only after it has run.
 * Call and MakeVendor go through the API, while MakeShift writes to the shift store directly, so a
 * test can set up states without going through the routes.
 */
#pragma once
// The vendor, purchase and expense routes through the router on a migrated database file, over
// the real stores and services of store 7, signed in as "s-1" (Ana, a cashier) who holds every
// key. Builds on the catalogue fixture for stock products.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/handlers/expense_handler.h"
#include "api/handlers/purchase_handler.h"
#include "api/handlers/vendor_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "catalog_fixture.h"
#include "repository/expense_repository.h"
#include "repository/payment_repository.h"
#include "repository/purchase_repository.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "repository/vendor_repository.h"
#include "router_call.h"
#include "service/expense_service.h"
#include "service/interfaces.h"
#include "service/purchase_service.h"
#include "service/vendor_service.h"
#include "util/error.h"
#include "util/time_text.h"
#include "route_fakes.h"

namespace kelvora::test {

using BackOfficeReply = ApiReply;

// Derive from it to add tests. Override movementShifts to put a wrapper between the expense
// service and the shift store, for instance to make a write fail.
class BackOfficeRoutes : public CatalogFixture {
  protected:
    // The base runs first because it opens the database that the insert and the stores below use.
    void SetUp() override {
        CatalogFixture::SetUp();
        // Two members of store 7 are written by SQL. The first is the one who signs in; the second
        // allows data that belongs to somebody else.
        db->exec(
            "INSERT INTO staffs (id, license_id, name, password, role, status) "
            "VALUES ('s-1', 7, 'Ana', '', 'cashier', 'active'), ('s-2', 7, 'Ben', '', 'manager', 'active')");
        vendorStore = std::make_unique<srv::repository::SqlVendorRepository>(*db);
        purchaseStore = std::make_unique<srv::repository::SqlPurchaseRepository>(*db);
        expenseStore = std::make_unique<srv::repository::SqlExpenseRepository>(*db);
        shiftStore = std::make_unique<srv::repository::SqlShiftRepository>(*db);
        staffStore = std::make_unique<srv::repository::SqlStaffRepository>(*db);
        paymentStore = std::make_unique<srv::repository::SqlPaymentRepository>(*db);
        // The services ask for the store through this callback, so they get it at the time of use
        // instead of as a fixed value.
        auto store = [] { return std::optional<int64_t>(kStore); };
        vendors = std::make_unique<srv::service::VendorService>(*vendorStore, store);
        purchases = std::make_unique<srv::service::PurchaseService>(*db, *purchaseStore, *vendorStore, store);
        // The virtual call works here because SetUp runs after construction, when an override is
        // already in effect. It has to come after shiftStore is set, since the default returns a
        // reference to it.
        expenses = std::make_unique<srv::service::ExpenseService>(*db, *expenseStore, movementShifts(),
                                                                  *paymentStore, store);
        vendorHandler = std::make_unique<srv::api::VendorHandler>(*vendors);
        purchaseHandler = std::make_unique<srv::api::PurchaseHandler>(*purchases);
        // The handler gets the plain shift store, so a wrapper from movementShifts affects the
        // service's movements but not what the handler does with shifts.
        expenseHandler = std::make_unique<srv::api::ExpenseHandler>(*expenses, *shiftStore, *staffStore);

        srv::api::RouterDeps deps;
        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back(srv::api::PurchaseRoutes(*purchaseHandler, perms));
        deps.families.push_back(srv::api::VendorRoutes(*vendorHandler, perms));
        deps.families.push_back(srv::api::ExpenseRoutes(*expenseHandler, perms));
        router = srv::api::BuildRouter(deps);
    }

    // The shift store the expense service writes movements through (a test may wrap it).
    virtual srv::repository::ShiftRepository& movementShifts() { return *shiftStore; }

    // Takes the body as raw text, so it also serves for malformed JSON and for requests without a
    // body. It signs in as s-1 each time.
    BackOfficeReply Call(const std::string& method, const std::string& target, const std::string& body = "") {
        return ToApiReply(router->Handle(RouterRequest(method, target, body, "s-1")));
    }
    BackOfficeReply Send(const std::string& method, const std::string& target, const nlohmann::json& body) {
        return Call(method, target, body.dump());
    }

    // A vendor stored through the API; returns its id.
    std::string MakeVendor(const std::string& name) {
        // Checked with EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns one. If the request fails with a reply that has no id, the caller
        // gets an empty one.
        auto r = Send("POST", "/v1/vendors", {{"name", name}, {"phone", "555"}});
        EXPECT_EQ(r.status, 201) << r.body;
        return r.data().value("id", "");
    }

    // A shift of s-1 in store 7 with the given status and opening cash.
    std::string MakeShift(const std::string& status, int64_t openingCash = 1000,
                          const std::string& staffId = "s-1") {
        srv::model::Shift s;
        // The counter goes up before it is used, so the ids are shift-1, shift-2 and so on within
        // one test.
        s.id = "shift-" + std::to_string(++shiftCount);
        s.staffId = staffId;
        s.licenseId = kStore;
        s.openedAt = srv::timetext::NowStorage();
        s.openingCash = openingCash;
        s.status = status;
        // A shift that is not open needs a closing time; it gets its opening time and so has no
        // length.
        if (status != srv::model::kShiftOpen) s.closedAt = s.openedAt;
        // Stored past the API, so a test can create closed shifts or shifts of another member
        // directly.
        shiftStore->Create(s);
        return s.id;
    }

    StaffTokens auth{7, {{"s-1", "s-1"}}};
    AllPermissions perms;
    int shiftCount = 0;
    // The stores are declared before the services, these before the handlers and the router last.
    // Destruction runs the other way round, so nothing outlives what it refers to.
    std::unique_ptr<srv::repository::SqlVendorRepository> vendorStore;
    std::unique_ptr<srv::repository::SqlPurchaseRepository> purchaseStore;
    std::unique_ptr<srv::repository::SqlExpenseRepository> expenseStore;
    std::unique_ptr<srv::repository::SqlShiftRepository> shiftStore;
    std::unique_ptr<srv::repository::SqlStaffRepository> staffStore;
    std::unique_ptr<srv::repository::SqlPaymentRepository> paymentStore;
    std::unique_ptr<srv::service::VendorService> vendors;
    std::unique_ptr<srv::service::PurchaseService> purchases;
    std::unique_ptr<srv::service::ExpenseService> expenses;
    std::unique_ptr<srv::api::VendorHandler> vendorHandler;
    std::unique_ptr<srv::api::PurchaseHandler> purchaseHandler;
    std::unique_ptr<srv::api::ExpenseHandler> expenseHandler;
    std::unique_ptr<srv::api::Router> router;
};

}  // namespace kelvora::test
