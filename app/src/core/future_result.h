#pragma once
// Awaiting the result of work on another thread without leaving a copy behind.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <stdexcept>

namespace kelvora::app {

// The result of `future` once it is finished, taken out of the future rather than copied: a
// plain co_await keeps a copy in the future's own store, which lives on in the watcher that the
// await leaves behind and is destroyed with it on the awaiting (UI) thread. When the result is a
// store's catalogue that copy is often its last hold, and its millions of frees then stall the
// window. The work's exception, if any, reaches the caller.
template <typename T>
QCoro::Task<T> takeResultOf(QFuture<T> future) {
    // Awaited as a future without a value, so that nothing is copied on the way (named: no
    // temporary with a destructor is left in the awaited expression).
    const QFuture<void> finished(future);
    co_await finished;
    if (!future.isValid() || future.resultCount() < 1) throw std::runtime_error("The work ended without a result");
    co_return future.takeResult();
}

}  // namespace kelvora::app
