#pragma once
// The thread pool of the app's own background work.
//
// Reading lists, sorting, joining replies and letting go of large values run here, never on Qt's
// global pool: Qt's painting hands parts of a large fill or image conversion to the global pool
// and waits for them on the UI thread, so a global pool kept busy by a long list read would hold
// up every paint meanwhile.

#include <QThreadPool>

namespace kelvora::app {

// Made on first use with a thread for each core; it lets its tasks end before the application
// object goes.
QThreadPool& workPool();

}  // namespace kelvora::app
