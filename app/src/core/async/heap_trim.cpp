#include "core/async/heap_trim.h"

#include <atomic>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvora::app {

void returnFreedHeap() {
    // Under the sanitizers glibc's allocator is not the one in use and was never set up: trimming
    // it there reads its unset arenas.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

void returnFreedHeapUnlessRecent() {
    using Clock = std::chrono::steady_clock;
    static std::atomic<bool> running{false};
    static std::atomic<Clock::rep> lastEnd{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const auto second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    if (now - lastEnd.load() < second || running.exchange(true)) return;
    returnFreedHeap();
    lastEnd = Clock::now().time_since_epoch().count();
    running = false;
}

}  // namespace kelvora::app
