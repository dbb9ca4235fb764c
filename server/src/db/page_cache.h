#pragma once
// A thin layer over SQLite's own page cache that spares a commit a sweep of the whole cache.
//
// When a B-tree balance puts sibling pages in order it parks one of them for a moment under a spare
// page number far past the end of the file (the page after the lock byte). SQLite's cache
// remembers that number as the largest it has held, and as each write transaction ends it drops
// the pages past the end of the file: with the largest number so far past the end, it walks every
// page it holds to find none. On the writer's 64 MiB cache that walk cost more than the order it
// ended. This layer keeps the largest page number the cache really holds (the parked page is back
// under its own number before the balance ends) and passes a drop on only when there may be a page
// to drop. Everything else goes straight to SQLite's cache.
#include <cstdint>

namespace kelvora::server::db {

// Puts the layer in place; it has to come before SQLite's first use in the process (a later call
// leaves SQLite's cache as it is and returns false). Safe to call more than once, from any thread.
bool InstallPageCacheLayer();

// Drops passed on to SQLite's cache, and drops that had nothing to drop and were answered here.
struct PageCacheDrops {
    uint64_t passedOn = 0;
    uint64_t answered = 0;
};
PageCacheDrops PageCacheDropCounts();

}  // namespace kelvora::server::db
