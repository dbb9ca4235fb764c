/*
 * Keeps the pending timers in a map guarded by one mutex, with a single thread that sleeps until
 * the earliest due time. A due timer's task leaves the map and takes the same path as one started
 * directly: a detached thread counted in running_. A change to the map or the stop flag wakes the
 * timer thread through changed_, and each finished task signals idle_.
 */
#include "service/task_scheduler.h"

#include <exception>

#include "util/log.h"

namespace kelvora::server::service {

ThreadScheduler::ThreadScheduler() {
    timerThread_ = std::thread([this] { TimerLoop(); });
}

ThreadScheduler::~ThreadScheduler() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    timers_.clear();
    changed_.notify_all();
    // TimerLoop needs mu_ to wake, see stopping_ and return, so joining with the lock held would
    // deadlock.
    lock.unlock();
    if (timerThread_.joinable()) timerThread_.join();
    lock.lock();
    idle_.wait(lock, [this] { return running_ == 0; });
}

TaskScheduler::TimerId ThreadScheduler::After(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mu_);
    TimerId id = nextId_++;
    // The caller still gets a fresh id, but nothing is stored under it.
    if (stopping_) return id;
    timers_.emplace(id, Timer{Steady::now() + delay, std::move(task)});
    changed_.notify_all();
    return id;
}

void ThreadScheduler::Cancel(TimerId id) {
    std::lock_guard lock(mu_);
    timers_.erase(id);
    changed_.notify_all();
}

void ThreadScheduler::Spawn(Task task) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Counted before the thread exists, so the destructor cannot miss a task that is just
    // starting.
    ++running_;
    try {
        std::thread([this, task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                log::Line(std::string("Warning: background task failed: ") + e.what());
            } catch (...) {
                log::Line("Warning: background task failed");
            }
            // Last touch of the scheduler: the destructor cannot go on before this lock is released.
            std::lock_guard done(mu_);
            --running_;
            idle_.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        --running_;
        log::Line(std::string("Warning: cannot start a background task: ") + e.what());
    }
}

void ThreadScheduler::TimerLoop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto next = timers_.begin();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due < next->second.due) next = it;
        }
        // A copy: the wait releases the lock, and a Cancel meanwhile frees the timer it came from.
        const Steady::time_point due = next->second.due;
        if (Steady::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(next->second.task);
        timers_.erase(next);
        // Spawn locks mu_ itself, and std::mutex is not recursive.
        lock.unlock();
        Spawn(std::move(task));
        lock.lock();
    }
}

}  // namespace kelvora::server::service
