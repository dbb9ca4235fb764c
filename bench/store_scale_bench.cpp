// The server binary at a real store's size: 250 000 products (a category, a variant with its stock
// row and an add-on each). Figures beside baselines of the same run:
//   - GET /v1/products (plain and gzip) against a python3 sqlite3+json script that reads the same
//     rows and writes the same envelope (bench/catalogue_baseline.py);
//   - the server's resident and peak memory after 1 and after 10 lists, against the reply's size;
//   - POST /v1/orders and GET /health sent 1 s into a list, against the same calls alone;
//   - a product import of 20 000 rows (one refused in every thousand), against a bare read of the
//     same workbook's cells.
// The catalogue is seeded with SQL between a first start (which migrates) and the measured one.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "order_fixture.h"
#include "owner_store.h"
#include "spreadsheet_fixtures.h"
#include "test_support.h"
#include "util/xlsx_reader.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// SeedCatalogue and SeedYearOfOrders put this on their rows. The python3 command line in main
// spells the same 42 out, so the two must change together.
constexpr int64_t kLicense = 42;
constexpr int kProducts = 250000;
// StartSignedIn's login body spells the same PIN out as a literal, so a change here must be made
// there too.
constexpr const char* kPin = "4812";
constexpr const char* kCatalog =
    R"([{"permissionKey":"products.read","module":"products","label":"Read products","description":""},
        {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
        {"permissionKey":"products.import","module":"products","label":"Import products","description":""},
        {"permissionKey":"reports.dashboard.read","module":"reports","label":"Dashboard","description":""}])";
constexpr const char* kRoleDefaults =
    R"({"owner": {"products.read":"allow","orders.write":"allow","products.import":"allow",
                  "reports.dashboard.read":"allow"}})";
// Data rows only: main puts the header row on top of these.
constexpr int kImportRows = 20000;

// Keeps fractions of a millisecond, which the health and order figures need.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ends the process at once without running destructors, so any thread may call it while others
// still run and are not joined. Nothing buffered in stdout is flushed, which is why main makes it
// line-buffered first.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "store_scale_bench: %s\n", what.c_str());
    std::_Exit(1);
}

std::string DbPath(const TempDir& dir) { return (dir.path() / "data" / "pos.db").string(); }

// Fills the five tables in order, each from the rows just written to the one before it. Ids differ
// only in their first letter: product p-00000007 gives variant v-00000007, stock row i-00000007
// and add-on a-00000007. The LIKE 'p-%' and 'v-%' filters keep the derived rows to this seed's own
// products, leaving out those that other seeding adds. The tables must already exist.
void SeedCatalogue(const std::string& path) {
    auto db = srv::db::Database::Open(path);
    srv::db::Transaction tx(*db);
    // Exactly 20 categories, cat-1 to cat-20, because the products below choose theirs with 1 + i
    // % 20: product 19 goes to cat-20 and product 20 to cat-1.
    db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
        "INSERT INTO categories (id, license_id, name, metadata, created_at, updated_at) SELECT 'cat-' || i, ?, "
        "'Category ' || i, '{\"colour\":\"#20a0' || i || '\"}', '2026-01-02 09:00:00+00:00', "
        "'2026-01-02 09:00:00+00:00' FROM n",
        {kLicense});
    // Times step by one second per product, so that few of them repeat.
    db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO products (id, license_id, category_id, name, base_price, inventory_mode, track_inventory, "
        "metadata, created_at, updated_at) SELECT printf('p-%08d', i), ?, 'cat-' || (1 + i % 20), "
        "'Product ' || i, 100 + i % 900, 'track', 1, '{}', strftime('%Y-%m-%d %H:%M:%S+00:00', 1767258000 + i, "
        "'unixepoch'), strftime('%Y-%m-%d %H:%M:%S', 1767258000 + i, 'unixepoch') || '.' || "
        "printf('%09d', i * 7919 % 1000000000) || '+00:00' FROM n",
        {int64_t{kProducts}, kLicense});
    // The barcode is 29 followed by the product's eight digits, so p-00000007 gets 2900000007 and
    // no two seeded variants share one. Base prices run from 100 to 999, which keeps the wholesale
    // price, 10 less, above zero.
    db->execute(
        "INSERT INTO product_variants (id, license_id, product_id, name, barcode, selling_price, cost_price, "
        "wholesale_price, is_default, unit, created_at, updated_at) SELECT 'v' || substr(id, 2), license_id, id, "
        "'Default', '29' || substr(id, 3), base_price, base_price / 2, base_price - 10, 1, 'pcs', created_at, "
        "updated_at FROM products WHERE license_id = ? AND id LIKE 'p-%'",
        {kLicense});
    // Reads the variants just inserted, so it must follow them. Cutting the v off the variant's id
    // and putting an i in its place keeps the product's number.
    db->execute(
        "INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, updated_at) "
        "SELECT 'i' || substr(id, 2), license_id, id, 40, 5, created_at, updated_at FROM product_variants WHERE "
        "license_id = ? AND id LIKE 'v-%'",
        {kLicense});
    db->execute(
        "INSERT INTO product_addons (id, license_id, product_id, name, price, display_order, created_at, updated_at) "
        "SELECT 'a' || substr(id, 2), license_id, id, 'Gift wrap', 30, 0, created_at, updated_at FROM products "
        "WHERE license_id = ? AND id LIKE 'p-%'",
        {kLicense});
    tx.commit();
}

// A year of sales (2026): 274 orders a day from 08:00, every 150 s, each with two lines of the
// catalogue's products and a cash payment.
constexpr int kYearOrders = 365 * 274;
// Both days belong to the range. The scan in DashboardOfYear gives the same range with an
// exclusive end, 2027-01-01, and the order times start from an epoch second in SeedYearOfOrders,
// so another year means changing all three.
constexpr const char* kYearFrom = "2026-01-01";
constexpr const char* kYearTo = "2026-12-31";

// Orders come first, since the lines and payments are both selected from them, with LIKE 'y-%'
// leaving out orders made elsewhere. The order lines compute their product and variant ids instead
// of looking them up, so they match the catalogue only while SeedCatalogue keeps its id format and
// kProducts rows.
void SeedYearOfOrders(const std::string& path) {
    auto db = srv::db::Database::Open(path);
    srv::db::Transaction tx(*db);
    // Day and time of day both come from i: (i - 1) / 274 is the day and (i - 1) % 274 the place
    // within it. Order 1 is at 08:00:00 on 1 January, order 274 at 19:22:30 the same day (273 *
    // 150 s later) and order 275 at 08:00:00 on 2 January. No day runs past midnight, so the first
    // ten characters of the time serve as the business date.
    db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "t(i, ts) AS (SELECT i, strftime('%Y-%m-%d %H:%M:%S+00:00', 1767225600 + (i - 1) / 274 * 86400 + 28800 + "
        "(i - 1) % 274 * 150, 'unixepoch') FROM n) "
        "INSERT INTO orders (id, license_id, order_number, token_number, token_id, business_date, order_type, "
        "order_channel, order_context, status, payment_status, subtotal_amount, grand_total, tax_amount, "
        "discount_amount, net_total_amount, start_time, shift_id, opened_by_user_id, created_at, updated_at) "
        "SELECT printf('y-%07d', i), ?, 5000000 + i, i, 'y-' || i, substr(ts, 1, 10), 'pickup', 'pos', 'counter', "
        "'completed', 'paid', 1000 + i % 500, 1000 + i % 500, 50, i % 3 * 10, 950 + i % 500, ts, 'sh-1', 'owner-1', "
        "ts, ts FROM t",
        {int64_t{kYearOrders}, kLicense});
    db->execute(
        "WITH l(k) AS (VALUES (1), (2)) "
        "INSERT INTO order_items (id, order_id, product_id, variant_id, quantity, price, sale_price, total, "
        "discount_amount, unit_cost, product_name, license_id, created_at) "
        "SELECT o.id || '-' || l.k, o.id, printf('p-%08d', 1 + (o.order_number * 7919 + l.k * 104729) % ?), "
        "printf('v-%08d', 1 + (o.order_number * 7919 + l.k * 104729) % ?), l.k, 500, 500, 500 * l.k, 0, 200, "
        "printf('Product %d', 1 + (o.order_number * 7919 + l.k * 104729) % ?), o.license_id, o.created_at "
        "FROM orders o CROSS JOIN l WHERE o.id LIKE 'y-%'",
        {int64_t{kProducts}, int64_t{kProducts}, int64_t{kProducts}});
    // One payment for each seeded order, for its full grand total and at the order's own time.
    // Orders whose number divides by three are paid by card, the others in cash.
    db->execute(
        "INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, license_id, shift_id, "
        "created_at, updated_at) SELECT 'pay-' || id, id, grand_total, CASE WHEN order_number % 3 = 0 THEN 'card' "
        "ELSE 'cash' END, 'completed', 'payment', created_at, license_id, shift_id, created_at, created_at "
        "FROM orders WHERE id LIKE 'y-%'");
    tx.commit();
}

struct Memory {
    long rssKb = 0, peakKb = 0;
};
// Reads Linux's /proc status of the process: VmRSS is what is resident now, VmHWM the highest it
// has been since the process started, so the peak never falls between two readings. stol skips the
// padding before the number and stops at the unit. If the file cannot be read, both fields stay 0.
Memory MemoryOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) m.peakKb = std::stol(line.substr(6));
    }
    return m;
}

// The long read timeout leaves room for a whole catalogue list or import. With decompression off,
// a gzip reply's body keeps its compressed bytes, and its size is what main reports for the gzip
// list.
std::unique_ptr<httplib::Client> NewClient(int port) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(300, 0);
    cli->set_decompress(false);
    return cli;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: of the two python3 runs or the two gzip lists this is the slower one. No samples
// give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}


// The dashboard of the seeded year over HTTP (median of 3), against a plain scan of the year's
// orders on a connection of the bench's own (median of 3), measured beside it.
struct Dashboard {
    double ms = 0, scanMs = 0;
};

// Needs the orders of SeedYearOfOrders in the store and a server running on it. The server's three
// requests finish before the direct scan begins, so the two do not compete with each other.
Dashboard DashboardOfYear(int port, const httplib::Headers& auth, const std::string& dbPath) {
    auto cli = NewClient(port);
    const std::string path = std::string("/v1/reports/dashboard?from=") + kYearFrom + "&to=" + kYearTo;
    std::vector<double> ms, scan;
    for (int i = 0; i < 3; ++i) {
        auto s = Clock::now();
        auto res = cli->Get(path, auth);
        ms.push_back(Ms(Clock::now() - s));
        if (!res || res->status != 200) Die("dashboard failed: " + (res ? res->body : std::string("no reply")));
        // The count is checked on the first reply only, after its time has been taken, so parsing
        // is in none of the samples.
        if (i == 0) {
            auto d = json::parse(res->body)["data"];
            // The year holds the seeded orders and those the bench sent (dated today, in 2026).
            if (d["current"]["orders"].get<int64_t>() < kYearOrders) Die("dashboard counted " + d["current"].dump());
        }
    }
    auto db = srv::db::Database::Open(dbPath);
    for (int i = 0; i < 3; ++i) {
        auto s = Clock::now();
        // created_at is text and compares character by character. A time such as 2026-12-31
        // 19:22:30+00:00 sorts before the bare date 2027-01-01, and one on 1 January 2026 sorts
        // after 2026-01-01, so the bounds hold the whole year.
        db->queryOne("SELECT COUNT(*), SUM(grand_total) FROM orders WHERE license_id = ? AND created_at >= ? AND "
                     "created_at < ?",
                     {kLicense, std::string(kYearFrom), std::string("2027-01-01")});
        scan.push_back(Ms(Clock::now() - s));
    }
    return {Median(ms), Median(scan)};
}

void PrintDashboard(const char* who, const Dashboard& d) {
    std::printf("  GET /v1/reports/dashboard (year, %d orders), %-6s server %8.1f ms (goal <= 1000 ms); "
                "scan of the year's orders %6.1f ms (baseline), x%.1f\n",
                kYearOrders, who, d.ms, d.scanMs, d.ms / d.scanMs);
}

// An order and the health check sent while a catalogue list is in progress, against the same calls
// alone on the same server.
struct During {
    // orderDuring is the median of the orders sent during the list and firstOrderDuring the first
    // of them alone; healthP50 and healthMax cover the health checks made in that time. Times are
    // in milliseconds.
    double orderAlone = 0, orderDuring = 0, firstOrderDuring = 0, healthAlone = 0, healthP50 = 0, healthMax = 0, listMs = 0;
    size_t healthCalls = 0, ordersDuring = 0;
};

// First 30 orders and health checks in turn with nothing else going on, then three activities at
// once: one thread fetches the list, one sends orders, and the calling thread polls health. Each
// has a client of its own, so no request waits for another on the client's side. The orders are
// real and stay in the store.
During DuringList(int port, const httplib::Headers& auth) {
    auto orders = NewClient(port);
    auto health = NewClient(port);
    std::vector<double> orderAlone, healthAlone;
    for (int i = 0; i < 30; ++i) {
        auto s = Clock::now();
        auto r = orders->Post("/v1/orders", auth, kelvora::bench::kOrderBody, "application/json");
        orderAlone.push_back(Ms(Clock::now() - s));
        if (!r || r->status != 201) Die("order failed: " + (r ? r->body : std::string("no reply")));
        s = Clock::now();
        auto h = health->Get("/health");
        healthAlone.push_back(Ms(Clock::now() - s));
        if (!h || h->status != 200) Die("health failed");
    }
    // The one signal between the threads: true until the list's reply has been read in full. Each
    // sample vector has a single writer at a time, and what the two threads write is read only
    // after they are joined.
    std::atomic<bool> listing{true};
    During out;
    // Uses a fresh client, so its time includes making the connection. listMs is set before the
    // flag drops.
    std::thread list([&] {
        auto s = Clock::now();
        auto res = NewClient(port)->Get("/v1/products", auth);
        out.listMs = Ms(Clock::now() - s);
        if (!res || res->status != 200) Die("list during the order failed");
        listing = false;
    });
    // The first order 1 s into the list, then one a second while it lasts (at most 5): one sample
    // alone says little on a loaded machine.
    std::vector<double> orderDuring;
    // Waits before each order and looks at the flag again after waiting, so no order starts once
    // the list is known to be over. The second runs from the previous reply, so a slow order puts
    // off the next one.
    std::thread orderer([&] {
        for (int i = 0; i < 5 && listing; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!listing) break;
            auto s = Clock::now();
            auto r = orders->Post("/v1/orders", auth, kelvora::bench::kOrderBody, "application/json");
            orderDuring.push_back(Ms(Clock::now() - s));
            if (!r || r->status != 201) Die("order during the list failed");
        }
    });
    std::vector<double> healthDuring;
    // Starts the health checks as late as the first order, so that both meet a list well under
    // way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    while (listing) {
        auto s = Clock::now();
        auto h = health->Get("/health");
        healthDuring.push_back(Ms(Clock::now() - s));
        if (!h || h->status != 200) Die("health during the list failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    list.join();
    orderer.join();
    // A list that is over within its first second leaves nothing to compare. Stopping here also
    // keeps front() off an empty vector.
    if (orderDuring.empty()) Die("the list ended before an order was sent");
    out.firstOrderDuring = orderDuring.front();
    out.orderDuring = Median(orderDuring);
    out.ordersDuring = orderDuring.size();
    out.orderAlone = Median(orderAlone);
    out.healthAlone = Median(healthAlone);
    out.healthCalls = healthDuring.size();
    out.healthP50 = Median(healthDuring);
    // max_element on an empty vector gives end(), which must not be dereferenced; without samples
    // the maximum is 0, as Median's result is.
    out.healthMax = healthDuring.empty() ? 0 : *std::max_element(healthDuring.begin(), healthDuring.end());
    return out;
}

void PrintDuring(const During& d) {
    std::printf("during a %.0f ms list of %d products (sent 1 s into it)\n", d.listMs, kProducts + 3);
    std::printf("  POST /v1/orders  alone p50 %7.2f ms (baseline)  during: first (1 s in) %7.2f ms  x%.2f, "
                "p50 of %zu %7.2f ms  x%.2f (goal <= x2)\n",
                d.orderAlone, d.firstOrderDuring, d.firstOrderDuring / d.orderAlone, d.ordersDuring, d.orderDuring,
                d.orderDuring / d.orderAlone);
    std::printf("  GET /health      alone p50 %7.2f ms (baseline)  during: %zu calls, p50 %.2f ms, max %.2f ms "
                "(goal <= 10 ms)\n",
                d.healthAlone, d.healthCalls, d.healthP50, d.healthMax);
}

// Owns the server process for as long as this lives. auth holds the token as a ready header; the
// bare token is kept for callers that build other headers, as main does for gzip.
struct Running {
    std::unique_ptr<Process> process;
    int port = 0;
    std::string token;
    httplib::Headers auth;
};

// Starts a server on the store in dir and returns once it answers and the owner is signed in. The
// store must already hold owner-1 with the PIN, which MigrateAndSeedOwner sees to in main. Any
// failure ends the bench, so callers need not check the result.
Running StartSignedIn(const std::string& binary, const TempDir& dir) {
    Running r;
    r.port = FreePort();
    // The cloud address is a free local port on which the bench itself serves nothing, so the
    // measured server is given no outside service to talk to.
    r.process = std::make_unique<Process>(binary, std::vector<std::string>{}, dir.str(),
                                          std::map<std::string, std::string>{
                                              {"PORT", std::to_string(r.port)},
                                              {"TZ", "UTC"},
                                              {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
    if (!kelvora::test::WaitForHttp(r.port, "/health", 30000)) Die("server did not start:\n" + r.process->output());
    auto login = NewClient(r.port)->Post("/v1/auth/login", R"({"staffId":"owner-1","pin":"4812"})", "application/json");
    if (!login || login->status != 200) Die("sign-in failed");
    r.token = json::parse(login->body)["data"]["accessToken"];
    r.auth = {{"Authorization", "Bearer " + r.token}};
    return r;
}

// The order during a list on this build's server and on another server binary (an older build),
// in turns on the same store, so that both meet the same load of the machine.
void CompareDuring(const TempDir& dir, const std::string& other) {
    constexpr int kRounds = 3;
    std::vector<double> mine, theirs;
    for (int round = 0; round < kRounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            // A new process for each turn, so neither server carries memory or caches of its own
            // from an earlier round. The orders of every turn stay in the store, for both servers
            // alike.
            Running r = StartSignedIn(which == 0 ? KELVORA_SERVER_BINARY : other, dir);
            const During d = DuringList(r.port, r.auth);
            const Dashboard dash = DashboardOfYear(r.port, r.auth, DbPath(dir));
            r.process->terminate();
            PrintDashboard(which == 0 ? "this" : "other", dash);
            (which == 0 ? mine : theirs).push_back(d.orderDuring / d.orderAlone);
            std::printf("  round %d, %-6s server: order alone %6.2f ms, during the list: first %7.2f ms, p50 of %zu "
                        "%7.2f ms  x%.2f\n",
                        round + 1, which == 0 ? "this" : "other", d.orderAlone, d.firstOrderDuring, d.ordersDuring,
                        d.orderDuring, d.orderDuring / d.orderAlone);
        }
    }
    // The medians are of ratios, not of times: each turn's orders during the list are divided by
    // the orders alone on that same process, so a round on a busier machine weighs on both sides
    // of its ratio.
    std::printf("POST /v1/orders during a list, median of %d rounds: this server x%.2f, the other x%.2f "
                "(goal <= x2)\n",
                kRounds, Median(mine), Median(theirs));
}

// Command line: [--during-only | --dashboard-only | --import-only] [--against <server binary>].
// --during-only skips the catalogue, memory and import figures; --dashboard-only takes only the
// year's dashboard and --import-only only the product import (neither seeds what it does not read);
// --against compares the order during a list with another server binary.
struct Options {
    bool duringOnly = false;
    bool dashboardOnly = false;
    bool importOnly = false;
    // Stops after the catalogue and memory figures, and like importOnly leaves the year of orders
    // unseeded.
    bool listOnly = false;
    std::string against;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--during-only") {
            o.duringOnly = true;
        } else if (a == "--dashboard-only") {
            o.dashboardOnly = true;
        } else if (a == "--import-only") {
            o.importOnly = true;
        } else if (a == "--list-only") {
            o.listOnly = true;
        } else if (a == "--against" && i + 1 < argc) {
            // Taken only when a value follows; --against as the last argument ends in the usage
            // message.
            o.against = argv[++i];
        } else {
            Die("usage: bench_store_scale [--during-only | --dashboard-only | --import-only | --list-only] "
                "[--against <server binary>]");
        }
    }
    return o;
}

}  // namespace

// The seeding is finished before the measured server starts, and one server then serves the phases
// in turn: dashboard alone, lists and memory, calls during a list, import. Each option that
// narrows the run leaves through an early return that terminates the server first.
int main(int argc, char** argv) {
    const Options during = ParseOptions(argc, argv);
    // The server and the python3 script both write times in UTC.
    setenv("TZ", "UTC", 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures so far survive a failure further on
    TempDir dir;
    std::string output;
    if (!kelvora::bench::MigrateAndSeedOwner(dir, kCatalog, kRoleDefaults, kPin, &output))
        Die("first start failed:\n" + output);
    auto seeded = Clock::now();
    SeedCatalogue(DbPath(dir));
    kelvora::bench::SeedSales(DbPath(dir));
    // --dashboard-only and --during-only both need these orders, since each run prints the year's
    // dashboard.
    if (!during.importOnly && !during.listOnly) SeedYearOfOrders(DbPath(dir));
    std::printf("seeded %d products (+ variant, stock row, add-on each) and %d orders in %.0f ms\n", kProducts + 3,
                during.importOnly || during.listOnly ? 0 : kYearOrders, Ms(Clock::now() - seeded));
    std::printf("(figures taken on a shared machine, under the load of other work)\n");

    Running running = StartSignedIn(KELVORA_SERVER_BINARY, dir);
    // This and auth below refer into running, which must stay alive and unmoved until the end of
    // main.
    Process& server = *running.process;
    const int port = running.port;
    auto cli = NewClient(port);
    const httplib::Headers& auth = running.auth;
    httplib::Headers authGzip = {{"Authorization", "Bearer " + running.token}, {"Accept-Encoding", "gzip"}};

    if (during.dashboardOnly) {
        for (int i = 0; i < 3; ++i) PrintDashboard("this", DashboardOfYear(port, auth, DbPath(dir)));
        server.terminate();
        return 0;
    }
    const bool lists = !during.duringOnly && !during.importOnly;
    if (lists) {
        // ---- the catalogue against the python3 script ---------------------------------------------
        std::vector<double> py;
        size_t pyBytes = 0;
        const std::string pyBody = (dir.path() / "baseline.json").string();
        for (int i = 0; i < 2; ++i) {
            // The quotes let the shell take each path as one argument. The 42 is kLicense.
            const std::string cmd = std::string("TZ=UTC python3 ") + KELVORA_BENCH_DIR + "/catalogue_baseline.py '" +
                                    DbPath(dir) + "' 42 '" + pyBody + "'";
            FILE* p = popen(cmd.c_str(), "r");
            if (!p) Die("cannot run python3");
            double ms = 0;
            // The time and the byte count are the two numbers the script prints, not measured
            // around popen here.
            if (std::fscanf(p, "%lf %zu", &ms, &pyBytes) != 2) Die("python3 baseline failed");
            pclose(p);
            py.push_back(ms);
        }
        std::vector<double> plain, gz;
        size_t bytes = 0, gzBytes = 0;
        bool same = false;
        Memory afterOne;
        for (int i = 0; i < 3; ++i) {
            auto s = Clock::now();
            auto res = cli->Get("/v1/products", auth);
            plain.push_back(Ms(Clock::now() - s));
            if (!res || res->status != 200) Die("GET /v1/products failed");
            bytes = res->body.size();
            if (i == 0) {
                // Read right after the first list this server has served and before the later
                // ones, so it is the starting point for the growth figure below.
                afterOne = MemoryOf(server.pid());
                std::ifstream in(pyBody, std::ios::binary);
                const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Both sides must produce the same envelope byte for byte for the times to compare
                // like with like. A difference does not stop the run; it is shown here and again
                // as NO in the summary.
                same = theirs == res->body;
                if (!same) {
                    size_t at = 0;
                    while (at < theirs.size() && at < res->body.size() && theirs[at] == res->body[at]) ++at;
                    // Shows up to 200 bytes before the first difference and 400 in all: a
                    // difference at byte 1000 prints bytes 800 to 1199, one at byte 150 starts
                    // from 0.
                    const size_t from = at > 200 ? at - 200 : 0;
                    std::printf("  the bytes differ at %zu:\n  server: %s\n  python: %s\n", at,
                                res->body.substr(from, 400).c_str(), theirs.substr(from, 400).c_str());
                }
                // Parsing without exceptions gives a discarded value for bad JSON, which is not an
                // object and so ends in the same message as a wrong count. The three products
                // beyond kProducts come from the other seeding steps.
                auto list = json::parse(res->body, nullptr, false);
                if (!list.is_object() || list["data"].size() != static_cast<size_t>(kProducts + 3)) Die("wrong list");
            }
        }
        for (int i = 0; i < 2; ++i) {
            auto s = Clock::now();
            auto res = cli->Get("/v1/products", authGzip);
            gz.push_back(Ms(Clock::now() - s));
            // Without this check a server that ignored Accept-Encoding would pass its plain list
            // off as the gzip figure.
            if (!res || res->status != 200 || res->get_header_value("Content-Encoding") != "gzip") Die("gzip list failed");
            gzBytes = res->body.size();
        }
        const double base = Median(py), mine = Median(plain), mineGz = Median(gz);
        std::printf("GET /v1/products, %d products\n", kProducts + 3);
        std::printf("  python3 sqlite3+json  %8.0f ms  %10zu bytes (baseline)\n", base, pyBytes);
        std::printf("  server, plain         %8.0f ms  %10zu bytes  x%.2f (goal <= x0.35), same bytes: %s\n", mine,
                    bytes, mine / base, same ? "yes" : "NO");
        std::printf("  server, gzip          %8.0f ms  %10zu bytes  x%.2f, bytes x%.3f of plain\n", mineGz, gzBytes,
                    mineGz / base, static_cast<double>(gzBytes) / static_cast<double>(bytes));

        // ---- memory over repeated lists ---------------------------------------------------------------
        for (int i = 3; i < 10; ++i) {
            // Untimed: with the three plain lists timed above, these seven make ten.
            auto res = cli->Get("/v1/products", auth);
            if (!res || res->status != 200) Die("repeated list failed");
        }
        Memory afterTen = MemoryOf(server.pid());
        // In units of 1024 bytes like the figures from /proc, so the peak divides by it directly:
        // a reply of 209715200 bytes is 204800, and a peak of 409600 would print as x2.
        const double replyKb = static_cast<double>(bytes) / 1024.0;
        std::printf("server memory, reply %.0f MB\n", replyKb / 1024.0);
        std::printf("  after 1 list   resident %7.0f MB  peak %7.0f MB\n", afterOne.rssKb / 1024.0, afterOne.peakKb / 1024.0);
        std::printf("  after 10 lists resident %7.0f MB  peak %7.0f MB  | resident x%.2f after 1 (goal <= x1.50), "
                    "peak x%.2f the reply (goal <= x3)\n",
                    afterTen.rssKb / 1024.0, afterTen.peakKb / 1024.0,
                    static_cast<double>(afterTen.rssKb) / static_cast<double>(afterOne.rssKb),
                    static_cast<double>(afterTen.peakKb) / replyKb);
    }

    if (during.listOnly) {
        server.terminate();
        return 0;
    }

    // ---- an order and the health check during a list ------------------------------------------------
    if (!during.importOnly) {
        PrintDuring(DuringList(port, auth));
        PrintDashboard("this", DashboardOfYear(port, auth, DbPath(dir)));
    }
    if (!during.against.empty()) {
        // The server must be stopped before CompareDuring starts others on the same store. The
        // import is not run after a comparison.
        server.terminate();
        CompareDuring(dir, during.against);
        return 0;
    }
    if (during.duringOnly) {
        server.terminate();
        return 0;
    }

    // ---- product import -------------------------------------------------------------------------
    std::vector<kelvora::test::XRow> rows = {{"Name", "Price", "Category", "Barcode", "Stock"}};
    for (int i = 0; i < kImportRows; ++i) {
        // Every thousandth row has a word where the price belongs: rows 999, 1999 and so on up to
        // 19999, 20 of the 20000. Barcodes are all different, and the rows share ten category
        // names.
        rows.push_back({"Imported " + std::to_string(i), i % 1000 == 999 ? "free" : "12.50",
                        "Import " + std::to_string(i % 10), "IMP" + std::to_string(i), std::to_string(i % 30)});
    }
    const std::string book = kelvora::test::WriteXlsx({{"Products", rows}});
    // The baseline uses the server's own workbook reader inside the bench, on the very bytes
    // uploaded below, so the ratio shows what the import costs beyond reading the sheet.
    auto parsed = Clock::now();
    auto workbook = srv::xlsx::Workbook::Open(book);
    const size_t cells = workbook->ReadSheet(0).size();
    const double parseMs = Ms(Clock::now() - parsed);
    httplib::MultipartFormDataItems items = {{"file", book, "products.xlsx", "application/octet-stream"}};
    // Covers the whole request, from sending the workbook to receiving the reply.
    auto s = Clock::now();
    auto imported = cli->Post("/v1/products/import", auth, items);
    const double importMs = Ms(Clock::now() - s);
    if (!imported || imported->status != 200) Die("import failed: " + (imported ? imported->body : std::string()));
    auto counts = json::parse(imported->body)["data"];
    std::printf("POST /v1/products/import, %d rows (%s)\n", kImportRows, counts.dump().c_str());
    std::printf("  bare read of the workbook's %zu rows %8.0f ms (baseline)\n", cells, parseMs);
    // The rate counts every row sent, the refused ones too: 20000 rows in 4000 ms are 5000 rows/s,
    // just at the goal.
    std::printf("  import                            %8.0f ms  x%.1f the read; %.0f rows/s (goal >= 5000)\n",
                importMs, importMs / parseMs, kImportRows / (importMs / 1000.0));
    server.terminate();
    return 0;
}
