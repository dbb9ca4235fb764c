// Start-up and GET /health throughput of the server binary, measured against baselines taken in the
// same run: start-up against spawning a trivial process; /health against a bare cpp-httplib server
// answering a fixed body, next to our HTTP server answering the same fixed body through the router
// (the frame alone) and the server binary (frame, request log and database ping); and /health
// latency while 500 slow clients hold half-sent requests, next to the same without them.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "api/router.h"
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

// Keep-alive clients, each on a loopback address of its own group (the server caps connections per
// address), sending GET /health and reading each reply before the next; a reply that closes the
// connection makes the client connect again.
LoadResult Load(int port, int clients, int perClient) {
    std::vector<std::vector<double>> lat(clients);
    std::vector<std::thread> threads;
    const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::string from = "127.0.2." + std::to_string(1 + c % 32);
            auto conn = std::make_unique<kelvora::test::RawConnection>(port, from);
            lat[c].reserve(perClient);
            for (int i = 0; i < perClient; ++i) {
                auto s = Clock::now();
                if (!conn->send(request)) std::exit(2);
                auto res = conn->readReply(10000);
                if (res.status != 200) std::exit(2);
                lat[c].push_back(Ms(Clock::now() - s));
                if (res.header("Connection") == "close") {
                    conn = std::make_unique<kelvora::test::RawConnection>(port, from);
                }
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

    const char* kBody = R"({"success":true,"data":{"status":"ok"}})";
    // Baseline: cpp-httplib answering a fixed health body (keep-alive as long as ours).
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.set_keep_alive_max_count(100);
    bare.new_task_queue = [] { return new httplib::ThreadPool(64); };
    bare.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBody, "application/json");
    });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Our HTTP server and router answering the same fixed body.
    kelvora::server::api::Router router;
    router.Root().Get("/health", [&](kelvora::server::api::Context& ctx) {
        ctx.Send(200, kBody, kelvora::server::api::kJsonType);
    });
    kelvora::server::api::HttpServer frame(router);
    int framePort = frame.Bind({"127.0.0.1", 0, "", ""});
    std::thread frameThread([&] { frame.Serve(); });

    int port = FreePort();
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(), {{"PORT", std::to_string(port)}});
    kelvora::test::WaitForHttp(port, "/health", 30000);
    kelvora::test::WaitForHttp(framePort, "/health", 30000);

    std::printf("GET /health over loopback (keep-alive clients)\n");
    for (int clients : {1, 8, 64}) {
        int n = std::max(100, 8000 / clients);
        for (int p : {barePort, framePort, port}) Load(p, clients, 100);  // warm-up
        LoadResult b = Load(barePort, clients, n);
        LoadResult f = Load(framePort, clients, n);
        LoadResult s = Load(port, clients, n);
        std::printf("  %2d client(s): cpp-httplib bare %7.0f req/s p50 %.3f ms p99 %.3f ms (baseline)\n", clients,
                    b.rps, b.p50, b.p99);
        std::printf("                our frame, fixed body %7.0f req/s p50 %.3f ms p99 %.3f ms  (x%.2f baseline)\n",
                    f.rps, f.p50, f.p99, f.rps / b.rps);
        std::printf("                server binary      %7.0f req/s p50 %.3f ms p99 %.3f ms  (x%.2f baseline)\n",
                    s.rps, s.p50, s.p99, s.rps / b.rps);
    }

    // 500 slow clients from 50 loopback addresses, each holding a request head it never finishes.
    LoadResult quiet = Load(port, 8, 1000);
    std::vector<std::unique_ptr<kelvora::test::RawConnection>> slow;
    for (int i = 0; i < 500; ++i) {
        auto c = std::make_unique<kelvora::test::RawConnection>(port, "127.0.1." + std::to_string(2 + i / 10));
        if (c->send("GET /health HTTP/1.1\r\nHost: x\r\n")) slow.push_back(std::move(c));
    }
    LoadResult loaded = Load(port, 8, 1000);
    std::printf("GET /health of the server binary, 8 keep-alive clients, beside %zu slow clients\n", slow.size());
    std::printf("  without slow clients  %7.0f req/s p50 %.3f ms p99 %.3f ms (baseline)\n", quiet.rps, quiet.p50,
                quiet.p99);
    std::printf("  with slow clients     %7.0f req/s p50 %.3f ms p99 %.3f ms  (p99 x%.2f baseline)\n", loaded.rps,
                loaded.p50, loaded.p99, loaded.p99 / quiet.p99);
    slow.clear();

    server.terminate();
    frame.Stop();
    frameThread.join();
    bare.stop();
    bareThread.join();
    return 0;
}
