#pragma once
// The thread pool of the app's own background work, and awaiting a result of work run on it.
//
// Reading lists, sorting, joining replies and letting go of large values run here, never on Qt's
// global pool: Qt's painting hands parts of a large fill or image conversion to the global pool
// and waits for them on the UI thread, so a global pool kept busy by a long list read would hold
// up every paint meanwhile.

#include <QCoroTask>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/task_scope.h"
#include "core/async/thread_handoff.h"

namespace kelvora::app {

// Made on first use with a thread for each core; it lets its tasks end before the application
// object goes.
QThreadPool& workPool();

namespace detail {

// What a piece of work left for its awaiter. The worker writes it under the lock before it says
// it is done, and the awaiter reads it under the lock after: so its reads come after the worker's
// writes in a way the thread sanitizer sees too (a future's own result store is ordered only by
// locks inside Qt, which it cannot see).
template <typename T>
struct WorkOutcome {
    std::mutex lock;
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs `wake` on the UI thread's event loop (from a worker).
void wakeOnUiThread(std::function<void()> wake);

}  // namespace detail

// Runs `work()` on the work pool and gives its result, or raises what it threw. The result is
// moved out to the caller and is its only copy: no copy stays behind to be let go later on the
// awaiting (UI) thread, which for a store's catalogue would mean millions of frees there. When the
// awaiter is gone first, the result is let go on the worker.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onWorkPool(Work work) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "work run on the pool gives a value");
    auto outcome = std::make_shared<detail::WorkOutcome<Result>>();
    // The wait belongs to the scope of the work that asked: when that ends first, the awaiter
    // resumes with TaskCancelled and the worker lets the result go when it is done.
    TaskScope& scope = TaskScope::current();
    // The key's object lives as long as the wake-up needs it, so that no later wait can share its
    // address; the wake-up holds no part of the result, which goes with the worker or the awaiter.
    auto token = std::make_shared<const char>(0);
    const TaskScope::Key done{token.get(), 0};
    auto* task = new HandedOverTask([work = std::move(work), outcome, token, waiter = scope.watch(), &scope]() mutable {
        {
            const std::lock_guard held(outcome->lock);
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->error = std::current_exception();
            }
        }
        outcome.reset();
        detail::wakeOnUiThread([token = std::move(token), waiter = std::move(waiter), &scope] {
            if (waiter) scope.wake({token.get(), 0});
        });
    });
    handOff(task);
    workPool().start(task);
    co_await scope.waitFor(done, std::nullopt, {});
    const std::lock_guard held(outcome->lock);
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

}  // namespace kelvora::app
