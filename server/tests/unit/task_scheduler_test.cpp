// The thread scheduler's timers: a timer cancelled while the timer thread waits for it is gone
// without the wait touching it again (the sanitizers see any touch), and later timers still run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/task_scheduler.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

TEST(ThreadScheduler, CancellingTheAwaitedTimerLeavesTheLoopSound) {
    kelvora::server::service::ThreadScheduler scheduler;
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        const auto id = scheduler.After(10s, [&ran] { ran += 100; });
        std::this_thread::sleep_for(2ms);  // the timer thread now waits until that timer is due
        scheduler.Cancel(id);
    }
    scheduler.After(1ms, [&ran] { ++ran; });
    for (int i = 0; i < 500 && ran.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kelvora::test
