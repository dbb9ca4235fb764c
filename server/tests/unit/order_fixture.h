#pragma once
// Store 7 with a small priced catalogue, its taxes, two shifts (sh-open, sh-closed), table T1, and
// the order and payment services and routes over the real stores on a migrated database file.
//
//   p-vat    "P1"     1050, own group g-5 (VAT 5 %)
//   p-coffee "Coffee"  300, no group; variants v-small (300, cost 120, default) and v-large (450,
//                      cost 0); add-on a-milk (50)
//   p-split  "Split"   999, group g-32 (3 % then 2 %)
//   p-off    "Off"     500, group g-off (inactive)
//   p-dead   "Dead"    500, group g-dead (active, its only tax inactive)
//   p-other  a product of store 8, with variant v-other
//
// Tokens: "s-1" (device till-A) and "s-1b" (the same member on device till-B); every right held.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "api/audit_middleware.h"
#include "api/handlers/order_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/group_commit.h"
#include "db/migration.h"
#include "repository/customer_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/product_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "repository/tax_repository.h"
#include "service/interfaces.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_service.h"
#include "service/payment_service.h"
#include "counting_sales_report_trigger.h"
#include "route_fakes.h"
#include "test_support.h"
#include "util/error.h"

namespace kelvora::test {

namespace srv = kelvora::server;

struct OrderTokens : srv::service::AuthService {
    srv::model::AuthPrincipal Authenticate(const std::string& token) override {
        if (token != "s-1" && token != "s-1b") throw srv::Error(srv::ErrorKind::Unauthorized, "invalid token");
        srv::model::AuthPrincipal p;
        p.licenseId = 7;
        p.staff.id = "s-1";
        p.staff.licenseId = 7;
        p.staff.status = srv::model::kStaffActive;
        p.deviceId = token == "s-1" ? "till-A" : "till-B";
        return p;
    }
};

// Every right is held but those a test takes away.
struct AllRights : srv::service::PermissionService {
    bool HasPermission(int64_t, const std::string&, const std::string& key) override { return !denied.count(key); }
    std::set<std::string> denied;
};

// Records the orders whose tickets were asked for.
struct RecordingKitchen : srv::service::KitchenTicketHook {
    void SyncOrderTicketsTx(int64_t, const srv::model::Order& order) override { orders.push_back(order.id); }
    std::vector<std::string> orders;
};

struct OrderReply {
    int status = 0;
    nlohmann::json body;
    std::string message() const {
        return body.is_object() && body.contains("error") ? body["error"].value("message", "") : "";
    }
    const nlohmann::json& data() const { return body["data"]; }
};

class OrderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        db = srv::db::Database::Open(dir.str() + "/pos.db");
        srv::db::CheckVersionAndMigrate(*db);
        db->exec(R"sql(
INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s-1', 7, 'Ana', '', 'cashier', 'active');
INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES
  ('t-5', 'b', 'VAT', 5, 1), ('t-3', 'b', 'City', 3, 1), ('t-2', 'b', 'Levy', 2, 1), ('t-x', 'b', 'Old', 10, 0);
INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES
  ('g-5', 'b', 'Standard', 1), ('g-32', 'b', 'Split', 1), ('g-off', 'b', 'Off', 0), ('g-dead', 'b', 'Dead', 1);
INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES
  ('g-5', 't-5', 1), ('g-32', 't-2', 2), ('g-32', 't-3', 1), ('g-off', 't-5', 1), ('g-dead', 't-x', 1);
INSERT INTO products (id, license_id, name, base_price, tax_group_id) VALUES
  ('p-vat', 7, 'P1', 1050, 'g-5'), ('p-coffee', 7, 'Coffee', 300, NULL), ('p-split', 7, 'Split', 999, 'g-32'),
  ('p-off', 7, 'Off', 500, 'g-off'), ('p-dead', 7, 'Dead', 500, 'g-dead'), ('p-other', 8, 'Other', 100, NULL);
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES
  ('v-small', 7, 'p-coffee', 'Small', 300, 120, 1), ('v-large', 7, 'p-coffee', 'Large', 450, 0, 0),
  ('v-other', 8, 'p-other', 'Other', 100, 0, 1);
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-milk', 7, 'p-coffee', 'Milk', 50);
INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES
  ('sh-open', 's-1', 7, '2026-03-01 08:00:00+00:00', 'open'),
  ('sh-closed', 's-1', 7, '2026-03-01 07:00:00+00:00', 'closed');
INSERT INTO tables (id, license_id, table_number, capacity, status) VALUES ('tb-1', 7, 'T1', 4, 'available');
)sql");
        orderStore = std::make_unique<srv::repository::SqlOrderRepository>(*db);
        refundStore = std::make_unique<srv::repository::SqlOrderRefundRepository>(*db);
        productStore = std::make_unique<srv::repository::SqlProductRepository>(*db);
        shiftStore = std::make_unique<srv::repository::SqlShiftRepository>(*db);
        tableStore = std::make_unique<srv::repository::SqlTableRepository>(*db);
        taxStore = std::make_unique<srv::repository::SqlTaxRepository>(*db);
        orders = std::make_unique<srv::service::OrderService>(*db, *orderStore, *productStore, *refundStore,
                                                             *shiftStore, *tableStore, *taxStore,
                                                             [] { return std::optional<int64_t>(7); });
        orders->SetKitchenTickets(&kitchen);
        paymentStore = std::make_unique<srv::repository::SqlPaymentRepository>(*db);
        customerStore = std::make_unique<srv::repository::SqlCustomerRepository>(*db);
        payments = std::make_unique<srv::service::PaymentService>(*db, *orderStore, *paymentStore, *refundStore,
                                                                 *shiftStore, *tableStore, *customerStore);
        payments->SetKitchenTickets(&kitchen);
        payments->SetSalesReportTrigger(&salesReport);
        orders->SetPaymentTaker(payments.get());
        edits = std::make_unique<srv::service::OrderEditService>(*db, *orderStore, *productStore, *paymentStore,
                                                                *refundStore, *shiftStore, *tableStore, *taxStore,
                                                                *customerStore,
                                                                [] { return std::optional<int64_t>(7); });
        edits->SetKitchenTickets(&kitchen);
        edits->SetPaymentTaker(payments.get());
        refunds = std::make_unique<srv::service::RefundService>(*db, *orderStore, *paymentStore, *refundStore,
                                                               *shiftStore, *tableStore, *customerStore);
        refunds->SetKitchenTickets(&kitchen);
        refunds->SetSalesReportTrigger(&salesReport);
        handler = std::make_unique<srv::api::OrderHandler>(*orders, *payments, *edits, *refunds);

        deps.database = db.get();
        deps.authService = &auth;
        deps.permissionService = &perms;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back([this](srv::api::RouteGroup& g) { srv::api::RegisterOrderRoutes(g, *handler, perms); });
        router = srv::api::BuildRouter(deps);
    }

    // The routes as the server mounts them, behind the audit step and its shared commits.
    void MountAudited() {
        commits = std::make_shared<srv::db::GroupCommit>(*db);
        deps.auditMutations = srv::api::AuditMutations(*db, "/v1/", commits);
        router = srv::api::BuildRouter(deps);
    }

    void Setting(const std::string& key, const std::string& value) {
        db->execute("INSERT OR REPLACE INTO configs (key, value) VALUES (?, ?)", {key, value});
    }
    int64_t Count(const std::string& sql) {
        auto v = db->scalar(sql);
        return v ? std::get<int64_t>(*v) : -1;
    }

    OrderReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& token = "s-1") {
        srv::api::Request req;
        req.method = method;
        size_t q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos) {
            std::string rest = target.substr(q + 1);
            size_t start = 0;
            while (start <= rest.size()) {
                size_t amp = rest.find('&', start);
                if (amp == std::string::npos) amp = rest.size();
                std::string pair = rest.substr(start, amp - start);
                size_t eq = pair.find('=');
                req.query.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
                start = amp + 1;
            }
        }
        req.headers.emplace("Authorization", "Bearer " + token);
        req.body = body;
        srv::api::Reply reply = router->Handle(req);
        return {reply.status, nlohmann::json::parse(kelvora::test::ReplyBytes(reply), nullptr, false)};
    }
    OrderReply Post(const nlohmann::json& body, const std::string& token = "s-1") {
        return Call("POST", "/v1/orders", body.dump(), token);
    }

    // A pickup order at the counter of the open shift with the given lines.
    static nlohmann::json Pickup(nlohmann::json items) {
        return {{"orderType", "pickup"},     {"orderChannel", "pos"}, {"orderContext", "counter"},
                {"openedByUserId", "s-1"},   {"shiftId", "sh-open"},  {"items", std::move(items)}};
    }
    static nlohmann::json Item(const std::string& product, int64_t quantity = 1, int64_t price = 0) {
        return {{"productId", product}, {"quantity", quantity}, {"price", price}};
    }

    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    OrderTokens auth;
    AllRights perms;
    RecordingKitchen kitchen;
    std::unique_ptr<srv::repository::SqlOrderRepository> orderStore;
    std::unique_ptr<srv::repository::SqlOrderRefundRepository> refundStore;
    std::unique_ptr<srv::repository::SqlProductRepository> productStore;
    std::unique_ptr<srv::repository::SqlShiftRepository> shiftStore;
    std::unique_ptr<srv::repository::SqlTableRepository> tableStore;
    std::unique_ptr<srv::repository::SqlTaxRepository> taxStore;
    std::unique_ptr<srv::service::OrderService> orders;
    std::unique_ptr<srv::repository::SqlPaymentRepository> paymentStore;
    std::unique_ptr<srv::repository::SqlCustomerRepository> customerStore;
    kelvora::test::CountingSalesReportTrigger salesReport;
    std::unique_ptr<srv::service::PaymentService> payments;
    std::unique_ptr<srv::service::OrderEditService> edits;
    std::unique_ptr<srv::service::RefundService> refunds;
    std::unique_ptr<srv::api::OrderHandler> handler;
    srv::api::RouterDeps deps;
    std::shared_ptr<srv::db::GroupCommit> commits;
    std::unique_ptr<srv::api::Router> router;
};

}  // namespace kelvora::test
