/*
 * Runs a callback on one thread while a second thread keeps time; they meet only in pending_ and
 * stop_, guarded by mu_ and signalled through one condition variable. RequestPass sets the same
 * flag as the timer, so several requests during one pass lead to a single further pass.
 */
#include "service/backup_loop.h"

#include "util/log.h"

namespace kelvora::server::service {

BackupLoop::BackupLoop(Pass pass, std::chrono::milliseconds interval) : pass_(std::move(pass)), interval_(interval) {}

BackupLoop::~BackupLoop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // Joined without mu_, which both threads need to see stop_; not joinable means Start never
    // ran.
    if (ticker_.joinable()) ticker_.join();
    if (task_.joinable()) task_.join();
}

void BackupLoop::Start() {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    task_ = std::thread([this] { RunTask(); });
    ticker_ = std::thread([this] {
        std::unique_lock lock(mu_);
        auto next = std::chrono::steady_clock::now() + interval_;
        while (!stop_) {
            if (cv_.wait_until(lock, next, [this] { return stop_; })) return;
            // Counted from the previous deadline, so late wake-ups do not add up.
            next += interval_;
            pending_ = true;
            cv_.notify_all();
        }
    });
}

void BackupLoop::RequestPass() {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
    }
    cv_.notify_all();
}

int BackupLoop::passes() const {
    std::lock_guard lock(mu_);
    return passes_;
}

void BackupLoop::RunTask() {
    std::unique_lock lock(mu_);
    // The first pass runs at once; a request made before the start is served by it.
    pending_ = false;
    for (;;) {
        // Unlocked during the pass, so RequestPass and passes() need not wait for it.
        lock.unlock();
        try {
            pass_();
        } catch (const std::exception& e) {
            log::Line(std::string("Warning: background pass failed: ") + e.what());
        } catch (...) {
            log::Line("Warning: background pass failed");
        }
        lock.lock();
        ++passes_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_) return;
        pending_ = false;
    }
}

}  // namespace kelvora::server::service
