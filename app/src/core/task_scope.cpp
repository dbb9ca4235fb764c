#include "core/wait_set.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kelvora::app {

WaitSet::Awaiter::Awaiter(WaitSet* set, Key key, std::optional<std::chrono::milliseconds> limit)
    : set_(set->closed_ ? nullptr : set), key_(key), limit_(limit) {}

WaitSet::Awaiter::Awaiter(Awaiter&& other) noexcept
    : set_(std::exchange(other.set_, nullptr)), key_(other.key_), limit_(other.limit_) {
    Q_ASSERT(!other.handle_);
}

WaitSet::Awaiter::~Awaiter() {
    // Only a frame destroyed while it waits gets here still listed.
    if (set_) std::erase(set_->waiters_, this);
}

void WaitSet::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    handle_ = waiter;
    set_->waiters_.push_back(this);
    if (limit_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; a limit or pause must never end before its time.
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
            if (set_) set_->expire(this);
        });
        timer_->start(*limit_);
    }
}

WaitSet::WaitSet() : context_(std::make_unique<QObject>()) {}

WaitSet::~WaitSet() {
    closeAndCancelAll();
    *alive_ = false;
}

WaitSet::Awaiter WaitSet::wait(Key key, std::optional<std::chrono::milliseconds> limit) {
    return Awaiter(this, key, limit);
}

void WaitSet::wake(Key key) { resolve(key, WaitOutcome::Woken); }

void WaitSet::cancel(Key key) { resolve(key, WaitOutcome::Cancelled); }

void WaitSet::closeAndCancelAll() {
    closed_ = true;
    // A resumed waiter may end other waits or begin new ones (which end at once): take one at a
    // time from the list as it stands.
    while (!waiters_.empty()) {
        Awaiter* awaiter = waiters_.front();
        waiters_.erase(waiters_.begin());
        resume(awaiter, WaitOutcome::Cancelled);
    }
}

void WaitSet::resolve(Key key, WaitOutcome outcome) {
    bool any = false;
    for (Awaiter* awaiter : waiters_) {
        if (awaiter->resolved_ || !(awaiter->key_ == key)) continue;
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

void WaitSet::expire(Awaiter* awaiter) {
    if (awaiter->resolved_) return;  // woken just before: its resumption is queued
    std::erase(waiters_, awaiter);
    resume(awaiter, WaitOutcome::TimedOut);
}

void WaitSet::resumeResolved() {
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

void WaitSet::resume(Awaiter* awaiter, WaitOutcome outcome) {
    awaiter->set_ = nullptr;
    awaiter->outcome_ = outcome;
    if (awaiter->timer_) awaiter->timer_->stop();
    // The awaiter, its timer and even this set may be gone once the waiter runs.
    std::exchange(awaiter->handle_, {}).resume();
}

}  // namespace kelvora::app
