// Staff sign-in and authenticated routes of the server binary, measured against baselines taken in
// the same run: a sign-in against the bare PIN check computed in this process, each authenticated
// route against GET /health on the same server, and the per-request session write against the
// same kind of write to a WAL database in this process.
//
// The store is seeded straight into the database between a first start (which migrates it) and the
// measured one: three owners whose PINs are stored as a PBKDF2 verifier of 10 000 and of 1 000 000
// iterations and as a bcrypt hash of cost 10, the permission catalogue and role defaults, and the
// store's account number.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "security/security.h"
#include "test_support.h"
#include "util/time_text.h"
#include "util/uuid.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
namespace srv = kelvora::server;

namespace {

constexpr int64_t kLicense = 42;
constexpr const char* kPin = "4812";

constexpr const char* kCatalogHead = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"reports.audit.read","module":"reports","label":"Audit log","description":""},
  {"permissionKey":"settings.permissions.manage","module":"settings","label":"Permissions","description":""})";

// A store's catalogue runs to some fifty keys, so that a member's permissions reply is about 3 KB.
std::string Catalog() {
    std::string out = kCatalogHead;
    for (int i = 1; i <= 45; ++i) {
        out += ",{\"permissionKey\":\"module" + std::to_string(i % 9) + ".action" + std::to_string(i) +
               "\",\"module\":\"module" + std::to_string(i % 9) + "\",\"label\":\"Action " + std::to_string(i) +
               "\",\"description\":\"\"}";
    }
    return out + "]";
}
constexpr const char* kRoleDefaults = R"({
  "owner":   {"orders.read":"allow","orders.write":"allow","products.read":"allow",
              "reports.audit.read":"allow","settings.permissions.manage":"allow"},
  "cashier": {"orders.read":"allow","orders.write":"allow"}
})";

struct PinKind {
    const char* label;
    const char* staffId;
    std::string stored;  // filled by Seed
    int logins;          // sequential sign-ins measured
    bool bcrypt;
    int64_t iterations;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double p50 = 0, p99 = 0;
};

Stats Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Stops the server and removes the directory when a failure ends the run early (from any thread).
std::function<void()> gCleanup;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "auth_bench: %s\n", what.c_str());
    static std::mutex mu;
    std::lock_guard lock(mu);  // a second failing thread waits here until the process ends
    if (gCleanup) gCleanup();
    std::_Exit(1);
}

std::string DbPath(const TempDir& dir) { return (dir.path() / "data" / "pos.db").string(); }

void Seed(const TempDir& dir, std::vector<PinKind>& kinds) {
    std::string output;
    if (!kelvora::test::RunServerOnce(dir, {}, &output)) Die("first start failed:\n" + output);
    std::vector<kelvora::test::SeedStaffMember> staff;
    for (auto& k : kinds) {
        k.stored = k.bcrypt ? srv::security::BcryptHash(kPin, 10)
                            : srv::security::MakePortablePinVerifier(kPin, k.iterations);
        staff.push_back({k.staffId, k.label, "owner", k.stored});
    }
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"},
                              {"permission_catalog_json", Catalog()},
                              {"permission_default_role_policies_json", kRoleDefaults}},
                             kLicense, staff);
}

// Adds audit rows of one day's trading straight into the file while the server runs.
void AddAuditRows(const TempDir& dir, int count) {
    auto db = srv::db::Database::Open(DbPath(dir));
    srv::db::Transaction tx(*db);
    for (int i = 0; i < count; ++i) {
        db->execute(
            "INSERT INTO audit_logs (id, license_id, staff_id, action, resource, route, method, status_code, "
            "success, metadata, created_at) VALUES (?, ?, 'owner-10k', 'create', 'orders', '/v1/orders', "
            "'POST', 201, 1, '{\"params\":{},\"query\":{}}', ?)",
            {srv::db::Text(srv::util::NewUUIDv4()), srv::db::Int(kLicense),
             srv::db::Text(srv::timetext::NowStorage())});
    }
    tx.commit();
}

void CheckPin(const PinKind& k) {
    if (k.bcrypt) {
        if (!srv::security::BcryptVerify(k.stored, kPin)) Die("bcrypt check failed");
    } else {
        try {
            srv::security::ComparePortablePin(k.stored, kPin);
        } catch (const std::exception& e) {
            Die(std::string("PIN check failed: ") + e.what());
        }
    }
}

std::string LoginBody(const PinKind& k) {
    return std::string(R"({"staffId":")") + k.staffId + R"(","pin":")" + kPin + R"("})";
}

std::unique_ptr<httplib::Client> NewClient(int port) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(60, 0);
    return cli;
}

std::string SignIn(httplib::Client& cli, const PinKind& k) {
    auto res = cli.Post("/v1/auth/login", LoginBody(k), "application/json");
    if (!res || res->status != 200)
        Die("sign-in failed: " + (res ? res->body : httplib::to_string(res.error())));
    auto at = res->body.find("\"accessToken\":\"");
    if (at == std::string::npos) Die("no access token in the sign-in reply");
    at += 15;
    return res->body.substr(at, res->body.find('"', at) - at);
}

struct Load {
    double rps = 0;
    Stats lat;
};

// `clients` threads, each with its own keep-alive connection and its own call index.
Load Run(int clients, int perClient, const std::function<void(int client, httplib::Client&)>& call,
         int port) {
    std::vector<std::vector<double>> lat(clients);
    std::vector<std::unique_ptr<httplib::Client>> conns;
    for (int c = 0; c < clients; ++c) conns.push_back(NewClient(port));
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            lat[c].reserve(perClient);
            for (int i = 0; i < perClient; ++i) {
                auto s = Clock::now();
                call(c, *conns[c]);
                lat[c].push_back(Ms(Clock::now() - s));
            }
        });
    }
    for (auto& t : threads) t.join();
    double secs = Ms(Clock::now() - t0) / 1000.0;
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    return {all.size() / secs, Summarize(std::move(all))};
}

void Expect(const httplib::Result& res, int status, const char* what) {
    if (!res || res->status != status) {
        Die(std::string(what) + ": " +
            (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error())));
    }
}

}  // namespace

int main() {
    TempDir dir;
    gCleanup = [&dir] { std::filesystem::remove_all(dir.path()); };
    std::vector<PinKind> kinds = {
        {"pbkdf2 10k", "owner-10k", "", 200, false, 10000},
        {"pbkdf2 1M", "owner-1m", "", 12, false, 1000000},
        {"bcrypt 10", "owner-bcrypt", "", 40, true, 0},
    };
    Seed(dir, kinds);

    int port = FreePort();
    // Nothing leaves the machine: the start-up cloud refresh stops at the missing device token, and
    // the cloud address is a closed loopback port besides.
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(),
                   {{"PORT", std::to_string(port)},
                    {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
    gCleanup = [&dir, &server] {
        std::string out = server.output();
        std::fprintf(stderr, "the server %s; its last output:\n%s\n",
                     server.running() ? "is running" : "had exited",
                     out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
        server.terminate();
        std::filesystem::remove_all(dir.path());
    };
    if (!kelvora::test::WaitForHttp(port, "/health", 30000)) Die("server did not start:\n" + server.output());

    // ---- sign-in -------------------------------------------------------------------------------
    std::printf("sign-in, 1 client (POST /v1/auth/login vs the same PIN check in-process)\n");
    for (const auto& k : kinds) {
        // Alternating the two keeps a change in the machine's load from favouring either side.
        auto cli = NewClient(port);
        CheckPin(k);  // warm-up
        SignIn(*cli, k);
        std::vector<double> bare, http;
        for (int i = 0; i < k.logins; ++i) {
            auto s = Clock::now();
            CheckPin(k);
            bare.push_back(Ms(Clock::now() - s));
            s = Clock::now();
            SignIn(*cli, k);
            http.push_back(Ms(Clock::now() - s));
        }
        Stats b = Summarize(bare), h = Summarize(http);
        std::printf(
            "  %-11s n=%-4d sign-in p50 %8.2f ms p99 %8.2f ms | bare check p50 %8.2f ms p99 %8.2f ms | "
            "p50 x%.3f (%+.2f ms)\n",
            k.label, k.logins, h.p50, h.p99, b.p50, b.p99, h.p50 / b.p50, h.p50 - b.p50);
    }

    // Four clients: the throttle lets at most five attempts per client address be in flight (they
    // could all fail), and every loopback client shares one address.
    std::printf("sign-in, 4 clients at once (sign-ins/s vs the same checks on 4 threads in-process)\n");
    for (const auto& k : kinds) {
        if (k.iterations >= 1000000) continue;  // seconds per round; the 1-client figure says it
        const int per = std::max(8, k.logins / 4);
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < 4; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < per; ++i) CheckPin(k);
            });
        for (auto& t : threads) t.join();
        double bareRate = 4.0 * per / (Ms(Clock::now() - t0) / 1000.0);
        Load l = Run(
            4, per, [&](int, httplib::Client& cli) { SignIn(cli, k); }, port);
        std::printf(
            "  %-11s server %7.1f/s p50 %8.2f ms p99 %8.2f ms | bare %7.1f/s | throughput ratio %.2f\n",
            k.label, l.rps, l.lat.p50, l.lat.p99, bareRate, l.rps / bareRate);
    }
    // Eight clients from one address, each signing in a member with the right PIN.
    {
        const PinKind& k = kinds[2];
        std::atomic<int> ok{0}, throttled{0}, other{0};
        Run(
            8, 10,
            [&](int, httplib::Client& cli) {
                auto res = cli.Post("/v1/auth/login", LoginBody(k), "application/json");
                int status = res ? res->status : 0;
                (status == 200 ? ok : status == 429 ? throttled : other)++;
            },
            port);
        std::printf(
            "  %-11s 8 clients, one address, right PIN: %d signed in, %d refused 429, %d other "
            "(refused share %.0f%%)\n",
            k.label, ok.load(), throttled.load(), other.load(), 100.0 * throttled / (ok + throttled + other));
    }

    // ---- authenticated routes ------------------------------------------------------------------
    // One session per client, as separate terminals would have.
    std::vector<std::string> tokens;
    {
        auto cli = NewClient(port);
        for (int c = 0; c < 8; ++c) tokens.push_back(SignIn(*cli, kinds[0]));
    }
    auto bearer = [&](int c) { return httplib::Headers{{"Authorization", "Bearer " + tokens[c % tokens.size()]}}; };
    const std::string policyBody = R"({"policies":[{"permissionKey":"orders.read","effect":"allow"},)"
                                   R"({"permissionKey":"orders.write","effect":"deny"}]})";

    struct Route {
        const char* label;
        std::function<void(int, httplib::Client&)> call;
    };
    const Route health = {"GET /health",
                          [](int, httplib::Client& cli) { Expect(cli.Get("/health"), 200, "health"); }};
    const Route me = {"GET /v1/auth/me", [&](int c, httplib::Client& cli) {
                          Expect(cli.Get("/v1/auth/me", bearer(c)), 200, "me");
                      }};
    const Route audit = {"GET /v1/audit/logs?limit=20", [&](int c, httplib::Client& cli) {
                             Expect(cli.Get("/v1/audit/logs?limit=20", bearer(c)), 200, "audit logs");
                         }};
    const Route put = {
        "PUT /v1/permissions/roles/waiter", [&](int c, httplib::Client& cli) {
            Expect(cli.Put("/v1/permissions/roles/waiter", bearer(c), policyBody, "application/json"), 200,
                   "role policies");
        }};

    std::printf("authenticated routes over loopback, keep-alive (vs GET /health on the same server)\n");
    auto trailRows = [&] {
        return std::stoi(kelvora::test::QueryScalar(DbPath(dir), "SELECT COUNT(*) FROM audit_logs"));
    };
    auto measure = [&](const Route& r, int clients, const Load& base, const std::string& note) {
        const int per = 2000 / clients;
        Run(clients, 50, r.call, port);  // warm-up
        Load l = Run(clients, per, r.call, port);
        std::printf(
            "  %d client(s) %-34s %7.0f req/s p50 %7.3f ms p99 %7.3f ms | throughput x%.3f, p50 x%.1f%s\n",
            clients, r.label, l.rps, l.lat.p50, l.lat.p99, l.rps / base.rps, l.lat.p50 / base.lat.p50,
            note.c_str());
        return l;
    };
    Load base[3];
    for (int i : {0, 1, 2}) {
        const int clients = i == 0 ? 1 : i == 1 ? 8 : 64;
        Run(clients, 100, health.call, port);
        base[i] = Run(clients, 2000 / clients, health.call, port);
        std::printf("  %d client(s) %-34s %7.0f req/s p50 %7.3f ms p99 %7.3f ms (baseline)\n", clients,
                    health.label, base[i].rps, base[i].lat.p50, base[i].lat.p99);
    }
    // Reads first, while the trail is empty; then the writes, which each add an audit row.
    Load meOne = measure(me, 1, base[0], "");
    measure(me, 8, base[1], "  (goal >= x0.7)");
    measure(me, 64, base[2], "  (goal >= x0.7)");
    for (int i : {0, 1}) {
        measure(audit, i == 0 ? 1 : 8, base[i], "  [trail " + std::to_string(trailRows()) + " rows]");
    }
    for (int i : {0, 1}) measure(put, i == 0 ? 1 : 8, base[i], "  [replaces rules, adds an audit row]");
    AddAuditRows(dir, 20000);
    for (int i : {0, 1}) {
        measure(audit, i == 0 ? 1 : 8, base[i], "  [trail " + std::to_string(trailRows()) + " rows]");
    }
    // Whatever holds the one database connection holds every other request: a cheap route while
    // clients page through the large trail.
    {
        std::atomic<bool> done{false};
        std::vector<std::thread> readers;
        for (int c = 1; c < 4; ++c)
            readers.emplace_back([&, c] {
                auto cli = NewClient(port);
                while (!done) Expect(cli->Get("/v1/audit/logs?limit=20", bearer(c)), 200, "audit logs");
            });
        Load l = Run(1, 300, me.call, port);
        done = true;
        for (auto& t : readers) t.join();
        std::printf(
            "  1 client  %-34s %7.0f req/s p50 %7.3f ms p99 %7.3f ms | while 3 clients page the trail\n",
            me.label, l.rps, l.lat.p50, l.lat.p99);
    }

    // ---- the write every authenticated request makes --------------------------------------------
    // The same kind of statement (one autocommit UPDATE of a session's last-seen time) on a WAL
    // database in the same directory, in this process.
    {
        auto db = srv::db::Database::Open((dir.path() / "scratch.db").string());
        db->exec("CREATE TABLE s (id text PRIMARY KEY, last_seen_at datetime, updated_at datetime)");
        db->execute("INSERT INTO s VALUES ('x', '', '')");
        std::vector<double> w;
        for (int i = 0; i < 2000; ++i) {
            auto s = Clock::now();
            std::string now = srv::timetext::NowStorage();
            db->execute("UPDATE s SET last_seen_at = ?, updated_at = ? WHERE id = 'x'",
                        {srv::db::Text(now), srv::db::Text(now)});
            w.push_back(Ms(Clock::now() - s));
        }
        Stats st = Summarize(std::move(w));
        const double added = meOne.lat.p50 - base[0].lat.p50;
        std::printf(
            "one autocommit UPDATE on a WAL file, in-process: p50 %.3f ms p99 %.3f ms = %.0f%% of the %.3f "
            "ms "
            "that GET /v1/auth/me adds to GET /health (1 client, p50)\n",
            st.p50, st.p99, 100.0 * st.p50 / added, added);
    }

    gCleanup = nullptr;
    server.terminate();
    return 0;
}
