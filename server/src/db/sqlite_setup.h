#pragma once
// SQLite's process-wide settings, made before its first use.

namespace kelvora::server::db {

// Called by every opening of a connection; the first call does the work, from any thread.
// - No count of the memory SQLite holds: the count sits behind one lock for the whole process, taken
//   on every allocation of every connection, so a long list on another device's thread (which
//   yields the cores) held up the till's reads whenever it was preempted holding it.
// - The page cache layer (page_cache.h).
void SetUpSqlite();

}  // namespace kelvora::server::db
