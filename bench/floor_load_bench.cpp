// A busy floor against the server binary on loopback: waiter handhelds opening table orders and
// adding items over their LAN routes, the till ringing up counter orders, and a kitchen display
// listing its tickets and bumping them, all at once for a fixed number of rounds each (bounded).
// Prints p50/p95/p99 per route next to a baseline measured in the same run: GET /health on the
// same server, the cheapest request the frame serves. The devcloud confirms the waiter devices.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "owner_store.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// Loads a server process from seven threads and prints how long its routes took. Main prepares the
// database, starts the devcloud and then the server pointed at it, and signs in the till and the
// waiters. Each thread then sends its requests one after another on a client of its own, through
// Call, which files the times by route in the shared Latencies. A reply with an unexpected status
// ends the whole process. The times become percentiles after the threads are joined.
constexpr int kWaiters = 4;
// Per waiter 25 x 3 = 75 requests, so the four waiters send 300. This count also sets how many
// tables Seed creates.
constexpr int kWaiterRounds = 25;  // each: one new table order, then two item adds
constexpr int kTillRounds = 60;
constexpr int kKitchenRounds = 60;  // each: a ticket list and one bump
constexpr int kHealthRounds = 200;
constexpr const char* kPin = "4812";
constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"r","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"w","description":""},
  {"permissionKey":"kds.read","module":"kds","label":"r","description":""},
  {"permissionKey":"kds.bump","module":"kds","label":"b","description":""}])";
// Grants the owner role the same four keys the catalogue above declares; a key added there needs
// an entry here too if the bench is to use it.
constexpr const char* kRoleDefaults =
    R"({"owner": {"orders.read":"allow","orders.write":"allow","kds.read":"allow","kds.bump":"allow"}})";

// _Exit runs no destructors or exit handlers, so any pool thread can end the run while the others
// are in the middle of a call.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "floor_load_bench: %s\n", what.c_str());
    std::_Exit(1);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Shared by the pool threads, hence the lock around each insertion. A route enters the map
// together with its first sample, so no list in it is empty.
struct Latencies {
    std::mutex mu;
    std::map<std::string, std::vector<double>> byRoute;
    void Add(const std::string& route, double ms) {
        std::lock_guard lock(mu);
        byRoute[route].push_back(ms);
    }
};

// Keep-alive lets a thread reuse its connection, so later calls need not pay for a new connect,
// and TCP_NODELAY keeps small requests from being held back to be merged. Without a token no
// authorization header is set, as for sign-in and the health baseline.
std::unique_ptr<httplib::Client> NewClient(int port, const std::string& token = {}) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(300, 0);
    if (!token.empty()) cli->set_bearer_token_auth(token);
    return cli;
}

// One timed call; a failed one ends the run.
json Call(httplib::Client& cli, Latencies& lat, const std::string& route, const std::string& method,
          const std::string& path, const json& body = nullptr, int expect = 200) {
    auto started = Clock::now();
    // Anything other than GET or PUT goes out as a POST. GET ignores the body argument.
    httplib::Result r = method == "GET"   ? cli.Get(path)
                        : method == "PUT" ? cli.Put(path, body.dump(), "application/json")
                                          : cli.Post(path, body.dump(), "application/json");
    // Recorded before the status check and the parse, so the sample covers the HTTP exchange and
    // not the JSON work below.
    lat.Add(route, Ms(Clock::now() - started));
    if (!r || r->status != expect) {
        Die(method + " " + path + " answered " +
            (r ? std::to_string(r->status) + " " + r->body : "nothing: " + httplib::to_string(r.error())) + " after " +
            std::to_string(Ms(Clock::now() - started)) + " ms");
    }
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing, so
    // a route whose reply is not used may answer in any format.
    return json::parse(r->body, nullptr, false);
}

// Needs the tables to exist already and runs before the server is started. Burger and Fries are
// routed to the Grill station, while Cola has no rule.
void Seed(const std::string& path) {
    auto db = srv::db::Database::Open(path);
    db->exec(R"sql(
INSERT INTO products (id, license_id, name, base_price) VALUES
  ('p-a', 42, 'Burger', 1050), ('p-b', 42, 'Fries', 300), ('p-c', 42, 'Cola', 250);
INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES
  ('sh-1', 'owner-1', 42, '2026-03-01 08:00:00+00:00', 'open');
INSERT INTO kitchen_stations (id, license_id, name, is_active) VALUES ('st-1', 42, 'Grill', 1);
INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id, priority, is_active) VALUES
  ('r-a', 42, 'st-1', 'p-a', 1, 1), ('r-b', 42, 'st-1', 'p-b', 1, 1);
)sql");
    // One table for each waiter order, 4 x 25 = 100 (tb-0 to tb-99), so no two of these orders
    // share a table.
    for (int t = 0; t < kWaiters * kWaiterRounds; ++t) {
        db->execute("INSERT INTO tables (id, license_id, table_number, capacity, status) VALUES (?, 42, ?, 4, 'available')",
                    {"tb-" + std::to_string(t), "T" + std::to_string(t)});
    }
}

// Takes a copy because it sorts. The index is q times n, cut to a whole number and capped at the
// last element: with 60 samples p50 is v[30] and p99 is v[59], the slowest one. An empty list must
// not be passed, as size() - 1 would wrap around.
std::string Percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
    char out[128];
    std::snprintf(out, sizeof out, "n %5zu  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms", v.size(), at(0.50), at(0.95),
                  at(0.99));
    return out;
}

}  // namespace

int main() {
    TempDir dir;
    std::string output;
    // Comes before Seed, which inserts into tables it does not create.
    if (!kelvora::bench::MigrateAndSeedOwner(dir, kCatalog, kRoleDefaults, kPin, &output))
        Die("first start failed:\n" + output);
    Seed((dir.path() / "data" / "pos.db").string());

    // The devcloud confirms every waiter device as dev-1 of companion store 99.
    const json fixture = {{"routes",
                           {{"POST /pos/auth/companion-lan/validate",
                             {{"status", 200},
                              {"body",
                               {{"success", true},
                                {"data", {{"parentLicenseId", 42}, {"companionLicenseId", 99}, {"deviceId", "dev-1"}}}}}}}}}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the devcloud is told to read it.
    std::ofstream(dir.path() / "cloud.json") << fixture.dump();
    const auto portFile = dir.path() / "cloud.port";
    Process cloud(KELVORA_DEVCLOUD_BINARY,
                  {"--port", "0", "--fixture", (dir.path() / "cloud.json").string(), "--port-file", portFile.string()},
                  dir.str());
    int cloudPort = 0;
    // Waits up to 500 x 10 ms, about 5 s, for the port number. A file that is missing or still
    // empty fails the read and leaves cloudPort at 0, so the loop tries again.
    for (int i = 0; i < 500 && cloudPort <= 0; ++i) {
        std::ifstream in(portFile);
        if (!(in >> cloudPort)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (cloudPort <= 0) Die("devcloud did not start");

    const int port = FreePort();
    // Started after the devcloud because its environment needs the port just read.
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(),
                   {{"PORT", std::to_string(port)}, {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(cloudPort)},
                    {"POS_DEVICE_TOKEN", "bench-device-token"}});
    if (!kelvora::test::WaitForHttp(port, "/health", 30000)) Die("server did not start:\n" + server.output());

    // Uses a fresh client without a token and returns the access token that later clients send.
    auto signIn = [&](const json& body) {
        auto r = NewClient(port)->Post("/v1/auth/login", body.dump(), "application/json");
        if (!r || r->status != 200) Die("sign-in failed: " + (r ? r->body : std::string("no reply")));
        return json::parse(r->body)["data"]["accessToken"].get<std::string>();
    };
    const std::string till = signIn({{"staffId", "owner-1"}, {"pin", kPin}});
    std::vector<std::string> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        // The same staff member as the till, with a companion device added. The device id and
        // companion licence equal those in the fixture's reply, and its parent licence 42 is the
        // licence of the seeded rows.
        waiters.push_back(signIn({{"staffId", "owner-1"},
                                  {"pin", kPin},
                                  {"clientKind", "companion_lan"},
                                  {"deviceId", "dev-1"},
                                  {"companionLicenseId", 99},
                                  {"coreDeviceToken", "handheld-token"}}));
    }

    Latencies lat;
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int w = 0; w < kWaiters; ++w) {
        // w is captured by value because the loop goes on changing it; the rest is by reference,
        // which holds as the threads are joined before main's locals end.
        pool.emplace_back([&, w] {
            auto cli = NewClient(port, waiters[w]);
            for (int i = 0; i < kWaiterRounds; ++i) {
                // Waiter 2 in round 7 gets key w2-7 and table tb-57 (2 x 25 + 7), so neither is
                // used twice.
                const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
                json created = Call(*cli, lat, "POST /v1/companion/lan/orders", "POST", "/v1/companion/lan/orders",
                                    {{"idempotencyKey", key},
                                     {"tableId", "tb-" + std::to_string(w * kWaiterRounds + i)},
                                     {"guestCount", 2},
                                     {"shiftId", "sh-1"},
                                     {"items", json::array({{{"productId", "p-a"}, {"quantity", 2}}})}});
                const std::string id = created["data"]["order"]["id"];
                // Sends revision 1 and then 2, counting on a new order to start at 1 and on one
                // add to raise it by one. The adds must therefore stay in sequence, each with its
                // own idempotency key.
                for (int rev = 1; rev <= 2; ++rev) {
                    Call(*cli, lat, "POST /v1/companion/lan/orders/:id/items", "POST",
                         "/v1/companion/lan/orders/" + id + "/items",
                         {{"idempotencyKey", key + "-add" + std::to_string(rev)},
                          {"expectedRevision", rev},
                          {"items", json::array({{{"productId", "p-b"}, {"quantity", 1}}})}});
                }
            }
        });
    }
    pool.emplace_back([&] {
        auto cli = NewClient(port, till);
        for (int i = 0; i < kTillRounds; ++i) {
            // Creating an order here has to answer 201, whereas the other calls expect the default
            // 200.
            Call(*cli, lat, "POST /v1/orders", "POST", "/v1/orders",
                 {{"orderType", "pickup"},
                  {"orderChannel", "pos"},
                  {"orderContext", "counter"},
                  {"openedByUserId", "owner-1"},
                  {"shiftId", "sh-1"},
                  {"items", json::array({{{"productId", "p-a"}, {"quantity", 1}, {"price", 0}},
                                         {{"productId", "p-c"}, {"quantity", 2}, {"price", 0}}})}},
                 201);
        }
    });
    pool.emplace_back([&] {
        auto cli = NewClient(port, till);
        for (int i = 0; i < kKitchenRounds; ++i) {
            json tickets = Call(*cli, lat, "GET /v1/kds/tickets", "GET", "/v1/kds/tickets?status=new");
            // With no new ticket the round is used up without a bump, so the PUT route can show
            // fewer than 60 samples.
            if (tickets["data"].empty()) continue;
            const std::string id = tickets["data"][0]["id"];
            // Takes the first ticket listed; even rounds set it to preparing, odd rounds to ready.
            Call(*cli, lat, "PUT /v1/kds/tickets/:id/status", "PUT", "/v1/kds/tickets/" + id + "/status",
                 {{"status", i % 2 ? "ready" : "preparing"}, {"actorId", "kds-1"}});
        }
    });
    // Runs alongside the other threads, so the baseline is taken under the same load and not on an
    // idle server.
    pool.emplace_back([&] {
        auto cli = NewClient(port);
        for (int i = 0; i < kHealthRounds; ++i) Call(*cli, lat, "GET /health (baseline)", "GET", "/health");
    });
    // After the joins nothing writes to lat any more, so it is read below without its lock.
    for (auto& t : pool) t.join();
    const double secs = Ms(Clock::now() - t0) / 1000.0;

    std::printf("floor load: %d waiters x %d rounds, till %d orders, kitchen %d rounds, in %.2f s\n", kWaiters,
                kWaiterRounds, kTillRounds, kKitchenRounds, secs);
    // The map is sorted by route name, which puts the health baseline first.
    for (auto& [route, v] : lat.byRoute) std::printf("  %-42s %s\n", route.c_str(), Percentiles(v).c_str());
    return 0;
}
