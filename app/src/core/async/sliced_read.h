#pragma once
// Reading a long list of records in slices on several threads at once.

#include <QList>
#include <QThread>
#include <algorithm>
#include <exception>
#include <latch>
#include <memory>
#include <vector>

#include "core/async/thread_handoff.h"
#include "core/async/work_pool.h"

namespace kelvora::app {

// The records of entries [0, count), made by convert(from, to) -> QList<T> for consecutive
// ranges. From `slicedFrom` entries on, the ranges are converted at once on the work pool (the
// calling thread takes the first); `convert` must then only read what it shares. The records
// come in entry order, and the first failure in entry order is the one raised.
template <typename T, typename Convert>
QList<T> readInSlices(qsizetype count, Convert convert, qsizetype slicedFrom = 4096) {
    const int slices = count >= slicedFrom ? std::clamp(QThread::idealThreadCount(), 1, 8) : 1;
    if (slices == 1) return convert(qsizetype(0), count);
    std::vector<QList<T>> parts(slices);
    std::vector<std::exception_ptr> errors(slices);
    const auto slice = [&](int at) {
        try {
            parts[at] = convert(count * at / slices, count * (at + 1) / slices);
        } catch (...) {
            errors[at] = std::current_exception();
        }
    };
    // The other slices go to the work pool; one that no worker has begun yet when the calling
    // thread is done with its own is taken back and run here, so that a caller that is itself on
    // the pool never waits for a task queued behind it.
    std::latch done(slices - 1);
    std::vector<std::unique_ptr<HandedOverTask>> others;
    for (int at = 1; at < slices; ++at) {
        others.push_back(std::make_unique<HandedOverTask>([&slice, &done, at] {
            slice(at);
            done.count_down();
        }));
        others.back()->setAutoDelete(false);
        handOff(others.back().get());
        workPool().start(others.back().get());
    }
    slice(0);
    for (auto& other : others) {
        if (workPool().tryTake(other.get())) other->run();
    }
    done.wait();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    QList<T> out;
    out.reserve(count);
    for (QList<T>& part : parts) out.append(std::move(part));
    return out;
}

}  // namespace kelvora::app
