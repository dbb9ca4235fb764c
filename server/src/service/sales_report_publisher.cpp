/*
 * Recomputes daily sales totals in timed and requested sweeps and posts those whose hash differs
 * from the last accepted one. Timer callbacks and FlushAsync end in RunSweep, which admits one
 * sweep at a time through flying_; Sweep lists the days, and ProcessDay aggregates, hashes,
 * compares, posts and records each one. Reads use one pool connection leased for the whole sweep,
 * while state rows go through writer_. mu_ covers the timers and flags, and the separate Life
 * block tells tasks still queued that the publisher is gone.
 */
#include "service/sales_report_publisher.h"

#include <condition_variable>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>

#include "cloud/backup_http.h"
#include "config/config_store.h"
#include "db/database.h"
#include "db/read_pool.h"
#include "repository/sales_report_repository.h"
#include "security/security.h"
#include "service/config_service.h"
#include "util/error.h"
#include "util/local_day.h"
#include "util/log.h"
#include "util/stored_time.h"
#include "util/money_limits.h"

namespace kelvora::server::service {
namespace {

using Clock = timetext::Clock;
using Steady = std::chrono::steady_clock;

constexpr const char* kPrefix = "salesReportPublisher: ";
constexpr size_t kMaxErrorBytes = 1000;
constexpr int kMaxYearsBack = 5;

void Log(const std::string& text) { log::Line(kPrefix + text); }

// A duration as the log shows it: "10s", "15m0s", "1h0m0s", "1.5s", "250ms".
std::string DurationText(std::chrono::milliseconds d) {
    int64_t ms = d.count();
    if (ms % 1000 != 0) {
        if (ms < 1000) return std::to_string(ms) + "ms";
        std::string frac = std::to_string(ms % 1000);
        // The remainder is padded to three digits before trailing zeros go: 1050 ms gives "50",
        // then "050", then "05", so the text is "1.05s".
        frac.insert(0, 3 - frac.size(), '0');
        while (frac.back() == '0') frac.pop_back();
        return std::to_string(ms / 1000) + "." + frac + "s";
    }
    int64_t s = ms / 1000;
    if (s < 60) return std::to_string(s) + "s";
    int64_t h = s / 3600, m = (s % 3600) / 60;
    std::string out = h > 0 ? std::to_string(h) + "h" : "";
    return out + std::to_string(m) + "m" + std::to_string(s % 60) + "s";
}

// UTC with whole seconds, "2025-03-01T10:00:00Z".
std::string UtcText(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    // to_time_t may round instead of truncating; stepping back one second keeps the text from
    // running ahead of the instant.
    if (Clock::from_time_t(secs) > t) --secs;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // The six fields fit even at full int width: 6 x 11 characters, six separators and the
    // terminator make 73 bytes.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The local midnight of the earliest of the stored times. Times are compared as instants and
// given the server's local date; a text that is no stored time counts by its first ten
// characters, read as a date.
std::optional<Clock::time_point> EarliestDay(const std::vector<std::string>& times) {
    std::optional<Clock::time_point> earliest;
    for (const auto& text : times) {
        std::optional<Clock::time_point> at = timetext::ParseStoredTime(text);
        if (!at && text.size() >= 10) at = localday::ParseDate(text.substr(0, 10));
        // A text that neither reading accepts is skipped, so one bad row does not hide the others.
        if (at && (!earliest || *at < *earliest)) earliest = at;
    }
    if (!earliest) return std::nullopt;
    return localday::Midnight(*earliest);
}

// Without a deadline only cancellation counts. The deadline is on the steady clock, so setting the
// wall clock during a sweep does not move it.
bool Expired(const cloud::CallContext& ctx) {
    return ctx.IsCancelled() || (ctx.deadline && Steady::now() >= *ctx.deadline);
}

// The caller's bound, narrowed to `limit` from now.
cloud::CallContext Narrowed(const cloud::CallContext& ctx, std::chrono::milliseconds limit) {
    cloud::CallContext out = ctx;
    auto end = Steady::now() + limit;
    // The earlier end wins: with 4 s of the sweep left and a limit of 15 s, the call gets 4 s.
    if (!out.deadline || end < *out.deadline) out.deadline = end;
    return out;
}

}  // namespace

std::string EncodeSalesReport(const model::SalesReportBody& b) {
    // ordered_json keeps insertion order, so the order of these assignments is part of the hash.
    // Reordering, renaming or adding a member changes the hashes, and days already accepted would
    // be posted again.
    nlohmann::ordered_json j;
    j["licenseId"] = b.licenseId;
    j["reportDate"] = b.reportDate;
    j["grossSales"] = b.grossSales;
    j["purchases"] = b.purchases;
    j["voidedAmount"] = b.voidedAmount;
    j["discounts"] = b.discounts;
    j["cashAmount"] = b.cashAmount;
    j["cardAmount"] = b.cardAmount;
    j["creditAmount"] = b.creditAmount;
    return j.dump();
}

// ProcessDay takes the same two steps itself because it also needs the encoded text to send; the
// two places have to stay in step.
std::string HashSalesReport(const model::SalesReportBody& body) {
    return security::Sha256Hex(EncodeSalesReport(body));
}

// What the publisher's scheduled tasks share with its destructor.
struct SalesReportPublisher::Life {
    // The publisher and each wrapped task share ownership of this block, so a task that fires
    // after the destructor still finds a valid mutex and flag.
    std::mutex mu;
    std::condition_variable idle;
    // Tasks that got past the gone check and have not finished; changed only under mu.
    int active = 0;
    bool gone = false;
};

SalesReportPublisher::SalesReportPublisher(db::Database& writer, db::ReadPool& reads,
                                           DeviceAuthRefresher* auth, SalesReportPublisherOptions options)
    : writer_(writer),
      reads_(reads),
      auth_(auth),
      options_(std::move(options)),
      client_(std::make_unique<cloud::Client>(options_.client)),
      life_(std::make_shared<Life>()) {
    // A scheduler passed in has to outlive the publisher, because the destructor still cancels
    // timers on it through Stop.
    if (!options_.scheduler) ownScheduler_ = std::make_unique<ThreadScheduler>();
    scheduler_ = options_.scheduler ? options_.scheduler : ownScheduler_.get();
    // Both sources are called anew at the start of a sweep, not once here.
    if (!options_.licenseId) options_.licenseId = [] { return config::GetLicenseID(); };
    if (!options_.deviceToken) options_.deviceToken = [] { return config::GetPOSDeviceToken(); };
}

SalesReportPublisher::~SalesReportPublisher() {
    // The order matters because tasks hold a raw this: Stop turns new sweeps away, gone stops
    // wrapped tasks that have not begun, and the wait covers those that have. Destroying the
    // publisher from inside one of its own tasks would wait forever, since that task counts in
    // active.
    Stop();
    std::unique_lock lock(life_->mu);
    life_->gone = true;
    life_->idle.wait(lock, [this] { return life_->active == 0; });
}

TaskScheduler::Task SalesReportPublisher::Guarded(std::function<void()> work) {
    // Only life may be touched before the gone check; the this inside work can already be dangling
    // when the task fires.
    return [life = life_, work = std::move(work)] {
        {
            std::lock_guard lock(life->mu);
            if (life->gone) return;
            ++life->active;
        }
        try {
            // An exception must not skip the decrement below, or the destructor would never see
            // active reach zero.
            work();
        } catch (...) {
        }
        std::lock_guard lock(life->mu);
        --life->active;
        life->idle.notify_all();
    };
}

void SalesReportPublisher::Start() {
    {
        std::lock_guard lock(mu_);
        if (started_ || closed_) return;
        started_ = true;
        // Arming the timer and storing its id in one locked step leaves no gap in which Stop could
        // miss it.
        loopTimer_ = scheduler_->After(options_.firstSweep, Guarded([this] { LoopTick("startup"); }));
    }
    Log("started (first sweep in " + DurationText(options_.firstSweep) + ", ticker every " +
        DurationText(options_.ticker) + ")");
}

void SalesReportPublisher::LoopTick(const std::string& reason) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        // The next tick is armed before the sweep runs, so the interval counts from the start of a
        // sweep, not its end. If a sweep outlasts it, the next tick finds flying_ set and does
        // nothing but arm its successor.
        loopTimer_ = scheduler_->After(options_.ticker, Guarded([this] { LoopTick("ticker"); }));
    }
    RunSweep(reason);
}

void SalesReportPublisher::Touch() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Each call pushes the sweep back: with the default debounce, touches at 10:00 and 10:03 give
    // one sweep at 10:08. timer_ is not cleared when it fires, so the id cancelled here may belong
    // to a timer that has already run.
    if (timer_) scheduler_->Cancel(*timer_);
    timer_ = scheduler_->After(options_.debounce, Guarded([this] { RunSweep("debounce"); }));
}

void SalesReportPublisher::FlushAsync() {
    // closed_ is not looked at here; RunSweep checks it once the task starts.
    scheduler_->Spawn(Guarded([this] { RunSweep("flush"); }));
}

void SalesReportPublisher::Stop() {
    std::lock_guard lock(mu_);
    // Timers are armed under this same lock after a look at closed_, so none can be armed once
    // this is set. A second call, such as the destructor's after an explicit Stop, finds both
    // timers empty.
    closed_ = true;
    if (timer_) scheduler_->Cancel(*timer_);
    if (loopTimer_) scheduler_->Cancel(*loopTimer_);
    timer_.reset();
    loopTimer_.reset();
}

void SalesReportPublisher::RunSweep(const std::string& reason) {
    {
        std::lock_guard lock(mu_);
        if (closed_ || flying_) return;
        flying_ = true;
    }
    // Clears flying_ on every way out, since a flag left set would block all later sweeps. Its
    // destructor takes mu_, which is why the lock above is confined to its own block.
    struct Landing {
        SalesReportPublisher* self;
        ~Landing() {
            std::lock_guard lock(self->mu_);
            self->flying_ = false;
        }
    } landing{this};
    try {
        Sweep(reason);
    } catch (const std::exception& e) {
        Log("panic during " + reason + " sweep: " + e.what());
    } catch (...) {
        Log("panic during " + reason + " sweep: unknown failure");
    }
}

void SalesReportPublisher::Sweep(const std::string& reason) {
    Log(reason + " sweep starting");
    std::optional<int64_t> licenseId = options_.licenseId();
    if (!licenseId) {
        Log(reason + " sweep skipped — store account number not set");
        return;
    }
    if (options_.deviceToken().empty()) {
        Log(reason + " sweep skipped — pos_device_token empty");
        return;
    }
    // The budget covers the database reads as well as the posts.
    const cloud::CallContext ctx = cloud::CallContext::WithTimeout(options_.sweepBudget);

    // Declared outside the try so that the connection stays leased for the loop below.
    std::optional<db::ReadPool::Lease> lease;
    std::vector<Clock::time_point> days;
    try {
        lease.emplace(reads_.acquire());
        days = DaysToCheck(lease->db(), *licenseId, scheduler_->Now());
    } catch (const std::exception& e) {
        Log(reason + " daysToCheck failed: " + e.what());
        return;
    }
    if (days.empty()) {
        Log(reason + " sweep — no activity yet, nothing to push");
        return;
    }

    int pushed = 0;
    const std::string total = std::to_string(days.size());
    for (const auto& day : days) {
        // Looked at between days only; a post under way is bounded by its own narrowed deadline.
        if (Expired(ctx)) {
            const char* why = ctx.IsCancelled() ? "context canceled" : "context deadline exceeded";
            Log(reason + " sweep aborted by context: " + why + " (after " + std::to_string(pushed) + "/" +
                total + " day(s))");
            return;
        }
        try {
            if (ProcessDay(ctx, lease->db(), *licenseId, day)) ++pushed;
        } catch (const std::exception& e) {
            Log(reason + " push " + localday::DateText(day) + " failed: " + e.what());
            // The first failing day ends the sweep. The next one starts again from the earliest
            // day and passes over those already accepted by their hash.
            return;
        }
    }
    Log(reason + " sweep done; checked " + total + " day(s), pushed " + std::to_string(pushed));
}

std::vector<Clock::time_point> SalesReportPublisher::DaysToCheck(db::Database& reads, int64_t licenseId,
                                                                 Clock::time_point now) {
    const Clock::time_point today = localday::Midnight(now);
    std::optional<Clock::time_point> earliest;
    // Keeps the earliest local midnight seen. A source without a readable date adds no candidate,
    // so a store with purchases but no orders is still covered.
    auto consider = [&](Clock::time_point candidate) {
        candidate = localday::Midnight(candidate);
        if (!earliest || candidate < *earliest) earliest = candidate;
    };

    repository::SalesReportRepository repo(reads);
    // The three figures from one snapshot.
    db::Transaction snapshot(reads);
    try {
        if (auto day = localday::ParseDate(repo.MinOrderDate(licenseId))) consider(*day);
    } catch (const std::exception& e) {
        throw Wrap("min order date", e);
    }
    try {
        if (auto day = EarliestDay(repo.EarliestPurchaseTimes(licenseId))) consider(*day);
    } catch (const std::exception& e) {
        throw Wrap("min purchase date", e);
    }
    try {
        if (auto day = localday::ParseDate(repo.MinUnpushedDate(licenseId))) consider(*day);
    } catch (const std::exception& e) {
        throw Wrap("min dirty state", e);
    }
    snapshot.commit();

    std::vector<Clock::time_point> days;
    if (!earliest) return days;
    // With today at 2025-03-01 the floor is 2020-03-01, which caps the list at 1827 days, today
    // included.
    const Clock::time_point floor = localday::AddYears(today, -kMaxYearsBack);
    if (*earliest < floor) earliest = floor;
    // Today is part of the range, so its running totals are posted again whenever they change. An
    // earliest day later than today gives an empty list.
    for (Clock::time_point day = *earliest; day <= today; day = localday::AddDays(day, 1))
        days.push_back(day);
    return days;
}

model::SalesReportBody SalesReportPublisher::Aggregate(db::Database& reads, int64_t licenseId,
                                                       Clock::time_point day) {
    repository::SalesReportRepository repo(reads);
    model::SalesReportBody body;
    body.licenseId = licenseId;
    // businessDate is the local key for the queries and the state row and is not encoded;
    // reportDate is the form that is sent.
    body.businessDate = localday::DateText(day);
    body.reportDate = localday::UtcMidnightText(day);

    // Orders and payments follow the business day recorded on the order.
    auto orders = repo.OrderFiguresOf(licenseId, body.businessDate);
    body.grossSales = orders.grossSales;
    body.voidedAmount = orders.voidedAmount;
    body.discounts = orders.discounts;
    for (const auto& m : repo.PaymentNetsOf(licenseId, body.businessDate)) {
        if (m.method == "cash") {
            money::AddTo(body.cashAmount, m.net);
        } else if (m.method == "card") {
            money::AddTo(body.cardAmount, m.net);
        } else {
            // Any method other than cash and card lands here, so no payment row is left out of the
            // three amounts.
            money::AddTo(body.creditAmount, m.net);
        }
    }

    // Purchases follow the local calendar day of their creation, compared as instants: the texts
    // may carry any offset, so the rows come from a wider range of texts and are narrowed here.
    const localday::Bounds bounds = localday::DayBounds(day);
    // For 2025-03-10 the query gets 2025-03-08 and 2025-03-13. An offset can put the written date
    // a day away from the local one; the margin takes such rows in and the test below drops the
    // extras.
    for (const auto& p :
         repo.PurchasesCreatedBetween(licenseId, localday::DateText(localday::AddDays(day, -2)),
                                      localday::DateText(localday::AddDays(day, 3)))) {
        bool inDay = false;
        if (auto at = timetext::ParseStoredTime(p.createdAt)) {
            // bounds.last belongs to the day itself, hence the inclusive comparison.
            inDay = *at >= bounds.start && *at <= bounds.last;
        } else {
            // The same fallback as in EarliestDay, so a purchase that opened the day range is also
            // counted in its day. A text shorter than ten characters does not match.
            inDay = p.createdAt.compare(0, 10, body.businessDate) == 0;
        }
        if (inDay) money::AddTo(body.purchases, p.totalAmount);
    }
    return body;
}

bool SalesReportPublisher::ProcessDay(const cloud::CallContext& ctx, db::Database& reads, int64_t licenseId,
                                      Clock::time_point day) {
    model::SalesReportBody body;
    std::string encoded, hash;
    std::optional<model::SalesReportState> state;
    {
        // The day's figures and its state from one snapshot, closed before any network call.
        std::optional<db::Transaction> snapshot;
        // The optional lets the transaction open inside the try, so that a failure there also
        // reads "aggregate: ...", and yet live until the block ends, covering LoadState too.
        try {
            snapshot.emplace(reads);
            body = Aggregate(reads, licenseId, day);
        } catch (const std::exception& e) {
            throw Wrap("aggregate", e);
        }
        try {
            encoded = EncodeSalesReport(body);
            hash = security::Sha256Hex(encoded);
        } catch (const std::exception& e) {
            throw Wrap("hash", e);
        }
        try {
            state = repository::SalesReportRepository(reads).LoadState(licenseId, body.businessDate);
        } catch (const std::exception& e) {
            throw Wrap("load state", e);
        }
    }
    // An empty lastPushedHash means nothing was accepted yet. If hash A was accepted and a refund
    // turns the day into B, B is posted; should that fail, A stays stored and the next sweep tries
    // B again.
    if (state && !state->lastPushedHash.empty() && state->lastPushedHash == hash) return false;

    if (!state) {
        state.emplace();
        state->licenseId = licenseId;
        state->businessDate = body.businessDate;
    }
    // payloadHash is what was last tried, lastPushedHash what was last accepted; they differ after
    // a failed post.
    state->payloadHash = hash;
    state->lastAttemptAt = UtcText(scheduler_->Now());
    try {
        PushWithAuthRetry(ctx, encoded);
    } catch (const std::exception& e) {
        state->lastError = cloud::CutText(e.what(), kMaxErrorBytes);
        SaveState(*state, "persist state on error failed: ");
        // Rethrown so that Sweep logs it and stops. SaveState swallows its own failures and so
        // cannot replace this error.
        throw;
    }
    state->lastPushedHash = hash;
    state->lastPushedAt = UtcText(scheduler_->Now());
    state->lastError.clear();
    SaveState(*state, "persist state on success failed: ");
    return true;
}

void SalesReportPublisher::SaveState(model::SalesReportState& state, const char* failureLine) {
    state.updatedAt = UtcText(scheduler_->Now());
    // A failed save is logged, not thrown, because the post is already decided by then. After a
    // successful post it means the hash is not stored, so the next sweep sends the same body
    // again.
    try {
        repository::SalesReportRepository(writer_).SaveState(state);
    } catch (const std::exception& e) {
        Log(failureLine + std::string(e.what()));
    }
}

void SalesReportPublisher::PushWithAuthRetry(const cloud::CallContext& ctx, const std::string& body) {
    try {
        PostReport(ctx, body);
        return;
    } catch (const cloud::ErrorResponse& e) {
        // Other statuses, and exceptions of other types, go straight to the caller without a
        // second try.
        if (e.StatusCode() != 401 || !auth_) throw;
    }
    Log("401 on push; refreshing device session");
    try {
        // The refresh gets a pushTimeout of its own, so post, refresh and second post can take 45
        // s for one day with the defaults, less if the sweep's budget ends sooner.
        auth_->RefreshConfigs(Narrowed(ctx, options_.pushTimeout));
    } catch (const std::exception& e) {
        throw Wrap("auth refresh after 401", e);
    }
    try {
        // A second 401 is caught below like any other failure, so a session that stays refused
        // cannot cause a loop.
        PostReport(ctx, body);
    } catch (const std::exception& e) {
        throw Wrap("retry after 401 refresh", e);
    }
}

void SalesReportPublisher::PostReport(const cloud::CallContext& ctx, const std::string& body) {
    cloud::Client::RawReply reply =
        client_->Send(Narrowed(ctx, options_.pushTimeout), "POST", kSalesReportPath, body);
    // Redirects count as failures too. The status travels in the exception because
    // PushWithAuthRetry looks for 401.
    if (reply.status < 200 || reply.status > 299)
        throw cloud::ErrorResponse(reply.status, std::move(reply.body));
}

}  // namespace kelvora::server::service
