/*
 * Gives a test its own migrated database file, a handful of seeded rows, and five repositories
 * that share the one open connection. Tests build orders in memory with Line and NewOrder, hand
 * them to a repository themselves, and check the result through Scalar and Count. The builders use
 * the ids of the seeded staff, products and variants, so seed and builders have to change
 * together. Nothing carries over between tests except the order number counter, which runs on for
 * the life of the process.
 */
#pragma once
// A migrated database file with one store's staff, a customer and a small catalogue seeded by
// plain SQL, and the sales-side stores over it; for the order, payment, shift, table and stock
// booking tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/database.h"
#include "db/migration.h"
#include "model/order.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "test_support.h"
#include "util/time_text.h"

namespace kelvora::test {

namespace srv = kelvora::server;

// The seed SQL and the token prefix in NewOrder write this value as a literal 7.
inline constexpr int64_t kStore = 7;
// SetUp seeds no rows for this store.
inline constexpr int64_t kOtherStore = 8;

class SalesStoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        orders = std::make_unique<srv::repository::SqlOrderRepository>(*db);
        payments = std::make_unique<srv::repository::SqlPaymentRepository>(*db);
        refunds = std::make_unique<srv::repository::SqlOrderRefundRepository>(*db);
        shifts = std::make_unique<srv::repository::SqlShiftRepository>(*db);
        tables = std::make_unique<srv::repository::SqlTableRepository>(*db);
        // Rows that others refer to go in first: products come before their variants and addons.
        Exec("INSERT INTO staffs (id, license_id, name, password, role, status) "
             "VALUES ('s-1', 7, 'Ana', '', 'cashier', 'active'), ('s-2', 7, 'Ben', '', 'manager', 'active')");
        Exec("INSERT INTO customers (id, license_id, name) VALUES ('c-1', 7, 'Carla')");
        Exec("INSERT INTO products (id, license_id, name, base_price, inventory_mode) "
             "VALUES ('p-1', 7, 'Tea', 300, 'track'), ('p-2', 7, 'Cake', 500, 'track')");
        Exec("INSERT INTO product_variants (id, license_id, product_id, name, is_default) "
             "VALUES ('v-1', 7, 'p-1', 'Cup', 1), ('v-2', 7, 'p-2', 'Slice', 1)");
        Exec("INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-1', 7, 'p-1', 'Milk', 50)");
    }

    void Exec(const std::string& sql) { db->exec(sql); }
    // No row and SQL NULL both read as "", so a test that must tell them apart needs a COUNT.
    std::string Scalar(const std::string& sql) {
        auto v = db->scalar(sql);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "";
        if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
        if (auto* t = std::get_if<std::string>(&*v)) return *t;
        return "?";
    }
    int64_t Count(const std::string& table) { return std::stoll(Scalar("SELECT COUNT(*) FROM " + table)); }

    // Any product other than "p-1" gets the variant and name of the cake. The default price is
    // that of the tea, so a line for "p-2" at its seeded price needs 500 passed in.
    static srv::model::OrderItem Line(const std::string& product, int64_t quantity, int64_t price = 300) {
        srv::model::OrderItem i;
        i.productId = product;
        i.variantId = product == "p-1" ? "v-1" : "v-2";
        i.quantity = quantity;
        i.price = price;
        i.salePrice = price;
        i.total = price * quantity;
        i.productName = product == "p-1" ? "Tea" : "Cake";
        i.licenseId = kStore;
        return i;
    }

    // An open order of the store with the given lines; numbers are unique per call.
    srv::model::Order NewOrder(std::vector<srv::model::OrderItem> items = {}) {
        // Incremented before use, so the first order gets number 1001 and token id "7-1001".
        static int64_t next = 1000;
        srv::model::Order o;
        o.orderNumber = ++next;
        o.tokenNumber = next;
        o.tokenId = "7-" + std::to_string(next);
        o.businessDate = "2026-03-01";
        o.orderType = srv::model::kOrderTypeInShop;
        o.orderChannel = srv::model::kChannelPOS;
        o.orderContext = srv::model::kContextCounter;
        o.status = srv::model::kOrderOpen;
        o.paymentStatus = srv::model::kOrderUnpaid;
        o.startTime = srv::timetext::NowStorage();
        o.licenseId = kStore;
        o.shiftId = "sh-1";
        o.openedByUserId = "s-1";
        o.items = std::move(items);
        // Totals follow from the lines: two teas at 300 give a subtotal and grand total of 600,
        // and an order without lines stays at 0. Discounts and taxes are not added in.
        for (const auto& i : o.items) o.subtotalAmount += i.total;
        o.grandTotal = o.subtotalAmount;
        return o;
    }

    // Destroyed last, after the repositories and the database whose file it holds.
    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::repository::SqlOrderRepository> orders;
    std::unique_ptr<srv::repository::SqlPaymentRepository> payments;
    std::unique_ptr<srv::repository::SqlOrderRefundRepository> refunds;
    std::unique_ptr<srv::repository::SqlShiftRepository> shifts;
    std::unique_ptr<srv::repository::SqlTableRepository> tables;
};

}  // namespace kelvora::test
