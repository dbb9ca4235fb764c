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

// How long no list may have asked before a pass is made.
constexpr std::chrono::milliseconds kQuiet{500};

// Never destroyed: requests may come from threads that outlive main.
class Trimmer {
  public:
    Trimmer() { std::thread([this] { Run(); }).detach(); }

    void Ask() {
        {
            std::lock_guard lock(mu_);
            asked_ = true;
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
            // Lists that go on being made reuse what the last ones freed; the pass waits for them
            // to stop, so that it neither stalls them nor finds its work undone at once.
            do {
                asked_ = false;
            } while (cv_.wait_for(lock, kQuiet, [this] { return asked_; }));
            lock.unlock();
            Pass();
            lock.lock();
            ++passes_;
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
    unsigned long passes_ = 0;
};

Trimmer& TheTrimmer() {
    static auto* t = new Trimmer;
    return *t;
}

}  // namespace

void StartHandingFreedMemoryBack() { TheTrimmer(); }

void HandFreedMemoryBack() { TheTrimmer().Ask(); }

unsigned long FreedMemoryPasses() { return TheTrimmer().Passes(); }

}  // namespace kelvora::server::util
