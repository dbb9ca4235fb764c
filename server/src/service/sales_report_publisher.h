#pragma once
// Sends each business day's sales totals to the store's cloud back end (POST /pos/sales/report).
//
// A sweep walks over every day since the store's first activity (at most five years back) up to
// today and, for each day, computes the totals, hashes them and posts them when they differ from
// what the cloud last accepted for that day; a day's push state is kept in sales_report_states, so
// unchanged days cost no network call and a failed day is found again by the next sweep. A 401
// renews the device session once through the configuration refresh and posts again.
//
// Sweeps run 10 s after Start, then every 15 minutes, 5 minutes after the last Touch (a payment,
// refund or void) and at once on FlushAsync (a closed shift). They never overlap: a sweep asked for
// while one runs is dropped. One sweep has 5 minutes in all, each cloud call 15 s. The day range
// and the day totals are read through read-only connections of the read pool, one snapshot per
// day, so a long sweep never holds the connection the tills write through; only a pushed day's
// state row is written through it.
//
// Every failure ends in a log line beginning "salesReportPublisher: "; nothing is reported to the
// callers of Touch, FlushAsync and Start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "model/sales_report.h"
#include "service/sales_report_trigger.h"
#include "service/startup_hooks.h"
#include "service/store_account.h"
#include "service/task_scheduler.h"
#include "util/time_text.h"

namespace kelvora::server::db {
class Database;
class ReadPool;
}  // namespace kelvora::server::db

namespace kelvora::server::service {

struct DeviceAuthRefresher;

inline constexpr const char* kSalesReportPath = "/pos/sales/report";

struct SalesReportPublisherOptions {
    // The cloud client: the base address (CLOUD_API_URL or the built-in one) and a 15 s time-out.
    cloud::ClientOptions client;
    std::chrono::milliseconds firstSweep{10000};
    std::chrono::milliseconds ticker{15 * 60 * 1000};
    std::chrono::milliseconds debounce{5 * 60 * 1000};
    std::chrono::milliseconds pushTimeout{15000};
    std::chrono::milliseconds sweepBudget{5 * 60 * 1000};
    // Timers, tasks and the wall clock; null: a thread scheduler of the publisher's own.
    TaskScheduler* scheduler = nullptr;
    // The store account number and the device token; empty: the settings cache.
    StoreAccountSource licenseId;
    std::function<std::string()> deviceToken;
};

// The body as it is sent and hashed: compact JSON, members in the order of SalesReportBody.
std::string EncodeSalesReport(const model::SalesReportBody& body);
// SHA-256 of the encoded body, 64 lowercase hex digits.
std::string HashSalesReport(const model::SalesReportBody& body);

class SalesReportPublisher final : public SalesReportTrigger, public BackgroundLoop {
  public:
    using Clock = timetext::Clock;

    // `writer` is the shared connection (state rows are saved through it), `reads` the pool the
    // sweep reads through; `auth` renews the device session after a 401 and may be null.
    SalesReportPublisher(db::Database& writer, db::ReadPool& reads, DeviceAuthRefresher* auth,
                         SalesReportPublisherOptions options = {});
    // Stops the publisher and waits for its tasks that are running.
    ~SalesReportPublisher() override;
    SalesReportPublisher(const SalesReportPublisher&) = delete;
    SalesReportPublisher& operator=(const SalesReportPublisher&) = delete;

    // A sweep with reason "flush" on a task of its own, at once.
    void FlushAsync() override;
    // Arms the loop: the "startup" sweep after 10 s, then a "ticker" sweep every 15 minutes. Only
    // the first call does anything, and none after Stop.
    void Start() override;
    // After Stop nothing further starts; a sweep under way runs to its end.
    void Stop();
    // (Re)arms the debounce: a "debounce" sweep 5 minutes after the last call.
    void Touch() override;

    // One sweep; returns at once (without a log line) when one is under way or after Stop.
    void RunSweep(const std::string& reason);
    // The days to look at, ascending local midnights from the earliest activity (orders, purchases,
    // unpushed days; not before five years ago) to the day of `now`. Reads through `reads`.
    std::vector<Clock::time_point> DaysToCheck(db::Database& reads, int64_t licenseId, Clock::time_point now);
    // One day's totals. Reads through `reads`.
    model::SalesReportBody Aggregate(db::Database& reads, int64_t licenseId, Clock::time_point day);
    // Computes, compares and pushes one day; true when it was pushed. Throws "aggregate: ...",
    // "hash: ...", "load state: ..." or the push's error.
    bool ProcessDay(const cloud::CallContext& ctx, db::Database& reads, int64_t licenseId,
                    Clock::time_point day);
    // Posts the body; after a 401 (with a refresher) renews the session once and posts again.
    void PushWithAuthRetry(const cloud::CallContext& ctx, const std::string& body);

  private:
    struct Life;
    void Sweep(const std::string& reason);
    void PostReport(const cloud::CallContext& ctx, const std::string& body);
    void SaveState(model::SalesReportState& state, const char* failureLine);
    void LoopTick(const std::string& reason);
    // Wraps a task so that it never runs after the publisher is gone and the destructor waits for it.
    TaskScheduler::Task Guarded(std::function<void()> work);

    db::Database& writer_;
    db::ReadPool& reads_;
    DeviceAuthRefresher* auth_;
    SalesReportPublisherOptions options_;
    std::unique_ptr<cloud::Client> client_;
    std::unique_ptr<ThreadScheduler> ownScheduler_;
    TaskScheduler* scheduler_;
    std::shared_ptr<Life> life_;

    std::mutex mu_;  // guards the fields below; never held during a sweep or a network call
    std::optional<TaskScheduler::TimerId> timer_;      // the pending debounce
    std::optional<TaskScheduler::TimerId> loopTimer_;  // the loop's next sweep
    bool started_ = false;
    bool flying_ = false;
    bool closed_ = false;
};

}  // namespace kelvora::server::service
