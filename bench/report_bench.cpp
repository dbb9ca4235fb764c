// Every report over a year of one store (the fixture builder's year: about 100k orders with their
// lines, payments, refunds, shifts, drawer movements, expenses, purchases and stock movements) and
// a catalogue of 250 000 more products (a variant and a stock row each; half the year's order
// lines sell them), next to a baseline measured in the same run: one plain scan of the year's
// orders on the same read connection. The two reports with a row per product (product sales of a
// month, stock and reorder) are also set beside a plain python3 sqlite3 script that writes the same
// report (bench/report_baseline.py), checked to hold the same items. Then the p95 of an order-store
// write (one order with two lines and a payment, one transaction) alone, and while year dashboards
// run one after another on the read pool.
// Goals: every report under 1 s, profit and loss under 0.5 s; the per-product reports at most
// x0.5 of the script; writes during a dashboard at most 1.5x their p95 alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "model/order.h"
#include "model/stock_report.h"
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
constexpr int kCatalogue = 250000;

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

// 250 000 products in 20 categories, each with a default variant and a stock row; names in three
// cases, so that the case-blind sort has work; every tenth product follows the store's tracking
// setting and every tenth after it is not tracked. Half the year's order lines are moved onto them.
void SeedCatalogue(srv::db::Database& db) {
    srv::db::Transaction tx(db);
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
        "INSERT INTO categories (id, license_id, name, created_at, updated_at) SELECT 'big-cat-' || i, ?, "
        "'Aisle ' || i, '2025-01-02 09:00:00+00:00', '2025-01-02 09:00:00+00:00' FROM n",
        {kStore});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO products (id, license_id, category_id, name, base_price, inventory_mode, track_inventory, "
        "created_at, updated_at) SELECT printf('p-%08d', i), ?, 'big-cat-' || (1 + i % 20), "
        "CASE i % 3 WHEN 0 THEN 'item ' WHEN 1 THEN 'Item ' ELSE 'ITEM ' END || (i * 7919 % 250007), "
        "100 + i % 900, CASE i % 10 WHEN 0 THEN 'inherit' WHEN 1 THEN 'ignore' ELSE 'track' END, 1, "
        "strftime('%Y-%m-%d %H:%M:%S+00:00', 1735722000 + i, 'unixepoch'), "
        "strftime('%Y-%m-%d %H:%M:%S+00:00', 1735722000 + i, 'unixepoch') FROM n",
        {int64_t{kCatalogue}, kStore});
    db.execute(
        "INSERT INTO product_variants (id, license_id, product_id, name, barcode, selling_price, cost_price, "
        "is_default, created_at, updated_at) SELECT 'v' || substr(id, 2), license_id, id, 'Default', "
        "'29' || substr(id, 3), base_price, base_price / 2, 1, created_at, updated_at FROM products "
        "WHERE license_id = ? AND id LIKE 'p-%'",
        {kStore});
    db.execute(
        "INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, updated_at) "
        "SELECT 'i' || substr(id, 2), license_id, id, CAST(substr(id, 3) AS INTEGER) % 60 - 5, 5, created_at, "
        "updated_at FROM product_variants WHERE license_id = ? AND id LIKE 'v-%'",
        {kStore});
    db.execute(
        "UPDATE order_items SET product_id = printf('p-%08d', 1 + rowid * 7919 % ?), "
        "variant_id = printf('v-%08d', 1 + rowid * 7919 % ?) WHERE rowid % 2 = 0",
        {int64_t{kCatalogue}, int64_t{kCatalogue}});
    tx.commit();
}

// The python3 script's report: its time (the best of `runs`) and the report's data member.
struct Script {
    double ms = 1e18;
    nlohmann::json data;
};

Script RunScript(const std::string& args, const kelvora::test::TempDir& dir, int runs) {
    Script out;
    const std::string file = (dir.path() / "baseline.json").string();
    for (int i = 0; i < runs; ++i) {
        const std::string cmd = std::string("TZ=UTC python3 ") + KELVORA_BENCH_DIR + "/report_baseline.py " + args;
        FILE* p = popen((cmd + "").c_str(), "r");
        double ms = 0;
        if (!p || std::fscanf(p, "%lf", &ms) != 1) {
            std::fprintf(stderr, "report_bench: the python3 baseline failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        pclose(p);
        out.ms = std::min(out.ms, ms);
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.data = nlohmann::json::parse(text.str())["data"];
    return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
    // With "--keep <file>", the seeded store is copied to the file and the program ends; with
    // "--from <file>", a store kept so is measured instead of a new one (for looking into a query
    // with the sqlite3 shell or a profiler).
    const std::string option = argc == 3 ? argv[1] : "";
    const std::string keep = option == "--keep" ? argv[2] : "";
    const std::string from = option == "--from" ? argv[2] : "";
    // Both the server's code and the script write times in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    kelvora::test::TempDir dir;
    if (!from.empty()) std::filesystem::copy_file(from, dir.path() / "pos.db");
    auto db = srv::db::Database::Open((dir.path() / "pos.db").string());
    srv::db::CheckVersionAndMigrate(*db);
    kelvora::test::StoreFixtureOptions options;
    options.store = kStore;
    options.firstDay = rp::Date{std::chrono::year(2025), std::chrono::month(3), std::chrono::day(1)};
    options.days = kDays;
    options.ordersPerDay = kOrdersPerDay;
    kelvora::test::StoreFixture fx;
    if (from.empty()) {
        auto built = Clock::now();
        fx = kelvora::test::BuildStoreFixture(*db, options);
        std::printf("fixture: %lld orders over %d days, built in %.1f s\n", static_cast<long long>(fx.orders), kDays,
                    Ms(Clock::now() - built) / 1000);
        built = Clock::now();
        SeedCatalogue(*db);
        std::printf("catalogue: %d more products (a variant and a stock row each), built in %.1f s\n", kCatalogue,
                    Ms(Clock::now() - built) / 1000);
    } else {
        for (const auto& r : db->query("SELECT id FROM staffs WHERE license_id = ? ORDER BY rowid", {kStore}))
            fx.staffIds.push_back(r.text("id"));
        for (const auto& r : db->query("SELECT id FROM products WHERE license_id = ? ORDER BY rowid LIMIT 24", {kStore}))
            fx.productIds.push_back(r.text("id"));
        std::printf("store read from %s\n", from.c_str());
    }

    if (!keep.empty()) {
        db->execute("VACUUM INTO ?", {srv::db::Text(keep)});
        std::printf("kept the store in %s\n", keep.c_str());
        return 0;
    }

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
        const bool profit = std::string(r.name).rfind("profit", 0) == 0;
        const double goal = profit ? 500 : 1000;
        allUnder = allUnder && ms < goal;
        std::printf("%-26s %8.1f ms  (%5.1fx the baseline scan)  goal < %4.0f ms: %s\n", r.name, ms, ms / baseline,
                    goal, ms < goal ? "met" : "MISSED");
    }

    // The two reports with a row per product, each with its reply's text, beside the script.
    {
        const auto ym = mid.year() / mid.month();
        const rp::Period month = rp::MonthBounds(ym, {});
        const std::string path = (dir.path() / "pos.db").string();
        const std::string out = (dir.path() / "baseline.json").string();
        std::string text;
        const double mine = TimeMs([&] {
            text.clear();
            srv::model::AppendJsonText(text, reports.GetProductSalesReport(ym));
        });
        const Script py = RunScript(Quoted(path) + " 7 products " + Quoted(out) + " " +
                                        std::to_string(rp::Ns(month.start)) + " " + std::to_string(rp::Ns(month.end)) +
                                        " " + rp::DateText(rp::AddDays(rp::LocalDate(month.start), -2)) + " " +
                                        rp::DateText(rp::AddDays(rp::LocalDate(month.end), 3)) + " " + rp::MonthText(ym),
                                    dir, 2);
        const auto got = nlohmann::json::parse(text);
        std::printf("product sales (month) + text %8.1f ms, %zu items, %.1f MB | python3 %8.1f ms | x%.2f "
                    "(goal <= x0.50: %s), same items: %s\n",
                    mine, got["items"].size(), static_cast<double>(text.size()) / 1e6, py.ms, mine / py.ms,
                    mine <= 0.5 * py.ms ? "met" : "MISSED", got == py.data ? "yes" : "NO");
    }
    {
        const rp::TimePoint now = year.end;
        const rp::TimePoint since = rp::AddCalendarDays(now, -365);
        const std::string path = (dir.path() / "pos.db").string();
        const std::string out = (dir.path() / "baseline.json").string();
        std::string text;
        const double mine = TimeMs([&] {
            text.clear();
            srv::model::AppendJsonText(text, reports.GetStockReport(365, 14, now));
        });
        const Script py = RunScript(Quoted(path) + " 7 stock " + Quoted(out) + " 365 14 " +
                                        std::to_string(rp::Ns(since)) + " " +
                                        rp::DateText(rp::AddDays(rp::LocalDate(since), -2)),
                                    dir, 2);
        const auto got = nlohmann::json::parse(text);
        std::printf("stock (365 days) + text      %8.1f ms, %zu items, %.1f MB | python3 %8.1f ms | x%.2f "
                    "(goal <= x0.50: %s), same items: %s\n",
                    mine, got["items"].size(), static_cast<double>(text.size()) / 1e6, py.ms, mine / py.ms,
                    mine <= 0.5 * py.ms ? "met" : "MISSED", got == py.data ? "yes" : "NO");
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
