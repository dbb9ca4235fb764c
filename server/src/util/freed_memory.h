#pragma once
// Handing the pages of freed memory back to the system, a little after a large reply was made.

namespace kelvora::server::util {

// Asks for the allocator's free pages to go back to the system. The work is done on a thread of
// its own once no ask has come for a short while, so that many lists made together cost one pass:
// the pass holds the allocator's locks (tens of ms after many lists), and every other thread that
// allocates (the till's requests among them) waits for them meanwhile.
void HandFreedMemoryBack();

// Starts the thread that does the work, at the default share of the cores: a thread takes the
// share of the one that starts it, and the first ask may come from a thread that yields them. The
// first ask starts it when this was not called.
void StartHandingFreedMemoryBack();

// How many passes have been made so far (for tests).
unsigned long FreedMemoryPasses();

}  // namespace kelvora::server::util
