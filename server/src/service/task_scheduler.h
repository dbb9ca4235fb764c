#pragma once
// Timers and background tasks for the server's publishers: a wall clock, one-shot timers that can
// be cancelled, and tasks started at once. Each timer's task and each started task runs on a thread
// of its own, so a long task never holds up another timer. Tests drive a fake of the interface.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "util/time_text.h"

namespace kelvora::server::service {

class TaskScheduler {
  public:
    using Task = std::function<void()>;
    using TimerId = uint64_t;

    virtual ~TaskScheduler() = default;
    // The current wall-clock time.
    virtual timetext::Clock::time_point Now() = 0;
    // Runs `task` once after `delay` on a task of its own; the id cancels it.
    virtual TimerId After(std::chrono::milliseconds delay, Task task) = 0;
    // A timer that has not fired yet never fires; one that has fired runs on. Unknown ids are ignored.
    virtual void Cancel(TimerId id) = 0;
    // Runs `task` on a task of its own, now.
    virtual void Spawn(Task task) = 0;
};

// The real scheduler: one timer thread, one thread per task. The destructor drops the pending
// timers and waits for every task still running.
class ThreadScheduler final : public TaskScheduler {
  public:
    ThreadScheduler();
    ~ThreadScheduler() override;
    ThreadScheduler(const ThreadScheduler&) = delete;
    ThreadScheduler& operator=(const ThreadScheduler&) = delete;

    timetext::Clock::time_point Now() override { return timetext::Clock::now(); }
    TimerId After(std::chrono::milliseconds delay, Task task) override;
    void Cancel(TimerId id) override;
    void Spawn(Task task) override;

  private:
    using Steady = std::chrono::steady_clock;
    struct Timer {
        Steady::time_point due;
        Task task;
    };
    void TimerLoop();

    std::mutex mu_;
    std::condition_variable changed_;
    std::condition_variable idle_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    int running_ = 0;
    bool stopping_ = false;
    std::thread timerThread_;
};

}  // namespace kelvora::server::service
