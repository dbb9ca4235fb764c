// POST /v1/orders of the server binary (three lines, one add-on, taxed by a 5 % group, on a shift
// that has taken 300 cash sales), with one and with eight keep-alive clients, against a baseline
// measured in the same run: the same rows (the two counters, the order, three lines, the add-on line
// and three tax lines) written by SQLite's C API in one transaction per order, on a database of the
// same schema with the server's settings (WAL, synchronous FULL, foreign keys on), by the same
// number of threads sharing one connection. Both databases first hold the same year of earlier
// orders (109 000 by default, --history N), so that the indexes an order goes into are of a real
// store's size, and so is the writer's page cache.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "db/database.h"
#include "db/migration.h"
#include "model/order.h"
#include "order_fixture.h"
#include "owner_store.h"
#include "test_support.h"
#include "util/time_text.h"
#include "util/uuid.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using kelvora::bench::kOrderBody;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// Has to equal the 42 written out in SeedSales and in the cash movements below, or the baseline's
// orders would belong to another license than the products and the shift they name.
constexpr int64_t kLicense = 42;
constexpr const char* kPin = "4812";
constexpr const char* kCatalog =
    R"([{"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""}])";
constexpr const char* kRoleDefaults = R"({"owner": {"orders.write":"allow"}})";
// Has to divide evenly by each client count, because Run drops the remainder while the per-order
// figures divide by this constant: 400 orders are 50 for each of eight clients.
constexpr int kOrdersPerRun = 400;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ends the whole process from whichever thread calls it, since RawWriter can fail inside a worker
// of Run. _Exit runs no destructors, so it neither joins nor unwinds the other threads.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "order_create_bench: %s\n", what.c_str());
    std::_Exit(1);
}

struct Result {
    double rps = 0, p50 = 0, p99 = 0;
};

// Merges the latencies of all threads before ranking them, so the percentiles are those of the
// whole run and not an average per thread. With 400 samples p50 is element 200 of the sorted list
// and p99 element 396, counted from zero. No samples gives zeros throughout.
Result Summarize(std::vector<std::vector<double>>& lat, double secs) {
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return {};
    return {all.size() / secs, all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)]};
}

// Runs `total` calls of fn spread over `threads` threads, each timed.
template <class F>
Result Run(int threads, int total, F&& fn) {
    // Sized before the first thread starts and never resized after, so each thread can append to
    // its own entry without a lock.
    std::vector<std::vector<double>> lat(threads);
    std::vector<std::thread> pool;
    // The rate's clock runs from before the first thread is created until the last one is joined,
    // so thread start-up is part of it but not of the single latencies.
    auto t0 = Clock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const int n = total / threads;
            // Reserved up front so that the vector does not reallocate between two timed calls.
            lat[t].reserve(n);
            for (int i = 0; i < n; ++i) {
                auto s = Clock::now();
                fn(t);
                lat[t].push_back(Ms(Clock::now() - s));
            }
        });
    }
    for (auto& th : pool) th.join();
    return Summarize(lat, Ms(Clock::now() - t0) / 1000.0);
}

// --- the baseline ---------------------------------------------------------------------------------

class RawWriter {
  public:
    explicit RawWriter(const std::string& path) {
        // Opened without the create flag: the file must already exist and carry the migrated
        // schema, or the open or the first Prepare ends the benchmark.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die("raw open");
        sqlite3_busy_timeout(db_, 5000);
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
        // One statement both creates and advances a counter. A new row stores 2 and returns 2 - 1
        // = 1; the next call finds the row, raises it to 3 and returns 2, because RETURNING sees
        // the values after the update.
        counter_ = Prepare(
            "INSERT INTO order_counters (id, license_id, business_date, next_number, created_at, updated_at) "
            "VALUES (?, ?, ?, 2, ?, ?) ON CONFLICT(license_id, business_date) DO UPDATE SET "
            "next_number = next_number + 1, updated_at = excluded.updated_at RETURNING next_number - 1");
        order_ = Prepare(
            "INSERT INTO orders (id, order_number, token_number, token_id, business_date, order_type, order_channel, "
            "order_context, status, payment_status, tax_amount, subtotal_amount, grand_total, refund_status, "
            "net_total_amount, balance_amount, start_time, license_id, shift_id, revision, opened_by_user_id, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pickup', 'pos', 'counter', 'open', 'unpaid', ?, ?, ?, "
            "'none', ?, ?, ?, ?, 'sh-1', 1, 'owner-1', ?, ?)");
        item_ = Prepare(
            "INSERT INTO order_items (id, order_id, product_id, variant_id, quantity, price, sale_price, unit_cost, "
            "total, tax_amount, product_name, variant_name, license_id, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        addon_ = Prepare(
            "INSERT INTO order_item_addons (id, order_item_id, addon_id, quantity, price, total, addon_name, "
            "license_id, created_at) VALUES (?, ?, 'a-b', 1, 50, 50, 'Milk', ?, ?)");
        tax_ = Prepare(
            "INSERT INTO order_item_taxes (id, order_item_id, tax_id, tax_name, rate, amount, sort_order, license_id, "
            "created_at) VALUES (?, ?, 't-5', 'VAT', 5, ?, 1, ?, ?)");
    }
    ~RawWriter() {
        // Statements go before the connection, as sqlite3_close refuses to close one that still
        // has unfinalized statements.
        for (auto* st : {counter_, order_, item_, addon_, tax_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }

    void WriteOrder() {
        // Held for the whole transaction, because a connection has only one transaction at a time
        // and the threads share the prepared statements too. With eight threads the measured
        // latency therefore includes the wait for this lock.
        std::lock_guard lock(mu_);
        Exec("BEGIN IMMEDIATE");
        WriteOrderRows(srv::model::BusinessDateOf(std::chrono::system_clock::now()));
        Exec("COMMIT");
    }

    // A store's history: `count` orders of the same shape spread over the year before today,
    // written in one transaction, so that every index an order touches is of a year's size.
    void WriteHistory(int count) {
        std::lock_guard lock(mu_);
        Exec("BEGIN IMMEDIATE");
        const auto today = std::chrono::system_clock::now();
        for (int i = 0; i < count; ++i) {
            // The offset runs from 1 to 365 days back and never reaches today, so today's token
            // counter starts fresh. With 109000 orders, i = 0 gives 1 and i = 108999 gives 1 + 364
            // = 365, about 299 orders a day. A count of 0 skips the loop and with it the division.
            WriteOrderRows(srv::model::BusinessDateOf(today - std::chrono::hours(24) * (1 + (365 * i) / count)));
        }
        Exec("COMMIT");
    }

  private:
    // The caller holds mu_ and has begun a transaction. Only the business date follows `day`; the
    // timestamps are the moment of writing, for history rows as well. Parents are written before
    // the rows that refer to them, since foreign keys are on.
    void WriteOrderRows(const std::string& day) {
        const std::string now = srv::timetext::NowStorage();
        const std::string id = srv::util::NewUUIDv4();
        // The order number comes from a single counter that runs on across days, the token number
        // from one counter per business date, so tokens begin again at 1 each day.
        int64_t number = Next("GLOBAL", now), token = Next(day, now);
        // The amounts are the sums of the lines below: 1050 + 650 + 1500 = 3200, tax 53 + 33 + 75
        // = 161, together 3361. Nothing is paid yet, so the balance is the full total.
        Bind(order_, {id, number, token, std::to_string(kLicense) + "-" + std::to_string(token), day, int64_t{161},
                      int64_t{3200}, int64_t{3361}, int64_t{3361}, int64_t{3361}, now, kLicense, now, now});
        Step(order_);
        struct Line {
            const char* product;
            const char* variant;
            int64_t quantity, price, total, tax;
            const char* name;
        };
        // Coffee is 2 x 300 plus one add-on of 50, counted once and not per cup: 650. Tax is 5 %
        // of each line rounded half up, 52.5 to 53 and 32.5 to 33, which is why the order carries
        // 161 and not the 160 that 5 % of 3200 would give.
        for (const Line& l : {Line{"p-a", nullptr, 1, 1050, 1050, 53, "Sandwich"},
                              Line{"p-b", "v-b", 2, 300, 650, 33, "Coffee"}, Line{"p-c", nullptr, 3, 500, 1500, 75, "Cake"}}) {
            const std::string itemId = srv::util::NewUUIDv4();
            // A variant decides three more columns and the add-on row: with one, the unit cost and
            // variant name are those seeded for v-b; without one, they are NULL.
            Bind(item_, {itemId, id, std::string(l.product), l.variant ? Val(std::string(l.variant)) : Val(nullptr),
                         l.quantity, l.price, l.price, l.variant ? Val(int64_t{120}) : Val(nullptr), l.total, l.tax,
                         std::string(l.name), l.variant ? Val(std::string("Small")) : Val(nullptr), kLicense, now});
            Step(item_);
            if (l.variant) {
                Bind(addon_, {srv::util::NewUUIDv4(), itemId, kLicense, now});
                Step(addon_);
            }
            Bind(tax_, {srv::util::NewUUIDv4(), itemId, l.tax, kLicense, now});
            Step(tax_);
        }
    }

    using Val = srv::db::Value;
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) Die(std::string("raw exec: ") + err);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Die(std::string("raw prepare: ") + sqlite3_errmsg(db_));
        return st;
    }
    // Values go in the order of the statement's question marks, which SQLite numbers from 1. The
    // reset has to come first, as a statement that has been stepped does not accept new bindings.
    // Anything that is neither an integer nor a string is bound as NULL.
    void Bind(sqlite3_stmt* st, const std::vector<Val>& values) {
        sqlite3_reset(st);
        for (size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            const Val& v = values[i];
            if (auto* n = std::get_if<int64_t>(&v)) {
                sqlite3_bind_int64(st, at, *n);
            } else if (auto* s = std::get_if<std::string>(&v)) {
                // SQLITE_TRANSIENT makes SQLite copy the text. Callers pass a temporary vector
                // that is gone before Step runs, so a pointer into it would dangle.
                sqlite3_bind_text(st, at, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st, at);
            }
        }
    }
    // Runs the statement to its end, discarding rows, so that no write is left in progress when
    // COMMIT comes.
    void Step(sqlite3_stmt* st) {
        int rc = sqlite3_step(st);
        while (rc == SQLITE_ROW) rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) Die(std::string("raw step: ") + sqlite3_errmsg(db_));
    }
    // Takes the next number for `key`, starting at 1. The fresh UUID is used only if the row is
    // inserted; an existing counter keeps its id.
    int64_t Next(const std::string& key, const std::string& now) {
        Bind(counter_, {srv::util::NewUUIDv4(), kLicense, key, now, now});
        if (sqlite3_step(counter_) != SQLITE_ROW) Die(std::string("raw counter: ") + sqlite3_errmsg(db_));
        // Read before Step moves on, because the column is valid only while the statement stands
        // on its row.
        int64_t n = sqlite3_column_int64(counter_, 0);
        Step(counter_);
        return n;
    }

    sqlite3* db_ = nullptr;
    // Guards the connection, its open transaction and the statements' bindings. The public methods
    // take it and the private ones rely on it; it is not recursive, so a private method must not
    // lock it again.
    std::mutex mu_;
    sqlite3_stmt *counter_ = nullptr, *order_ = nullptr, *item_ = nullptr, *addon_ = nullptr, *tax_ = nullptr;
};

std::unique_ptr<httplib::Client> NewClient(int port) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    // The connection stays open between requests, so connection set-up does not count in every
    // order's latency.
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(60, 0);
    return cli;
}

// Bytes a process has handed to write calls (/proc/<pid>/io), its files and sockets together.
long long WrittenBytes(int pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    if (!f) return 0;
    char line[128];
    long long n = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "wchar:", 6) == 0) n = std::atoll(line + 6);
    }
    std::fclose(f);
    return n;
}

// User and system CPU time a process has used so far, in seconds (/proc/<pid>/stat).
double CpuSeconds(int pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Searches from the end because the name may hold a closing parenthesis itself; the last one
    // is the one that ends the field.
    const char* p = std::strrchr(buf, ')');  // the command name may hold blanks
    if (!p) return 0;
    unsigned long long utime = 0, stime = 0;
    // After the name: state, then fields 4..13, then utime (14) and stime (15).
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    // The kernel counts in clock ticks. At the common 100 ticks a second one tick is 10 ms, so
    // over 400 orders the result moves in steps of 25 us per order.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Print(const char* what, int clients, const Result& server, const Result& raw) {
    std::printf("%-10s %d client(s): server %7.0f orders/s  p50 %6.2f ms  p99 %6.2f ms | raw SQLite %7.0f orders/s  "
                "p50 %6.2f ms  p99 %6.2f ms | ratio %.2f\n",
                what, clients, server.rps, server.p50, server.p99, raw.rps, raw.p50, raw.p99, server.rps / raw.rps);
}

}  // namespace

// Both databases are migrated, seeded and given their history before the server starts on its own.
// Each client count then measures the server, the baseline and the ceiling program in turn. The
// goals are only printed: missing one does not change the exit status.
int main(int argc, char** argv) {
    // Orders already in the store before the measured ones: a year of a busy store by default.
    int history = 109000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--history" && i + 1 < argc) {
            history = std::atoi(argv[++i]);
        } else {
            Die("usage: bench_order_create [--history ORDERS]");
        }
    }
    if (history < 0) Die("the history cannot be negative");
    TempDir dir;
    std::string output;
    if (!kelvora::bench::MigrateAndSeedOwner(dir, kCatalog, kRoleDefaults, kPin, &output))
        Die("first start failed:\n" + output);
    const std::string serverDb = (dir.path() / "data" / "pos.db").string();
    kelvora::bench::SeedSales(serverDb);
    {  // the shift in its afternoon: a drawer movement for each of 300 cash sales so far
        // The movements belong to sh-1, the shift that the measured orders name, and each has the
        // amount of one benchmark order, 3361.
        auto db = srv::db::Database::Open(serverDb);
        db->exec(
            "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
            "INSERT INTO cash_movements (id, shift_id, license_id, type, purpose, amount, reference_id, "
            "created_by_id, created_at) SELECT 'cm-' || k, 'sh-1', 42, 'sale', 'sale', 3361, 'pay-' || k, "
            "'owner-1', '2026-03-01 08:00:00+00:00' FROM n");
    }

    // The baseline's database: the same schema, empty of orders.
    const std::string rawDb = (dir.path() / "raw.db").string();
    {
        auto db = srv::db::Database::Open(rawDb);
        srv::db::CheckVersionAndMigrate(*db);
    }
    kelvora::bench::SeedSales(rawDb);
    const auto seeding = Clock::now();
    // The temporary writer is destroyed at the end of each pass, so its connection to the server's
    // database is closed before the server opens it.
    for (const std::string* path : {&serverDb, &rawDb}) RawWriter(*path).WriteHistory(history);
    // Dividing by 2000 turns milliseconds into seconds and halves them for the two copies: 9000 ms
    // in all prints as 4.5 s.
    std::printf("a store of %d earlier orders (%.1f s to write each copy)\n", history,
                Ms(Clock::now() - seeding) / 2000.0);

    int port = FreePort();
    // The cloud address is a port on loopback, so what the server sends there stays on this
    // machine.
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(),
                   {{"PORT", std::to_string(port)}, {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
    if (!kelvora::test::WaitForHttp(port, "/health", 30000)) Die("server did not start:\n" + server.output());
    // The PIN is written out here and has to match kPin, with which the owner was seeded.
    auto login = NewClient(port)->Post("/v1/auth/login", R"({"staffId":"owner-1","pin":"4812"})", "application/json");
    if (!login || login->status != 200) Die("sign-in failed");
    const std::string token = json::parse(login->body)["data"]["accessToken"];
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    {  // the reply is checked once: numbered, priced and taxed
        auto r = NewClient(port)->Post("/v1/orders", auth, kOrderBody, "application/json");
        if (!r || r->status != 201) Die("create failed: " + (r ? r->body : std::string("no reply")));
        auto o = json::parse(r->body)["data"];
        // The request sends a price of 0 on every line, so these totals show that the server
        // priced and taxed the order itself.
        if (o["grandTotal"] != 3361 || o["taxAmount"] != 161) Die("unexpected totals: " + o.dump());
    }

    RawWriter raw(rawDb);
    std::vector<double> rates;
    for (int clients : {1, 8}) {
        std::vector<std::unique_ptr<httplib::Client>> conns;
        for (int c = 0; c < clients; ++c) conns.push_back(NewClient(port));
        // Opens each client's connection and is not measured; its replies are dropped. The byte
        // and CPU counters are read only afterwards.
        Run(clients, 40, [&](int c) { conns[c]->Post("/v1/orders", auth, kOrderBody, "application/json"); });  // warm up
        std::atomic<int> failures{0};
        const long long writtenBefore = WrittenBytes(server.pid());
        const double cpuBefore = CpuSeconds(server.pid());
        Result s = Run(clients, kOrdersPerRun, [&](int c) {
            auto r = conns[c]->Post("/v1/orders", auth, kOrderBody, "application/json");
            if (!r || r->status != 201) ++failures;
        });
        if (failures) Die(std::to_string(failures.load()) + " orders failed");
        const long long written = WrittenBytes(server.pid()) - writtenBefore;
        const double cpuPerOrder = (CpuSeconds(server.pid()) - cpuBefore) * 1e6 / kOrdersPerRun;
        Result b = Run(clients, kOrdersPerRun, [&](int) { raw.WriteOrder(); });
        Print("POST /v1/orders", clients, s, b);
        // The independent ceiling: a C program of its own, primary keys only.
        const std::string ceilingDb = (dir.path() / ("ceiling-" + std::to_string(clients) + ".db")).string();
        // popen hands the line to a shell, so the quotes keep a path with blanks in one piece.
        const std::string cmd = std::string("'") + KELVORA_ORDER_CEILING + "' '" + ceilingDb + "' " +
                                std::to_string(kOrdersPerRun) + " " + std::to_string(clients);
        double ceilingRate = 0, ceilingBytes = 0, ceilingCpu = 0;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            // Fewer than three numbers sets the rate back to 0, since the first may already have
            // been stored. The check below then stops before anything is divided by it.
            if (std::fscanf(p, "%lf %lf %lf", &ceilingRate, &ceilingBytes, &ceilingCpu) != 3) ceilingRate = 0;
            pclose(p);
        }
        if (ceilingRate <= 0) Die("the order ceiling program failed");
        const double perOrder = static_cast<double>(written) / kOrdersPerRun;
        std::printf("           %d client(s): raw C ceiling (primary keys only) %7.0f orders/s, %6.0f bytes/order | "
                    "server x%.2f of the ceiling (goal >= x0.40), %6.0f bytes/order x%.2f (goal <= x3)\n",
                    clients, ceilingRate, ceilingBytes, s.rps / ceilingRate, perOrder, perOrder / ceilingBytes);
        std::printf("           %d client(s): server CPU %6.0f us/order | raw C ceiling CPU %6.0f us/order | "
                    "x%.2f (goal <= x3)\n",
                    clients, cpuPerOrder, ceilingCpu, cpuPerOrder / ceilingCpu);
        rates.push_back(s.rps);
    }
    // Relies on the loop's order: rates[0] is the single client, rates[1] the eight.
    std::printf("8 clients vs 1: x%.2f (goal >= x2: several orders share one commit)\n", rates[1] / rates[0]);
    server.terminate();
    return 0;
}
