// The real server's sales report publisher beside the devcloud: after the start-up refresh the first
// sweep pushes a seeded business day with the renewed device token, and servers in two time zones
// send the same body for that day.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/database.h"
#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace db = kelvora::server::db;

namespace {

constexpr const char* kSeed = "sales-report-e2e-seed";
constexpr const char* kRenewedToken = "demo-device-token-renewed";  // the demo fixture's
constexpr const char* kApiKey = "cloud-api-key-sales-e2e";

// Polls the condition every 10 ms and returns true as soon as it holds. A limit of 30 gives 3000
// tries; time spent inside the condition comes on top, so the real wait can be longer. With 0
// seconds the condition is not called at all.
template <class F>
bool Eventually(F condition, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A business day a week ago, as UTC writes it.
std::string AWeekAgo() {
    std::time_t t = std::time(nullptr) - 7 * 86400;
    std::tm tm{};
    // UTC rather than local time, so the day does not depend on the zone of the machine running
    // the test.
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// One terminal in a time zone: the devcloud (demo store; sales reports accepted only with the
// renewed token) and the server, whose database holds one paid order of `day`.
struct Terminal {
    // The order matters: the devcloud's port must be known before the server's environment is
    // built, and the tables must exist before the rows are inserted. The long-running server comes
    // last, so its first sweep finds the order already there.
    Terminal(const std::string& zone, const std::string& day) {
        std::ifstream in(std::filesystem::path(KELVORA_DEVCLOUD_FIXTURES) / "demo_store.json");
        json fixture = json::parse(in);
        fixture["salesReports"] = {{"acceptTokens", {kRenewedToken}}};
        auto fixturePath = dir.path() / "fixture.json";
        // The temporary stream closes at the end of this statement, so the whole fixture is on
        // disk before the devcloud reads it.
        std::ofstream(fixturePath) << fixture.dump();
        auto portFile = dir.path() / "devcloud.port";
        cloud = std::make_unique<Process>(
            KELVORA_DEVCLOUD_BINARY,
            std::vector<std::string>{"--port", "0", "--fixture", fixturePath.string(), "--port-file",
                                     portFile.string()},
            dir.str());
        // The devcloud is started with port 0 and reports the port it got through this file. Until
        // the file exists and holds a number the extraction fails, and the poll goes on.
        Eventually(
            [&] {
                std::ifstream p(portFile);
                return static_cast<bool>(p >> cloudPort) && cloudPort > 0;
            },
            30);
        // TZ is the only setting chosen per terminal; apart from the ports, the rest is the same
        // for both.
        env = {{"TZ", zone},
               {"POS_LICENSE_ID", "42"},
               {"POS_DEVICE_TOKEN", "provisioned-token-sales-e2e"},
               {"CLOUD_API_KEY", kApiKey},
               {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(cloudPort)},
               {"POS_LOCAL_SECRET_KEY", kSeed}};
        // A first start migrates the database and provisions the terminal; then the day is seeded.
        migrated = kelvora::test::RunServerOnce(dir, env);
        auto database = db::Database::Open((dir.path() / "data" / "pos.db").string());
        database->exec(
            "INSERT INTO staffs (id, license_id, name, password, role, status) "
            "VALUES ('staff-e2e-cashier', 42, 'Ana', '', 'cashier', 'active')");
        // The amounts fit together: subtotal 1600 less discount 100 gives 1500. Noon UTC is 16:00
        // in Dubai and morning in New York, so the order falls on the same date in both zones.
        database->execute(
            "INSERT INTO orders (id, order_number, business_date, order_type, order_channel, order_context, "
            "status, payment_status, discount_amount, subtotal_amount, grand_total, start_time, license_id, "
            "shift_id, opened_by_user_id) VALUES ('o-e2e', 1, ?, 'in_shop', 'pos', 'counter', 'completed', "
            "'paid', 100, 1600, 1500, ?, 42, 'sh-1', 'staff-e2e-cashier')",
            {day, day + " 12:00:00+00:00"});
        // One cash payment covers the full 1500, which is why the expected report has cashAmount
        // 1500 and cardAmount 0.
        database->execute(
            "INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, license_id, "
            "shift_id) VALUES ('pay-e2e', 'o-e2e', 1500, 'cash', 'completed', 'payment', ?, 42, 'sh-1')",
            {day + " 12:00:00+00:00"});
        // Gives up the test's own connection before the server opens the same file.
        database.reset();
        serverPort = FreePort();
        env["PORT"] = std::to_string(serverPort);
        server = std::make_unique<Process>(KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(), env);
    }
    json Reports() const {
        httplib::Client c("127.0.0.1", cloudPort);
        auto res = c.Get("/__sales/reports");
        // A failed request counts as no reports yet, so a caller that polls simply tries again.
        return res ? json::parse(res->body) : json::array();
    }
    // The accepted report of the day, or null.
    json ReportOf(const std::string& day) const {
        for (const auto& r : Reports()) {
            // The report carries the day as midnight UTC, so 2024-05-01 is looked up as
            // 2024-05-01T00:00:00Z.
            if (r["body"]["reportDate"] == day + "T00:00:00Z") return r;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the server goes first, then the devcloud it talks
    // to, and the directory both work in goes last. Keep dir at the top.
    TempDir dir;
    std::map<std::string, std::string> env;
    std::unique_ptr<Process> cloud, server;
    int cloudPort = 0, serverPort = 0;
    // Kept for the test to assert on, because gtest's ASSERT macros cannot be used in a
    // constructor.
    bool migrated = false;
};

TEST(SalesReportE2E, FirstSweepPushesTheSameDayFromEveryZone) {
    const std::string day = AWeekAgo();
    Terminal dubai("Asia/Dubai", day);
    Terminal newYork("America/New_York", day);
    ASSERT_TRUE(dubai.migrated && newYork.migrated);

    json fromDubai, fromNewYork;
    // The lambda stores each answer as it polls, so the report that ends the wait is the one
    // compared below. The 60 seconds leave room for the sweep that starts 10 seconds after
    // start-up.
    ASSERT_TRUE(Eventually([&] { return !(fromDubai = dubai.ReportOf(day)).is_null(); }, 60))
        << dubai.server->output();
    ASSERT_TRUE(Eventually([&] { return !(fromNewYork = newYork.ReportOf(day)).is_null(); }, 60))
        << newYork.server->output();

    // Compares the bodies as sent, not as parsed JSON, so key order and number format count too.
    EXPECT_EQ(fromDubai["raw"], fromNewYork["raw"]);
    EXPECT_EQ(fromDubai["raw"],
              "{\"licenseId\":42,\"reportDate\":\"" + day +
                  "T00:00:00Z\",\"grossSales\":1500,\"purchases\":0,\"voidedAmount\":0,"
                  "\"discounts\":100,\"cashAmount\":1500,\"cardAmount\":0,\"creditAmount\":0}");
    // The server was started with a different token, so this header shows that the refresh took
    // place before the push.
    EXPECT_EQ(fromDubai["authorization"], std::string("Bearer ") + kRenewedToken);
    EXPECT_EQ(fromDubai["apiKey"], kApiKey);
    const std::string log = dubai.server->output();
    EXPECT_NE(log.find("salesReportPublisher: started (first sweep in 10s, ticker every 15m0s)"),
              std::string::npos);
    EXPECT_NE(log.find("salesReportPublisher: startup sweep starting"), std::string::npos) << log;
    EXPECT_EQ(log.find(kRenewedToken), std::string::npos) << "no credential in the log";
}

}  // namespace
