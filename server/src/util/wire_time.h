#pragma once
// Times on the wire of the back-office routes: client times read as RFC 3339 and stored in the
// data layer's text, stored times written back as RFC 3339 with exactly three fraction digits.
#include <optional>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::timetext {

// An RFC 3339 date-time with a zone ("T" or "t" between date and time, fraction optional, "Z" or
// an offset); nothing for any other text.
std::optional<Clock::time_point> ParseRfc3339(std::string_view text);

// The stored time as "2006-01-02T15:04:05.000-07:00" with the offset it was stored with ("Z" for
// UTC); the fraction is cut, not rounded, to milliseconds. Text that is not a stored time is
// returned unchanged.
std::string StoredTimeToRfc3339Millis(std::string_view stored);

}  // namespace kelvora::server::timetext
