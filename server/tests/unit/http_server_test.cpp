// The HTTP server's own limits over loopback: slow heads, oversized requests, connection caps,
// streams whose client leaves, and the loopback check of the directory routes. Clients bind to
// addresses of 127/8 to act as different devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/guards.h"
#include "api/router.h"
#include "log_capture.h"
#include "service/interfaces.h"
#include "test_support.h"
#include "util/error.h"
#include "util/thread_priority.h"

using namespace kelvora::server;
using namespace kelvora::server::api;
using kelvora::test::RawConnection;

namespace {

class LiveServer {
  public:
    LiveServer(const Router& router, ServerSettings settings) : server_(router, settings) {
        port_ = server_.Bind({"127.0.0.1", 0, "", ""});
        thread_ = std::thread([this] { server_.Serve(); });
    }
    ~LiveServer() {
        server_.Stop();
        thread_.join();
    }
    int port() const { return port_; }

  private:
    HttpServer server_;
    int port_ = 0;
    std::thread thread_;
};

std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// Polls a condition up to a bound (the bound is a ceiling for a hang, not a speed goal).
template <class F>
bool Eventually(F done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct OneToken : service::AuthService {
    model::AuthPrincipal Authenticate(const std::string& token) override {
        if (token != "good") throw Error(ErrorKind::Unauthorized, "invalid or expired token");
        model::AuthPrincipal p;
        p.licenseId = 1;
        p.staff.id = "s-1";
        return p;
    }
};

class HttpFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        router_.SetRequestLog([this](std::string_view line) {
            std::lock_guard lock(mu_);
            logLines_.emplace_back(line);
        });
        RouteGroup root = router_.Root();
        root.Get("/ping", [](Context& ctx) { ctx.SendText(200, "pong"); });
        root.Post("/size", [](Context& ctx) { ctx.SendText(200, std::to_string(ctx.Body().size())); });
        root.Get("/ticker", [this](Context& ctx) {
            ctx.Stream(200, "application/x-ndjson", [this](StreamWriter& w) {
                ++streamsRunning_;
                while (w.Write("{\"tick\":1}\n")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --streamsRunning_;
            });
        });
        // Only 127.0.0.1 counts as this machine here, so that 127.0.0.2 acts as a LAN device.
        root.Get("/directory", RequireLoopbackOrAuth(auth_, [](const std::string& ip) { return ip == "127.0.0.1"; }),
                 [](Context& ctx) { ctx.SendText(200, "staff list"); });
    }
    std::vector<std::string> Logs() {
        std::lock_guard lock(mu_);
        return logLines_;
    }

    OneToken auth_;
    Router router_;
    std::atomic<int> streamsRunning_{0};
    std::mutex mu_;
    std::vector<std::string> logLines_;
};

TEST_F(HttpFrame, HeadsMustArriveInTimeWhileIdleKeepAliveStays) {
    ServerSettings settings;
    settings.headTimeoutSec = 1;
    LiveServer server(router_, settings);

    RawConnection idle(server.port(), "127.0.0.2");
    ASSERT_TRUE(idle.send(Get("/ping")));
    ASSERT_EQ(idle.readReply(5000).status, 200);

    RawConnection halfSent(server.port(), "127.0.0.3");
    ASSERT_TRUE(halfSent.send("GET /ping HTTP/1.1\r\nHost: x\r\n"));
    RawConnection silent(server.port(), "127.0.0.4");
    // A client that sends one byte now and then gains nothing: the head's time runs from its first byte.
    RawConnection trickle(server.port(), "127.0.0.5");
    std::atomic<bool> trickling{true};
    std::thread feeder([&] {
        const std::string head = Get("/ping", "X-Slow: " + std::string(200, 's') + "\r\n");
        for (char c : head) {
            if (!trickling || !trickle.send(std::string(1, c))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Meanwhile the server answers others at once.
    RawConnection other(server.port(), "127.0.0.6");
    ASSERT_TRUE(other.send(Get("/ping")));
    EXPECT_EQ(other.readReply(5000).status, 200);

    EXPECT_TRUE(halfSent.closedWithin(10000));
    EXPECT_TRUE(silent.closedWithin(10000));
    EXPECT_TRUE(trickle.closedWithin(10000));
    trickling = false;
    feeder.join();
    EXPECT_TRUE(idle.openNow());
    ASSERT_TRUE(idle.send(Get("/ping")));
    EXPECT_EQ(idle.readReply(5000).status, 200);
}

TEST_F(HttpFrame, ARequestBlockedInTheRouterDoesNotHoldUpOtherConnections) {
    // One event loop: its thread stays in the router until released, and a standby thread must take
    // over the loop's other connections meanwhile.
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool open = false;
    std::atomic<bool> entered{false};
    router_.Root().Get("/blocked", [&](Context& ctx) {
        entered = true;
        std::unique_lock lock(gateMu);
        gateCv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        ctx.SendText(200, "done");
    });
    ServerSettings settings;
    settings.ioThreads = 1;
    settings.threads = 2;
    LiveServer server(router_, settings);

    RawConnection blocked(server.port(), "127.0.0.2");
    ASSERT_TRUE(blocked.send(Get("/blocked")));
    ASSERT_TRUE(Eventually([&] { return entered.load(); }, 5000));
    for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
        RawConnection other(server.port(), from);
        ASSERT_TRUE(other.send(Get("/ping")));
        EXPECT_EQ(other.readReply(5000).status, 200) << from;
    }
    {
        std::lock_guard lock(gateMu);
        open = true;
    }
    gateCv.notify_all();
    auto reply = blocked.readReply(5000);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
}

// Two event loops and no standby thread: other devices' requests held in the router keep every
// loop but the till's, and the till's request is read and answered meanwhile.
TEST_F(HttpFrame, TheTillsConnectionsHaveALoopOfTheirOwn) {
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool open = false;
    std::atomic<int> entered{0};
    router_.Root().Get("/blocked", [&](Context& ctx) {
        ++entered;
        std::unique_lock lock(gateMu);
        gateCv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        ctx.SendText(200, "done");
    });
    ServerSettings settings;
    settings.ioThreads = 2;
    settings.threads = 2;
    LiveServer server(router_, settings);

    std::vector<std::unique_ptr<RawConnection>> held;
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        held.push_back(std::make_unique<RawConnection>(server.port(), from));
        ASSERT_TRUE(held.back()->send(Get("/blocked")));
    }
    ASSERT_TRUE(Eventually([&] { return entered > 0; }, 5000));
    for (int i = 0; i < 3; ++i) {
        RawConnection till(server.port(), "127.0.0.1");
        ASSERT_TRUE(till.send(Get("/ping")));
        EXPECT_EQ(till.readReply(5000).body, "pong") << i;
    }
    {
        std::lock_guard lock(gateMu);
        open = true;
    }
    gateCv.notify_all();
    for (auto& c : held) EXPECT_EQ(c->readReply(10000).body, "done");
}

// No standby thread: the till's requests that arrive together are in the router together, on the
// till loop's own threads (a handler here lets each go only once all of them are in).
TEST_F(HttpFrame, TheTillsRequestsThatComeTogetherAreInTheRouterTogether) {
    std::mutex gateMu;
    std::condition_variable gateCv;
    int inside = 0;
    int mostInside = 0;
    constexpr int kTogether = 3;
    router_.Root().Get("/together", [&](Context& ctx) {
        std::unique_lock lock(gateMu);
        mostInside = std::max(mostInside, ++inside);
        gateCv.notify_all();
        const bool all = gateCv.wait_for(lock, std::chrono::seconds(5), [&] { return mostInside >= kTogether; });
        --inside;
        ctx.SendText(200, all ? "together" : "alone");
    });
    ServerSettings settings;
    settings.ioThreads = 2;
    settings.threads = 2;
    settings.tillLoopThreads = kTogether;
    LiveServer server(router_, settings);

    std::vector<std::unique_ptr<RawConnection>> till;
    for (int i = 0; i < kTogether; ++i) {
        till.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.1"));
        ASSERT_TRUE(till.back()->send(Get("/together")));
    }
    for (auto& c : till) EXPECT_EQ(c->readReply(10000).body, "together");
}

TEST_F(HttpFrame, ALargeReplyAfterASlowHandlerIsWrittenWhole) {
    // The handler holds the loop's thread long enough for a standby thread to join; the reply is
    // far larger than the socket takes at once, so its writing goes on after the standby left.
    const std::string big(8 * 1024 * 1024, 'b');
    router_.Root().Get("/slow-big", [&](Context& ctx) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ctx.Send(200, big, "application/octet-stream");
    });
    // Two loops take the connections in turn; the second has no timer of its own that would wake it.
    ServerSettings settings;
    settings.ioThreads = 2;
    settings.threads = 3;
    LiveServer server(router_, settings);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(Get("/slow-big")));
        auto reply = conn.readReply(10000);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), big.size());
    }
}

TEST_F(HttpFrame, OversizedRequestsAreAnsweredAndTheConnectionClosed) {
    LiveServer server(router_, ServerSettings{});
    struct Case {
        std::string name, request;
        int status;
        std::string body;
    };
    const std::string fill(9000, 'h');
    const std::vector<Case> cases = {
        {"header block of 9000 bytes", Get("/ping", "X-A: " + fill.substr(0, 4500) + "\r\nX-B: " + fill.substr(0, 4500) + "\r\n"),
         431, "Request Header Fields Too Large"},
        {"one header line of 9000 bytes", Get("/ping", "X-Fill: " + fill + "\r\n"), 431,
         "Request Header Fields Too Large"},
        {"declared length over the limit",
         "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n", 413,
         "Request Entity Too Large"},
        {"declared length over the limit, waiting for 100-continue",
         "POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
             std::to_string(kBodyLimit + 1) + "\r\n\r\n",
         413, "Request Entity Too Large"},
        {"malformed request line", "GET\r\n\r\n", 400, "Bad Request"},
        // Lines ended by a bare LF are refused as soon as they arrive, not left waiting for the
        // CRLF CRLF that never comes.
        {"bare LF line endings", "GET /ping HTTP/1.1\nHost: x\n\n", 400, "Bad Request"},
        {"one header line ended by a bare LF", "GET /ping HTTP/1.1\r\nHost: x\nX-A: 1\r\n\r\n", 400,
         "Bad Request"},
        {"a bare LF before the head is complete", "GET /ping HTTP/1.1\r\nHost: x\n", 400, "Bad Request"},
    };
    // The frame's own answers are the envelope, like every other reply.
    auto message = [](const RawConnection::Reply& reply) {
        auto body = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_TRUE(body.is_object() && body["success"] == false) << reply.body;
        return body.is_object() && body["error"].is_object() ? body["error"].value("message", "") : "";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.request));
        auto reply = conn.readReply(5000);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(message(reply), c.body);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(conn.closedWithin(5000));
    }

    // A chunked body is cut off once it passes the limit, without the server reading the rest.
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send("POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string block(64 * 1024, 'z');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    size_t sent = 0;
    while (sent <= kBodyLimit && conn.send(size + block + "\r\n")) sent += block.size();
    auto reply = conn.readReply(5000);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(message(reply), "Request Entity Too Large");
    EXPECT_TRUE(conn.closedWithin(5000));

    // Exactly at the limit, and a client that waits for 100-continue, are served.
    RawConnection atLimit(server.port());
    ASSERT_TRUE(atLimit.send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit) +
                             "\r\n\r\n" + std::string(kBodyLimit, 'x')));
    EXPECT_EQ(atLimit.readReply(10000).body, std::to_string(kBodyLimit));
    RawConnection polite(server.port());
    ASSERT_TRUE(polite.send("POST /size HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(polite.readReply(5000).status, 100);
    ASSERT_TRUE(polite.send("hello"));
    EXPECT_EQ(polite.readReply(5000).body, "5");

    // The frame's own answers are in the request log too.
    auto lines = Logs();
    auto logged = [&](const std::string& part) {
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(logged(" | 431 | ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged(" | 413 | ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged("| 127.0.0.1 | POST | /size | "));
}

TEST_F(HttpFrame, ConnectionsAreCappedInAllAndPerAddress) {
    ServerSettings settings;
    settings.maxConnectionsPerAddress = 3;
    settings.maxConnections = 5;
    settings.tillReserve = 0;
    kelvora::test::LogCapture log;
    LiveServer server(router_, settings);
    // Each held connection has been served once, so the server has surely accepted it.
    auto hold = [&](const std::string& from) {
        auto c = std::make_unique<RawConnection>(server.port(), from);
        EXPECT_TRUE(c->send(Get("/ping")));
        EXPECT_EQ(c->readReply(5000).status, 200) << from;
        return c;
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) held.push_back(hold("127.0.0.2"));

    for (int i = 0; i < 2; ++i) {
        RawConnection over(server.port(), "127.0.0.2");
        EXPECT_TRUE(over.closedWithin(5000));
    }
    held.push_back(hold("127.0.0.3"));
    held.push_back(hold("127.0.0.3"));
    RawConnection full(server.port(), "127.0.0.4");
    EXPECT_TRUE(full.closedWithin(5000));

    // A closed connection frees its place.
    held.front()->close();
    EXPECT_TRUE(Eventually(
        [&] {
            RawConnection again(server.port(), "127.0.0.4");
            return again.send(Get("/ping")) && again.readReply(2000).status == 200;
        },
        10000));

    // Refusals are noted with the address, not once per connection.
    int notes = 0;
    for (const auto& l : log.lines()) notes += l.find("refused a connection from 127.0.0.") != std::string::npos;
    EXPECT_EQ(notes, 1) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("refused a connection from 127.0.0.2"));
}

// Other devices holding slow connections (a body that never finishes) fill their share of the
// cap; the till, on this machine's own address, still gets in.
TEST_F(HttpFrame, TheConnectionCapKeepsRoomForTheTill) {
    ServerSettings settings;
    settings.maxConnections = 8;
    settings.maxConnectionsPerAddress = 8;
    settings.tillReserve = 2;
    LiveServer server(router_, settings);
    std::vector<std::unique_ptr<RawConnection>> slow;
    auto hold = [&](const std::string& from) {
        auto c = std::make_unique<RawConnection>(server.port(), from);
        // Served once, so the server has surely taken it; then a body that never finishes.
        EXPECT_TRUE(c->send(Get("/ping")));
        EXPECT_EQ(c->readReply(5000).status, 200) << from;
        EXPECT_TRUE(c->send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nslow"));
        return c;
    };
    for (int i = 0; i < 4; ++i) slow.push_back(hold("127.0.0.2"));
    for (int i = 0; i < 2; ++i) slow.push_back(hold("127.0.0.3"));
    for (const char* other : {"127.0.0.2", "127.0.0.4"}) {
        RawConnection refused(server.port(), other);
        EXPECT_TRUE(refused.closedWithin(5000)) << other;
    }
    // The till gets in while the others hold their connections, and is served again and again.
    RawConnection till(server.port(), "127.0.0.1");
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(till.send(Get("/ping")));
        EXPECT_EQ(till.readReply(5000).body, "pong") << i;
    }
    // The reserve is the till's whole room: with both places taken the next connection waits too.
    slow.push_back(hold("127.0.0.1"));
    RawConnection full(server.port(), "127.0.0.1");
    EXPECT_TRUE(full.closedWithin(5000));
    for (auto& c : slow) EXPECT_TRUE(c->openNow());
}

// A static file (a large script, say) that slow readers fetch at once is written to each from one
// buffer: every connection still writing holds the buffer, none a copy of it.
TEST_F(HttpFrame, AStaticFileIsWrittenToSlowReadersFromOneSharedBuffer) {
    std::string bytes(24 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    auto file = std::make_shared<const std::string>(std::move(bytes));
    std::weak_ptr<const std::string> watch = file;
    router_.Root().Get("/asset.js", [file](Context& ctx) {
        ctx.SendShared(200, *file, file, "application/javascript; charset=utf-8");
    });
    LiveServer server(router_, ServerSettings{});
    const long held = watch.use_count();  // this test's and the route's
    constexpr int kReaders = 6;
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0." + std::to_string(i + 2)));
        ASSERT_TRUE(readers.back()->send(Get("/asset.js")));
    }
    // Each reader that has not read its reply yet holds one more reference.
    EXPECT_TRUE(Eventually([&] { return watch.use_count() == held + kReaders; }, 10000)) << watch.use_count();
    for (auto& r : readers) {
        auto reply = r->readReply(30000);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(file->size()));
        EXPECT_TRUE(reply.body == *file) << reply.body.size();
    }
    EXPECT_TRUE(Eventually([&] { return watch.use_count() == held; }, 10000)) << watch.use_count();

    // HEAD gets the length without the bytes.
    RawConnection head(server.port());
    ASSERT_TRUE(head.send("HEAD /asset.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string got = head.readFor(2000);
    EXPECT_NE(got.find("Content-Length: " + std::to_string(file->size())), std::string::npos);
    EXPECT_LT(got.size(), 1000u);
}

TEST_F(HttpFrame, AStreamEndsWhenItsClientLeavesAndStreamsAreCapped) {
    ServerSettings settings;
    settings.maxStreams = 1;
    LiveServer server(router_, settings);
    {
        RawConnection ping(server.port());
        ASSERT_TRUE(ping.send(Get("/ping")));
        ASSERT_EQ(ping.readReply(5000).status, 200);
    }
    // The server's threads are all up once two readings agree.
    int baseline = kelvora::test::ThreadCount();
    ASSERT_TRUE(Eventually(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int now = kelvora::test::ThreadCount();
            std::swap(now, baseline);
            return now == baseline;
        },
        5000));

    auto first = std::make_unique<RawConnection>(server.port());
    ASSERT_TRUE(first->send(Get("/ticker")));
    EXPECT_NE(first->readFor(300).find("{\"tick\":1}"), std::string::npos);
    ASSERT_TRUE(Eventually([&] { return streamsRunning_ == 1; }, 5000));
    EXPECT_EQ(kelvora::test::ThreadCount(), baseline + 1);

    // Over the cap: 503 at once.
    RawConnection second(server.port());
    ASSERT_TRUE(second.send(Get("/ticker")));
    auto refused = second.readReply(5000);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false),
              nlohmann::json({{"success", false}, {"error", {{"message", "Service Unavailable"}}}}));

    // The client goes away: the stream function sees Write fail and its thread ends.
    first.reset();
    EXPECT_TRUE(Eventually([&] { return streamsRunning_ == 0; }, 10000));
    EXPECT_TRUE(Eventually([&] { return kelvora::test::ThreadCount() == baseline; }, 10000));

    // Its slot is free again; the stream goes out chunked.
    RawConnection third(server.port());
    ASSERT_TRUE(third.send(Get("/ticker")));
    std::string got;
    ASSERT_TRUE(Eventually(
        [&] {
            got += third.readFor(100);
            return got.find("\r\n\r\n") != std::string::npos;
        },
        5000));
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nb\r\n{\"tick\":1}\n\r\n"), std::string::npos) << got;
}

TEST_F(HttpFrame, DirectoryRouteNeedsATokenFromAnotherAddress) {
    LiveServer server(router_, ServerSettings{});
    struct Case {
        std::string from, authorization;
        int status;
        std::string body;  // the route's text, or the error envelope's message
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "", 200, "staff list"},
        {"127.0.0.2", "", 401, "Missing bearer token"},
        {"127.0.0.2", "Bearer nope", 401, "invalid or expired token"},
        {"127.0.0.2", "Bearer good", 200, "staff list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " [" + c.authorization + "]");
        RawConnection conn(server.port(), c.from);
        ASSERT_TRUE(conn.send(Get("/directory", c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n")));
        auto reply = conn.readReply(5000);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body);
        } else {
            EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["message"], c.body);
        }
    }
}

TEST(HttpFramePeers, LoopbackAddresses) {
    struct Case {
        std::string address;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},        {"127.255.255.254", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.9", false},       {"192.168.1.20", false},
        {"::ffff:10.0.0.1", false}, {"", false},               {"127.0.0", false},
        {"127.0.0.1.5", false},     {"127.0.0.256", false},    {"1127.0.0.1", false},
        {"fe80::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackPeer(c.address), c.loopback) << c.address;
}

}  // namespace

// Other devices holding streams they do not read fill their share of the stream cap, each address
// at most its own cap; the till's lists still stream and its plain requests still answer.
TEST_F(HttpFrame, StreamsKeepRoomForTheTillAndCapEachAddress) {
    const std::string chunk(64 * 1024, 'x');
    router_.Root().Get("/list", [&chunk](Context& ctx) {
        ctx.Stream(200, "application/json", [&chunk](StreamWriter& w) {
            while (w.Write(chunk)) {
            }
        });
    });
    ServerSettings settings;
    settings.maxStreams = 10;
    settings.tillStreams = 2;
    settings.maxStreamsPerAddress = 2;
    LiveServer server(router_, settings);

    std::vector<std::unique_ptr<RawConnection>> held;
    // Starts a list from an address and reads its first bytes (or the refusal) only.
    auto list = [&](const std::string& from) {
        auto c = std::make_unique<RawConnection>(server.port(), from);
        EXPECT_TRUE(c->send(Get("/list")));
        std::string got;
        Eventually([&] { return (got += c->readFor(50)).find("\r\n\r\n") != std::string::npos; }, 10000);
        const int status = got.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(got.substr(9, 3)) : 0;
        held.push_back(std::move(c));
        return status;
    };
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        EXPECT_EQ(list(from), 200) << from;
        EXPECT_EQ(list(from), 200) << from;
    }
    EXPECT_EQ(list("127.0.0.2"), 503);  // its own cap, with room left in all
    EXPECT_EQ(list("127.0.0.5"), 200);
    EXPECT_EQ(list("127.0.0.5"), 200);
    EXPECT_EQ(list("127.0.0.6"), 503);  // the others' share (10 - 2) is full

    // The till lists while they hold their streams, and its other requests answer.
    EXPECT_EQ(list("127.0.0.1"), 200);
    EXPECT_EQ(list("127.0.0.1"), 200);
    RawConnection ping(server.port(), "127.0.0.1");
    ASSERT_TRUE(ping.send(Get("/ping")));
    EXPECT_EQ(ping.readReply(10000).body, "pong");
}

// However long the reply, a client that takes none of its bytes for the stall time loses its
// stream, and its place is free again.
TEST_F(HttpFrame, AStreamWhoseClientTakesNothingIsEnded) {
    const std::string chunk(64 * 1024, 'x');
    router_.Root().Get("/list", [&chunk](Context& ctx) {
        ctx.Stream(200, "application/json", [&chunk](StreamWriter& w) {
            while (w.Write(chunk)) {
            }
        });
    });
    ServerSettings settings;
    settings.maxStreamsPerAddress = 1;
    // Long enough that a loaded machine still sees the stalled stream hold its place first.
    settings.streamStallSec = 5;
    LiveServer server(router_, settings);
    // The status of a list asked for from the stalled client's address (its first bytes only).
    auto status = [&] {
        RawConnection c(server.port(), "127.0.0.2");
        if (!c.send(Get("/list"))) return 0;
        std::string got;
        Eventually([&] { return (got += c.readFor(50)).find("\r\n\r\n") != std::string::npos; }, 10000);
        return got.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(got.substr(9, 3)) : 0;
    };
    RawConnection stalled(server.port(), "127.0.0.2");
    ASSERT_TRUE(stalled.send(Get("/list")));
    // Its stream has begun before the first probe (which could otherwise take the place first);
    // the head is read in small steps, and then nothing more.
    std::string head;
    bool closed = false;
    for (int i = 0; i < 300 && head.find("\r\n\r\n") == std::string::npos && !closed; ++i) {
        head += stalled.readAtMost(64, 100, closed);
    }
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    ASSERT_TRUE(Eventually([&] { return status() == 503; }, 10000));
    EXPECT_TRUE(Eventually([&] { return status() == 200; }, 60000)) << "the stalled stream kept its place";
}

// Another device's requests and streams are made on threads that yield the cores to the till's
// work; the till's own requests and streams keep the default share.
TEST_F(HttpFrame, OtherDevicesStreamsYieldTheCoresToTheTill) {
    using kelvora::server::util::ThisThreadsNiceness;
    router_.Root().Get("/niceness", [](Context& ctx) {
        const int handler = ThisThreadsNiceness();
        ctx.Stream(200, "text/plain", [handler](StreamWriter& w) {
            w.Write(std::to_string(handler) + " " + std::to_string(ThisThreadsNiceness()));
        });
    });
    LiveServer server(router_, ServerSettings{});
    auto niceness = [&](const char* from) {
        RawConnection c(server.port(), from);
        EXPECT_TRUE(c.send(Get("/niceness")));
        std::string got;
        Eventually([&] { return (got += c.readFor(50)).find("\r\n0\r\n") != std::string::npos; }, 5000);
        const size_t body = got.find("\r\n\r\n");
        if (body == std::string::npos) return std::string("no reply");
        const size_t chunk = got.find("\r\n", body + 4);  // past the chunk's size line
        return got.substr(chunk + 2, got.find("\r\n", chunk + 2) - chunk - 2);
    };
    EXPECT_EQ(niceness("127.0.0.1"), "0 0");
#if defined(__linux__)
    EXPECT_EQ(niceness("127.0.0.2"), "10 10");
#endif
}

// A stream that fails before its first bytes answers with the envelope instead of a cut reply: a
// resource that stayed busy says so with 503, any other fault is the internal error.
TEST_F(HttpFrame, AStreamThatFailsBeforeItsFirstBytesAnswersWithTheEnvelope) {
    router_.Root().Get("/busy", [](Context& ctx) {
        ctx.Stream(200, "application/json", [](StreamWriter&) {
            throw Error(ErrorKind::Unavailable, "the database is busy; try again shortly");
        });
    });
    router_.Root().Get("/broken", [](Context& ctx) {
        ctx.Stream(200, "application/json", [](StreamWriter&) { throw std::runtime_error("secret detail"); });
    });
    LiveServer server(router_, ServerSettings{});
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"/busy", 503, "the database is busy; try again shortly"},
        {"/broken", 500, "Internal server error"},
    };
    for (const auto& [path, status, message] : cases) {
        RawConnection c(server.port());
        ASSERT_TRUE(c.send(Get(path)));
        auto reply = c.readReply(10000);
        EXPECT_EQ(reply.status, status) << path;
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
                  nlohmann::json({{"success", false}, {"error", {{"message", message}}}}))
            << path << reply.body;
    }
}

// Requests of other devices that all wait inside the router (on the writer, say) get no more than
// their share of its threads: the rest wait their turn holding none, the longest waiting ends in
// a 503, and the till is served meanwhile.
TEST_F(HttpFrame, OtherClientsWaitingInTheRouterLeaveThreadsForTheTill) {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> inside{0};
    router_.Root().Post("/write", [&](Context& ctx) {
        ++inside;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        ctx.SendText(200, "written");
    });
    ServerSettings settings;
    settings.threads = 4;
    settings.ioThreads = 1;
    settings.tillThreads = 2;
    settings.routerWaitMs = 300;
    LiveServer server(router_, settings);

    const std::string write = "POST /write HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> writers;
    for (int i = 0; i < 2; ++i) {
        writers.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0." + std::to_string(i + 2)));
        ASSERT_TRUE(writers.back()->send(write));
    }
    ASSERT_TRUE(Eventually([&] { return inside == 2; }, 10000));
    // A third waits outside, holding no thread, and is refused when its wait is over.
    RawConnection third(server.port(), "127.0.0.9");
    ASSERT_TRUE(third.send(write));
    auto refused = third.readReply(30000);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(inside, 2);

    // Meanwhile the till is served, again and again.
    RawConnection till(server.port(), "127.0.0.1");
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(till.send(Get("/ping")));
        EXPECT_EQ(till.readReply(10000).body, "pong") << i;
    }
    {
        std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    for (auto& w : writers) EXPECT_EQ(w->readReply(10000).body, "written");
    RawConnection after(server.port(), "127.0.0.9");
    ASSERT_TRUE(after.send(write));
    EXPECT_EQ(after.readReply(10000).body, "written");
}
