#pragma once
// The owner of the app's background work.
//
// Every coroutine the app starts without waiting for it (a screen's load, a retry after a pause, a
// poll, a stream and its back-off, a large body joined on a worker, a print job) belongs to the
// scope of the object that started it: a screen, a service or the app itself. A scope is a member
// of its object, declared last so that it goes first. When it goes, or when the app quits
// (closeAll()), every wait of its work ends at once: a pause's timer stops, a request under way is
// aborted, a worker's result is no longer waited for, and the waiting coroutines resume with
// TaskCancelled, which unwinds them to their start and frees their frames. Nothing is left
// suspended for good, so nothing is left for the leak checker either.
//
// How a wait ends with its scope: a pause, a request or a worker's result (sleep(), waitFor())
// raises TaskCancelled. A keyed wait (wait()), which an owner's own coroutines use and check, ends
// with the outcome Cancelled when the owner goes (they see it gone and return), and raises
// TaskCancelled when the scope is closed while its owner lives (the app quits).
//
// Which scope a wait belongs to: the one named (scope.sleep(), scope.wait()), or else the current
// one: the scope whose work is running now. start() makes its scope current while it starts the
// work, and each wait of a scope makes it current again while it resumes its coroutine, so the
// coroutines a piece of work awaits (a client's request, a pause inside a retry helper) wait in
// the same scope. Work that runs outside any scope belongs to the app's scope. Work that several
// owners await together (a shared load) is started by its own owner, in its own scope.

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QTimer;

namespace kelvora::app {

// Raised at a wait whose scope has ended (see TaskScope). It is no std::exception: handlers of
// failures do not take it for one, and it unwinds the work to where it was started, where nobody
// waits for it.
struct TaskCancelled {};

// How a keyed wait ended.
enum class WaitOutcome { Woken, TimedOut, Cancelled };

// Whether the owner of a scope still exists, for its coroutines that resume after it is gone (a
// reply that comes once the owner was destroyed): false from the start of the scope's destruction.
struct OwnerAlive {
    std::shared_ptr<const bool> flag;
    explicit operator bool() const { return *flag; }
    bool operator!() const { return !*flag; }
};

class TaskScope {
  public:
    // What a keyed wait is for: an object and a kind (a process and "exited", the owner and "paused").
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

        bool await_ready() const noexcept { return scope_ == nullptr; }
        void await_suspend(std::coroutine_handle<> waiter);
        // Raises TaskCancelled when the scope ended before or during the wait (see above).
        WaitOutcome await_resume() const;

      private:
        friend class TaskScope;
        Awaiter(TaskScope* scope, Key key, std::optional<std::chrono::milliseconds> limit,
                std::function<void()> onEnd, bool keyed, bool raises);

        TaskScope* scope_;  // null once the wait has ended (or when the scope was closed)
        Key key_;
        std::optional<std::chrono::milliseconds> limit_;
        std::function<void()> onEnd_;  // run when the scope ends the wait (aborts a request)
        std::unique_ptr<QTimer> timer_;
        std::coroutine_handle<> handle_;
        WaitOutcome outcome_ = WaitOutcome::Cancelled;
        bool keyed_ = true;      // woken by its key; a pause is not
        bool raises_ = true;     // ended by its scope, it raises TaskCancelled even when the owner is gone
        bool resolved_ = false;  // woken or cancelled, its resumption queued
        bool ended_ = false;     // the scope ended it
    };

    TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    // Ends every pending wait (see cancel()) before it returns.
    ~TaskScope();

    // The work of this scope from now on: `start()` runs `work()` with this scope current, and
    // nobody waits for the task it returns. A closed scope starts nothing. `work` is called before
    // start() returns and is not kept: the coroutine it returns holds what it needs in its own
    // parameters (a lambda that is itself a coroutine must capture nothing).
    template <typename Work>
    void start(Work&& work) {
        if (closed_) return;
        const Current current(this);
        auto task = std::forward<Work>(work)();
        static_assert(std::is_same_v<decltype(task), QCoro::Task<void>>, "started work is a QCoro::Task<void>");
    }

    // A pause: ends when the time has passed.
    Awaiter sleep(std::chrono::milliseconds duration);
    // Suspends until wake(key), cancel(key) or the limit (none: no limit); Cancelled too when the
    // owner goes meanwhile.
    Awaiter wait(Key key, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // A wait for something outside the scope that ends it by wake(key) or the limit; when the scope
    // ends first, `onEnd` runs before the waiter resumes (it aborts a request, for one).
    Awaiter waitFor(Key key, std::optional<std::chrono::milliseconds> limit, std::function<void()> onEnd);

    // Ends the pending waits of the key: Woken, resp. Cancelled; both resume from the event loop,
    // never inside the call.
    void wake(Key key);
    void cancel(Key key);
    // Ends all of the work now: every pending waiter resumes at once with TaskCancelled, and every
    // later wait ends so at once too. The scope's own destructor does it.
    void close();
    // The owner is going: watch() turns false, then close(). For the start of an owner's destructor
    // that has more to do before its members go; the scope's own destructor does it too.
    void end();

    bool isClosed() const { return closed_; }
    std::size_t pendingCount() const { return waiters_.size(); }
    OwnerAlive watch() const { return OwnerAlive{alive_}; }

    // The scope whose work runs now: the innermost start() or resumed wait, else the app's.
    static TaskScope& current();
    // The scope of work that runs outside any other (the app object's); null: a scope of the
    // process that is never closed.
    static void setAppScope(TaskScope* scope);
    // Quitting: every scope there is closes, so that all work ends and none begins. Scopes made
    // later (a new app in the same process) are open.
    static void closeAll();
    // Waits of every scope that are not yet over (none: all work has ended, or waits for something
    // no scope knows of).
    static std::size_t pendingEverywhere();

  private:
    // Makes a scope current for as long as it lives.
    class Current {
      public:
        explicit Current(TaskScope* scope);
        ~Current();
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;

      private:
        friend class TaskScope;
        TaskScope* scope_;
        Current* outer_;
    };

    // Resumes every pending waiter with TaskCancelled; close() also refuses later waits.
    void endPending();
    void resolve(Key key, WaitOutcome outcome);
    void expire(Awaiter* awaiter);
    void resumeResolved();
    static void resume(Awaiter* awaiter, WaitOutcome outcome);

    // The innermost of the scopes made current (by start() and by resumed waits), on the UI thread.
    static Current* innermost_;

    std::vector<Awaiter*> waiters_;
    // Context of the queued resumptions: they go with the scope.
    std::unique_ptr<QObject> context_;
    bool resumeQueued_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A pause in the current scope; for helpers that are handed around as functions.
QCoro::Task<void> pauseFor(std::chrono::milliseconds duration);

}  // namespace kelvora::app
