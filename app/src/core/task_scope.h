#pragma once

#include <QObject>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kelvora::app {

// How a wait of a WaitSet ended.
enum class WaitOutcome { Woken, TimedOut, Cancelled };

// The pending waits of one owner: each is a coroutine suspended until the owner wakes the wait's
// key, the wait's time limit passes, or the owner cancels it. A wait lives in the waiting frame
// (with its timer) and is listed here; nothing else refers to it, so no signal connection or
// timer outlives the owner. Destroying the set (with its owner) resumes every waiter at once
// with Cancelled, so that no frame is left suspended for good: a waiter must then not touch its
// owner any more (the owner's coroutines check a liveness flag first).
//
// Woken and cancelled waiters resume from the event loop, never inside the call that woke them;
// a time-out resumes its waiter from the timer's signal.
class WaitSet {
  public:
    // What a wait is for: an object and a kind (a process and "exited", the owner and "paused").
    struct Key {
        const void* object = nullptr;
        int kind = 0;
        bool operator==(const Key&) const = default;
    };

    class [[nodiscard]] Awaiter {
      public:
        // Moved only before it waits (the compiler may move it into the frame).
        Awaiter(Awaiter&& other) noexcept;
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        Awaiter& operator=(Awaiter&&) = delete;
        ~Awaiter();

        bool await_ready() const noexcept { return set_ == nullptr; }
        void await_suspend(std::coroutine_handle<> waiter);
        WaitOutcome await_resume() const noexcept { return outcome_; }

      private:
        friend class WaitSet;
        Awaiter(WaitSet* set, Key key, std::optional<std::chrono::milliseconds> limit);

        WaitSet* set_;  // null once the wait has ended (or when the set was closed)
        Key key_;
        std::optional<std::chrono::milliseconds> limit_;
        std::unique_ptr<QTimer> timer_;
        std::coroutine_handle<> handle_;
        WaitOutcome outcome_ = WaitOutcome::Cancelled;
        bool resolved_ = false;  // woken or cancelled, its resumption queued
    };

    WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    // Resumes every pending waiter with Cancelled before it returns.
    ~WaitSet();

    // Suspends until wake(key), cancel(key) or cancelAll(), or until the limit passes (none:
    // no limit). A wait begun after closeAndCancelAll() ends at once with Cancelled.
    Awaiter wait(Key key, std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Ends the waits of the key now pending: Woken, resp. Cancelled.
    void wake(Key key);
    void cancel(Key key);
    // Resumes every pending waiter now with Cancelled and refuses later waits. For the owner's
    // destructor (the set's destructor does it too).
    void closeAndCancelAll();

    std::size_t pendingCount() const { return waiters_.size(); }

  private:
    void resolve(Key key, WaitOutcome outcome);
    void expire(Awaiter* awaiter);
    void resumeResolved();
    static void resume(Awaiter* awaiter, WaitOutcome outcome);

    std::vector<Awaiter*> waiters_;
    // Context of the queued resumptions: they go with the set.
    std::unique_ptr<QObject> context_;
    bool resumeQueued_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether the owner of a WaitSet still exists, for its coroutines that resume after it is gone.
// The owner turns its flag false at the very start of its destructor, before it cancels its waits.
struct OwnerAlive {
    std::shared_ptr<const bool> flag;
    explicit operator bool() const { return *flag; }
    bool operator!() const { return !*flag; }
};

// The flag an object keeps for its coroutines that resume after it is gone (a reply that comes
// once the object was destroyed): false from the object's destruction on. As the object's last
// member it turns false before any other member goes. Not copyable, so a copy never shares it.
class AliveFlag {
public:
    AliveFlag() = default;
    AliveFlag(const AliveFlag&) = delete;
    AliveFlag& operator=(const AliveFlag&) = delete;
    ~AliveFlag() { *flag_ = false; }

    OwnerAlive watch() const { return OwnerAlive{flag_}; }

private:
    std::shared_ptr<bool> flag_ = std::make_shared<bool>(true);
};

}  // namespace kelvora::app
