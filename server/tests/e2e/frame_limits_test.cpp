// The real server binary under slow and oversized clients. Clients bind to addresses of 127/8
// (127.0.0.2 and up) to stand in for devices on the shop's network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using kelvora::test::RawConnection;
using nlohmann::json;

namespace {

// The frame's own refusals come in the reply envelope.
std::string FrameEnvelope(const std::string& message) {
    // The message is inserted without escaping, so it must not contain quotes or backslashes.
    // Tests compare the whole body as text, which makes key order and spacing count.
    return R"({"success":false,"error":{"message":")" + message + "\"}}";
}

class FrameLimits : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new kelvora::test::TempDir();
        // A store with one staff member, so that the staff directory has something to list.
        std::string output;
        ASSERT_TRUE(kelvora::test::RunServerOnce(*dir_, {}, &output)) << output;
        // Seeded between the first short run and the start of the server under test, which
        // therefore finds the staff member from its start.
        kelvora::test::SeedStore(*dir_, {{"license_id", "42"}}, 42, {{"s-1", "Ann", "cashier", "x"}});
        port_ = kelvora::test::FreePort();
        // The static pointer takes ownership from the unique_ptr; TearDownTestSuite deletes it.
        server_ = kelvora::test::StartOfflineServer(*dir_, port_).release();
        ASSERT_TRUE(kelvora::test::WaitForHttp(port_, "/health", 30000)) << server_->output();
    }
    static void TearDownTestSuite() {
        // The server goes before the directory it works in.
        delete server_;
        delete dir_;
    }
    static std::string Address(int n) { return "127.0.0." + std::to_string(n); }
    // Each header in extra must end with its own CRLF; the last CRLF here is the blank line that
    // ends the head.
    static std::string Get(const std::string& path, const std::string& extra = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    }
    // Opens a new connection from the given address and returns the status, or 0 if the request
    // could not be sent.
    static int HealthFrom(const std::string& from) {
        RawConnection c(port_, from);
        if (!c.send(Get("/health"))) return 0;
        return c.readReply(10000).status;
    }

    static kelvora::test::TempDir* dir_;
    static kelvora::test::Process* server_;
    static int port_;
};
kelvora::test::TempDir* FrameLimits::dir_ = nullptr;
kelvora::test::Process* FrameLimits::server_ = nullptr;
int FrameLimits::port_ = 0;

TEST_F(FrameLimits, HalfSentHeadsAndIdleConnectionsDoNotBlockOthers) {
    // 500 heads that never end, ten from each of 50 addresses.
    std::vector<std::unique_ptr<RawConnection>> halfSent;
    for (int i = 0; i < 500; ++i) {
        auto c = std::make_unique<RawConnection>(port_, Address(2 + i / 10));
        ASSERT_TRUE(c->connected());
        // The blank line is missing, so the server has to go on waiting for the rest of the head.
        ASSERT_TRUE(c->send("GET /health HTTP/1.1\r\nHost: x\r\n"));
        halfSent.push_back(std::move(c));
    }
    // 100 keep-alive connections that were served once and now wait.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 100; ++i) {
        auto c = std::make_unique<RawConnection>(port_, Address(60 + i / 10));
        ASSERT_TRUE(c->send(Get("/health")));
        ASSERT_EQ(c->readReply(10000).status, 200) << i;
        idle.push_back(std::move(c));
    }

    // A new client is answered straight away.
    httplib::Client client("127.0.0.1", port_);
    // Shorter than the 10 s after which unfinished heads are closed, so an answer cannot depend on
    // their connections being freed first.
    client.set_read_timeout(5, 0);
    auto res = client.Get("/health");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["data"]["status"], "ok");
    // Shows that the answer came while the unfinished heads were still being held.
    EXPECT_TRUE(halfSent.front()->openNow());

    // The unfinished heads are closed after their time-out (10 s); the idle ones stay.
    int closed = 0;
    for (auto& c : halfSent) closed += c->closedWithin(20000);
    EXPECT_EQ(closed, 500);
    int open = 0;
    for (auto& c : idle) open += c->openNow();
    EXPECT_EQ(open, 100);
    // An open socket alone does not prove service, so one idle connection is used again.
    ASSERT_TRUE(idle.back()->send(Get("/health")));
    EXPECT_EQ(idle.back()->readReply(10000).status, 200);
}

TEST_F(FrameLimits, The65thConnectionFromOneAddressIsClosed) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 64; ++i) {
        auto c = std::make_unique<RawConnection>(port_, Address(200));
        ASSERT_TRUE(c->send(Get("/health")));
        // Each reply is read before the next connection opens, so all 64 are known to be accepted
        // when the extra one arrives.
        ASSERT_EQ(c->readReply(10000).status, 200) << i;
        held.push_back(std::move(c));
    }
    RawConnection extra(port_, Address(200));
    EXPECT_TRUE(extra.closedWithin(10000));
    // The limit counts per address, so a neighbouring address is still served.
    EXPECT_EQ(HealthFrom(Address(201)), 200);
    ASSERT_TRUE(held.back()->send(Get("/health")));
    EXPECT_EQ(held.back()->readReply(10000).status, 200);
    EXPECT_TRUE(server_->outputContains("refused a connection from 127.0.0.200", 5000)) << server_->output();
}

TEST_F(FrameLimits, StaffDirectoryWithoutATokenFromThisMachine) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/v1/staff");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    auto staff = json::parse(res->body)["data"]["staff"];
    ASSERT_EQ(staff.size(), 1u) << res->body;
    EXPECT_EQ(staff[0]["name"], "Ann");
}

TEST_F(FrameLimits, OversizedHeadAndChunkedBody) {
    RawConnection head(port_);
    // The fill of 8960 bytes plus the request line, the Host header and line ends makes a head of
    // 9003 bytes.
    ASSERT_TRUE(head.send(Get("/health", "X-Fill: " + std::string(9000 - 40, 'h') + "\r\n")));
    auto reply = head.readReply(10000);
    EXPECT_EQ(reply.status, 431);
    EXPECT_EQ(reply.body, FrameEnvelope("Request Header Fields Too Large"));

    RawConnection body(port_);
    // Chunked encoding announces no total length, so the server can find the body too large only
    // by counting as it arrives.
    ASSERT_TRUE(body.send("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"));
    const std::string block(64 * 1024, ' ');
    char size[16];
    // Chunk sizes are written in hex: 65536 bytes gives "10000".
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    // 64 blocks make exactly 4 MiB and the <= lets one more go out, which passes that mark. The
    // loop ends early if the server stops taking data. No closing zero chunk is sent, so the
    // refusal has to come before the body ends.
    for (size_t sent = 0; sent <= 4 * 1024 * 1024 && body.send(size + block + "\r\n");) sent += block.size();
    reply = body.readReply(10000);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, FrameEnvelope("Request Entity Too Large"));
    EXPECT_TRUE(body.closedWithin(10000));
    EXPECT_EQ(HealthFrom("127.0.0.1"), 200);
}

}  // namespace
