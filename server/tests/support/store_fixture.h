#pragma once
// A realistic store written through the stores: staff, a small catalogue with stock, and for each
// day a shift per cashier, orders with lines and payments (cash and card), a few refunds,
// cancelled and voided orders, drawer movements, expenses, and now and then purchases; stock
// sales go through the stock ledger. Deterministic for a seed. The builder keeps its own tally of
// what it wrote per day, computed apart from the reports, for the tests to compare with.
//
// Used by the report tests (a few days) and the report benchmark (a year, about 100k orders).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvora::server::db {
class Database;
}

namespace kelvora::test {

struct StoreFixtureOptions {
    int64_t store = 7;
    std::chrono::year_month_day firstDay{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(2)};
    int days = 3;
    int ordersPerDay = 12;
    unsigned seed = 1;
    bool bookStock = true;  // a SALE movement per order line
};

// What the builder wrote for one business day (orders by creation time).
struct FixtureDay {
    int64_t orderCount = 0;  // sales orders: neither cancelled nor voided
    int64_t grossSales = 0;
    int64_t netSales = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t refundAmount = 0;
    std::map<std::string, int64_t> paidByMethod;      // completed payments
    std::map<std::string, int64_t> refundedByMethod;  // refund entries
    int64_t expenses = 0;
};

struct StoreFixture {
    std::vector<std::string> staffIds;  // owner, cashier, cashier
    std::vector<std::string> productIds;
    std::vector<std::string> variantIds;
    std::map<std::string, FixtureDay> days;  // by "YYYY-MM-DD"
    int64_t orders = 0;                      // every order written
};

StoreFixture BuildStoreFixture(kelvora::server::db::Database& db, const StoreFixtureOptions& options = {});

}  // namespace kelvora::test
