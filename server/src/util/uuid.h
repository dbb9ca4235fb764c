#pragma once
// Random (version 4) UUIDs in their 36-character lower-case text form, the ids of new records.
#include <string>

namespace kelvora::server::util {

// Throws Error("random source failed") when the system's random source fails.
std::string NewUUIDv4();

}  // namespace kelvora::server::util
