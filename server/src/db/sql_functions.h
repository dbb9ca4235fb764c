#pragma once
// SQL functions every connection of the server carries.
//
//   instant_ns(text)  the instant a stored time text names, as nanoseconds since 1970-01-01 UTC
//                     (an integer); NULL for NULL or for text that is not a stored time. Stored
//                     times carry the offset they were written with, so comparing their text
//                     only works while every row shares one offset; comparing instant_ns values
//                     is right across clock changes and offsets.
#include <sqlite3.h>

namespace kelvora::server::db {

// Registers the functions above on the connection; throws Error when SQLite refuses.
void RegisterSqlFunctions(sqlite3* handle);

}  // namespace kelvora::server::db
