/*
 * Gives each test its own migrated database in a temporary directory, seeded with two staff
 * members, one product and its variant, and a report service that reads it. Writes go through `db`
 * while the service reads through `pool`, so a report sees only what has been committed. Sale()
 * stores a whole order with its line and payment, and the time from At() decides which period the
 * order falls in. A derived fixture that overrides SetUp() has to call this one before it uses the
 * service.
 */
#pragma once
// The report service over a migrated database file of store 7, reading through the read pool's
// own connections, with helpers that write single orders, payments, refunds, drawer movements
// and purchases through the stores at chosen times.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "model/order.h"
#include "model/purchase.h"
#include "model/shift.h"
#include "repository/order_repository.h"
#include "repository/purchase_repository.h"
#include "repository/shift_repository.h"
#include "repository/vendor_repository.h"
#include "service/report_service.h"
#include "store_fixture.h"
#include "test_support.h"
#include "util/report_periods.h"
#include "util/time_text.h"

namespace kelvora::test {

namespace srv = kelvora::server;
namespace rp = kelvora::server::reports;

class ReportFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kShop = 7;

    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        // The tables must exist before the seed rows below go in and before a report reads through
        // the pool.
        srv::db::CheckVersionAndMigrate(*db);
        pool = std::make_unique<srv::db::ReadPool>(*db);
        service = std::make_unique<srv::service::ReportService>(*pool, [] { return std::optional<int64_t>(kShop); });
        db->exec(
            "INSERT INTO staffs (id, license_id, name, password, role, status) VALUES "
            "('s-1', 7, 'Ana', '', 'cashier', 'active'), ('s-2', 7, 'Ben', '', 'manager', 'active')");
        db->exec("INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES "
                 "('p-1', 7, 'Tea', 300, 'track')");
        // Reports fall back on this cost of 400 when a sold line has no recorded cost of its own.
        db->exec("INSERT INTO product_variants (id, license_id, product_id, name, is_default, cost_price) VALUES "
                 "('v-1', 7, 'p-1', 'Cup', 1, 400)");
    }

    static rp::Date D(int y, unsigned m, unsigned d) {
        return rp::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    }
    // Local wall-clock time of a date as stored text.
    static std::string At(rp::Date d, int hour, int minute = 0) {
        // The hours are added to local midnight as elapsed time, so `hour` matches the clock only
        // on dates without a clock change before it.
        return srv::timetext::ToStorage(rp::DayStart(d, {}) + std::chrono::hours(hour) + std::chrono::minutes(minute));
    }

    // A completed, paid order of s-1 with one line of `quantity` units at `price`, created at `when`.
    srv::model::Order Sale(const std::string& when, int64_t quantity, int64_t price, int64_t tax = 0,
                           const std::string& method = "cash", std::optional<int64_t> unitCost = std::nullopt) {
        srv::model::Order o;
        o.orderNumber = ++orderNumber;
        o.tokenNumber = orderNumber;
        o.tokenId = "t-" + std::to_string(orderNumber);
        // Fixed whatever `when` is: the tests expect reports to place an order by its stored
        // times, not by this date.
        o.businessDate = "2026-03-01";
        o.orderType = srv::model::kOrderTypeInShop;
        o.orderChannel = srv::model::kChannelPOS;
        o.orderContext = srv::model::kContextCounter;
        o.status = srv::model::kOrderCompleted;
        o.paymentStatus = srv::model::kOrderPaid;
        o.startTime = o.createdAt = when;
        o.licenseId = kShop;
        o.shiftId = "sh-1";
        o.openedByUserId = "s-1";
        srv::model::OrderItem i;
        i.productId = "p-1";
        i.variantId = "v-1";
        i.quantity = quantity;
        i.price = i.salePrice = price;
        // Tax goes on top of the line total: 2 units at 500 with tax 50 give a subtotal of 1000
        // and a grand total and payment of 1050.
        i.total = price * quantity;
        i.taxAmount = tax;
        i.unitCost = unitCost;
        i.productName = "Tea";
        i.licenseId = kShop;
        o.items.push_back(i);
        o.subtotalAmount = i.total;
        o.taxAmount = tax;
        o.grandTotal = i.total + tax;
        srv::model::Payment p;
        p.amount = o.grandTotal;
        p.paymentMethod = method;
        p.status = srv::model::kPaymentCompleted;
        p.kind = srv::model::kPaymentKindPayment;
        p.paidAt = when;
        p.licenseId = kShop;
        p.shiftId = "sh-1";
        o.payments.push_back(p);
        // Tests read the order's id and its line's id from the returned object, so it is returned
        // only after Create has run.
        srv::repository::SqlOrderRepository(*db).Create(o);
        return o;
    }

    // Members are destroyed in reverse order: the service goes before the pool it reads through,
    // the pool before the database, and the directory last.
    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::db::ReadPool> pool;
    std::unique_ptr<srv::service::ReportService> service;
    int64_t orderNumber = 0;
};

}  // namespace kelvora::test
