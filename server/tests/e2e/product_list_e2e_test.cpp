// The product list of a large catalogue against the real server binary: a list that a client holds
// in progress (it stops reading) keeps neither writes nor the health check waiting, and the
// server's memory stays put over repeated lists.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "api_session.h"
#include "db/database.h"
#include "security/security.h"

using nlohmann::json;
namespace srv = kelvora::server;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""}
])";
constexpr const char* kRoleDefaults = R"({"owner":{"products.read":"allow","products.write":"allow"}})";
constexpr const char* kPin = "804613";
constexpr int kProducts = 30000;
constexpr int kLists = 6;
// Under ThreadSanitizer the server's process also holds what the sanitizer keeps of each finished
// thread, and every list runs on a thread of its own: the access history it keeps for reports
// (4 MB at the history_size=4 the test command sets) and the shadow of the thread's stack. That
// memory is the sanitizer's, not the server's, and is allowed for each list after the first.
#ifdef KELVORA_THREAD_SANITIZER
constexpr long kSanitizerKbPerList = 8 * 1024;
#else
constexpr long kSanitizerKbPerList = 0;
#endif

// The body of a chunked reply; "" when the framing is broken.
std::string Dechunk(const std::string& framed) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t eol = framed.find("\r\n", at);
        if (eol == std::string::npos) return "";
        size_t size = std::stoul(framed.substr(at, eol - at), nullptr, 16);
        if (size == 0) return out;
        if (eol + 2 + size > framed.size()) return "";
        out.append(framed, eol + 2, size);
        at = eol + 2 + size + 2;
    }
}

// Resident memory of a process in kB (0 when unreadable).
long ResidentKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

class ProductListE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        kelvora::test::SeededStore store;
        store.catalogJson = kCatalog;
        store.roleDefaultsJson = kRoleDefaults;
        store.staff = {{"owner-1", "Owner", "owner", srv::security::MakePortablePinVerifier(kPin, 10000)}};
        // Under the address sanitizer freed blocks wait in a quarantine; keep it small so that the
        // resident size shows what the server itself keeps.
        store.env = {{"ASAN_OPTIONS", "quarantine_size_mb=8:thread_local_quarantine_size_kb=256"}};
        std::string why;
        ASSERT_TRUE(server.Start(store, &why)) << why;
        token = server.SignIn("owner-1", kPin);
        ASSERT_FALSE(token.empty());
        // A large catalogue, written beside the running server: a variant and a stock row each.
        auto db = srv::db::Database::Open((server.dir().path() / "data" / "pos.db").string());
        srv::db::Transaction tx(*db);
        db->execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO products (id, license_id, name, base_price, created_at, updated_at) "
            "SELECT 'p-' || i, 42, 'Product ' || i, i, '2026-03-01 08:00:00+00:00', '2026-03-01 08:00:00+00:00' FROM n",
            {int64_t{kProducts}});
        db->exec(
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default, created_at, "
            "updated_at) SELECT 'v' || substr(id, 2), 42, id, 'Default', base_price, 1, created_at, updated_at FROM "
            "products;"
            "INSERT INTO inventories (id, license_id, variant_id, stock, created_at, updated_at) SELECT 'i' || "
            "substr(id, 2), 42, id, 7, created_at, updated_at FROM product_variants;");
        tx.commit();
    }

    kelvora::test::ApiServer server;
    std::string token;
};

}  // namespace

TEST_F(ProductListE2E, AWriteAndTheHealthCheckCompleteWhileAListIsHeldInProgress) {
    kelvora::test::RawConnection held(server.port());
    ASSERT_TRUE(held.connected());
    ASSERT_TRUE(held.send("GET /v1/products HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
    // The client reads nothing: the reply fills the socket buffers and the list waits, mid-way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(held.openNow());

    auto health = server.Client();
    health->set_read_timeout(10, 0);
    auto ping = health->Get("/health");
    ASSERT_TRUE(ping) << "the health check waited for the list";
    EXPECT_EQ(ping->status, 200);
    auto created = server.Post("/v1/products", {{"name", "Written during the list"}, {"price", 100}});
    EXPECT_EQ(created.status, 201) << created.body.dump();

    // The held list then finishes whole, from the snapshot it began with.
    auto reply = held.readReply(120000);
    ASSERT_EQ(reply.status, 200);
    json list = json::parse(Dechunk(reply.body), nullptr, false);
    ASSERT_TRUE(list.is_object()) << reply.body.substr(0, 200);
    EXPECT_EQ(list["success"], true);
    EXPECT_EQ(list["data"].size(), static_cast<size_t>(kProducts));
    EXPECT_EQ(list["data"][0]["productVariants"][0]["inventory"]["stock"], 7);
    EXPECT_EQ(server.Get("/v1/products").data().size(), static_cast<size_t>(kProducts + 1));
}

TEST_F(ProductListE2E, MemoryAfterRepeatedListsStaysWithinABound) {
    auto client = server.Client();
    client->set_read_timeout(120, 0);
    long afterFirst = 0, last = 0;
    size_t bytes = 0;
    for (int i = 0; i < kLists; ++i) {
        auto res = client->Get("/v1/products");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        bytes = res->body.size();
        last = ResidentKb(server.process().pid());
        if (i == 0) afterFirst = last;
    }
    ASSERT_GT(afterFirst, 0);
    // The list is written as it is read: repeated lists leave the resident size where the first
    // left it (some slack for the allocator), and below the size of one reply on top of it.
    const long sanitizerKb = kSanitizerKbPerList * (kLists - 1);
    EXPECT_LE(last, afterFirst * 3 / 2 + 16 * 1024 + sanitizerKb) << "after the first list " << afterFirst << " kB";
    EXPECT_LT(last - afterFirst, static_cast<long>(bytes / 1024) + sanitizerKb)
        << "reply " << bytes / 1024 << " kB, sanitizer's share " << sanitizerKb << " kB";
}
