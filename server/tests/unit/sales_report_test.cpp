// The daily sales report and its publisher, on a database file read through the read pool, against
// the devcloud, with a fake clock and fake timers: a day's totals, the body and its hash in two
// time zones, push once per change, the 401 renewal, a failing day stopping the sweep, the days a
// sweep looks at, the debounce, the loop, single flight, and a sweep beside an open write.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_store.h"
#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "log_capture.h"
#include "security/security.h"
#include "service/config_service.h"
#include "service/sales_report_publisher.h"
#include "test_support.h"
#include "util/local_day.h"
#include "util/stored_time.h"

namespace {

namespace srv = kelvora::server;
using kelvora::test::LogCapture;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
using srv::service::SalesReportPublisher;
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// The SQL in the helpers below writes 42 as a literal, and kVectorBody carries it as licenseId, so
// this value has to change together with them.
constexpr int64_t kReportStore = 42;
constexpr const char* kToken = "device-token-sales";

// The body of the business day 2025-03-01 seeded by SeedReportDay, and its SHA-256.
constexpr const char* kVectorBody =
    R"({"licenseId":42,"reportDate":"2025-03-01T00:00:00Z","grossSales":12500,"purchases":4000,)"
    R"("voidedAmount":2500,"discounts":300,"cashAmount":7000,"cardAmount":4000,"creditAmount":1500})";
// The digest covers the exact bytes of kVectorBody. A change of key order, spacing or a seeded
// amount needs a new value here as well.
constexpr const char* kVectorHash = "618291d63a499269c60c15da6c110ed42e15e490c32782434e5fc79b1394a182";

// Sets TZ for the scope and restores the zone the process had.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        // The text is copied into saved_ before setenv runs, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own copy of the zone rules. tzset makes it read the new TZ now,
        // so later local-time conversions don't depend on which function happens to reload it.
        tzset();
    }
    ~ZoneScope() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // An empty TZ is not the same as no TZ: empty means UTC, unset means the system's
            // zone. So a variable that was absent is removed again.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // Stays empty when the process had no TZ, which is how the destructor tells that case from an
    // empty value.
    std::optional<std::string> saved_;
};

// Timers and tasks on a virtual clock: Advance fires the due timers in order, on the calling thread;
// spawned tasks run at once on the calling thread.
class FakeScheduler final : public srv::service::TaskScheduler {
  public:
    explicit FakeScheduler(Clock::time_point start) : now_(start) {}
    Clock::time_point Now() override {
        std::lock_guard lock(mu_);
        return now_;
    }
    // Stores the task under its virtual due time and returns. Even a zero delay fires nothing
    // here; the task waits for the next Advance. Ids count up from 1 and are not reused, so
    // cancelling a timer that already fired finds nothing to erase.
    TimerId After(milliseconds delay, Task task) override {
        std::lock_guard lock(mu_);
        TimerId id = next_++;
        timers_[id] = {now_ + delay, std::move(task)};
        return id;
    }
    void Cancel(TimerId id) override {
        std::lock_guard lock(mu_);
        timers_.erase(id);
    }
    // mu_ is not taken here, so the task may itself call Now, After or Cancel.
    void Spawn(Task task) override { task(); }
    // Steps from one due timer to the next instead of jumping to the end, so each task sees the
    // time it was due at. A timer armed by a task inside the window fires in the same call if it
    // falls due by the target.
    void Advance(milliseconds d) {
        std::unique_lock lock(mu_);
        const Clock::time_point target = now_ + d;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                // The bound is inclusive, so a 10 s timer fires on an advance of exactly 10 s. The
                // strict comparison between timers keeps the first one found on a tie, and the map
                // runs by id, so equal due times fire in the order they were armed.
                if (it->second.first <= target &&
                    (due == timers_.end() || it->second.first < due->second.first)) {
                    due = it;
                }
            }
            if (due == timers_.end()) break;
            // Set before the task runs, so that a delay the task passes to After counts from this
            // timer's due time and not from the end of the window.
            now_ = due->second.first;
            // The task is moved out and its entry erased before the lock is released. The running
            // task can then arm or cancel timers without touching its own entry, and Pending no
            // longer counts it.
            Task task = std::move(due->second.second);
            timers_.erase(due);
            // mu_ is not recursive, so a task that called Now or After while Advance held it would
            // deadlock.
            lock.unlock();
            task();
            lock.lock();
        }
        // Covers the rest of the window after the last timer, and the whole window when nothing
        // was due.
        now_ = target;
    }
    size_t Pending() {
        std::lock_guard lock(mu_);
        return timers_.size();
    }

  private:
    // Guards the three fields below. Some tests run sweeps on a second thread with this same
    // scheduler.
    std::mutex mu_;
    Clock::time_point now_;
    TimerId next_ = 1;
    std::map<TimerId, std::pair<Clock::time_point, Task>> timers_;
};

// Counts renewals; fails them when asked.
struct FakeRefresher final : srv::service::DeviceAuthRefresher {
    void RefreshConfigs(const srv::cloud::CallContext&) override {
        // Counted before the throw, so a failed renewal counts as one attempt too.
        ++calls;
        if (fail) throw srv::Error("config refresh rejected by cloud backend");
    }
    std::atomic<int> calls{0};
    bool fail = false;
};

// Gives each test a fresh database file, read pool, settings and virtual clock. The devcloud
// process is not part of SetUp: tests that push call StartCloud first, since Publisher copies the
// address at the time it is called.
class SalesReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment and the seed cache belong to the whole process, so the cache is cleared
        // after the variable is set, and TearDown undoes both.
        setenv("POS_LOCAL_SECRET_KEY", "sales-report-test-seed", 1);
        srv::security::ResetSeedCacheForTests();
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        pool = std::make_unique<srv::db::ReadPool>(*db);
        settings.Init(*db);
        // The global points at a member of this fixture, so TearDown has to reset it before the
        // fixture is destroyed.
        srv::config::SetGlobalForTesting(&settings);
        settings.UpdateConfig(srv::config::keys::kLicenseID, std::to_string(kReportStore));
        settings.UpdateConfig(srv::config::keys::kPOSDeviceToken, kToken);
        // Order and Purchase refer to this staff member and the supplier below by id, so both rows
        // exist before any test adds data.
        db->exec(
            "INSERT INTO staffs (id, license_id, name, password, role, status) "
            "VALUES ('s-1', 42, 'Ana', '', 'cashier', 'active')");
        db->exec("INSERT INTO suppliers (id, license_id, name) VALUES ('sup-1', 42, 'Mill')");
    }
    void TearDown() override {
        // The publisher goes first, since it was built on the database, the pool and the clock of
        // this fixture and may still have timers armed.
        publisher.reset();
        srv::config::ResetGlobal();
        unsetenv("POS_LOCAL_SECRET_KEY");
        srv::security::ResetSeedCacheForTests();
    }

    void StartCloud() {
        auto fixturePath = dir.path() / "fixture.json";
        std::ofstream(fixturePath) << R"({"routes": {}})";
        auto portFile = dir.path() / "devcloud.port";
        // Port 0 lets the system choose a free port, so test runs side by side don't collide. The
        // process reports its choice through the port file.
        cloud = std::make_unique<Process>(
            KELVORA_DEVCLOUD_BINARY,
            std::vector<std::string>{"--port", "0", "--fixture", fixturePath.string(), "--port-file",
                                     portFile.string()},
            dir.str());
        // Polls for at least 15 seconds in all (3000 rounds of 5 ms) and stops as soon as a port
        // has been read.
        for (int i = 0; i < 3000 && port == 0; ++i) {
            std::ifstream in(portFile);
            // A file that is missing or still empty counts as no port yet, and the loop goes on.
            if (!(in >> port)) port = 0;
            if (port == 0) std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_GT(port, 0);
        // The port file shows that a port was chosen; this waits until the server answers on it.
        ASSERT_TRUE(kelvora::test::WaitForHttp(port, "/__sales/reports", 10000));
    }
    std::string URL() const {
        // Without a devcloud the address is port 1 on the loopback interface. The tests that take
        // this path end their sweeps before any push, because the token is empty, there is no
        // activity or the budget is zero.
        return port ? "http://127.0.0.1:" + std::to_string(port) : "http://127.0.0.1:1";
    }
    // Lists the reports the devcloud accepted. A push answered with an injected error is missing
    // here, though ReportRequests counts it. A failed request gives an empty array.
    json Reports() {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get("/__sales/reports");
        return res ? json::parse(res->body) : json::array();
    }
    // Counts the posts that reached the report path, rejected ones included, so a 401 followed by
    // a successful retry makes 2.
    int ReportRequests() {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get("/__requests");
        int n = 0;
        for (const auto& r : json::parse(res->body)) n += r["path"] == "/pos/sales/report";
        return n;
    }
    // The listed statuses are used up one per push, in order, after which pushes are answered
    // normally. With {200, 500} the first push is accepted, the second fails and the third is
    // accepted.
    void Faults(const json& faults) {
        httplib::Client c("127.0.0.1", port);
        ASSERT_TRUE(c.Put("/__sales/faults", faults.dump(), "application/json"));
    }

    // Replaces the previous publisher, so a reference from an earlier call is dead afterwards.
    // What the old one kept in memory is gone, while the rows of sales_report_states stay in the
    // database.
    SalesReportPublisher& Publisher(srv::service::DeviceAuthRefresher* auth = nullptr) {
        srv::service::SalesReportPublisherOptions o;
        o.client.baseURL = URL();
        o.scheduler = &clock;
        publisher = std::make_unique<SalesReportPublisher>(*db, *pool, auth, o);
        return *publisher;
    }

    // total is the amount after the discount, and the subtotal is rebuilt from both: 10000 with a
    // discount of 300 is stored as subtotal 10300 and grand total 10000.
    void Order(const std::string& id, const std::string& day, const std::string& status, int64_t total,
               int64_t discount = 0) {
        // Static, so order numbers stay distinct across all calls in the process.
        static int64_t number = 0;
        ++number;
        db->execute(
            "INSERT INTO orders (id, order_number, business_date, order_type, order_channel, order_context, "
            "status, payment_status, discount_amount, subtotal_amount, grand_total, start_time, license_id, "
            "shift_id, opened_by_user_id) VALUES (?, ?, ?, 'in_shop', 'pos', 'counter', ?, 'paid', ?, ?, ?, "
            "?, 42, 'sh-1', 's-1')",
            {id, number, day, status, discount, total + discount, total, day + " 10:00:00+00:00"});
    }
    // Amounts are positive for refunds as well; kind tells the direction. The paid_at is fixed on
    // 2025-03-01, the day of the orders that SeedReportDay pays for.
    void Payment(const std::string& order, const std::string& method, const std::string& kind, int64_t amount,
                 const std::string& status = "completed") {
        static int n = 0;
        db->execute(
            "INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, license_id, "
            "shift_id) VALUES (?, ?, ?, ?, ?, ?, '2025-03-01 10:00:00+00:00', 42, 'sh-1')",
            {"pay-" + std::to_string(++n), order, amount, method, status, kind});
    }
    // createdAt is stored exactly as given, so a test can choose both the text format and the
    // offset. A deleted purchase reuses it as its deletion time.
    void Purchase(const std::string& createdAt, int64_t total, const std::string& status = "received",
                  bool deleted = false) {
        static int n = 0;
        ++n;
        db->execute(
            "INSERT INTO purchases (id, license_id, purchase_no, vendor_id, vendor_name, total_amount, "
            "status, "
            "created_at, deleted_at) VALUES (?, 42, ?, 'sup-1', 'Mill', ?, ?, ?, ?)",
            {"pur-" + std::to_string(n), "PO-" + std::to_string(n), total, status, createdAt,
             deleted ? srv::db::Value(createdAt) : srv::db::Null()});
    }

    // 2025-03-01: two sales, a void and a cancellation; cash less a cash refund, card, and three
    // methods that count as other; purchases that lie on that day in any zone from UTC-5 to UTC+4.
    void SeedReportDay() {
        // Gross sales come from the two completed orders, 10000 + 2500 = 12500, and the discount
        // total is the 300 of this one.
        Order("o-1", "2025-03-01", "completed", 10000, 300);
        Order("o-2", "2025-03-01", "completed", 2500);
        Order("o-void", "2025-03-01", "voided", 2500);
        // Its amount and its discount of 50 must show up in no total; a wrong status filter would
        // give 350 discounts.
        Order("o-cancel", "2025-03-01", "cancelled", 9999, 50);
        // Cash is 8000 less the refund of 1000, so 7000.
        Payment("o-1", "cash", "payment", 8000);
        Payment("o-1", "cash", "refund", 1000);
        Payment("o-1", "card", "payment", 4000);
        // The method is matched with its exact case, so "Cash" falls in with the empty and the
        // unknown method: 500 + 400 + 600 = 1500.
        Payment("o-2", "Cash", "payment", 500);
        Payment("o-2", "", "payment", 400);
        Payment("o-2", "wallet", "payment", 600);
        Payment("o-2", "cash", "payment", 777, "pending");
        // This purchase and the next make the 4000 of the report. The cancelled 500 and the
        // deleted 700 below fall on the same day and must be left out.
        Purchase("2025-03-01 12:00:00+04:00", 3000);
        Purchase("2025-03-01T10:00:00Z", 1000);
        Purchase("2025-03-01 11:00:00+04:00", 500, "cancelled");
        Purchase("2025-03-01 11:30:00+04:00", 700, "received", true);
    }

    // Turns one value into text for comparing. No row and SQL NULL both give "", a comparison in
    // SQL gives "0" or "1", and types other than integer and text give "?".
    std::string Scalar(const std::string& sql) {
        auto v = db->scalar(sql);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "";
        if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
        if (auto* t = std::get_if<std::string>(&*v)) return *t;
        return "?";
    }
    // The text must be a valid date, as the parse result is dereferenced at once.
    Clock::time_point Day(const std::string& text) { return *srv::localday::ParseDate(text); }

    // Members are destroyed in reverse order, so the pool goes before the database it was built
    // on, and both go before the directory that holds the file.
    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::db::ReadPool> pool;
    srv::config::ConfigStore settings;
    // 2025-03-03T12:00:00Z
    FakeScheduler clock{Clock::time_point{} + std::chrono::seconds(1741003200)};
    std::unique_ptr<Process> cloud;
    // Stays 0 until StartCloud has read the port, which is also how URL tells whether there is a
    // server.
    int port = 0;
    std::unique_ptr<SalesReportPublisher> publisher;
};

TEST_F(SalesReportTest, DayTotalsCountByStatusMethodAndInstant) {
    ZoneScope zone("Asia/Dubai");
    SeedReportDay();
    // A day whose only order was voided.
    Order("o-void-only", "2025-03-02", "voided", 800);
    // Purchases around the local midnights of 2025-03-05 (+04:00), some stored as UTC text.
    Purchase("2025-03-05 23:59:59+04:00", 1);
    Purchase("2025-03-06 00:00:00+04:00", 10);
    Purchase("2025-03-04T20:30:00Z", 100);   // 2025-03-05 00:30 here
    Purchase("2025-03-05T20:00:00Z", 1000);  // 2025-03-06 00:00 here
    Purchase("2025-03-05 12:00:00+04:00", 10000, "cancelled");

    auto& p = Publisher();
    auto lease = pool->acquire();
    auto day = p.Aggregate(lease.db(), kReportStore, Day("2025-03-01"));
    EXPECT_EQ(day.grossSales, 12500);
    EXPECT_EQ(day.voidedAmount, 2500);
    EXPECT_EQ(day.discounts, 300);
    EXPECT_EQ(day.cashAmount, 7000) << "a cash refund lowers cash; a pending payment counts nowhere";
    EXPECT_EQ(day.cardAmount, 4000);
    EXPECT_EQ(day.creditAmount, 1500) << "\"Cash\", \"\" and \"wallet\" count as other";
    EXPECT_EQ(day.purchases, 4000);

    // A day without a completed order still yields a report: the void fills its own total and
    // leaves gross sales at zero.
    auto voided = p.Aggregate(lease.db(), kReportStore, Day("2025-03-02"));
    EXPECT_EQ(voided.grossSales, 0);
    EXPECT_EQ(voided.voidedAmount, 800);
    EXPECT_EQ(voided.discounts, 0);

    // The sum is 1 from the last second of the day plus 100 from the UTC text that is 00:30 local
    // time. The amounts are powers of ten, so a wrong total shows which row slipped in or out.
    auto edges = p.Aggregate(lease.db(), kReportStore, Day("2025-03-05"));
    EXPECT_EQ(edges.purchases, 101) << "23:59:59 counts, 00:00:00 the next day does not, by instant";
    // The 10 and the 1000 lie exactly on local midnight and belong to the day that starts there.
    EXPECT_EQ(p.Aggregate(lease.db(), kReportStore, Day("2025-03-06")).purchases, 1010);
}

TEST_F(SalesReportTest, BodyAndHashAreTheSameInEveryZone) {
    StartCloud();
    SeedReportDay();
    for (const char* zoneName : {"Asia/Dubai", "America/New_York"}) {
        SCOPED_TRACE(zoneName);
        ZoneScope zone(zoneName);
        // Without this, the second zone would find the hash pushed by the first one and send
        // nothing.
        db->exec("DELETE FROM sales_report_states");
        auto& p = Publisher();
        auto lease = pool->acquire();
        auto body = p.Aggregate(lease.db(), kReportStore, Day("2025-03-01"));
        EXPECT_EQ(srv::service::EncodeSalesReport(body), kVectorBody);
        EXPECT_EQ(srv::service::HashSalesReport(body), kVectorHash);
        // Returns true when the day was pushed and false when its totals were already sent.
        EXPECT_TRUE(p.ProcessDay({}, lease.db(), kReportStore, Day("2025-03-01")));
        auto reports = Reports();
        ASSERT_FALSE(reports.empty());
        // Compares the raw bytes, since parsed JSON would hide a change in key order or spacing
        // that changes the hash.
        EXPECT_EQ(reports.back()["raw"], kVectorBody);
        EXPECT_EQ(reports.back()["body"]["reportDate"], "2025-03-01T00:00:00Z");
        EXPECT_EQ(reports.back()["authorization"], std::string("Bearer ") + kToken);
        EXPECT_EQ(Scalar("SELECT payload_hash FROM sales_report_states WHERE business_date = '2025-03-01'"),
                  kVectorHash);
    }
}

TEST_F(SalesReportTest, SameTotalsArePushedOnceAndAChangePushesAgain) {
    StartCloud();
    SeedReportDay();
    auto& p = Publisher();
    auto lease = pool->acquire();
    const auto day = Day("2025-03-01");
    EXPECT_TRUE(p.ProcessDay({}, lease.db(), kReportStore, day));
    const std::string saved = Scalar("SELECT updated_at FROM sales_report_states");
    // Moves the clock on, so that a rewrite of the row stamped from it would show as a different
    // updated_at.
    clock.Advance(std::chrono::minutes(1));
    EXPECT_FALSE(p.ProcessDay({}, lease.db(), kReportStore, day));
    EXPECT_EQ(ReportRequests(), 1);
    EXPECT_EQ(Scalar("SELECT updated_at FROM sales_report_states"), saved) << "nothing is written";
    EXPECT_EQ(Scalar("SELECT payload_hash = last_pushed_hash AND last_error = '' FROM sales_report_states"),
              "1");

    // Raises gross sales of the day from 12500 to 12600, which changes the hash and makes the day
    // due again.
    Order("o-late", "2025-03-01", "completed", 100);
    EXPECT_TRUE(p.ProcessDay({}, lease.db(), kReportStore, day));
    EXPECT_EQ(Reports().back()["body"]["grossSales"], 12600);
}

// Runs ProcessDay against scripted answers and compares the thrown text, the number of renewals
// and posts, and the stored row. A 401 allows one renewal and one retry; a second 401 is reported
// and not renewed again.
TEST_F(SalesReportTest, UnauthorizedPushRenewsTheSessionOnce) {
    StartCloud();
    Order("o-1", "2025-03-01", "completed", 500);
    const std::string api401 = "API error (status 401): Request returned an error";
    struct Case {
        const char* name;
        bool withRefresher;
        bool refreshFails;
        std::vector<int> statuses;
        std::string error;  // "" when the push succeeds
        int refreshes, posts;
    };
    const std::vector<Case> cases = {
        {"401 twice", true, false, {401, 401}, "retry after 401 refresh: " + api401, 1, 2},
        {"401 then accepted", true, false, {401}, "", 1, 2},
        {"401 without refresher", false, false, {401}, api401, 0, 1},
        {"refresh fails",
         true,
         true,
         {401},
         "auth refresh after 401: config refresh rejected by cloud backend",
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts as if the day had never been sent; otherwise the case after a
        // successful push would have nothing to do.
        db->exec("DELETE FROM sales_report_states");
        // Empties the devcloud's request log, so that the post count below covers this case alone.
        httplib::Client(URL()).Post("/__reset", "", "application/json");
        Faults({{"statuses", c.statuses}});
        FakeRefresher refresher;
        refresher.fail = c.refreshFails;
        // A new capture per case keeps the refresh line of an earlier case out of the check below.
        LogCapture logs;
        auto& p = Publisher(c.withRefresher ? &refresher : nullptr);
        auto lease = pool->acquire();
        std::string error;
        try {
            // A failed push leaves ProcessDay as an exception, and the same text is stored in
            // last_error.
            p.ProcessDay({}, lease.db(), kReportStore, Day("2025-03-01"));
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(refresher.calls, c.refreshes);
        EXPECT_EQ(ReportRequests(), c.posts);
        EXPECT_EQ(logs.contains("salesReportPublisher: 401 on push; refreshing device session"),
                  c.refreshes > 0);
        EXPECT_EQ(Scalar("SELECT last_error FROM sales_report_states"), c.error);
        // On failure the new payload hash is stored but the pushed hash stays behind. This
        // difference marks the day as still to be sent.
        EXPECT_EQ(Scalar("SELECT payload_hash <> last_pushed_hash FROM sales_report_states"),
                  c.error.empty() ? "0" : "1");
        Faults(json::object());
    }
}

TEST_F(SalesReportTest, AFailingDayStopsTheSweepAndTheNextSweepStartsThere) {
    StartCloud();
    Order("o-1", "2025-03-01", "completed", 100);
    Order("o-2", "2025-03-02", "completed", 200);
    Order("o-3", "2025-03-03", "completed", 300);
    auto& p = Publisher();
    Faults({{"statuses", {200, 500}}});
    LogCapture logs;
    // RunSweep logs a failing day and returns, where ProcessDay would throw, so no try block is
    // needed here.
    p.RunSweep("ticker");
    EXPECT_TRUE(
        logs.contains("salesReportPublisher: ticker push 2025-03-02 failed: API error (status 500): "
                      "Request returned an error"));
    EXPECT_FALSE(logs.contains("sweep done"));
    EXPECT_EQ(ReportRequests(), 2) << "2025-03-03 is left for the next sweep";
    EXPECT_EQ(Scalar("SELECT last_error FROM sales_report_states WHERE business_date = '2025-03-02'"),
              "API error (status 500): Request returned an error");
    // The failed day is the earliest whose two hashes differ; the day before it was accepted and
    // has equal ones.
    EXPECT_EQ(
        Scalar("SELECT MIN(business_date) FROM sales_report_states WHERE payload_hash <> last_pushed_hash"),
        "2025-03-02");

    // The next sweep looks from the first order on: the pushed day is unchanged, the failed day and
    // the later one go out.
    p.RunSweep("ticker");
    EXPECT_TRUE(logs.contains("salesReportPublisher: ticker sweep done; checked 3 day(s), pushed 2"));
    auto reports = Reports();
    // Four posts were made, but the one answered with 500 is not among the stored reports.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1]["body"]["reportDate"], "2025-03-02T00:00:00Z");
    EXPECT_EQ(reports[2]["body"]["reportDate"], "2025-03-03T00:00:00Z");
}

TEST_F(SalesReportTest, DaysToCheckRunFromTheEarliestActivityToToday) {
    ZoneScope zone("Asia/Dubai");
    auto& p = Publisher();
    auto days = [&] {
        // The lease is taken per call and given back on return, so no reader stays open while the
        // test inserts the next rows.
        auto lease = pool->acquire();
        return p.DaysToCheck(lease.db(), kReportStore, clock.Now());  // today: 2025-03-03
    };
    // Without any activity the list is empty; today alone is not a reason to check.
    EXPECT_TRUE(days().empty());

    Order("o-1", "2025-03-02", "completed", 100);
    auto list = days();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(srv::localday::DateText(list.front()), "2025-03-02");
    EXPECT_EQ(srv::localday::DateText(list.back()), "2025-03-03");

    // Purchases count by instant, given the local date: UTC text of the evening of 2025-02-27 is
    // 2025-02-28 here.
    Purchase("2025-02-27T21:00:00Z", 10);
    EXPECT_EQ(srv::localday::DateText(days().front()), "2025-02-28");
    // The smallest text, but a later instant (2025-02-28 10:00 here).
    Purchase("2025-02-27 20:00:00-10:00", 10);
    EXPECT_EQ(srv::localday::DateText(days().front()), "2025-02-28");
    // A larger text, but the earliest instant (2025-02-27 16:00 here).
    Purchase("2025-02-28 02:00:00+14:00", 10);
    EXPECT_EQ(srv::localday::DateText(days().front()), "2025-02-27");

    // A day whose last push failed.
    db->exec(
        "INSERT INTO sales_report_states (license_id, business_date, payload_hash, last_pushed_hash) "
        "VALUES (42, '2025-02-20', 'new', 'old'), (42, '2025-01-01', 'same', 'same')");
    // The row of 2025-01-01 has equal hashes, so it does not pull the start back even though it is
    // older.
    EXPECT_EQ(srv::localday::DateText(days().front()), "2025-02-20");

    // Seven years back: five years are looked at.
    Order("o-old", "2018-03-03", "completed", 100);
    list = days();
    EXPECT_EQ(srv::localday::DateText(list.front()), "2020-03-03");
    EXPECT_EQ(srv::localday::DateText(list.back()), "2025-03-03");
    // From 2020-03-03 to 2025-03-03 there are 5 * 365 days plus 2024-02-29, so 1826, and counting
    // both ends gives 1827.
    EXPECT_EQ(list.size(), 1827u);
}

TEST_F(SalesReportTest, SweepSkipsWithoutTokenAndWithoutActivity) {
    LogCapture logs;
    auto& p = Publisher();
    p.RunSweep("flush");
    EXPECT_TRUE(logs.contains("salesReportPublisher: flush sweep starting"));
    EXPECT_TRUE(logs.contains("salesReportPublisher: flush sweep — no activity yet, nothing to push"));

    // An order exists from here on, so the empty token is the reason the second sweep stops.
    settings.UpdateConfig(srv::config::keys::kPOSDeviceToken, "");
    Order("o-1", "2025-03-01", "completed", 100);
    p.RunSweep("ticker");
    EXPECT_TRUE(logs.contains("salesReportPublisher: ticker sweep skipped — pos_device_token empty"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sales_report_states"), "0");
}

TEST_F(SalesReportTest, TenTouchesWithinTheDebounceGiveOneSweep) {
    settings.UpdateConfig(srv::config::keys::kPOSDeviceToken, "");  // the sweep stops at its start
    LogCapture logs;
    auto& p = Publisher();
    // The start line is logged even when the token is empty, so counting it counts the sweeps
    // without needing a devcloud.
    auto sweeps = [&] {
        int n = 0;
        for (const auto& l : logs.lines()) n += l.find("debounce sweep starting") != std::string::npos;
        return n;
    };
    // The touches fall at 0, 6, ... 54 seconds. The clock does not move after the last one, so the
    // wait below starts at that touch.
    for (int i = 0; i < 10; ++i) {
        p.Touch();
        if (i < 9) clock.Advance(std::chrono::seconds(6));
    }
    EXPECT_EQ(clock.Pending(), 1u) << "each touch replaces the pending timer";
    // This reaches 353.999 s. A timer left from the first touch would have been due at 300 s and
    // shown up as a sweep here.
    clock.Advance(std::chrono::minutes(5) - milliseconds(1));
    EXPECT_EQ(sweeps(), 0);
    clock.Advance(milliseconds(1));
    EXPECT_EQ(sweeps(), 1);
    clock.Advance(std::chrono::hours(1));
    EXPECT_EQ(sweeps(), 1);
}

TEST_F(SalesReportTest, LoopSweepsAtStartAndOnTheTickerUntilStopped) {
    settings.UpdateConfig(srv::config::keys::kPOSDeviceToken, "");
    LogCapture logs;
    auto& p = Publisher();
    p.Start();
    p.Start();
    EXPECT_TRUE(logs.contains("salesReportPublisher: started (first sweep in 10s, ticker every 15m0s)"));
    EXPECT_EQ(clock.Pending(), 1u) << "a second Start arms nothing";
    // Stops one second short of the startup delay; the next step lands exactly on it.
    clock.Advance(std::chrono::seconds(9));
    EXPECT_FALSE(logs.contains("startup sweep starting"));
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(logs.contains("salesReportPublisher: startup sweep starting"));
    clock.Advance(std::chrono::minutes(30));
    int ticks = 0;
    for (const auto& l : logs.lines()) ticks += l.find("ticker sweep starting") != std::string::npos;
    // Thirty minutes hold two ticks at one per 15 minutes.
    EXPECT_EQ(ticks, 2);

    p.FlushAsync();
    // No wait is needed, because FakeScheduler runs spawned tasks before Spawn returns.
    EXPECT_TRUE(logs.contains("salesReportPublisher: flush sweep starting"));

    p.Stop();
    // Taken after Stop, so a line logged by Stop itself would not count as a sweep.
    const size_t before = logs.lines().size();
    p.Touch();
    p.FlushAsync();
    // Zero shows two things: Stop cancelled the ticker, and a later Touch arms no debounce timer.
    EXPECT_EQ(clock.Pending(), 0u);
    clock.Advance(std::chrono::hours(1));
    EXPECT_EQ(logs.lines().size(), before) << "after Stop nothing sweeps";
}

TEST_F(SalesReportTest, ASweepAskedForWhileOneRunsIsDropped) {
    StartCloud();
    Order("o-1", "2025-03-03", "completed", 100);
    // Holds the first sweep inside its push for 1.5 seconds, long enough for the second call to
    // arrive while it runs.
    Faults({{"delayMs", 1500}});
    LogCapture logs;
    auto& p = Publisher();
    std::thread first([&] { p.RunSweep("flush"); });
    // Waits for the first sweep's start line, up to about 5 seconds, so that the ticker call is
    // surely the second one.
    for (int i = 0; i < 1000 && !logs.contains("flush sweep starting"); ++i) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    // Returns without logging a line and without queueing; the check below looks for any trace of
    // it.
    p.RunSweep("ticker");
    first.join();
    EXPECT_FALSE(logs.contains("ticker sweep"));
    EXPECT_TRUE(logs.contains("salesReportPublisher: flush sweep done; checked 1 day(s), pushed 1"));
}

TEST_F(SalesReportTest, SweepReadsBesideAnOpenWriteThroughTheReadPool) {
    StartCloud();
    SeedReportDay();
    auto& p = Publisher();
    p.RunSweep("startup");  // pushes 2025-03-01 .. 2025-03-03

    // A till's write transaction holds the shared connection; the sweep neither waits for it nor
    // sees its rows.
    std::promise<void> opened, finish;
    std::thread till([&] {
        srv::db::Transaction tx(*db);
        db->execute("UPDATE orders SET grand_total = grand_total + 1 WHERE id = 'o-1'");
        // Signalled after the UPDATE, so the transaction already holds the write lock when the
        // sweep starts.
        opened.set_value();
        finish.get_future().wait();
        tx.rollback();
    });
    opened.get_future().wait();
    LogCapture logs;
    // Runs on its own thread so the test can limit the wait. Called directly, a sweep that waited
    // for the writer would hang the test, since the writer waits for finish.
    auto sweep = std::async(std::launch::async, [&] { p.RunSweep("ticker"); });
    bool done = sweep.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The writer is released before anything is asserted, so both threads can end even when the
    // sweep did block.
    finish.set_value();
    till.join();
    sweep.wait();
    EXPECT_TRUE(done) << "the sweep waited for the writer";
    // Nothing is pushed because the open change is invisible to the pool: the sweep still sees
    // gross sales of 12500. Reading 12501 would have given a new hash and one push.
    EXPECT_TRUE(logs.contains("salesReportPublisher: ticker sweep done; checked 3 day(s), pushed 0"));
}

TEST_F(SalesReportTest, SweepBudgetEndsTheSweepBeforeTheNextDay) {
    Order("o-1", "2025-03-02", "completed", 100);
    // Built by hand because Publisher has no parameter for the budget.
    srv::service::SalesReportPublisherOptions o;
    o.client.baseURL = URL();
    o.scheduler = &clock;
    // The deadline has passed before the first day is looked at, so the log reports 0 of the 2
    // days from 2025-03-02 to 2025-03-03.
    o.sweepBudget = milliseconds(0);
    publisher = std::make_unique<SalesReportPublisher>(*db, *pool, nullptr, o);
    LogCapture logs;
    publisher->RunSweep("ticker");
    EXPECT_TRUE(
        logs.contains("salesReportPublisher: ticker sweep aborted by context: context deadline exceeded "
                      "(after 0/2 day(s))"));
}

}  // namespace
