#pragma once
// Throttling of failed PIN attempts, shared by every route that checks a PIN.
//
// Failures are counted under three keys, each with its own number of free failures in a row:
// - a staff member at one client address (`freeFailures`, 5): one person's typos or one device's
//   guesses at one PIN;
// - one client address over all staff members (`addressFreeFailures`, 10): one device trying PIN
//   after PIN across the staff list;
// - a staff member over every address but the till's own (`staffFreeFailures`, 10): guesses at one
//   PIN spread over many devices.
// From a key's last free failure on, each failure locks that key for a growing delay: firstDelay
// (30 s), doubling with each further failure, at most maxDelay (5 minutes). While a key of an
// attempt is locked the attempt is refused with Error(ErrorKind::TooMany, "too many failed PIN
// attempts; try again in N seconds") and the PIN is not checked. A success resets the keys of its
// attempt. Attempts in flight count towards the staff keys' limits, so parallel guesses at one PIN
// cannot slip past them.
//
// The till connects from this machine's own address (127.0.0.1, ::1). An attempt from there is
// checked against its own staff-and-address key, and against the till's address key only when that
// member has failed at the till since their last success: nothing another device does locks anyone
// out at the till, and the typos of some staff members there never refuse the PIN of one who has
// not failed.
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
        int freeFailures = 5;  // a staff member at one address
        std::chrono::seconds firstDelay{30};
        std::chrono::seconds maxDelay{300};
        // Keys without a failure for this long are forgotten when the tables grow large.
        std::chrono::hours forgetAfter{24};
        size_t pruneAbove = 10000;
        int addressFreeFailures = 10;  // one address over all staff members
        int staffFreeFailures = 10;    // a staff member over every address but the till's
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
        Attempt(PinThrottle* owner, std::string staffId, std::string address, bool till)
            : owner_(owner), staffId_(std::move(staffId)), address_(std::move(address)), till_(till) {}
        PinThrottle* owner_;
        std::string staffId_;
        std::string address_;
        bool till_;
    };

    PinThrottle() : PinThrottle(Policy{}) {}
    explicit PinThrottle(Policy policy, NowFn now = nullptr);
    PinThrottle(const PinThrottle&) = delete;
    PinThrottle& operator=(const PinThrottle&) = delete;

    // Starts an attempt for this staff id from this client address; throws the TooMany error
    // while a key of the attempt is locked (a PinThrottledError).
    Attempt Begin(const std::string& staffId, const std::string& address);

    // This machine's own address, where the till connects from.
    static bool IsTillAddress(const std::string& address);

  private:
    enum class Outcome { Neutral, Failed, Succeeded };
    struct Entry {
        int failures = 0;  // in a row
        int pending = 0;   // attempts in flight
        Clock::time_point lockedUntil{};
        Clock::time_point lastFailure{};
    };
    using Table = std::map<std::string, Entry>;
    // How long an attempt on this entry must wait now (zero: it may go ahead).
    Clock::duration Wait(const Entry& e, int freeFailures, Clock::time_point now, bool capInFlight) const;
    void Finish(const Attempt& attempt, Outcome outcome);
    void Apply(Table& table, const std::string& key, int freeFailures, Outcome outcome, Clock::time_point now);
    void Prune(Table& table, Clock::time_point now);

    Policy policy_;
    NowFn now_;
    std::mutex mu_;
    Table pairs_;      // staff id and address
    Table addresses_;  // address
    Table staff_;      // staff id, over the addresses that are not the till's
};

}  // namespace kelvora::server::service
