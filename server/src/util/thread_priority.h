#pragma once
// The calling thread's share of the cores when other threads want them too.

namespace kelvora::server::util {

// Lowers the calling thread, for the rest of its life, to a small share of the cores beside the
// process's other threads (and the machine's other programs) when they want them; with idle cores
// it runs as fast as before. A thread at the default share that wakes while it runs takes its core
// at once. Where the system has no such setting for one thread, nothing changes.
void YieldThisThreadToOthers();

// The calling thread's niceness, 0 by default (higher is lower); 0 where the system has none.
int ThisThreadsNiceness();

}  // namespace kelvora::server::util
