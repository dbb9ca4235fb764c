#pragma once
// Reading back the times the data layer stores ("2006-01-02 15:04:05.999999999-07:00", see
// time_text.h). RFC 3339 text ("T" instead of the blank, "Z" for UTC) is read as well.
#include <optional>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::timetext {

// The instant a stored time text names, to the nanosecond; nothing when the text is not one.
std::optional<Clock::time_point> ParseStoredTime(std::string_view text);
// The stored time as RFC 3339 text in the server's local zone; text that does not parse is
// returned unchanged, and an empty text stays empty.
std::string StoredTimeToRfc3339(std::string_view text);

}  // namespace kelvora::server::timetext
