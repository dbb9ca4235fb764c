// Shared resources held by other clients against the real server binary: list downloads that are
// never read, a burst of reports behind them, and a standard error that nobody reads. The till
// (127.0.0.1) must still get its answers; other loopback addresses act as devices on the LAN.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "api_session.h"
#include "security/security.h"
#include "store_seed.h"

using nlohmann::json;
namespace srv = kelvora::server;
using kelvora::test::RawConnection;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"reports.daily.read","module":"reports","label":"Daily report","description":""}
])";
constexpr const char* kRoleDefaults = R"({"cashier":{"products.read":"allow","reports.daily.read":"allow"}})";
constexpr const char* kPin = "480613";
constexpr int kProducts = 4000;

class SharedResourcesE2E : public ::testing::Test {
  protected:
    void Start(bool unreadStderr, int products) {
        kelvora::test::SeededStore store;
        store.catalogJson = kCatalog;
        store.roleDefaultsJson = kRoleDefaults;
        store.staff = {{"cash-1", "Cashier", "cashier", srv::security::MakePortablePinVerifier(kPin, 10000)}};
        store.unreadStderr = unreadStderr;
        std::string why;
        ASSERT_TRUE(server.Start(store, &why)) << why;
        token = server.SignIn("cash-1", kPin);
        ASSERT_FALSE(token.empty());
        if (products == 0) return;
        // A catalogue whose list (some sixteen megabytes) outgrows the socket buffers.
        kelvora::test::SeedLongCatalogue(server, products, 4000);
    }

    std::string Request(const std::string& path) const {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    }
    // The head of a reply, read in the smallest steps (a read waits at least a millisecond) so that
    // little of the body is taken with it.
    static std::string Head(RawConnection& c) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            got += c.readFor(2);
        }
        return got;
    }
    // The till's own call, with a ceiling for a hang (not a speed goal).
    int TillStatus(const std::string& path) const {
        auto client = server.Client();
        client->set_read_timeout(30, 0);
        auto res = client->Get(path, {{"Authorization", "Bearer " + token}});
        return res ? res->status : 0;
    }

    kelvora::test::ApiServer server;
    std::string token;
};

}  // namespace

// Four downloads of the product list that their clients never read, then a burst of daily reports
// from another device: no list holds a database connection while it waits for its client, and no
// report waits without end for one, so the till's health check and report answer throughout.
TEST_F(SharedResourcesE2E, StalledListDownloadsAndABurstOfReportsLeaveTheTillAnswered) {
    Start(false, kProducts);
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
        ASSERT_TRUE(stalled.back()->send(Request("/v1/products")));
    }
    // Each has its head out before the report is asked for; the client then takes no more.
    for (auto& c : stalled) {
        const std::string head = Head(*c);
        ASSERT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head.substr(0, 300);
    }
    EXPECT_EQ(TillStatus("/v1/reports/daily"), 200);

    std::vector<std::unique_ptr<RawConnection>> burst;
    for (int i = 0; i < 32; ++i) {
        burst.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.3"));
        ASSERT_TRUE(burst.back()->send(Request("/v1/reports/daily")));
    }
    EXPECT_EQ(TillStatus("/health"), 200);
    EXPECT_EQ(TillStatus("/v1/reports/daily"), 200);
    EXPECT_EQ(TillStatus("/v1/products"), 200);
    // Every report of the burst is answered: the report, or a clear refusal.
    for (auto& c : burst) {
        auto reply = c->readReply(60000);
        EXPECT_TRUE(reply.status == 200 || reply.status == 503) << reply.status << " " << reply.body;
    }
    EXPECT_EQ(TillStatus("/health"), 200);
}

// The server's standard error is a pipe nobody reads: its log lines wait in a bounded queue or are
// dropped and counted, and no request waits for the reader.
TEST_F(SharedResourcesE2E, RequestsAreAnsweredWhileNobodyReadsTheLog) {
    Start(true, 0);
    auto client = server.Client();
    client->set_read_timeout(30, 0);
    client->set_keep_alive(true);
    // Far more request lines than the pipe and the queue hold together.
    for (int i = 0; i < 6000; ++i) {
        auto res = client->Get("/health");
        ASSERT_TRUE(res) << "request " << i << " got no answer";
        ASSERT_EQ(res->status, 200) << i;
    }
    EXPECT_EQ(TillStatus("/v1/reports/daily"), 200);
    EXPECT_EQ(server.Post("/v1/auth/login", {{"staffId", "cash-1"}, {"pin", kPin}}).status, 200);
}
