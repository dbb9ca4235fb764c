// Handing freed memory back: many lists made together cost one pass (each pass holds the
// allocator's locks), and a lone list still gets its pass.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/freed_memory.h"

namespace kelvora::test {
namespace {

using kelvora::server::util::FreedMemoryPasses;
using kelvora::server::util::HandFreedMemoryBack;
using namespace std::chrono_literals;

// Waits until the count of passes has not moved for `quiet` (at most 20 s) and gives it.
unsigned long SettledPasses(std::chrono::milliseconds quiet) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    unsigned long last = FreedMemoryPasses();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        const unsigned long now = FreedMemoryPasses();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            break;
        }
    }
    return last;
}

TEST(FreedMemory, AsksThatComeTogetherShareOnePassAndALoneAskIsServed) {
    const unsigned long before = SettledPasses(1500ms);
    // A burst from many threads is served by one pass, once it has ended.
    std::vector<std::thread> askers;
    for (int t = 0; t < 8; ++t) {
        askers.emplace_back([] {
            for (int i = 0; i < 100; ++i) HandFreedMemoryBack();
        });
    }
    for (auto& t : askers) t.join();
    const unsigned long afterBurst = SettledPasses(1500ms);
    EXPECT_EQ(afterBurst, before + 1);

    HandFreedMemoryBack();
    EXPECT_EQ(SettledPasses(1500ms), afterBurst + 1);
}

}  // namespace
}  // namespace kelvora::test
