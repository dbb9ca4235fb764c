#pragma once
// Calendar days in the server's local zone: the midnight that starts a day, stepping by days and
// years across daylight-saving changes, and the day's "YYYY-MM-DD" text.
#include <optional>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::localday {

using timetext::Clock;

// 00:00 local of the date that holds `t`.
Clock::time_point Midnight(Clock::time_point t);
// The midnight `days` calendar days after (before, when negative) the date of `t`.
Clock::time_point AddDays(Clock::time_point t, int days);
// The midnight of the same date `years` years later (earlier when negative); 29 February becomes
// 1 March in a year without it.
Clock::time_point AddYears(Clock::time_point t, int years);
// "YYYY-MM-DD" of the local date that holds `t`.
std::string DateText(Clock::time_point t);
// The local midnight of a "YYYY-MM-DD" text; nothing for any other text.
std::optional<Clock::time_point> ParseDate(std::string_view text);

// A calendar day's span: from its midnight to one nanosecond before the next midnight.
struct Bounds {
    Clock::time_point start;
    Clock::time_point last;
};
Bounds DayBounds(Clock::time_point t);

// 00:00 UTC of the local date that holds `t`, as RFC 3339 text ("2025-03-01T00:00:00Z").
std::string UtcMidnightText(Clock::time_point t);

}  // namespace kelvora::server::localday
