#include "util/freed_memory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvora::server::util {
namespace {

// The least time between two passes.
constexpr std::chrono::milliseconds kSpacing{1000};

// Never destroyed: requests may come from threads that outlive main.
class Trimmer {
  public:
    void Ask() {
        {
            std::lock_guard lock(mu_);
            asked_ = true;
            if (!started_) {
                started_ = true;
                std::thread([this] { Run(); }).detach();
            }
        }
        cv_.notify_one();
    }

    unsigned long Passes() {
        std::lock_guard lock(mu_);
        return passes_;
    }

  private:
    void Run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return asked_; });
            asked_ = false;
            lock.unlock();
            Pass();
            lock.lock();
            ++passes_;
            // Asks that come meanwhile wait for the end of the spacing and are served by one pass.
            lock.unlock();
            std::this_thread::sleep_for(kSpacing);
            lock.lock();
        }
    }

    static void Pass() {
        // Under the sanitizers glibc's allocator is not the one in use and was never set up:
        // trimming it there reads its unset arenas (and two passes at once crash).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        malloc_trim(0);
#endif
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool asked_ = false;
    bool started_ = false;
    unsigned long passes_ = 0;
};

Trimmer& TheTrimmer() {
    static auto* t = new Trimmer;
    return *t;
}

}  // namespace

void HandFreedMemoryBack() { TheTrimmer().Ask(); }

unsigned long FreedMemoryPasses() { return TheTrimmer().Passes(); }

}  // namespace kelvora::server::util
