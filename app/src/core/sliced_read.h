#pragma once
// Reading a long list of records in slices on several threads at once.

#include <QFuture>
#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <vector>

namespace kelvora::app {

// The records of entries [0, count), made by convert(from, to) -> QList<T> for consecutive
// ranges. From `slicedFrom` entries on, the ranges are converted at once on the thread pool (the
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
    QList<QFuture<void>> others;
    for (int at = 1; at < slices; ++at) others << QtConcurrent::run([&slice, at] { slice(at); });
    slice(0);
    for (QFuture<void>& f : others) f.waitForFinished();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    QList<T> out;
    out.reserve(count);
    for (QList<T>& part : parts) out.append(std::move(part));
    return out;
}

}  // namespace kelvora::app
