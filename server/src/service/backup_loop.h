#pragma once
// The background loop of the backup server work: one pass at start, then one on every tick (60 s)
// for the life of the process. Passes never overlap: a tick that falls during a pass is kept and
// starts the next pass as soon as this one ends; further ticks during the same pass are dropped.
// RequestPass counts as such a tick (the manual trigger).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "service/startup_hooks.h"

namespace kelvora::server::service {

inline constexpr std::chrono::seconds kBackupLoopInterval{60};

class BackupLoop final : public BackgroundLoop {
  public:
    using Pass = std::function<void()>;
    explicit BackupLoop(Pass pass, std::chrono::milliseconds interval = kBackupLoopInterval);
    // Ends the task after the pass under way (the server never does; tests do).
    ~BackupLoop() override;
    BackupLoop(const BackupLoop&) = delete;
    BackupLoop& operator=(const BackupLoop&) = delete;

    void Start() override;
    void RequestPass();
    int passes() const;

  private:
    void RunTask();

    Pass pass_;
    std::chrono::milliseconds interval_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool pending_ = false;
    bool stop_ = false;
    int passes_ = 0;
    std::thread task_, ticker_;
};

}  // namespace kelvora::server::service
