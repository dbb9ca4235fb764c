// Loopback stand-in for the store's cloud back end and backup server. It answers from a JSON fixture
// and records every request it gets, so tests can assert what the POS server sent.
//
//   kelvora-devcloud --port 0 --fixture store.json [--port-file path] [--older-backup-server 404|405|501]
//
// --older-backup-server plays a backup server that predates /v1/capabilities (it answers that
// route with the given status) whatever the fixture says, also for fixtures put later.
//
// Fixture: {"routes": {"GET /pos/42": {"status": 200, "body": {...}}, ...}}. A route key may end in
// "*" to match a path prefix. Unknown routes answer 404 {"success":false,"message":"not found"}.
// Control routes: GET /__requests (everything recorded, oldest first), POST /__reset (forget them),
// PUT /__fixture (replace the fixture with the request body). The text "{{devcloud}}" in a route's
// body becomes the stand-in's own base address. The fixture's "backup" member makes it play the
// backup and sync server as well (backup_server.h). POST /pos/sales/report, unless the fixture
// names that route, is answered by the sales report part (sales_reports.h).
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tools/devcloud/backup_server.h"
#include "tools/devcloud/online_orders.h"
#include "tools/devcloud/sales_reports.h"

using nlohmann::json;

namespace {

struct State {
    std::mutex mu;
    std::string selfURL;
    devcloud::BackupServer backup;
    devcloud::OnlineOrders online;
    devcloud::SalesReports sales;
    json fixture = json::object();
    json requests = json::array();
};

const json* FindRoute(const json& fixture, const std::string& key) {
    if (!fixture.contains("routes") || !fixture["routes"].is_object()) return nullptr;
    const json& routes = fixture["routes"];
    if (auto it = routes.find(key); it != routes.end()) return &*it;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        const std::string& k = it.key();
        if (!k.empty() && k.back() == '*' && key.compare(0, k.size() - 1, k, 0, k.size() - 1) == 0) return &*it;
    }
    return nullptr;
}

void Serve(State& state, const httplib::Request& req, httplib::Response& res) {
    json headers = json::object();
    for (const auto& [k, v] : req.headers) headers[k] = v;
    json record = {{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
    std::unique_lock lock(state.mu);
    state.requests.push_back(record);
    lock.unlock();
    if (state.backup.Handle(req, res)) return;
    if (state.online.Handle(req, res)) return;
    lock.lock();
    const json* route = FindRoute(state.fixture, req.method + " " + req.path);
    if (!route) {
        lock.unlock();
        if (state.sales.Handle(req, res)) return;
        res.status = 404;
        res.set_content(R"({"success":false,"message":"not found"})", "application/json");
        return;
    }
    res.status = route->value("status", 200);
    if (auto delay = route->value("delayMs", 0); delay > 0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        lock.lock();
    }
    const json body = route->value("body", json::object());
    std::string text = body.is_string() ? body.get<std::string>() : body.dump();
    for (size_t at; (at = text.find("{{devcloud}}")) != std::string::npos;) text.replace(at, 12, state.selfURL);
    res.set_content(text, "application/json");
}

}  // namespace

// The fixture's backup server turned into an older one answering /v1/capabilities with `status`.
void MakeBackupServerOlder(json& fixture, int status) {
    if (status <= 0 || !fixture.is_object() || !fixture.contains("backup") || !fixture["backup"].is_object()) return;
    fixture["backup"]["capabilities"] = "legacy";
    fixture["backup"]["capabilitiesStatus"] = status;
}

int main(int argc, char** argv) {
    int port = 0;
    int olderBackupStatus = 0;
    std::string fixturePath, portFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port") port = std::stoi(argv[i + 1]);
        if (flag == "--fixture") fixturePath = argv[i + 1];
        if (flag == "--port-file") portFile = argv[i + 1];
        if (flag == "--older-backup-server") {
            olderBackupStatus = std::atoi(argv[i + 1]);
            if (olderBackupStatus != 404 && olderBackupStatus != 405 && olderBackupStatus != 501) {
                std::cerr << "devcloud: --older-backup-server takes 404, 405 or 501\n";
                return 2;
            }
        }
    }
    State state;
    if (!fixturePath.empty()) {
        std::ifstream in(fixturePath);
        state.fixture = json::parse(in, nullptr, false);
        if (state.fixture.is_discarded()) {
            std::cerr << "devcloud: fixture is not valid JSON: " << fixturePath << "\n";
            return 2;
        }
    }

    MakeBackupServerOlder(state.fixture, olderBackupStatus);
    state.backup.Configure(state.fixture);
    state.online.Configure(state.fixture);
    state.sales.Configure(state.fixture);

    httplib::Server svr;
    state.backup.RegisterControlRoutes(svr);
    state.online.RegisterControlRoutes(svr);
    state.sales.RegisterControlRoutes(svr);
    svr.Get("/__requests", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mu);
        res.set_content(state.requests.dump(), "application/json");
    });
    svr.Post("/__reset", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mu);
        state.requests = json::array();
        res.set_content("{}", "application/json");
    });
    svr.Put("/__fixture", [&](const httplib::Request& req, httplib::Response& res) {
        json next = json::parse(req.body, nullptr, false);
        if (next.is_discarded()) {
            res.status = 400;
            return;
        }
        MakeBackupServerOlder(next, olderBackupStatus);
        state.backup.Configure(next);
        state.online.Configure(next);
        state.sales.Configure(next);
        std::lock_guard lock(state.mu);
        state.fixture = std::move(next);
        res.set_content("{}", "application/json");
    });
    auto any = [&](const httplib::Request& req, httplib::Response& res) { Serve(state, req, res); };
    svr.Get(".*", any);
    svr.Post(".*", any);
    svr.Put(".*", any);
    svr.Patch(".*", any);
    svr.Delete(".*", any);

    int bound = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "devcloud: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    state.selfURL = "http://127.0.0.1:" + std::to_string(bound);
    if (!portFile.empty()) {
        std::ofstream(portFile) << bound << "\n";
    }
    std::cerr << "devcloud: listening on http://127.0.0.1:" << bound << "\n";
    svr.listen_after_bind();
    return 0;
}
