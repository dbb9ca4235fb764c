// The daily sales report sweep over a five-year store (1826 business days, 30 orders a day with their
// payments, a purchase a day) on a database file, pushing to a loopback cloud stub, and what it
// costs the tills: an order write (the order with three lines and its payment, in one transaction
// on the shared connection) measured alone and while a sweep runs, in the same run. Two sweeps are
// measured: the first pushes every day, the second finds every day unchanged and only reads.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "security/security.h"
#include "service/sales_report_publisher.h"
#include "test_support.h"
#include "util/local_day.h"
#include "util/time_text.h"

using Steady = std::chrono::steady_clock;
using kelvora::test::TempDir;
namespace srv = kelvora::server;

namespace {

constexpr int64_t kLicense = 42;
constexpr int kDays = 1826;
constexpr int kOrdersPerDay = 30;
constexpr int kAloneWrites = 400;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double P95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

double P50(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Seed(srv::db::Database& db, srv::timetext::Clock::time_point today) {
    db.exec(
        "INSERT INTO staffs (id, license_id, name, password, role, status) "
        "VALUES ('s-1', 42, 'Ana', '', 'cashier', 'active')");
    db.exec("INSERT INTO suppliers (id, license_id, name) VALUES ('sup-1', 42, 'Mill')");
    db.exec(
        "INSERT INTO products (id, license_id, name, base_price, inventory_mode) "
        "VALUES ('p-1', 42, 'Tea', 300, 'none')");
    db.exec(
        "INSERT INTO product_variants (id, license_id, product_id, name, is_default) "
        "VALUES ('v-1', 42, 'p-1', 'Cup', 1)");
    srv::db::Transaction tx(db);
    int64_t number = 0;
    static const char* kMethods[] = {"cash", "card", "wallet"};
    for (int d = kDays - 1; d >= 0; --d) {
        auto day = srv::localday::AddDays(today, -d);
        const std::string date = srv::localday::DateText(day);
        const std::string at = srv::timetext::ToStorage(day + std::chrono::hours(12));
        for (int i = 0; i < kOrdersPerDay; ++i) {
            ++number;
            const std::string id = "o-" + std::to_string(number);
            const char* status = i == 7 ? "voided" : (i == 11 ? "cancelled" : "completed");
            db.execute(
                "INSERT INTO orders (id, order_number, business_date, order_type, order_channel, "
                "order_context, status, payment_status, discount_amount, subtotal_amount, grand_total, "
                "start_time, license_id, shift_id, opened_by_user_id, created_at) "
                "VALUES (?, ?, ?, 'in_shop', 'pos', 'counter', ?, 'paid', 50, 950, 900, ?, 42, 'sh-1', "
                "'s-1', ?)",
                {id, number, date, status, at, at});
            db.execute(
                "INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, "
                "license_id, shift_id) VALUES (?, ?, 900, ?, 'completed', 'payment', ?, 42, 'sh-1')",
                {"pay-" + std::to_string(number), id, kMethods[i % 3], at});
        }
        db.execute(
            "INSERT INTO purchases (id, license_id, purchase_no, vendor_id, vendor_name, total_amount, "
            "status, created_at) VALUES (?, 42, ?, 'sup-1', 'Mill', 5000, 'received', ?)",
            {"pur-" + date, "PO-" + date, at});
    }
    tx.commit();
}

// One till's order write: the order, three lines and a cash payment, in one transaction.
double WriteOrder(srv::db::Database& db, int64_t number, const std::string& today) {
    const std::string id = "bench-" + std::to_string(number);
    const std::string now = srv::timetext::NowStorage();
    auto start = Steady::now();
    srv::db::Transaction tx(db);
    db.execute(
        "INSERT INTO orders (id, order_number, business_date, order_type, order_channel, order_context, "
        "status, payment_status, subtotal_amount, grand_total, start_time, license_id, shift_id, "
        "opened_by_user_id, created_at) VALUES (?, ?, ?, 'in_shop', 'pos', 'counter', 'completed', 'paid', "
        "900, 900, ?, 42, 'sh-1', 's-1', ?)",
        {id, number, today, now, now});
    for (int line = 0; line < 3; ++line) {
        db.execute(
            "INSERT INTO order_items (id, order_id, product_id, variant_id, quantity, price, sale_price, "
            "total, product_name, license_id, created_at) VALUES (?, ?, 'p-1', 'v-1', 1, 300, 300, 300, "
            "'Tea', 42, ?)",
            {id + "-" + std::to_string(line), id, now});
    }
    db.execute(
        "INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, license_id, "
        "shift_id) VALUES (?, ?, 900, 'cash', 'completed', 'payment', ?, 42, 'sh-1')",
        {"pay-" + id, id, now});
    tx.commit();
    return Ms(Steady::now() - start);
}

struct Phase {
    double sweepMs = 0;
    std::vector<double> writes;
};

// Runs one sweep on its own thread and writes orders (about one every 2 ms) until it ends.
Phase SweepWithWrites(srv::service::SalesReportPublisher& publisher, srv::db::Database& db, int64_t& number,
                      const std::string& today) {
    Phase phase;
    std::atomic<bool> done{false};
    auto start = Steady::now();
    std::thread sweep([&] {
        publisher.RunSweep("ticker");
        phase.sweepMs = Ms(Steady::now() - start);
        done = true;
    });
    while (!done) {
        phase.writes.push_back(WriteOrder(db, ++number, today));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sweep.join();
    return phase;
}

}  // namespace

int main() {
    setenv("POS_LOCAL_SECRET_KEY", "sales-report-bench-seed", 1);
    TempDir dir;
    auto db = srv::db::Database::Open((dir.path() / "pos.db").string());
    srv::db::CheckVersionAndMigrate(*db);
    srv::config::ConfigStore settings;
    settings.Init(*db);
    srv::config::SetGlobalForTesting(&settings);
    settings.UpdateConfig(srv::config::keys::kLicenseID, std::to_string(kLicense));
    settings.UpdateConfig(srv::config::keys::kPOSDeviceToken, "bench-device-token");

    const auto today = srv::localday::Midnight(srv::timetext::Clock::now());
    const std::string todayText = srv::localday::DateText(today);
    auto seedStart = Steady::now();
    Seed(*db, today);
    std::printf("fixture: %d days, %d orders, %d payments, %d purchases (seeded in %.0f ms)\n", kDays,
                kDays * kOrdersPerDay, kDays * kOrdersPerDay, kDays, Ms(Steady::now() - seedStart));

    // The cloud: accepts every report at once.
    httplib::Server cloud;
    std::atomic<int> received{0};
    cloud.Post("/pos/sales/report", [&](const httplib::Request&, httplib::Response& res) {
        ++received;
        res.set_content("{\"success\":true}", "application/json");
    });
    int port = cloud.bind_to_any_port("127.0.0.1");
    std::thread cloudThread = kelvora::test::ListenInBackground(cloud, port);

    srv::db::ReadPool pool(*db);
    srv::service::SalesReportPublisherOptions options;
    options.client.baseURL = "http://127.0.0.1:" + std::to_string(port);
    srv::service::SalesReportPublisher publisher(*db, pool, nullptr, options);

    int64_t number = 10'000'000;
    std::vector<double> alone;
    for (int i = 0; i < kAloneWrites; ++i) {
        alone.push_back(WriteOrder(*db, ++number, todayText));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Phase pushing = SweepWithWrites(publisher, *db, number, todayText);
    const int pushedReports = received.load();
    Phase unchanged = SweepWithWrites(publisher, *db, number, todayText);
    std::vector<double> aloneAfter;
    for (int i = 0; i < kAloneWrites; ++i) {
        aloneAfter.push_back(WriteOrder(*db, ++number, todayText));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    alone.insert(alone.end(), aloneAfter.begin(), aloneAfter.end());

    std::printf("sweep, first (pushes every day):   %8.0f ms, %d reports posted\n", pushing.sweepMs,
                pushedReports);
    std::printf("sweep, second (every day unchanged): %6.0f ms, %d reports posted\n", unchanged.sweepMs,
                received.load() - pushedReports);
    std::printf("order write alone (baseline):         p50 %6.3f ms  p95 %6.3f ms  (%zu writes)\n",
                P50(alone), P95(alone), alone.size());
    std::printf("order write during the first sweep:   p50 %6.3f ms  p95 %6.3f ms  (%zu writes)\n",
                P50(pushing.writes), P95(pushing.writes), pushing.writes.size());
    std::printf("order write during the second sweep:  p50 %6.3f ms  p95 %6.3f ms  (%zu writes)\n",
                P50(unchanged.writes), P95(unchanged.writes), unchanged.writes.size());

    cloud.stop();
    cloudThread.join();
    srv::config::ResetGlobal();
    return 0;
}
