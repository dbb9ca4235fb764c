// The HTTP frame end to end: our router on the real HTTP server over loopback.
#include "api/router.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "api/guards.h"
#include "api/response.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "service/interfaces.h"
#include "test_support.h"
#include "util/error.h"

using namespace kelvora::server;
using namespace kelvora::server::api;
using nlohmann::json;

namespace {

// The frame's own refusals come in the reply envelope.
std::string FrameEnvelope(const std::string& message) {
    // The message goes in as it is, without JSON escaping, so it must not contain quotes or
    // backslashes. Tests compare this text byte for byte, with success ahead of error, unlike the
    // 405 replies of the router, which put error first.
    return R"({"success":false,"error":{"message":")" + message + "\"}}";
}

// Runs an HttpServer for a router on a loopback port in a background thread.
class LiveServer {
  public:
    // Binding happens on the calling thread, so the port is known when the constructor returns and
    // a failure to bind shows up there. Only the blocking Serve moves to the background. The
    // caller keeps the router alive until this object is gone.
    explicit LiveServer(const Router& router, ServerSettings settings = {}) : server_(router, settings) {
        ListenOptions options;
        options.host = "127.0.0.1";
        options.port = kelvora::test::FreePort();
        port_ = server_.Bind(options);
        thread_ = std::thread([this] { server_.Serve(); });
    }
    // Serve has to be told to end before the join, which would otherwise wait forever. Leaving out
    // the join would end the process, since a thread object may not be destroyed while joinable.
    ~LiveServer() {
        server_.Stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Each call makes a separate client with its own connection. The timeouts turn a hanging
    // server into a failed result instead of a stuck test run.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        c.set_write_timeout(30, 0);
        return c;
    }

  private:
    HttpServer server_;
    int port_ = 0;
    // Declared after the server it uses, so it is created later and destroyed earlier.
    std::thread thread_;
};

// Methods with a body send an empty one marked as JSON. A transport failure gives an empty result,
// which callers must check before they read a status.
httplib::Result Send(httplib::Client& c, const std::string& method, const std::string& path,
                     const httplib::Headers& headers = {}) {
    if (method == "GET") return c.Get(path, headers);
    if (method == "HEAD") return c.Head(path, headers);
    if (method == "POST") return c.Post(path, headers, "", "application/json");
    if (method == "PUT") return c.Put(path, headers, "", "application/json");
    if (method == "PATCH") return c.Patch(path, headers, "", "application/json");
    if (method == "DELETE") return c.Delete(path, headers);
    httplib::Request req;  // a method HTTP does not define
    req.method = method;
    req.path = path;
    req.headers = headers;
    return c.send(req);
}

// Appends a marker to the X-Trace reply header, so tests see which entries ran.
Step Trace(const std::string& mark, bool passOn = true) {
    // The mark is added before the chain goes on, so the header lists entries in the order they
    // were entered: steps a and b leave "a;b;". With passOn false the chain ends here.
    return [mark, passOn](Context& ctx) {
        ctx.SetHeader("X-Trace", ctx.ReplyHeader("X-Trace") + mark + ";");
        if (passOn) ctx.Next();
    };
}

// Answers without calling Next, so nothing registered later runs for the request. The body is
// captured by value because the step outlives this call.
Step Text(std::string body) {
    return [body](Context& ctx) { ctx.Send(200, body, kPlainTextType); };
}

// ---------------------------------------------------------------------------------------------
// Matching

class RouterMatching : public ::testing::Test {
  protected:
    // One router and one server serve the whole suite. The order of registration is part of what
    // is tested, so moving a line here can change the expected traces and bodies.
    static void SetUpTestSuite() {
        router_ = new Router();
        RouteGroup root = router_->Root();
        root.Get("/", Text("root"));
        root.Get("/first", Text("first"));
        // Same path as the line above and not reached, because the first handler answers without
        // passing on.
        root.Get("/first", Text("second"));
        // Passes on without answering, so the second route for the same path supplies the reply.
        root.Get("/pass", [](Context& ctx) { ctx.Next(); });
        root.Get("/pass", Text("pass-2"));
        root.Get("/chain", Trace("step1"), Text("chain-end"));
        // A mount that answers instead of passing on covers the paths below it, so /stop/here
        // gives 418 and not its own text.
        root.Mount("/stop", {[](Context& ctx) { ctx.Send(418, "stopped", kPlainTextType); }});
        root.Get("/stop/here", Text("never"));

        RouteGroup v1 = router_->Group("/v1");
        v1.Get("/early", Text("early"));  // before the mount: the mount never runs for it
        // Leaves v1; on replies of routes registered after it, and also on a 404 or 405 under /v1,
        // since the request passes through here before it turns out that no route fits.
        v1.Use(Trace("v1"));
        v1.Get("/orders", Text("orders"));
        v1.Post("/orders", Text("created"));
        v1.Get("/orders/:id",
               [](Context& ctx) { ctx.Send(200, "order:" + ctx.Param("id"), kPlainTextType); });
        v1.Get("/orders/:id/items/:itemId", [](Context& ctx) {
            ctx.Send(200, ctx.Param("id") + "/" + ctx.Param("itemId"), kPlainTextType);
        });
        v1.Get("/files/*", [](Context& ctx) { ctx.Send(200, "files:" + ctx.Param("*"), kPlainTextType); });
        v1.Get("/Mixed/Case", Text("mixed"));
        // Registered after the mount on /v1, which therefore runs first and leaves its mark on
        // this reply too.
        router_->Root().Get("/v1x", Text("v1x"));
        server_ = new LiveServer(*router_);
    }
    // The server goes first: its destructor waits for the thread that still uses the router.
    static void TearDownTestSuite() {
        delete server_;
        delete router_;
    }
    static Router* router_;
    static LiveServer* server_;
};
Router* RouterMatching::router_ = nullptr;
LiveServer* RouterMatching::server_ = nullptr;

TEST_F(RouterMatching, RoutesMountsAndFallThrough) {
    struct Case {
        std::string method, path;
        int status;
        std::string body, trace, allow;
    };
    // Literal segments match in any case and a final slash is optional, but parameters keep the
    // case they were sent in: "/V1/Orders/AbC-9/" yields "order:AbC-9". A GET route also answers
    // HEAD, without a body, and Allow lists both. A path known under another method gives 405, an
    // unknown one 404.
    const std::vector<Case> cases = {
        {"GET", "/", 200, "root", "", ""},
        {"GET", "/first", 200, "first", "", ""},
        {"GET", "/pass", 200, "pass-2", "", ""},
        {"GET", "/chain", 200, "chain-end", "step1;", ""},
        {"GET", "/stop/here", 418, "stopped", "", ""},
        {"GET", "/v1/early", 200, "early", "", ""},
        {"GET", "/v1/orders", 200, "orders", "v1;", ""},
        {"GET", "/V1/ORDERS/", 200, "orders", "v1;", ""},
        {"HEAD", "/v1/orders", 200, "", "v1;", ""},
        {"POST", "/v1/orders", 200, "created", "v1;", ""},
        {"GET", "/v1/orders/AbC-9", 200, "order:AbC-9", "v1;", ""},
        {"GET", "/V1/Orders/AbC-9/", 200, "order:AbC-9", "v1;", ""},
        {"GET", "/v1/orders/7/ITEMS/Xy", 200, "7/Xy", "v1;", ""},
        {"GET", "/v1/files/a/B/c.txt", 200, "files:a/B/c.txt", "v1;", ""},
        {"GET", "/v1/files/", 200, "files:", "v1;", ""},
        {"GET", "/v1/files", 200, "files:", "v1;", ""},
        {"GET", "/v1/mixed/case", 200, "mixed", "v1;", ""},
        // A mount on /v1 also covers a path that merely begins with it.
        {"GET", "/v1x", 200, "v1x", "v1;", ""},
        {"GET", "/foo", 404, "Cannot GET /foo", "", ""},
        {"GET", "/v1/orders/7/extra", 404, "Cannot GET /v1/orders/7/extra", "v1;", ""},
        {"GET", "/v1/Nope/", 404, "Cannot GET /v1/Nope/", "v1;", ""},
        // A wrong method and a method HTTP does not define answer in the envelope.
        {"DELETE", "/v1/orders", 405, R"({"error":{"message":"Method Not Allowed"},"success":false})", "v1;",
         "GET, HEAD, POST"},
        {"PUT", "/v1/orders/9", 405, R"({"error":{"message":"Method Not Allowed"},"success":false})", "v1;",
         "GET, HEAD"},
        {"FOO", "/v1/orders", 405, R"({"error":{"message":"Method Not Allowed"},"success":false})", "v1;",
         "GET, HEAD, POST"},
        {"FOO", "/foo", 404, R"({"error":{"message":"Cannot FOO /foo"},"success":false})", "", ""},
        {"FOO", "/", 405, R"({"error":{"message":"Method Not Allowed"},"success":false})", "", "GET, HEAD"},
    };
    auto client = server_->client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto res = Send(client, c.method, c.path);
        // Stops on a transport failure, because the result is dereferenced below.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        // A header that is absent reads as an empty string, so an empty trace or allow in a case
        // means that none was sent.
        EXPECT_EQ(res->get_header_value("X-Trace"), c.trace);
        EXPECT_EQ(res->get_header_value("Allow"), c.allow);
        if (c.status == 404 || c.status == 405) {
            // The expected body decides the expected type: a refusal that starts with a brace is
            // the JSON envelope, otherwise it is plain text.
            const bool envelope = !c.body.empty() && c.body.front() == '{';
            EXPECT_EQ(res->get_header_value("Content-Type"), envelope ? "application/json" : "text/plain; charset=utf-8");
        }
    }
}

TEST_F(RouterMatching, RequestPartsReachTheHandler) {
    // A router of its own, declared before its server so that it is destroyed after it.
    Router router;
    router.Root().Post("/echo/:Name", [](Context& ctx) {
        json out = {
            {"method", ctx.Method()},        {"path", ctx.Path()},         {"name", ctx.Param("Name")},
            {"q", ctx.Query("q")},           {"qs", ctx.QueryValues("t")}, {"missing", ctx.Query("x", "fb")},
            {"hdr", ctx.Header("x-custom")}, {"body", ctx.Body()},         {"ip", ctx.IP()}};
        ctx.SetHeader("X-Reply", "yes");
        response::JSON(ctx, 201, out);
    });
    LiveServer server(router);
    auto client = server.client();
    // The escapes in the path and in the query are both decoded before the handler sees them. The
    // parameter is read under the name as written in the pattern, and the custom header is found
    // under a lower-case name.
    auto res = client.Post("/echo/Ab%20C?q=h%C3%A9&t=1&t=2", {{"X-Custom", "v1"}}, "payload", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("X-Reply"), "yes");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    json data = json::parse(res->body)["data"];
    EXPECT_EQ(data["method"], "POST");
    EXPECT_EQ(data["path"], "/echo/Ab C");
    EXPECT_EQ(data["name"], "Ab C");
    EXPECT_EQ(data["q"], "h\xC3\xA9");
    // All values of a repeated query name arrive, in the order they were sent.
    EXPECT_EQ(data["qs"], json::array({"1", "2"}));
    // The name is not in the query, so the fallback given by the handler comes back.
    EXPECT_EQ(data["missing"], "fb");
    EXPECT_EQ(data["hdr"], "v1");
    EXPECT_EQ(data["body"], "payload");
    EXPECT_EQ(data["ip"], "127.0.0.1");
}

TEST_F(RouterMatching, MultipartPartsAreAvailable) {
    Router router;
    router.Root().Post("/upload", [](Context& ctx) {
        const UploadedFile* file = ctx.File("file");
        // Runs on a server thread inside the handler, so a failure leaves only the handler. The
        // status and body checks in the test then see the missing reply.
        ASSERT_NE(file, nullptr);
        response::JSON(
            ctx, 200,
            {{"filename", file->filename}, {"content", file->content}, {"note", ctx.FormValue("note")}});
    });
    LiveServer server(router);
    auto client = server.client();
    // The item with a filename is reached through File, and the one without is read as an ordinary
    // field through FormValue.
    httplib::MultipartFormDataItems items = {{"file", "a,b\n1,2\n", "customers.csv", "text/csv"},
                                             {"note", "hello", "", ""}};
    auto res = client.Post("/upload", items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json data = json::parse(res->body)["data"];
    EXPECT_EQ(data["filename"], "customers.csv");
    EXPECT_EQ(data["content"], "a,b\n1,2\n");
    EXPECT_EQ(data["note"], "hello");
}

TEST_F(RouterMatching, RouteTableListsRoutesInOrder) {
    Router router;
    auto v1 = router.Group("/v1");
    // Middleware is not a route, so the table below has three entries for four registrations.
    v1.Use(Trace("m"));
    v1.Get("/orders", Text("x"));
    // Streaming marks the route that was just registered, and the others keep the flag off.
    v1.Get("/online-orders/stream", Text("x")).Streaming();
    // A nested group joins its prefix to that of its parent, which gives /v1/shifts/:id/close.
    v1.Group("/shifts").Post("/:id/close", Text("x"));
    auto routes = router.Routes();
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].method, "GET");
    EXPECT_EQ(routes[0].pattern, "/v1/orders");
    EXPECT_FALSE(routes[0].streaming);
    EXPECT_EQ(routes[1].pattern, "/v1/online-orders/stream");
    EXPECT_TRUE(routes[1].streaming);
    EXPECT_EQ(routes[2].method, "POST");
    EXPECT_EQ(routes[2].pattern, "/v1/shifts/:id/close");
}

// ---------------------------------------------------------------------------------------------
// Envelope

TEST(RouterEnvelope, SuccessDataAndErrorRules) {
    struct Case {
        std::string name;
        std::function<void(Context&)> write;
        int status;
        json body;
    };
    // The success flag follows the status: 2xx gives true and 302 or 404 gives false, even when
    // data is sent along. Leaving out the data leaves out the key, whereas an explicit null keeps
    // it with a null value.
    const std::vector<Case> cases = {
        {"ok with data",
         [](Context& c) {
             response::JSON(c, 200, {{"a", 1}});
         },
         200,
         {{"success", true}, {"data", {{"a", 1}}}}},
        {"created without data", [](Context& c) { response::JSON(c, 201); }, 201, {{"success", true}}},
        {"explicit null data",
         [](Context& c) { response::JSON(c, 200, nullptr); },
         200,
         {{"success", true}, {"data", nullptr}}},
        {"3xx through JSON",
         [](Context& c) {
             response::JSON(c, 302, {{"a", 1}});
         },
         302,
         {{"success", false}, {"data", {{"a", 1}}}}},
        {"4xx through JSON",
         [](Context& c) { response::JSON(c, 404, json::array()); },
         404,
         {{"success", false}, {"data", json::array()}}},
        {"error",
         [](Context& c) { response::Error(c, 400, "bad input"); },
         400,
         {{"success", false}, {"error", {{"message", "bad input"}}}}},
        {"not found",
         [](Context& c) { response::NotFound(c, "shift"); },
         404,
         {{"success", false}, {"error", {{"message", "shift not found"}}}}},
        {"invalid utf-8 replaced",
         [](Context& c) {
             // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD,
             // instead of making the serializer throw. The literal is split because b is a hex
             // digit and would otherwise be read as part of the escape.
             response::JSON(c, 200,
                            std::string("a\xff"
                                        "b"));
         },
         200,
         {{"success", true},
          {"data",
           "a\xEF\xBF\xBD"
           "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new router for each case, so that all of them can use the same path.
        Router router;
        router.Root().Get("/x", c.write);
        Request req;
        req.method = "GET";
        req.path = "/x";
        // Handled in process without a socket, which is enough to check the reply itself.
        Reply reply = router.Handle(std::move(req));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, "application/json");
        // Compared after parsing, so the order of the keys does not matter here.
        EXPECT_EQ(json::parse(reply.body), c.body);
    }
}

TEST(RouterEnvelope, CodeAndDetailsOnlyWhenGiven) {
    // An empty code and details that are null or an empty object leave no key behind, so clients
    // do not meet empty members.
    EXPECT_EQ(ToJson(ErrorInfo{"m", "", nullptr}), json({{"message", "m"}}));
    EXPECT_EQ(ToJson(ErrorInfo{"m", "", json::object()}), json({{"message", "m"}}));
    EXPECT_EQ(ToJson(ErrorInfo{"m", "E1", {{"field", "name"}}}),
              json({{"message", "m"}, {"code", "E1"}, {"details", {{"field", "name"}}}}));
}

// ---------------------------------------------------------------------------------------------
// Limits, faults and streams

class RouterLimits : public ::testing::Test {
  protected:
    // Holds one server for handlers that fail, stream or take large bodies. The tests share it, so
    // a fault that brought it down would also break the tests that follow.
    static void SetUpTestSuite() {
        router_ = new Router();
        RouteGroup root = router_->Root();
        // Registered ahead of the routes, so that it surrounds the handlers that throw.
        root.Use(Recover());
        root.Get("/ping", Text("pong"));
        root.Post("/size",
                  [](Context& ctx) { ctx.Send(200, std::to_string(ctx.Body().size()), kPlainTextType); });
        // The text of this exception must not reach the client, which the fault test checks.
        root.Get("/boom", [](Context&) -> void { throw std::runtime_error("secret internals"); });
        // Throws something that is not derived from std::exception, so a handler for that type
        // alone would miss it.
        root.Get("/boom-odd", [](Context&) -> void { throw 42; });
        root.Get("/stream-throws", [](Context& ctx) {
            ctx.Stream(200, "application/x-ndjson", [](StreamWriter& w) {
                w.Write("{\"n\":1}\n");
                // The reply has already begun with status 200 at this point, so the fault can no
                // longer become an error envelope and can only break off the stream.
                throw std::runtime_error("upstream went away");
            });
        });
        root.Get("/stream-slow",
                 [](Context& ctx) {
                     ctx.Stream(200, "application/x-ndjson", [](StreamWriter& w) {
                         for (int i = 0; i < 3; ++i) {
                             // A failed write means that the client can no longer be reached, so
                             // the producer stops rather than sleeping on.
                             if (!w.Write("{\"n\":" + std::to_string(i) + "}\n")) return;
                             std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                         }
                     });
                 })
            .Streaming();
        ServerSettings settings;
        settings.writeTimeoutSec = 1;  // shorter than the gaps of /stream-slow
        server_ = new LiveServer(*router_, settings);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete router_;
    }
    // Uses a client of its own, so it shows that the server takes new connections and not merely
    // that an old one survived.
    static void ExpectAlive() {
        auto c = server_->client();
        auto res = c.Get("/ping");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->body, "pong");
    }
    static Router* router_;
    static LiveServer* server_;
};
Router* RouterLimits::router_ = nullptr;
LiveServer* RouterLimits::server_ = nullptr;

TEST_F(RouterLimits, BodyLimitWithContentLength) {
    struct Case {
        size_t size;
        int status;
        std::string body;
    };
    // The limit is inclusive: a body of exactly kBodyLimit bytes is read in full and one more byte
    // is refused.
    const std::vector<Case> cases = {
        {0, 200, "0"},
        {kBodyLimit, 200, std::to_string(kBodyLimit)},
        {kBodyLimit + 1, 413, FrameEnvelope("Request Entity Too Large")},
        {5 * 1024 * 1024, 413, FrameEnvelope("Request Entity Too Large")},
    };
    auto client = server_->client();
    // The connection is reused from case to case. Bytes of a refused body left unread on it would
    // be taken for the start of the next request.
    client.set_keep_alive(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto res = client.Post("/size", std::string(c.size, 'x'), "application/octet-stream");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        // The same connection carries the next request.
        auto next = client.Get("/ping");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "pong");
    }
}

TEST_F(RouterLimits, ChunkedBodyExactlyAtTheLimitIsAccepted) {
    auto client = server_->client();
    size_t sent = 0;
    // The provider gives no total size, so the body goes out in chunks without a Content-Length
    // and the server has to count as it reads.
    auto res = client.Post(
        "/size",
        [&](size_t, httplib::DataSink& sink) {
            std::string block(64 * 1024, 'y');
            while (sent < kBodyLimit) {
                // The last block is cut to what remains, so the total comes out at the limit even
                // if that is not a multiple of 64 KiB.
                size_t n = std::min(block.size(), kBodyLimit - sent);
                if (!sink.write(block.data(), n)) return false;
                sent += n;
            }
            // Ends the chunked body. Without it the server would go on waiting for more.
            sink.done();
            return true;
        },
        "application/octet-stream");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(kBodyLimit));
}

TEST_F(RouterLimits, ChunkedBodyOverTheLimitIsCutOff) {
    // At 64 MiB the body is far larger than what socket buffers would normally take in, so a
    // server that stops reading soon makes the writes fail.
    const size_t total = 64 * 1024 * 1024;
    auto client = server_->client();
    // Keeps the client from waiting long when the server no longer reads.
    client.set_write_timeout(5, 0);
    size_t sent = 0;
    auto res = client.Post(
        "/size",
        [&](size_t, httplib::DataSink& sink) {
            std::string block(64 * 1024, 'z');
            while (sent < total) {
                // A refused write cancels the request, and blocks are counted only once the sink
                // has taken them.
                if (!sink.write(block.data(), block.size())) return false;
                sent += block.size();
            }
            sink.done();
            return true;
        },
        "application/octet-stream");
    // Either the client reads the 413 or its writing fails once the server has hung up; in no case
    // did the server take the whole body.
    if (res) {
        EXPECT_EQ(res->status, 413);
        EXPECT_EQ(res->body, FrameEnvelope("Request Entity Too Large"));
    }
    // The count falls short of the total only if the loop ended early, which shows that the upload
    // was cut off in both outcomes above.
    EXPECT_LT(sent, total);
    ExpectAlive();
}

TEST_F(RouterLimits, FaultsBecomeTheEnvelopeAndTheServerGoesOn) {
    for (const std::string path : {"/boom", "/boom-odd"}) {
        SCOPED_TRACE(path);
        auto client = server_->client();
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        EXPECT_EQ(json::parse(res->body),
                  json({{"success", false}, {"error", {{"message", "Internal server error"}}}}));
        // The HTTP library puts the exception text into this header when it handles a throw by
        // itself. Its absence shows that the fault was caught before it got that far.
        EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
        EXPECT_EQ(res->body.find("secret"), std::string::npos);
        ExpectAlive();
    }
}

TEST_F(RouterLimits, ThrowingStreamEndsOnlyThatStream) {
    auto client = server_->client();
    std::string received;
    // Collects the data as it arrives, because the overall result may be an error even though the
    // first line came through.
    auto res = client.Get("/stream-throws", [&](const char* data, size_t n) {
        received.append(data, n);
        return true;
    });
    // The stream is cut: the client sees a broken reply (or at most the first line).
    if (res) {
        EXPECT_EQ(res->status, 200);
    }
    // Since the handler wrote a single line before it threw, nothing else may arrive, not even an
    // error envelope appended to the stream.
    EXPECT_TRUE(received.empty() || received == "{\"n\":1}\n") << received;
    ExpectAlive();
}

TEST_F(RouterLimits, WriteTimeoutDoesNotCutAStreamWhoseClientReads) {
    auto client = server_->client();
    std::vector<std::string> chunks;
    // The pauses of 1.5 seconds exceed the write timeout of one second. If the timeout also
    // counted the time in which the handler writes nothing, the client would lose the later lines.
    auto res = client.Get("/stream-slow", [&](const char* data, size_t n) {
        chunks.emplace_back(data, n);
        return true;
    });
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // The pieces may be split differently from the writes, so they are joined before the
    // comparison.
    std::string all;
    for (const auto& c : chunks) all += c;
    EXPECT_EQ(all, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
}

TEST_F(RouterLimits, HeaderSizes) {
    // Request line and headers together are bounded (431), whichever part makes them too long.
    struct Case {
        std::string name;
        std::string path;
        httplib::Headers headers;
        int status;
        std::string body;
    };
    // The names are numbered to stay distinct. Seven headers with values of 1000 bytes pass and
    // nine do not, although none of them is too long alone.
    auto many = [](int count, size_t size) {
        httplib::Headers h;
        for (int i = 0; i < count; ++i) h.emplace("X-Fill-" + std::to_string(i), std::string(size, 'h'));
        return h;
    };
    // The last case shows that a long path as such is no reason for a 431: it reaches the router,
    // which answers with its ordinary 404.
    const std::vector<Case> cases = {
        {"under the limit", "/ping", many(7, 1000), 200, "pong"},
        {"sum over the limit", "/ping", many(9, 1000), 431, FrameEnvelope("Request Header Fields Too Large")},
        {"one line over the limit", "/ping", many(1, 9000), 431, FrameEnvelope("Request Header Fields Too Large")},
        {"request line over the limit", "/ping?q=" + std::string(9000, 'q'), {}, 431,
         FrameEnvelope("Request Header Fields Too Large")},
        {"long path within the limit",
         "/" + std::string(7000, 'p'),
         {},
         404,
         "Cannot GET /" + std::string(7000, 'p')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so that no case depends on the state in which a refusal left
        // the connection.
        auto client = server_->client();
        auto res = client.Get(c.path, c.headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        ExpectAlive();
    }
}

// ---------------------------------------------------------------------------------------------
// Guards through the application router

struct FakeAuth : service::AuthService {
    // Filled before the server starts and only read afterwards, so the server threads need no
    // lock. The grants and shifts of the other fakes are used in the same way.
    std::map<std::string, model::AuthPrincipal> tokens;
    model::AuthPrincipal Authenticate(const std::string& token) override {
        auto it = tokens.find(token);
        // An unknown token is reported by throwing, and the guard passes the message on in a 401.
        if (it == tokens.end()) throw Error(ErrorKind::Unauthorized, "invalid or expired token");
        return it->second;
    }
};

struct FakePermissions : service::PermissionService {
    std::map<std::string, std::set<std::string>> grants;  // staff id -> keys
    // The account number is ignored. The staff id s-flaky stands for a store that fails, which
    // must end in a refusal and not in access. Staff without an entry have no permissions.
    bool HasPermission(int64_t, const std::string& staffId, const std::string& key) override {
        if (staffId == "s-flaky") throw Error("permission store unavailable");
        auto it = grants.find(staffId);
        return it != grants.end() && it->second.count(key) > 0;
    }
};

struct FakeShifts : service::ShiftService {
    std::map<std::string, model::Shift> shifts;
    // Gives the closing guard its three outcomes: a found shift, a missing one that becomes a 404,
    // and a store failure that becomes a 400 with its own message.
    model::Shift GetShiftByID(const std::string& id) override {
        if (id == "broken") throw InvalidError("shift store failed");
        auto it = shifts.find(id);
        if (it == shifts.end()) throw NotFoundError();
        return it->second;
    }
};

// Sets the account number on the principal and on the staff member alike. Passing 0 makes a
// principal without one, for the fallback test.
model::AuthPrincipal Principal(const std::string& staffId, const std::string& role, int64_t licenseId = 42) {
    model::AuthPrincipal p;
    p.licenseId = licenseId;
    p.staff.id = staffId;
    p.staff.licenseId = licenseId;
    p.staff.name = "Name of " + staffId;
    p.staff.role = role;
    p.staff.status = model::kStaffActive;
    p.sessionId = "session-" + staffId;
    p.clientKind = "pos";
    return p;
}

class RouterGuards : public ::testing::Test {
  protected:
    // Builds the application router over fakes. The objects are held by raw pointers for the whole
    // suite, because the router keeps using them until the server has stopped.
    static void SetUpTestSuite() {
        db_ = db::Database::OpenMemory().release();
        auth_ = new FakeAuth();
        perms_ = new FakePermissions();
        shifts_ = new FakeShifts();
        auth_->tokens["tok-cashier"] = Principal("s-cashier", model::kRoleCashier);
        auth_->tokens["tok-manager"] = Principal("s-manager", model::kRoleManager);
        auth_->tokens["tok-flaky"] = Principal("s-flaky", model::kRoleCashier);
        auth_->tokens["tok-zero"] = Principal("s-zero", model::kRoleCashier, 0);
        // The cashier may close only an own shift. The manager has the wider key instead, and also
        // the one for managing permissions.
        perms_->grants["s-cashier"] = {"orders.read", "shifts.close.self"};
        perms_->grants["s-manager"] = {"orders.read", "orders.write", "shifts.close.any",
                                       kPermissionManageKey};
        model::Shift own;
        own.id = "sh-own";
        own.staffId = "s-cashier";
        model::Shift other;
        other.id = "sh-other";
        other.staffId = "s-manager";
        shifts_->shifts = {{own.id, own}, {other.id, other}};

        RouterDeps deps;
        deps.database = db_;
        deps.version = "test-1";
        deps.authService = auth_;
        deps.permissionService = perms_;
        deps.shiftService = shifts_;
        // Zero means that no number is configured. The value is looked up when a request needs it,
        // so a test can change it while the server runs.
        deps.configuredLicenseId = [] {
            int64_t v = configured_.load();
            return v ? std::optional<int64_t>(v) : std::nullopt;
        };
        // Called from server threads while tests read the lines, hence the lock.
        deps.requestLog = [](std::string_view line) {
            std::lock_guard lock(logMu_);
            logLines_.emplace_back(line);
        };
        deps.swagger = [](RouteGroup& v1) { v1.Get("/swagger/*", Text("swagger")); };
        // These routes are reached without a token.
        deps.publicRoutes.push_back([](RouteGroup& v1) {
            v1.Get("/configs", [](Context& ctx) { response::JSON(ctx, 200, {{"shopType", "grocery"}}); });
            // A permission guard placed where nobody has been authenticated. It has to refuse by
            // itself, so the text behind it must not appear.
            v1.Get("/public-guarded", RequirePermission(*perms_, "orders.read"), Text("never"));
        });
        // Reached only with a valid token. Each route then names the permission it needs, if it
        // needs one.
        deps.families.push_back([](RouteGroup& v1) {
            v1.Get("/orders", RequirePermission(*perms_, "orders.read"),
                   [](Context& ctx) { response::JSON(ctx, 200, json::array()); });
            v1.Post("/orders", RequirePermission(*perms_, "orders.write"), [](Context& ctx) {
                response::JSON(ctx, 201, {{"id", "o-1"}});
            });
            v1.Get("/me", [](Context& ctx) {
                // Each lookup may come back empty, and the reply shows that as null or as an empty
                // string instead of failing.
                auto licenseId = ctx.GetLicenseID();
                const model::AuthPrincipal* meta = ctx.GetAuthMeta();
                const model::Staff* staff = ctx.GetAuthenticatedStaff();
                response::JSON(ctx, 200,
                               {{"licenseId", licenseId ? json(*licenseId) : json(nullptr)},
                                {"session", meta ? meta->sessionId : ""},
                                {"staff", staff ? staff->name : ""}});
            });
            v1.Get("/boom", [](Context&) -> void { throw std::logic_error("handler bug"); });
        });
        deps.families.push_back([](RouteGroup& v1) {
            // The guard takes the shift from the id in the path and compares its staff id with the
            // caller: the cashier may close sh-own, but not sh-other.
            v1.Post("/shifts/:id/close", RequireShiftClosePermission(*perms_, *shifts_), [](Context& ctx) {
                response::JSON(ctx, 200, {{"closed", ctx.Param("id")}});
            });
            // The pattern has no id parameter, so the guard finds nothing to look up and answers
            // 400.
            v1.Post("/shift-close-without-id", RequireShiftClosePermission(*perms_, *shifts_), Text("never"));
        });
        // A further permission check stands before these routes. Requests that match none of the
        // families run into it too, which is why an unknown path gives the cashier a 403 and the
        // manager a 404.
        deps.permissionRoutes.push_back([](RouteGroup& v1) {
            v1.Get("/permissions",
                   [](Context& ctx) { response::JSON(ctx, 200, json::array({"orders.read"})); });
        });
        router_ = BuildRouter(deps).release();
        server_ = new LiveServer(*router_);
    }
    static void TearDownTestSuite() {
        // Stops the server before anything its threads use is deleted, then goes backwards through
        // the order of creation.
        delete server_;
        delete router_;
        delete shifts_;
        delete perms_;
        delete auth_;
        delete db_;
    }
    // The server is shared, so a number or log lines left by an earlier test would otherwise show
    // up in the next one.
    void SetUp() override {
        configured_ = 0;
        std::lock_guard lock(logMu_);
        logLines_.clear();
    }
    // Returns a copy made under the lock, so the caller can read it while the server goes on
    // logging.
    static std::vector<std::string> Logs() {
        std::lock_guard lock(logMu_);
        return logLines_;
    }

    static db::Database* db_;
    static FakeAuth* auth_;
    static FakePermissions* perms_;
    static FakeShifts* shifts_;
    static Router* router_;
    static LiveServer* server_;
    // Atomic because tests set it while server threads read it.
    static std::atomic<int64_t> configured_;
    // Guards logLines_, which is touched by the server threads and by the tests.
    static std::mutex logMu_;
    static std::vector<std::string> logLines_;
};
db::Database* RouterGuards::db_ = nullptr;
FakeAuth* RouterGuards::auth_ = nullptr;
FakePermissions* RouterGuards::perms_ = nullptr;
FakeShifts* RouterGuards::shifts_ = nullptr;
Router* RouterGuards::router_ = nullptr;
LiveServer* RouterGuards::server_ = nullptr;
std::atomic<int64_t> RouterGuards::configured_{0};
std::mutex RouterGuards::logMu_;
std::vector<std::string> RouterGuards::logLines_;

TEST_F(RouterGuards, AuthenticationPermissionsAndFallThrough) {
    struct Case {
        std::string method, path, authorization;
        int status;
        std::string message;  // error envelope message, or plain text when plain is set
        bool plain = false;
    };
    // The scheme word is accepted in any case, but a token without it counts as missing, not as
    // wrong. An unknown path gives 401 first, so a caller without a token does not learn which
    // paths exist. The mount on /v1 also covers /v1x, which therefore ends in a 403.
    const std::vector<Case> cases = {
        {"GET", "/v1/configs", "", 200, ""},
        {"GET", "/v1/swagger/index.html", "", 200, "swagger", true},
        {"GET", "/v1/orders", "", 401, "Missing bearer token"},
        {"GET", "/v1/orders", "tok-cashier", 401, "Missing bearer token"},
        {"GET", "/v1/orders", "Basic tok-cashier", 401, "Missing bearer token"},
        {"GET", "/v1/orders", "Bearer nope", 401, "invalid or expired token"},
        {"GET", "/v1/orders", "bearer tok-cashier", 200, ""},
        {"GET", "/V1/ORDERS/", "BEARER tok-cashier", 200, ""},
        {"POST", "/v1/orders", "Bearer tok-cashier", 403, "Forbidden"},
        {"POST", "/v1/orders", "Bearer tok-manager", 201, ""},
        {"POST", "/v1/orders", "Bearer tok-flaky", 403, "permission store unavailable"},
        {"GET", "/v1/nope", "", 401, "Missing bearer token"},
        {"GET", "/v1/nope", "Bearer tok-cashier", 403, "Forbidden"},
        {"GET", "/v1/nope", "Bearer tok-manager", 404, "Cannot GET /v1/nope", true},
        {"GET", "/v1x", "Bearer tok-cashier", 403, "Forbidden"},
        {"DELETE", "/v1/orders", "Bearer tok-manager", 405, "Method Not Allowed"},
        {"GET", "/v1/permissions", "Bearer tok-cashier", 403, "Forbidden"},
        {"GET", "/v1/permissions", "Bearer tok-manager", 200, ""},
        {"POST", "/v1/shifts/sh-own/close", "Bearer tok-cashier", 200, ""},
        {"POST", "/v1/shifts/sh-other/close", "Bearer tok-cashier", 403, "Forbidden"},
        {"POST", "/v1/shifts/sh-other/close", "Bearer tok-manager", 200, ""},
        {"POST", "/v1/shifts/missing/close", "Bearer tok-cashier", 404, "shift not found"},
        {"POST", "/v1/shifts/broken/close", "Bearer tok-cashier", 400, "shift store failed"},
        {"POST", "/v1/shift-close-without-id", "Bearer tok-cashier", 400, "shift ID is required"},
        {"GET", "/v1/boom", "Bearer tok-manager", 500, "Internal server error"},
        {"GET", "/foo", "", 404, "Cannot GET /foo", true},
    };
    auto client = server_->client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " [" + c.authorization + "]");
        httplib::Headers headers;
        // An empty value means that the header is left out, which differs from sending it empty.
        if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
        auto res = Send(client, c.method, c.path, headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        if (c.plain) {
            // Plain text is not JSON, so these cases must leave the loop before the parse below.
            EXPECT_EQ(res->body, c.message);
            continue;
        }
        json body = json::parse(res->body);
        EXPECT_EQ(body["success"], c.status >= 200 && c.status < 300);
        // An empty message marks an expected success, which carries no error key. A refusal in
        // turn carries no data.
        if (c.message.empty()) {
            EXPECT_FALSE(body.contains("error"));
        } else {
            EXPECT_EQ(body["error"]["message"], c.message);
            EXPECT_FALSE(body.contains("data"));
        }
    }
}

TEST_F(RouterGuards, MethodNotAllowedListsTheMethods) {
    auto client = server_->client();
    // Uses the manager's token because a request without a matching route still passes the guards
    // on /v1 before the 405 is decided.
    auto res = client.Delete("/v1/orders", {{"Authorization", "Bearer tok-manager"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD, POST");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"success":false,"error":{"message":"Method Not Allowed"}})"));
}

TEST_F(RouterGuards, LocalsAndTheConfiguredAccountNumber) {
    auto client = server_->client();
    // Returns null JSON when the request fails, so the comparison reports the problem instead of
    // dereferencing an empty result.
    auto me = [&](const std::string& token) {
        auto res = client.Get("/v1/me", {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(res);
        return res ? json::parse(res->body)["data"] : json();
    };
    EXPECT_EQ(me("tok-manager"),
              json({{"licenseId", 42}, {"session", "session-s-manager"}, {"staff", "Name of s-manager"}}));
    // A principal without an account number falls back to the configured one, when there is one.
    EXPECT_EQ(me("tok-zero")["licenseId"], nullptr);
    // Takes effect on the next request, without rebuilding the router.
    configured_ = 7;
    EXPECT_EQ(me("tok-zero")["licenseId"], 7);

    // A guard in front of no authentication finds no account number, then no staff member.
    configured_ = 0;
    auto res = client.Get("/v1/public-guarded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(json::parse(res->body)["error"]["message"], "License ID not found in context");
    // With a number configured the first check passes and the one for the staff member is reached.
    // The status stays 401 and only the message tells them apart.
    configured_ = 7;
    res = client.Get("/v1/public-guarded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(json::parse(res->body)["error"]["message"], "Missing authenticated staff");
}

TEST_F(RouterGuards, HealthNeedsNoToken) {
    auto client = server_->client();
    auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Compares the whole body, so an added or missing member fails too. The schema version comes
    // from the constant and does not need editing here.
    EXPECT_EQ(json::parse(res->body), json({{"success", true},
                                            {"data",
                                             {{"status", "ok"},
                                              {"serverVersion", "test-1"},
                                              {"schemaVersion", db::kSchemaVersion},
                                              {"database", "connected"}}}}));
}

TEST_F(RouterGuards, FaultIsAnsweredAndTheNextRequestServed) {
    auto client = server_->client();
    // Keeps the connection open, so the second request would suffer if the fault had damaged or
    // closed it.
    client.set_keep_alive(true);
    auto res = client.Get("/v1/boom", {{"Authorization", "Bearer tok-manager"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    res = client.Get("/v1/orders", {{"Authorization", "Bearer tok-manager"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(RouterGuards, RequestLogLine) {
    auto client = server_->client();
    // The requests run one after another, which fixes the order of the lines checked below.
    ASSERT_TRUE(client.Get("/v1/orders"));
    ASSERT_TRUE(client.Get("/v1/nope", {{"Authorization", "Bearer tok-manager"}}));
    ASSERT_TRUE(client.Get("/health"));
    auto lines = Logs();
    ASSERT_EQ(lines.size(), 3u);
    const std::string time = R"(\d\d:\d\d:\d\d)";
    // Accepts one number with one unit, which suffices for requests that take less than a minute.
    // Longer times have a compound form that would not match.
    const std::string latency = R"([0-9.]+(ns|µs|ms|s))";
    // The last field is the message of an error envelope. The plain text 404 below has none, so
    // its line ends with the separator.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(time + R"( \| 401 \| )" + latency +
                             R"( \| 127\.0\.0\.1 \| GET \| /v1/orders \| Missing bearer token)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(time + R"( \| 404 \| )" + latency +
                                                      R"( \| 127\.0\.0\.1 \| GET \| /v1/nope \| )")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(time + R"( \| 200 \| )" + latency +
                                                      R"( \| 127\.0\.0\.1 \| GET \| /health \| )")))
        << lines[2];
}

TEST(RouterLog, LatencyIsHumanReadable) {
    struct Case {
        int64_t ns;
        std::string text;
    };
    // The unit grows with the value and trailing zeros are dropped, so 2000000 gives "2ms" and not
    // "2.000000ms". From a minute on the units are combined: 3723 seconds are 3600 + 120 + 3,
    // hence "1h2m3s".
    const std::vector<Case> cases = {{850, "850ns"},           {12500, "12.5µs"},    {1234567, "1.234567ms"},
                                     {2000000, "2ms"},         {2500000000, "2.5s"}, {90000000000, "1m30s"},
                                     {3723000000000, "1h2m3s"}};
    for (const auto& c : cases) EXPECT_EQ(FormatLatency(c.ns), c.text) << c.ns;
    // Without a message the final separator and its space remain, so the number of fields is the
    // same on both kinds of line.
    EXPECT_EQ(FormatRequestLine("10:11:12", 200, 1500, "1.2.3.4", "GET", "/health", ""),
              "10:11:12 | 200 | 1.5µs | 1.2.3.4 | GET | /health | ");
}

TEST(RouterBuild, RequiresItsServices) {
    RouterDeps deps;
    // Without its services the router is refused when it is built, not at the first request that
    // would need them.
    EXPECT_THROW(BuildRouter(deps), InvalidError);
}

// ---------------------------------------------------------------------------------------------
// Listening

TEST(RouterListen, AnyPortTlsAndFailures) {
    Router router;
    router.Root().Get("/ping", Text("pong"));

    // Port 0 binds a free port and reports it.
    {
        HttpServer server(router);
        // The empty certificate and key paths select plain HTTP.
        int port = server.Bind({"127.0.0.1", 0, "", ""});
        ASSERT_GT(port, 0);
        EXPECT_EQ(server.Port(), port);
        EXPECT_FALSE(server.Tls());
        // Serve blocks until Stop is called, so it needs a thread of its own.
        std::thread t([&] { server.Serve(); });
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get("/ping");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "pong");

        // The same port again: an error text, not a crash.
        HttpServer second(router);
        // The first server still holds the port, so this call returns at once with the error. Had
        // it succeeded, it would have kept serving and blocked the test.
        std::string error = second.ListenAndServe({"127.0.0.1", port, "", ""});
        EXPECT_NE(error.find("failed to listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
            << error;
        server.Stop();
        t.join();
    }

    // TLS with a certificate and key file.
    kelvora::test::TempDir dir;
    const std::string cert = dir.str() + "/cert.pem";
    const std::string key = dir.str() + "/key.pem";
    // Both files must exist before Bind, which is given their paths.
    ASSERT_TRUE(kelvora::test::WriteSelfSignedCertificate(cert, key));
    {
        HttpServer server(router);
        int port = server.Bind({"127.0.0.1", 0, cert, key});
        EXPECT_TRUE(server.Tls());
        std::thread t([&] { server.Serve(); });
        httplib::SSLClient client("127.0.0.1", port);
        // The certificate is self-signed, so no authority vouches for it and verification would
        // fail the request.
        client.enable_server_certificate_verification(false);
        auto res = client.Get("/ping");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->body, "pong");
        server.Stop();
        t.join();
    }

    struct Case {
        std::string cert, key, error;
    };
    // A certificate without a key is refused and does not fall back to plain HTTP.
    const std::vector<Case> cases = {
        {dir.str() + "/missing.pem", key, "failed to load TLS certificate"},
        {cert, "", "TLS needs both a certificate file and a key file"},
    };
    for (const auto& c : cases) {
        HttpServer server(router);
        std::string error = server.ListenAndServe({"127.0.0.1", 0, c.cert, c.key});
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
