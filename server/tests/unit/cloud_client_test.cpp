// The cloud client against a loopback cpp-httplib server: headers and credentials, reply and
// error forms, time-outs, the reply cap, certificate checks.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_store.h"
#include "db/database.h"
#include "test_support.h"

using namespace kelvora::server;
using cloud::CallContext;
using cloud::Client;
using cloud::ClientOptions;
using cloud::ErrorResponse;
using cloud::TransportError;
using nlohmann::json;

namespace {

constexpr size_t kSeventeenMiB = 17u * 1024u * 1024u;

// The loopback stand-in for the cloud.
class FakeCloud {
  public:
    explicit FakeCloud(httplib::Server* server = nullptr) : owned_(server ? nullptr : new httplib::Server()) {
        svr_ = server ? server : owned_.get();
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu_);
            last_ = req;
            res.set_content(R"({"ok":true,"echo":)" + (req.body.empty() ? std::string("null") : req.body) + "}",
                            "application/json");
        };
        svr_->Get("/api/echo", record);
        svr_->Post("/api/echo", record);
        svr_->Get("/api/reply", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("status"));
            if (req.has_param("location")) res.set_header("Location", req.get_param_value("location"));
            if (res.status != 204) res.set_content(req.get_param_value("body"), "application/json");
        });
        svr_->Get("/api/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return released_; });
            res.set_content("{}", "application/json");
        });
        svr_->Get("/api/bytes", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'a'), "text/plain");
        });
        svr_->Get("/api/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= kSeventeenMiB) {
                    sink.done();
                    return true;
                }
                static const std::string chunk(1024 * 1024, 'b');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        port_ = kelvora::test::FreePort();
        if (!svr_->bind_to_port("127.0.0.1", port_)) throw std::runtime_error("bind failed");
        thread_ = kelvora::test::ListenInBackground(*svr_, port_);
    }
    ~FakeCloud() {
        {
            std::lock_guard lk(mu_);
            released_ = true;
        }
        cv_.notify_all();
        svr_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    httplib::Request last() {
        std::lock_guard lk(mu_);
        return last_;
    }

  private:
    std::unique_ptr<httplib::Server> owned_;
    httplib::Server* svr_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    httplib::Request last_;
};

class CloudClient : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = db::Database::OpenMemory();
        db_->exec("CREATE TABLE configs (key varchar(100) PRIMARY KEY, value text, created_at datetime, "
                  "updated_at datetime)");
        SetCredentials("", "");
        config::SetGlobalForTesting(&store_);
    }
    void TearDown() override { config::ResetGlobal(); }

    // Credentials as the settings cache holds them (rows in plain text read unchanged).
    void SetCredentials(const std::string& apiKey, const std::string& token) {
        db_->execute("INSERT OR REPLACE INTO configs (key, value) VALUES ('cloud_api_key', ?)", {db::Text(apiKey)});
        db_->execute("INSERT OR REPLACE INTO configs (key, value) VALUES ('pos_device_token', ?)", {db::Text(token)});
        store_.Init(*db_);
    }

    ClientOptions Options(const std::string& suffix = "/api") const {
        ClientOptions o;
        o.baseURL = "http://127.0.0.1:" + std::to_string(cloud_.port()) + suffix;
        return o;
    }

    FakeCloud cloud_;
    std::unique_ptr<db::Database> db_;
    config::ConfigStore store_;
};

TEST_F(CloudClient, SendsDefaultHeadersCredentialsAndBody) {
    struct Case {
        std::string name, apiKey, token;
        cloud::Headers extra;
        std::string wantKey, wantAuth;  // "" = header absent
    };
    const std::vector<Case> cases = {
        {"both credentials", "key-1", "tok-1", {}, "key-1", "Bearer tok-1"},
        {"empty key sends no x-api-key", "", "tok-1", {}, "", "Bearer tok-1"},
        {"empty token sends no bearer", "key-1", "", {}, "key-1", ""},
        {"caller's key replaced, caller's authorization kept", "key-1", "tok-1",
         {{"X-API-KEY", "caller-key"}, {"authorization", "Bearer caller"}}, "key-1", "Bearer caller"},
        {"nothing cached, caller's key kept", "", "", {{"x-api-key", "caller-key"}}, "caller-key", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetCredentials(c.apiKey, c.token);
        ClientOptions o = Options("/api//");  // trailing slashes are cut
        o.headers = {{cloud::kCapabilityHeader, cloud::kCapabilityVersion}};
        Client client(o);
        EXPECT_EQ(client.BaseURL(), "http://127.0.0.1:" + std::to_string(cloud_.port()) + "/api");

        json reply;
        client.Post(CallContext::Background(), "/echo", json{{"n", 1}}, &reply, c.extra);
        EXPECT_EQ(reply, json::parse(R"({"ok":true,"echo":{"n":1}})"));

        httplib::Request got = cloud_.last();
        EXPECT_EQ(got.path, "/api/echo");
        EXPECT_EQ(got.body, R"({"n":1})");
        EXPECT_EQ(got.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(got.get_header_value("Accept"), "application/json");
        EXPECT_EQ(got.get_header_value("X-Kelvora-POS-Capability-Version"), "1");
        EXPECT_EQ(got.get_header_value_count("x-api-key"), c.wantKey.empty() ? 0u : 1u);
        EXPECT_EQ(got.get_header_value("x-api-key"), c.wantKey);
        EXPECT_EQ(got.get_header_value_count("Authorization"), c.wantAuth.empty() ? 0u : 1u);
        EXPECT_EQ(got.get_header_value("Authorization"), c.wantAuth);
    }

    // A GET sends no body; the credentials are read at each request.
    Client client(Options());
    SetCredentials("key-2", "tok-2");
    client.Get(CallContext::Background(), "/echo", nullptr);
    EXPECT_EQ(cloud_.last().body, "");
    EXPECT_EQ(cloud_.last().get_header_value("x-api-key"), "key-2");
    EXPECT_EQ(cloud_.last().get_header_value("Authorization"), "Bearer tok-2");
}

TEST_F(CloudClient, ReplyAndErrorForms) {
    struct Case {
        std::string query;
        int wantStatus;  // 0 = success
        std::string wantBody;
        json wantReply;
    };
    const json untouched = {{"kept", true}};
    const std::vector<Case> cases = {
        {"status=204", 0, "", untouched},
        {"status=200&body=not%20json", 0, "", untouched},
        {"status=201&body=%7B%22id%22%3A7%7D", 0, "", json{{"id", 7}}},
        {"status=401&body=%7B%22error%22%3A%22bad%20key%22%7D", 401, R"({"error":"bad key"})",
         json{{"error", "bad key"}}},
        {"status=500&body=oops", 500, "oops", untouched},
        // Redirects are not followed: the credentials never travel to another address.
        {"status=302&location=%2Fapi%2Fecho&body=moved", 302, "moved", untouched},
    };
    Client client(Options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        json reply = untouched;
        if (c.wantStatus == 0) {
            client.Get(CallContext::Background(), "/reply?" + c.query, &reply);
        } else {
            try {
                client.Get(CallContext::Background(), "/reply?" + c.query, &reply);
                ADD_FAILURE() << "no error";
            } catch (const ErrorResponse& e) {
                EXPECT_EQ(e.StatusCode(), c.wantStatus);
                EXPECT_EQ(e.Message(), "Request returned an error");
                EXPECT_EQ(e.Body(), c.wantBody);
                EXPECT_EQ(std::string(e.what()),
                          "API error (status " + std::to_string(c.wantStatus) + "): Request returned an error");
            }
        }
        EXPECT_EQ(reply, c.wantReply);
    }
}

TEST_F(CloudClient, TimeOutDeadlineAndCancellation) {
    struct Case {
        std::string name;
        std::chrono::milliseconds clientTimeout;
        CallContext ctx;
        bool cancelDuringCall;
        TransportError::Reason want;
        std::string wantText;
    };
    auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };
    auto preCancelled = flag();
    preCancelled->store(true);
    const std::vector<Case> cases = {
        {"client time-out", std::chrono::milliseconds(200), CallContext::Background(), false,
         TransportError::Reason::Timeout, "request failed: timed out"},
        {"caller's deadline", cloud::kDefaultTimeout, CallContext::WithTimeout(std::chrono::milliseconds(200)),
         false, TransportError::Reason::DeadlineExceeded, "request failed: context deadline exceeded"},
        {"cancelled while waiting", cloud::kDefaultTimeout, CallContext{std::nullopt, flag()}, true,
         TransportError::Reason::Cancelled, "request failed: context canceled"},
        {"cancelled before the call", cloud::kDefaultTimeout, CallContext{std::nullopt, preCancelled}, false,
         TransportError::Reason::Cancelled, "request failed: context canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions o = Options();
        o.timeout = c.clientTimeout;
        Client client(o);
        std::thread canceller;
        if (c.cancelDuringCall) {
            canceller = std::thread([flag = c.ctx.cancelled] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                flag->store(true);
            });
        }
        try {
            client.Get(c.ctx, "/slow", nullptr);
            ADD_FAILURE() << "no error";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.reason(), c.want);
            EXPECT_EQ(std::string(e.what()), c.wantText);
        }
        if (canceller.joinable()) canceller.join();
    }
}

TEST_F(CloudClient, ReplyBodyCap) {
    struct Case {
        std::string path;
        size_t cap;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"/bytes?n=" + std::to_string(kSeventeenMiB), cloud::kMaxReplyBytes, true},  // by Content-Length
        {"/chunked", cloud::kMaxReplyBytes, true},                                  // by counting
        {"/bytes?n=10", 10, false},
        {"/bytes?n=11", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClientOptions o = Options();
        o.maxReplyBytes = c.cap;
        Client client(o);
        if (!c.fails) {
            EXPECT_NO_THROW(client.Get(CallContext::Background(), c.path, nullptr));
            continue;
        }
        try {
            client.Get(CallContext::Background(), c.path, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.reason(), TransportError::Reason::TooLarge);
            EXPECT_EQ(std::string(e.what()),
                      "failed to read response body: reply body exceeds " + std::to_string(c.cap) + " bytes");
        }
    }
}

TEST_F(CloudClient, RefusesBadRequestsWithoutLeakingCredentials) {
    struct Case {
        std::string baseURL, path;
        cloud::Headers extra;
        std::string wantText;
    };
    const std::string base = Options().baseURL;
    const std::vector<Case> cases = {
        {"ftp://127.0.0.1/api", "/echo", {}, "failed to create request: base URL scheme must be http or https"},
        {"http://user:pw@127.0.0.1/api", "/echo", {}, "failed to create request: base URL must not carry user information"},
        {"127.0.0.1/api", "/echo", {}, "failed to create request: base URL has no scheme"},
        {base, "echo", {}, "failed to create request: path must begin with \"/\" and hold visible ASCII only"},
        {base, "/echo\r\nX-Injected: 1", {}, "failed to create request: path must begin with \"/\" and hold visible ASCII only"},
        {base, "/echo", {{"X-Test", "a\r\nX-Injected: 1"}}, "failed to create request: invalid value for header \"X-Test\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseURL + " " + c.path);
        ClientOptions o;
        o.baseURL = c.baseURL;
        Client client(o);
        try {
            client.Get(CallContext::Background(), c.path, nullptr, c.extra);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.wantText);
        }
    }

    // A credential that would split the header block is refused by its header's name only.
    SetCredentials("secret-key\r\nX-Injected: 1", "secret-token");
    Client client(Options());
    try {
        client.Get(CallContext::Background(), "/echo", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to create request: invalid value for header \"X-Api-Key\"");
    }

    // Nobody listening: a transport failure, wrapped.
    SetCredentials("secret-key", "secret-token");
    ClientOptions closed;
    closed.baseURL = "http://127.0.0.1:" + std::to_string(kelvora::test::FreePort());
    try {
        Client(closed).Get(CallContext::Background(), "/x", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.reason(), TransportError::Reason::Network);
        EXPECT_EQ(std::string(e.what()).rfind("request failed: ", 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST_F(CloudClient, HttpsVerifiesTheServerCertificate) {
    kelvora::test::TempDir dir;
    const std::string cert = dir.str() + "/cert.pem";
    const std::string key = dir.str() + "/key.pem";
    ASSERT_TRUE(kelvora::test::WriteSelfSignedCertificate(cert, key));
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    FakeCloud secure(&tls);

    ClientOptions o;
    o.baseURL = "https://127.0.0.1:" + std::to_string(secure.port()) + "/api";
    // Not in the system trust store: refused.
    try {
        Client(o).Get(CallContext::Background(), "/echo", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.reason(), TransportError::Reason::Network);
        EXPECT_EQ(std::string(e.what()).rfind("request failed: ", 0), 0u) << e.what();
    }
    // Trusted through the configured CA file.
    o.caCertFile = cert;
    json reply;
    Client(o).Get(CallContext::Background(), "/echo", &reply);
    EXPECT_EQ(reply["ok"], true);
}

}  // namespace
