#pragma once
// Letting go of a large value on a worker thread.

#include <QList>
#include <utility>

#include "core/async/heap_trim.h"
#include "core/async/thread_handoff.h"
#include "core/async/work_pool.h"

namespace kelvora::app {

// Drops `value` on a worker of the work pool. When it holds the last reference to a large
// structure (a catalogue of tens of thousands of records, each of many small blocks), the
// millions of frees of its destruction then do not stall the thread that lets it go. The value
// must be safe to destroy on another thread (implicitly shared data, plain records). The pages
// its blocks leave free are handed back afterwards (unless that was done a moment ago).
template <typename T>
void releaseInBackground(T value) {
    auto* task = new HandedOverTask([held = std::move(value)]() mutable {
        { const T gone = std::move(held); }
        returnFreedHeapUnlessRecent();
    });
    handOff(task);
    workPool().start(task);
}

// Empties `list`, as a holder that may outlive the others does (a view's copy of the catalogue):
// a long list whose last hold this is goes on a worker; a short one, or one still held
// elsewhere, is dropped here.
template <typename T>
void releaseLastHoldInBackground(QList<T>& list, qsizetype longFrom = 1000) {
    QList<T> held = std::exchange(list, QList<T>());
    if (held.size() >= longFrom && held.isDetached()) releaseInBackground(std::move(held));
}

}  // namespace kelvora::app
