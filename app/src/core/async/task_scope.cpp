#include "core/async/task_scope.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kelvora::app {

namespace {

// The scopes there are, the current one and the app's. The app's coroutines run on the UI thread
// only, so none of this is shared between threads.
std::vector<TaskScope*>& allScopes() {
    static std::vector<TaskScope*> scopes;
    return scopes;
}

TaskScope* appScope = nullptr;

// Work outside any app (a test of one service): a scope that lives as long as the process.
TaskScope& processScope() {
    static TaskScope* const scope = new TaskScope;
    return *scope;
}

// The scope of work whose owner went while it ran: it takes no more work.
TaskScope& endedScope() {
    static TaskScope* const scope = [] {
        auto* ended = new TaskScope;
        ended->close();
        return ended;
    }();
    return *scope;
}

}  // namespace

TaskScope::Current* TaskScope::innermost_ = nullptr;

TaskScope::Current::Current(TaskScope* scope) : scope_(scope), outer_(std::exchange(innermost_, this)) {}

TaskScope::Current::~Current() { innermost_ = outer_; }

TaskScope::Awaiter::Awaiter(TaskScope* scope, Key key, std::optional<std::chrono::milliseconds> limit,
                            std::function<void()> onEnd, bool keyed, bool raises)
    : scope_(scope->closed_ ? nullptr : scope),
      key_(key),
      limit_(limit),
      onEnd_(std::move(onEnd)),
      keyed_(keyed),
      raises_(raises),
      ended_(scope->closed_ && (raises || *scope->alive_)) {}

TaskScope::Awaiter::Awaiter(Awaiter&& other) noexcept
    : scope_(std::exchange(other.scope_, nullptr)),
      key_(other.key_),
      limit_(other.limit_),
      onEnd_(std::move(other.onEnd_)),
      keyed_(other.keyed_),
      raises_(other.raises_),
      ended_(other.ended_) {
    Q_ASSERT(!other.handle_);
}

TaskScope::Awaiter::~Awaiter() {
    // Only a frame destroyed while it waits gets here still listed.
    if (scope_) std::erase(scope_->waiters_, this);
}

void TaskScope::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    handle_ = waiter;
    scope_->waiters_.push_back(this);
    if (limit_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; a limit or pause must never end before its time.
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
            if (scope_) scope_->expire(this);
        });
        timer_->start(*limit_);
    }
}

WaitOutcome TaskScope::Awaiter::await_resume() const {
    if (ended_) throw TaskCancelled{};
    return outcome_;
}

TaskScope::TaskScope() : context_(std::make_unique<QObject>()) { allScopes().push_back(this); }

TaskScope::~TaskScope() {
    end();
    std::erase(allScopes(), this);
    // Work of this scope that is running now (its owner went in that work) goes on in no scope.
    for (Current* c = innermost_; c; c = c->outer_) {
        if (c->scope_ == this) c->scope_ = &endedScope();
    }
    if (appScope == this) appScope = nullptr;
}

TaskScope::Awaiter TaskScope::sleep(std::chrono::milliseconds duration) {
    return Awaiter(this, {}, duration, {}, false, true);
}

TaskScope::Awaiter TaskScope::wait(Key key, std::optional<std::chrono::milliseconds> limit) {
    return Awaiter(this, key, limit, {}, true, false);
}

TaskScope::Awaiter TaskScope::waitFor(Key key, std::optional<std::chrono::milliseconds> limit,
                                      std::function<void()> onEnd) {
    return Awaiter(this, key, limit, std::move(onEnd), true, true);
}

void TaskScope::wake(Key key) { resolve(key, WaitOutcome::Woken); }

void TaskScope::cancel(Key key) { resolve(key, WaitOutcome::Cancelled); }

void TaskScope::close() {
    closed_ = true;
    endPending();
}

void TaskScope::end() {
    *alive_ = false;
    close();
}

void TaskScope::endPending() {
    // A resumed waiter may end other waits or begin new ones (which end at once once the scope is
    // closed): take one at a time from the list as it stands.
    while (!waiters_.empty()) {
        Awaiter* awaiter = waiters_.front();
        waiters_.erase(waiters_.begin());
        awaiter->ended_ = awaiter->raises_ || *alive_;
        if (awaiter->onEnd_) std::exchange(awaiter->onEnd_, {})();
        resume(awaiter, WaitOutcome::Cancelled);
    }
}

void TaskScope::resolve(Key key, WaitOutcome outcome) {
    bool any = false;
    for (Awaiter* awaiter : waiters_) {
        if (!awaiter->keyed_ || awaiter->resolved_ || !(awaiter->key_ == key)) continue;
        awaiter->resolved_ = true;
        awaiter->outcome_ = outcome;
        if (awaiter->timer_) awaiter->timer_->stop();
        any = true;
    }
    if (any && !resumeQueued_) {
        resumeQueued_ = true;
        QMetaObject::invokeMethod(context_.get(), [this] { resumeResolved(); }, Qt::QueuedConnection);
    }
}

void TaskScope::expire(Awaiter* awaiter) {
    if (awaiter->resolved_) return;  // woken just before: its resumption is queued
    std::erase(waiters_, awaiter);
    resume(awaiter, WaitOutcome::TimedOut);
}

void TaskScope::resumeResolved() {
    resumeQueued_ = false;
    const std::shared_ptr<bool> alive = alive_;
    for (;;) {
        const auto it = std::find_if(waiters_.begin(), waiters_.end(), [](Awaiter* a) { return a->resolved_; });
        if (it == waiters_.end()) return;
        Awaiter* awaiter = *it;
        waiters_.erase(it);
        resume(awaiter, awaiter->outcome_);
        if (!*alive) return;  // the owner went away in the resumed code
    }
}

void TaskScope::resume(Awaiter* awaiter, WaitOutcome outcome) {
    // The waiter's coroutine goes on in the scope it waited in.
    const Current current(awaiter->scope_);
    awaiter->scope_ = nullptr;
    awaiter->outcome_ = outcome;
    if (awaiter->timer_) awaiter->timer_->stop();
    // The awaiter, its timer and even this scope may be gone once the waiter runs.
    std::exchange(awaiter->handle_, {}).resume();
}

TaskScope& TaskScope::current() {
    if (innermost_ && innermost_->scope_) return *innermost_->scope_;
    if (appScope) return *appScope;
    return processScope();
}

void TaskScope::setAppScope(TaskScope* scope) { appScope = scope; }

void TaskScope::closeAll() {
    // Closing a scope resumes its work, which may close or make other scopes: one at a time. Work
    // that goes on waiting in the process's scope however often it is ended is left to its waits.
    TaskScope* const process = &processScope();  // made before the list is walked
    for (int round = 0; round < 10000; ++round) {
        const auto& scopes = allScopes();
        const auto open = std::find_if(scopes.begin(), scopes.end(), [process](const TaskScope* s) {
            return (!s->closed_ && s != process) || !s->waiters_.empty();
        });
        if (open == scopes.end()) return;
        TaskScope* const scope = *open;
        // The process's own scope serves later work too: its waits end, but it stays open.
        if (scope == process) {
            scope->endPending();
        } else {
            scope->close();
        }
    }
}

std::size_t TaskScope::pendingEverywhere() {
    std::size_t pending = 0;
    for (const TaskScope* scope : allScopes()) pending += scope->waiters_.size();
    return pending;
}

QCoro::Task<void> pauseFor(std::chrono::milliseconds duration) { co_await TaskScope::current().sleep(duration); }

}  // namespace kelvora::app
