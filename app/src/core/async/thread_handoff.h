#pragma once
// Marks at the points where the app hands data to another thread through Qt.
//
// Qt orders what it passes between threads (a task given to the thread pool, a future's result,
// a posted event) with its own locks and atomics. In the ThreadSanitizer build those live in the
// uninstrumented Qt libraries, so the sanitizer sees the two sides of a hand-off but not the order
// between them, and takes the second side's access for a race. A hand-off marked here tells it of
// that order: handOff(channel) on the sending thread before Qt takes the data, takeOver(channel) on
// the receiving thread before it touches it. The channel is any address both sides agree on. In
// every other build the marks are empty.

#include <QRunnable>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KELVORA_HANDOFF_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVORA_HANDOFF_MARKS 1
#endif
#endif

#if defined(KELVORA_HANDOFF_MARKS)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kelvora::app {

// Everything this thread did so far comes before what follows a takeOver(channel) elsewhere.
inline void handOff([[maybe_unused]] const void* channel) {
#if defined(KELVORA_HANDOFF_MARKS)
    __tsan_release(const_cast<void*>(channel));
#endif
}

// What this thread does from here on comes after every handOff(channel) that Qt delivered here.
inline void takeOver([[maybe_unused]] const void* channel) {
#if defined(KELVORA_HANDOFF_MARKS)
    __tsan_acquire(const_cast<void*>(channel));
#endif
}

// A task for the thread pool whose work takes over what its starter handed off: make it, mark
// handOff(task), then start it. Unlike a task Qt makes from a function inside start(), all of it
// is made before the mark. It deletes itself after its run unless setAutoDelete(false).
class HandedOverTask final : public QRunnable {
  public:
    explicit HandedOverTask(std::function<void()> work) : work_(std::move(work)) {}
    void run() override {
        takeOver(this);
        work_();
    }

  private:
    std::function<void()> work_;
};

}  // namespace kelvora::app
