// Start-up and GET /health throughput of the server binary, measured against baselines taken in the
// same run: start-up against spawning a trivial process, /health against a bare HTTP server on the
// same library answering a fixed body.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "test_support.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double StartToHealthy(const std::string& workdir) {
    int port = FreePort();
    auto t0 = Clock::now();
    Process server(KELVORA_SERVER_BINARY, {}, workdir, {{"PORT", std::to_string(port)}});
    if (!kelvora::test::WaitForHttp(port, "/health", 30000)) {
        std::fprintf(stderr, "server did not become healthy:\n%s\n", server.output().c_str());
        std::exit(1);
    }
    double ms = Ms(Clock::now() - t0);
    server.terminate();
    return ms;
}

double SpawnTrivial(const std::string& workdir) {
    auto t0 = Clock::now();
    Process p("/bin/true", {}, workdir);
    p.wait(5000);
    return Ms(Clock::now() - t0);
}

struct LoadResult {
    double rps, p50, p99;
};

LoadResult Load(int port, int clients, int perClient) {
    std::vector<std::vector<double>> lat(clients);
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_keep_alive(true);
            cli.set_tcp_nodelay(true);
            for (int i = 0; i < perClient; ++i) {
                auto s = Clock::now();
                auto res = cli.Get("/health");
                if (!res || res->status != 200) std::exit(2);
                lat[c].push_back(Ms(Clock::now() - s));
            }
        });
    }
    for (auto& t : threads) t.join();
    double secs = Ms(Clock::now() - t0) / 1000.0;
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    return {all.size() / secs, all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)]};
}

}  // namespace

int main() {
    TempDir dir;
    double spawn = SpawnTrivial(dir.str());
    double empty = StartToHealthy(dir.str());   // creates and migrates the database
    double existing = StartToHealthy(dir.str());  // opens the migrated database
    std::printf("start-up to first healthy /health\n");
    std::printf("  trivial process spawn     %8.1f ms (baseline)\n", spawn);
    std::printf("  empty directory           %8.1f ms  (x%.1f baseline)\n", empty, empty / spawn);
    std::printf("  existing database         %8.1f ms  (x%.1f baseline)\n", existing, existing / spawn);

    // Baseline: the same HTTP library answering a fixed health body.
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.new_task_queue = [] { return new httplib::ThreadPool(64); };
    bare.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":true,"data":{"status":"ok"}})", "application/json");
    });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int port = FreePort();
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(), {{"PORT", std::to_string(port)}});
    kelvora::test::WaitForHttp(port, "/health", 30000);

    std::printf("GET /health over loopback (keep-alive)\n");
    for (int clients : {1, 8}) {
        int n = 4000 / clients;
        Load(barePort, clients, 200);
        Load(port, clients, 200);  // warm-up
        LoadResult b = Load(barePort, clients, n);
        LoadResult s = Load(port, clients, n);
        std::printf("  %d client(s): server %8.0f req/s p50 %.3f ms p99 %.3f ms | bare %8.0f req/s p50 %.3f ms "
                    "p99 %.3f ms | throughput ratio %.2f\n",
                    clients, s.rps, s.p50, s.p99, b.rps, b.p50, b.p99, s.rps / b.rps);
    }
    server.terminate();
    bare.stop();
    bareThread.join();
    return 0;
}
