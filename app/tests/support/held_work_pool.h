#pragma once
// Every worker of the app's work pool kept busy until released, so that a test can see what
// happens while background work waits for a worker.

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

#include "core/async/thread_handoff.h"
#include "core/async/work_pool.h"

namespace kelvora::app::test {

class HeldWorkPool {
  public:
    // Returns once every worker is held.
    HeldWorkPool() : gate_(std::make_shared<Gate>()) {
        const int workers = workPool().maxThreadCount();
        std::latch holding(workers);
        for (int i = 0; i < workers; ++i) {
            auto* hold = new HandedOverTask([gate = gate_, &holding] {
                holding.count_down();
                gate->wait();
            });
            handOff(hold);
            workPool().start(hold);
        }
        holding.wait();
    }
    // However a test case ends, the workers go back to work.
    ~HeldWorkPool() { release(); }
    HeldWorkPool(const HeldWorkPool&) = delete;
    HeldWorkPool& operator=(const HeldWorkPool&) = delete;

    void release() {
        {
            const std::lock_guard held(gate_->lock);
            gate_->open = true;
        }
        gate_->opened.notify_all();
    }

  private:
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        void wait() {
            std::unique_lock held(lock);
            opened.wait(held, [this] { return open; });
        }
    };
    std::shared_ptr<Gate> gate_;
};

}  // namespace kelvora::app::test
