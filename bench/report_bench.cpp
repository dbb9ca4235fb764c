// Every report over a year of one store (the fixture builder's year: about 100k orders with their
// lines, payments, refunds, shifts, drawer movements, expenses, purchases and stock movements),
// next to a baseline measured in the same run: one plain scan of the year's orders on the same
// read connection. Then the p95 of an order-store write (one order with two lines and a payment,
// one transaction) alone, and while year dashboards run one after another on the read pool.
// Goals: every report under 1 s; writes during a dashboard at most 1.5x their p95 alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "model/order.h"
#include "repository/order_repository.h"
#include "service/report_service.h"
#include "store_fixture.h"
#include "test_support.h"
#include "util/report_periods.h"
#include "util/time_text.h"

namespace srv = kelvora::server;
namespace rp = kelvora::server::reports;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kStore = 7;
constexpr int kDays = 365;
constexpr int kOrdersPerDay = 274;
constexpr int kWrites = 400;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double TimeMs(const std::function<void()>& fn, int runs = 3) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        fn();
        best = std::min(best, Ms(Clock::now() - t0));
    }
    return best;
}

double P95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

srv::model::Order NewOrder(int64_t number, const kelvora::test::StoreFixture& fx, const std::string& shiftId) {
    srv::model::Order o;
    o.orderNumber = number;
    o.tokenNumber = number;
    o.tokenId = "bench-" + std::to_string(number);
    o.businessDate = "2027-01-01";
    o.orderType = srv::model::kOrderTypeInShop;
    o.orderChannel = srv::model::kChannelPOS;
    o.orderContext = srv::model::kContextCounter;
    o.status = srv::model::kOrderCompleted;
    o.paymentStatus = srv::model::kOrderPaid;
    o.startTime = srv::timetext::NowStorage();
    o.licenseId = kStore;
    o.shiftId = shiftId;
    o.openedByUserId = fx.staffIds[1];
    for (int l = 0; l < 2; ++l) {
        srv::model::OrderItem i;
        i.productId = fx.productIds[static_cast<size_t>(l)];
        i.quantity = 1;
        i.price = i.salePrice = i.total = 500;
        i.productName = "Product";
        i.licenseId = kStore;
        o.items.push_back(i);
        o.subtotalAmount += i.total;
    }
    o.grandTotal = o.subtotalAmount;
    srv::model::Payment p;
    p.amount = o.grandTotal;
    p.paymentMethod = "cash";
    p.status = "completed";
    p.kind = "payment";
    p.paidAt = o.startTime;
    p.licenseId = kStore;
    p.shiftId = shiftId;
    o.payments.push_back(p);
    return o;
}

}  // namespace

int main() {
    kelvora::test::TempDir dir;
    auto db = srv::db::Database::Open((dir.path() / "pos.db").string());
    srv::db::CheckVersionAndMigrate(*db);
    kelvora::test::StoreFixtureOptions options;
    options.store = kStore;
    options.firstDay = rp::Date{std::chrono::year(2025), std::chrono::month(3), std::chrono::day(1)};
    options.days = kDays;
    options.ordersPerDay = kOrdersPerDay;
    auto built = Clock::now();
    auto fx = kelvora::test::BuildStoreFixture(*db, options);
    std::printf("fixture: %lld orders over %d days, built in %.1f s\n", static_cast<long long>(fx.orders), kDays,
                Ms(Clock::now() - built) / 1000);

    srv::db::ReadPool pool(*db);
    srv::service::ReportService reports(pool, [] { return std::optional<int64_t>(kStore); });
    const rp::Date first = options.firstDay;
    const rp::Date last = rp::AddDays(first, kDays - 1);
    const rp::Date mid = rp::AddDays(first, 180);
    const rp::Period year{rp::DayStart(first, {}), rp::DayBounds(last, {}).end};

    const double baseline = TimeMs([&] {
        auto lease = pool.acquire();
        lease->queryOne("SELECT COUNT(*), SUM(grand_total) FROM orders WHERE license_id = 7");
    });
    std::printf("baseline: one scan of the year's orders %.1f ms\n", baseline);
    struct Report {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Report> list = {
        {"daily", [&] { reports.GetDailySalesReport(mid, std::nullopt); }},
        {"monthly", [&] { reports.GetMonthlySalesReport(mid.year() / mid.month(), std::nullopt); }},
        {"weekly (one member)", [&] { reports.GetWeeklyCurrentUserReport(mid, fx.staffIds[1]); }},
        {"shift", [&] { reports.GetShiftSalesReport(mid, std::nullopt, true); }},
        {"shift expenses", [&] { reports.GetShiftExpenseReport(mid, std::nullopt); }},
        {"product sales (month)", [&] { reports.GetProductSalesReport(mid.year() / mid.month()); }},
        {"VAT (year)", [&] { reports.GetVATReport(year); }},
        {"reconciliation (year)", [&] { reports.GetReconciliationReport({year.start, 0}, {year.end, 0}); }},
        {"profit and loss (year)", [&] { reports.GetProfitLoss(first, last); }},
        {"dashboard (year)", [&] { reports.GetSalesDashboard(first, last); }},
        {"stock (365 days)", [&] { reports.GetStockReport(365, 14, year.end); }},
        {"product statistics (all)", [&] { reports.GetProductStats(fx.productIds[0], std::nullopt, year.end); }},
    };
    bool allUnder = true;
    for (const auto& r : list) {
        const double ms = TimeMs(r.run);
        allUnder = allUnder && ms < 1000;
        std::printf("%-26s %8.1f ms  (%5.1fx the baseline scan)  goal < 1000 ms: %s\n", r.name, ms, ms / baseline,
                    ms < 1000 ? "met" : "MISSED");
    }

    // Order writes alone, then while dashboards of the year run on the read pool.
    srv::repository::SqlOrderRepository orders(*db);
    const std::string shiftId = "fx7-shift-" + rp::DateText(last) + "-1";
    int64_t number = 10000000;
    auto writes = [&](int n) {
        std::vector<double> lat;
        for (int i = 0; i < n; ++i) {
            auto o = NewOrder(++number, fx, shiftId);
            auto t0 = Clock::now();
            srv::db::Transaction tx(*db);
            orders.Create(o);
            tx.commit();
            lat.push_back(Ms(Clock::now() - t0));
        }
        return lat;
    };
    writes(50);  // warm-up
    const double alone = P95(writes(kWrites));
    std::atomic<bool> stop{false};
    std::atomic<int> dashboards{0};
    std::thread reader([&] {
        while (!stop) {
            reports.GetSalesDashboard(first, last);
            ++dashboards;
        }
    });
    while (dashboards == 0 && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double during = P95(writes(kWrites));
    stop = true;
    reader.join();
    std::printf("order write p95 alone %.2f ms, during dashboards %.2f ms (%d dashboards ran): %.2fx, "
                "goal <= 1.5x: %s\n",
                alone, during, dashboards.load(), during / alone, during <= 1.5 * alone ? "met" : "MISSED");
    std::printf("every report under 1 s: %s\n", allUnder ? "yes" : "no");
    return 0;
}
