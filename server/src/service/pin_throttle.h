#pragma once
// Throttling of failed PIN attempts, per staff member and per client address, shared by every
// route that checks a PIN.
//
// From the `freeFailures`-th failure in a row on (the 5th), each failure of a key (a staff id, or a
// client address) locks that key for a growing delay: firstDelay (30 s) after the 5th, doubling
// with each further failure, at most maxDelay (5 minutes). While either key of an attempt is locked the
// attempt is refused with Error(ErrorKind::TooMany, "too many failed PIN attempts; try again in N
// seconds") and the PIN is not checked. A success resets both keys. Attempts in flight count
// towards a staff member's limit, so parallel guesses at one PIN cannot slip past it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "util/error.h"

namespace kelvora::server::service {

// The refusal of a throttled attempt (ErrorKind::TooMany), with the wait in whole seconds.
class PinThrottledError : public Error {
  public:
    explicit PinThrottledError(int64_t retryAfterSeconds);
    int64_t retryAfterSeconds() const noexcept { return retryAfter_; }

  private:
    int64_t retryAfter_;
};

class PinThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using NowFn = std::function<Clock::time_point()>;

    struct Policy {
        int freeFailures = 5;
        std::chrono::seconds firstDelay{30};
        std::chrono::seconds maxDelay{300};
        // Keys without a failure for this long are forgotten when the tables grow large.
        std::chrono::hours forgetAfter{24};
        size_t pruneAbove = 10000;
    };

    // One attempt, begun by Begin. Report the outcome with Failed() or Succeeded(); an attempt
    // that ends without either (refused for another reason) counts neither way.
    class Attempt {
      public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        ~Attempt();

        void Failed();
        void Succeeded();

      private:
        friend class PinThrottle;
        Attempt(PinThrottle* owner, std::string staffKey, std::string addressKey)
            : owner_(owner), staffKey_(std::move(staffKey)), addressKey_(std::move(addressKey)) {}
        PinThrottle* owner_;
        std::string staffKey_;
        std::string addressKey_;
    };

    PinThrottle() : PinThrottle(Policy{}) {}
    explicit PinThrottle(Policy policy, NowFn now = nullptr);
    PinThrottle(const PinThrottle&) = delete;
    PinThrottle& operator=(const PinThrottle&) = delete;

    // Starts an attempt for this staff id from this client address; throws the TooMany error
    // while either is locked (a PinThrottledError).
    Attempt Begin(const std::string& staffId, const std::string& address);

  private:
    enum class Outcome { Neutral, Failed, Succeeded };
    struct Entry {
        int failures = 0;  // in a row
        int pending = 0;   // attempts in flight
        Clock::time_point lockedUntil{};
        Clock::time_point lastFailure{};
    };
    // How long an attempt on this entry must wait now (zero: it may go ahead).
    Clock::duration Wait(const Entry& e, Clock::time_point now, bool capInFlight) const;
    void Finish(const std::string& staffKey, const std::string& addressKey, Outcome outcome);
    void Apply(std::map<std::string, Entry>& table, const std::string& key, Outcome outcome,
               Clock::time_point now);
    void Prune(std::map<std::string, Entry>& table, Clock::time_point now);

    Policy policy_;
    NowFn now_;
    std::mutex mu_;
    std::map<std::string, Entry> staff_;
    std::map<std::string, Entry> addresses_;
};

}  // namespace kelvora::server::service
