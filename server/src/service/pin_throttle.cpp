#include "service/pin_throttle.h"

#include <algorithm>

namespace kelvora::server::service {

PinThrottledError::PinThrottledError(int64_t retryAfterSeconds)
    : Error(ErrorKind::TooMany,
            "too many failed PIN attempts; try again in " + std::to_string(retryAfterSeconds) +
                (retryAfterSeconds == 1 ? " second" : " seconds")),
      retryAfter_(retryAfterSeconds) {}

PinThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : owner_(other.owner_), staffKey_(std::move(other.staffKey_)), addressKey_(std::move(other.addressKey_)) {
    other.owner_ = nullptr;
}

PinThrottle::Attempt::~Attempt() {
    if (owner_) owner_->Finish(staffKey_, addressKey_, Outcome::Neutral);
}

void PinThrottle::Attempt::Failed() {
    if (!owner_) return;
    owner_->Finish(staffKey_, addressKey_, Outcome::Failed);
    owner_ = nullptr;
}

void PinThrottle::Attempt::Succeeded() {
    if (!owner_) return;
    owner_->Finish(staffKey_, addressKey_, Outcome::Succeeded);
    owner_ = nullptr;
}

PinThrottle::PinThrottle(Policy policy, NowFn now)
    : policy_(policy), now_(now ? std::move(now) : NowFn([] { return Clock::now(); })) {
    if (policy_.freeFailures < 1) policy_.freeFailures = 1;
}

PinThrottle::Clock::duration PinThrottle::Wait(const Entry& e, Clock::time_point now, bool capInFlight) const {
    if (e.failures >= policy_.freeFailures && now < e.lockedUntil) return e.lockedUntil - now;
    if (!capInFlight) return Clock::duration::zero();
    // Attempts in flight for one staff member may each still fail: allow only as many as could
    // fail before the limit (one at a time once it has been reached). Addresses are not capped this
    // way: every terminal behind one address signs in at once at the start of a shift, and their
    // correct PINs must not be refused; an address is locked by its completed failures.
    int allowed = std::max(1, policy_.freeFailures - e.failures);
    if (e.pending >= allowed) return std::chrono::seconds(1);
    return Clock::duration::zero();
}

PinThrottle::Attempt PinThrottle::Begin(const std::string& staffId, const std::string& address) {
    std::lock_guard lock(mu_);
    auto now = now_();
    Clock::duration wait = Clock::duration::zero();
    if (auto it = staff_.find(staffId); it != staff_.end()) wait = std::max(wait, Wait(it->second, now, true));
    if (auto it = addresses_.find(address); it != addresses_.end())
        wait = std::max(wait, Wait(it->second, now, false));
    if (wait > Clock::duration::zero()) {
        int64_t secs = std::chrono::ceil<std::chrono::seconds>(wait).count();
        throw PinThrottledError(std::max<int64_t>(secs, 1));
    }

    if (staff_.size() > policy_.pruneAbove) Prune(staff_, now);
    if (addresses_.size() > policy_.pruneAbove) Prune(addresses_, now);
    ++staff_[staffId].pending;
    ++addresses_[address].pending;
    return Attempt(this, staffId, address);
}

void PinThrottle::Finish(const std::string& staffKey, const std::string& addressKey, Outcome outcome) {
    std::lock_guard lock(mu_);
    auto now = now_();
    Apply(staff_, staffKey, outcome, now);
    Apply(addresses_, addressKey, outcome, now);
}

void PinThrottle::Apply(std::map<std::string, Entry>& table, const std::string& key, Outcome outcome,
                        Clock::time_point now) {
    auto it = table.find(key);
    if (it == table.end()) return;
    Entry& e = it->second;
    if (e.pending > 0) --e.pending;
    if (outcome == Outcome::Succeeded) {
        e.failures = 0;
        e.lockedUntil = {};
    } else if (outcome == Outcome::Failed) {
        ++e.failures;
        e.lastFailure = now;
        if (e.failures >= policy_.freeFailures) {
            int extra = std::min(e.failures - policy_.freeFailures, 30);
            auto delay = std::chrono::duration_cast<Clock::duration>(policy_.firstDelay);
            auto cap = std::chrono::duration_cast<Clock::duration>(policy_.maxDelay);
            for (int i = 0; i < extra && delay < cap; ++i) delay *= 2;
            e.lockedUntil = now + std::min(delay, cap);
        }
    }
    if (e.failures == 0 && e.pending == 0) table.erase(it);
}

void PinThrottle::Prune(std::map<std::string, Entry>& table, Clock::time_point now) {
    for (auto it = table.begin(); it != table.end();) {
        const Entry& e = it->second;
        bool stale = e.pending == 0 && now >= e.lockedUntil && now - e.lastFailure > policy_.forgetAfter;
        it = stale ? table.erase(it) : std::next(it);
    }
}

}  // namespace kelvora::server::service
