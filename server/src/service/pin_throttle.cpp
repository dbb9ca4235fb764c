#include "service/pin_throttle.h"

#include <algorithm>

namespace kelvora::server::service {
namespace {

std::string PairKey(const std::string& staffId, const std::string& address) {
    // An address never holds a line break, so the pair is unambiguous.
    return address + '\n' + staffId;
}

}  // namespace

PinThrottledError::PinThrottledError(int64_t retryAfterSeconds)
    : Error(ErrorKind::TooMany,
            "too many failed PIN attempts; try again in " + std::to_string(retryAfterSeconds) +
                (retryAfterSeconds == 1 ? " second" : " seconds")),
      retryAfter_(retryAfterSeconds) {}

PinThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : owner_(other.owner_),
      staffId_(std::move(other.staffId_)),
      address_(std::move(other.address_)),
      till_(other.till_) {
    other.owner_ = nullptr;
}

PinThrottle::Attempt::~Attempt() {
    if (owner_) owner_->Finish(*this, Outcome::Neutral);
}

void PinThrottle::Attempt::Failed() {
    if (!owner_) return;
    owner_->Finish(*this, Outcome::Failed);
    owner_ = nullptr;
}

void PinThrottle::Attempt::Succeeded() {
    if (!owner_) return;
    owner_->Finish(*this, Outcome::Succeeded);
    owner_ = nullptr;
}

PinThrottle::PinThrottle(Policy policy, NowFn now)
    : policy_(policy), now_(now ? std::move(now) : NowFn([] { return Clock::now(); })) {
    policy_.freeFailures = std::max(policy_.freeFailures, 1);
    policy_.addressFreeFailures = std::max(policy_.addressFreeFailures, 1);
    policy_.staffFreeFailures = std::max(policy_.staffFreeFailures, 1);
}

bool PinThrottle::IsTillAddress(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

PinThrottle::Clock::duration PinThrottle::Wait(const Entry& e, int freeFailures, Clock::time_point now,
                                               bool capInFlight) const {
    if (e.failures >= freeFailures && now < e.lockedUntil) return e.lockedUntil - now;
    if (!capInFlight) return Clock::duration::zero();
    // Attempts in flight for one staff member may each still fail: allow only as many as could
    // fail before the limit (one at a time once it has been reached). Addresses are not capped this
    // way: every terminal behind one address signs in at once at the start of a shift, and their
    // correct PINs must not be refused; an address is locked by its completed failures.
    int allowed = std::max(1, freeFailures - e.failures);
    if (e.pending >= allowed) return std::chrono::seconds(1);
    return Clock::duration::zero();
}

PinThrottle::Attempt PinThrottle::Begin(const std::string& staffId, const std::string& address) {
    const bool till = IsTillAddress(address);
    const std::string pair = PairKey(staffId, address);
    std::lock_guard lock(mu_);
    auto now = now_();
    Clock::duration wait = Clock::duration::zero();
    auto check = [&](const Table& table, const std::string& key, int freeFailures, bool capInFlight) {
        if (auto it = table.find(key); it != table.end()) {
            wait = std::max(wait, Wait(it->second, freeFailures, now, capInFlight));
        }
    };
    check(pairs_, pair, policy_.freeFailures, true);
    // At the till the address key holds back only members who have failed there themselves: the
    // staff share that one address, and the typos of some must not lock out the others.
    const auto own = pairs_.find(pair);
    const bool failedHere = own != pairs_.end() && own->second.failures > 0;
    if (!till || failedHere) check(addresses_, address, policy_.addressFreeFailures, false);
    if (!till) check(staff_, staffId, policy_.staffFreeFailures, true);
    if (wait > Clock::duration::zero()) {
        int64_t secs = std::chrono::ceil<std::chrono::seconds>(wait).count();
        throw PinThrottledError(std::max<int64_t>(secs, 1));
    }

    for (Table* table : {&pairs_, &addresses_, &staff_}) {
        if (table->size() > policy_.pruneAbove) Prune(*table, now);
    }
    ++pairs_[pair].pending;
    ++addresses_[address].pending;
    if (!till) ++staff_[staffId].pending;
    return Attempt(this, staffId, address, till);
}

void PinThrottle::Finish(const Attempt& attempt, Outcome outcome) {
    std::lock_guard lock(mu_);
    auto now = now_();
    Apply(pairs_, PairKey(attempt.staffId_, attempt.address_), policy_.freeFailures, outcome, now);
    Apply(addresses_, attempt.address_, policy_.addressFreeFailures, outcome, now);
    if (!attempt.till_) Apply(staff_, attempt.staffId_, policy_.staffFreeFailures, outcome, now);
}

void PinThrottle::Apply(Table& table, const std::string& key, int freeFailures, Outcome outcome,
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
        if (e.failures >= freeFailures) {
            int extra = std::min(e.failures - freeFailures, 30);
            auto delay = std::chrono::duration_cast<Clock::duration>(policy_.firstDelay);
            auto cap = std::chrono::duration_cast<Clock::duration>(policy_.maxDelay);
            for (int i = 0; i < extra && delay < cap; ++i) delay *= 2;
            e.lockedUntil = now + std::min(delay, cap);
        }
    }
    if (e.failures == 0 && e.pending == 0) table.erase(it);
}

void PinThrottle::Prune(Table& table, Clock::time_point now) {
    for (auto it = table.begin(); it != table.end();) {
        const Entry& e = it->second;
        bool stale = e.pending == 0 && now >= e.lockedUntil && now - e.lastFailure > policy_.forgetAfter;
        it = stale ? table.erase(it) : std::next(it);
    }
}

}  // namespace kelvora::server::service
