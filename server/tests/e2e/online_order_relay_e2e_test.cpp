// The online-order relay of the real server beside the devcloud: the list and the status change
// as the cloud answers them, the event stream passed through live, a client that leaves the
// stream (its threads and its cloud connection end), and the cloud out of reach or the device
// without its token.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_session.h"
#include "json_schema_check.h"
#include "security/security.h"

using nlohmann::json;
namespace srv = kelvora::server;
using kelvora::test::ApiReply;
using kelvora::test::ApiServer;
using kelvora::test::Process;
using kelvora::test::RawConnection;
using kelvora::test::TempDir;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""}
])";
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow"}})";
constexpr const char* kPin = "530817";
constexpr const char* kToken = "relay-device-token";
constexpr const char* kOrderId = "4f1c2a3b-5d6e-4f70-8a9b-0c1d2e3f4a5b";

template <class F>
bool Eventually(F condition, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

struct DevCloud {
    explicit DevCloud(const TempDir& dir, const json& fixture) {
        auto fixturePath = dir.path() / "online.json";
        std::ofstream(fixturePath) << fixture.dump();
        auto portFile = dir.path() / "devcloud.port";
        proc = std::make_unique<Process>(
            KELVORA_DEVCLOUD_BINARY,
            std::vector<std::string>{"--port", "0", "--fixture", fixturePath.string(), "--port-file",
                                     portFile.string()},
            dir.str());
        Eventually([&] {
            std::ifstream in(portFile);
            return static_cast<bool>(in >> port) && port > 0;
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    json Get(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        return res ? json::parse(res->body, nullptr, false) : json();
    }
    // The recorded requests whose path names the online orders.
    json OnlineRequests() {
        json out = json::array();
        for (const auto& r : Get("/__requests")) {
            if (r.value("path", "").find("/online-orders") != std::string::npos) out.push_back(r);
        }
        return out;
    }
    int port = 0;
    std::unique_ptr<Process> proc;
};

json Fixture() {
    return {{"onlineOrders",
             {{"licenseId", 42},
              {"deviceToken", kToken},
              {"orders", json::array({{{"id", kOrderId}, {"status", "pending"}, {"total", 2500}},
                                      {{"id", "00000000-0000-4000-8000-000000000001"}, {"status", "completed"}}})}}}};
}

int ServerThreads(int pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        (void)e;
        ++n;
    }
    return n;
}

bool StartServer(ApiServer& server, const std::string& cloudURL, bool withToken, std::string* why) {
    kelvora::test::SeededStore store{kCatalog,
                                     kRoleDefaults,
                                     {{"cashier-1", "Ana", "cashier", srv::security::MakePortablePinVerifier(kPin, 10000)}}};
    store.env["CLOUD_API_URL"] = cloudURL;
    if (withToken) store.env["POS_DEVICE_TOKEN"] = kToken;
    return server.Start(store, why);
}

ApiReply Patch(ApiServer& server, const std::string& path, const std::string& body) {
    return kelvora::test::ToApiReply(server.Client()->Patch(path, body, "application/json"));
}

TEST(OnlineOrderRelayE2E, ListChangeAndStreamThroughTheCloud) {
    TempDir cloudDir;
    DevCloud cloud(cloudDir, Fixture());
    ApiServer server;
    std::string why;
    ASSERT_TRUE(StartServer(server, cloud.url(), true, &why)) << why;
    const std::string token = server.SignIn("cashier-1", kPin);
    ASSERT_FALSE(token.empty());

    // The list, as the cloud sent it, for the inbox by default.
    ApiReply list = server.Get("/v1/online-orders");
    ASSERT_EQ(list.status, 200) << list.body.dump();
    EXPECT_EQ(list.body["data"].size(), 1u);
    EXPECT_EQ(list.body["data"][0]["id"], kOrderId);
    json seen = cloud.OnlineRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["headers"]["Authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(server.Get("/v1/online-orders?status=all").body["data"].size(), 2u);
    const json doc = server.Get("/v1/swagger/doc.json").body;
    auto conforms = [&](const char* method, const char* pattern, const ApiReply& reply) {
        for (const auto& m : kelvora::test::ReplyMismatches(doc, method, pattern, reply.status, reply.body)) {
            ADD_FAILURE() << method << " " << pattern << ": " << m;
        }
    };
    conforms("GET", "/v1/online-orders", list);
    conforms("GET", "/v1/online-orders", server.Get("/v1/online-orders?status=Pending"));
    EXPECT_EQ(server.Get("/v1/online-orders?status=Pending").message(), "Invalid order status");

    EXPECT_EQ(Patch(server, "/v1/online-orders/12", R"({"status":"accepted"})").message(), "Invalid order ID");
    EXPECT_EQ(Patch(server, std::string("/v1/online-orders/") + kOrderId, "nope").message(), "Invalid status update");
    ApiReply missing = Patch(server, "/v1/online-orders/00000000-0000-4000-8000-0000000000ff", R"({"status":"x"})");
    EXPECT_EQ(missing.status, 404);
    // The cloud's own refusal, in the local envelope with the cloud's message.
    EXPECT_EQ(missing.body["success"], false);
    EXPECT_EQ(missing.message(), "online order not found");
    EXPECT_FALSE(missing.body.contains("message"));
    const size_t before = cloud.OnlineRequests().size();

    // The stream: opened, read live, then left by its client.
    const int baseline = ServerThreads(server.process().pid());
    {
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send("GET /v1/online-orders/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                              "\r\nAccept: text/event-stream\r\n\r\n"));
        std::string got;
        ASSERT_TRUE(Eventually([&] {
            got += conn.readFor(100);
            return got.find("event: sync") != std::string::npos;
        })) << got;
        EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos);
        EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
        EXPECT_NE(got.find("Cache-Control: no-cache, no-transform"), std::string::npos);
        EXPECT_NE(got.find("X-Accel-Buffering: no"), std::string::npos);
        EXPECT_EQ(cloud.Get("/__online/streams")["open"], 1);

        ApiReply accepted = Patch(server, std::string("/v1/online-orders/") + kOrderId,
                                  R"({"status":"accepted","posOrderId":"pos-1"})");
        ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
        EXPECT_EQ(accepted.body["data"]["status"], "accepted");
        conforms("PATCH", "/v1/online-orders/:id", accepted);
        ASSERT_TRUE(Eventually([&] {
            got += conn.readFor(100);
            return got.find("event: order") != std::string::npos && got.find("pos-1") != std::string::npos;
        })) << got;
        EXPECT_GT(ServerThreads(server.process().pid()), baseline);
        conn.close();  // the client leaves while the cloud says nothing more
    }
    EXPECT_TRUE(Eventually([&] { return ServerThreads(server.process().pid()) <= baseline; }, 10000))
        << ServerThreads(server.process().pid()) << " threads, baseline " << baseline;
    EXPECT_TRUE(Eventually([&] { return cloud.Get("/__online/streams")["open"] == 0; }, 10000));
    EXPECT_EQ(cloud.OnlineRequests().size(), before + 2);  // the stream and the change

    // A cloud that answers the stream with something else, and then no cloud at all.
    json wrongType = Fixture();
    wrongType["onlineOrders"]["streamContentType"] = "application/json";
    httplib::Client(cloud.url()).Put("/__fixture", wrongType.dump(), "application/json");
    EXPECT_EQ(server.Get("/v1/online-orders/stream").message(), "Order stream unavailable");
    cloud.proc->terminate();
    ApiReply gone = server.Get("/v1/online-orders");
    EXPECT_EQ(gone.status, 503);
    EXPECT_EQ(gone.message(), "Cloud orders are unavailable");
    EXPECT_EQ(server.Get("/v1/online-orders/stream").status, 503);
}

TEST(OnlineOrderRelayE2E, WithoutADeviceTokenNoCloudRequestIsMade) {
    TempDir cloudDir;
    DevCloud cloud(cloudDir, Fixture());
    ApiServer server;
    std::string why;
    ASSERT_TRUE(StartServer(server, cloud.url(), false, &why)) << why;
    ASSERT_FALSE(server.SignIn("cashier-1", kPin).empty());
    for (const std::string path : {"/v1/online-orders", "/v1/online-orders/stream"}) {
        ApiReply r = server.Get(path);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(r.message(), "Device session unavailable");
    }
    ApiReply patch = Patch(server, std::string("/v1/online-orders/") + kOrderId, R"({"status":"accepted"})");
    EXPECT_EQ(patch.status, 401);
    EXPECT_EQ(cloud.OnlineRequests().size(), 0u);
}

}  // namespace
