#pragma once
// Handing the pages that freed memory leaves behind back to the system.

namespace kelvora::app {

// Returns the free pages of every malloc arena, the workers' too: after a large structure has
// been built or let go on worker threads, the memory it used would otherwise stay resident.
// Does nothing under the sanitizers, whose allocator is not glibc's.
void returnFreedHeap();

// The same after a release that may have freed little (a list still held elsewhere): skipped
// while another is under way or when the last one was less than a second ago.
void returnFreedHeapUnlessRecent();

}  // namespace kelvora::app
