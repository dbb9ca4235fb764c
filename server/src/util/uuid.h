#pragma once
// Random (version 4) UUIDs in their 36-character lower-case text form, the ids of new records.
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::server::util {

// Throws Error("random source failed") when the system's random source fails.
std::string NewUUIDv4();

// The 36-character lower-case form of a UUID written in canonical form, braced, with a
// "urn:uuid:" prefix or as 32 bare hex digits, in any letter case; nothing for any other text.
// Two texts of one UUID give the same form.
std::optional<std::string> CanonicalUuid(std::string_view text);

}  // namespace kelvora::server::util
