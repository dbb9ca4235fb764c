#pragma once

// A loopback HTTP server for the replies the real local server never gives (malformed bodies,
// 5xx, slow answers, a 401 on a good token). It records every request and answers from a
// script; include it only in tests that link cpp-httplib.

#include <httplib.h>

#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::app::test {

struct ScriptedRequest {
    std::string method;
    std::string path;  // without the query
    std::string target;
    std::string authorization;
    std::string body;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
};

class ScriptedHttpServer {
  public:
    using Script = std::function<ScriptedAnswer(const ScriptedRequest&)>;

    ScriptedHttpServer() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            ScriptedRequest seen{req.method, req.path, req.target, req.get_header_value("Authorization"), req.body};
            ScriptedAnswer answer;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
                if (script_) answer = script_(seen);
            }
            if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType.c_str());
        };
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        server_.Put(".*", handle);
        server_.Delete(".*", handle);
        server_.Patch(".*", handle);
        // One request per connection, so that stopping never waits for an idle keep-alive.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedHttpServer() {
        server_.stop();
        thread_.join();
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    void script(Script s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }
    std::vector<ScriptedRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Requests whose path (without query) is exactly `path`.
    int count(const std::string& path) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : seen_) n += r.path == path ? 1 : 0;
        return n;
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<ScriptedRequest> seen_;
    Script script_;
};

}  // namespace kelvora::app::test
