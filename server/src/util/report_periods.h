#pragma once
// The periods of the reports, in the server's local time zone: days, months, Monday-to-Sunday
// weeks, dashboard ranges with the equally long period before them; the reading of report query
// dates; and the labels made of stored keys.
//
// Reports count calendar days, 00:00 to the next 00:00 (the branch's opening and closing times play
// no part). The arithmetic below also takes a day that starts at another time of the day
// (`BusinessDay`); months and weeks are whole such days. Day arithmetic is calendar arithmetic: a
// day on which the clocks change lasts 23 or 25 hours.
//
// Periods are instants; every comparison with a stored time is one of instants, whatever offset a
// bound or a stored text was written with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/time_text.h"

namespace kelvora::server::reports {

using TimePoint = timetext::Clock::time_point;
using Date = std::chrono::year_month_day;

// Both ends inclusive; `end` is the last nanosecond of the period.
struct Period {
    TimePoint start{};
    TimePoint end{};
};

// Nanoseconds since 1970-01-01 UTC, the form periods take in SQL (see db/sql_functions.h).
int64_t Ns(TimePoint t);

struct BusinessDay {
    int startMinutes = 0;  // minutes after local midnight at which a day starts; 0 for calendar days
};

// The local calendar date of an instant.
Date LocalDate(TimePoint t);
// The business date of an instant.
Date BusinessDateOf(TimePoint t, BusinessDay day);
// The instant at which the business date begins.
TimePoint DayStart(Date d, BusinessDay day);
Period DayBounds(Date d, BusinessDay day);
// First business day of the month to the end of its last.
Period MonthBounds(std::chrono::year_month month, BusinessDay day);
// The Monday of the date's week (a Sunday belongs to the week that began six days earlier).
Date WeekStart(Date d);
Period WeekBounds(Date anyDay, BusinessDay day);

struct DashboardPeriods {
    Period range;
    Period previous;  // as many days, ending just before the range
    int64_t days = 0;
};
// `from` and `to` are business dates, `to` on or after `from`.
DashboardPeriods DashboardRange(Date from, Date to, BusinessDay day);

Date AddDays(Date d, int64_t days);
// The same local wall-clock time `days` calendar days later (earlier when negative).
TimePoint AddCalendarDays(TimePoint t, int64_t days);
int64_t DaysBetween(Date from, Date to);  // to - from

std::string DateText(Date d);                     // "2026-03-09"
std::string MonthText(std::chrono::year_month m);  // "2026-03"
// "Mon 09": the English weekday abbreviation and the two-digit day of the month.
std::string WeekdayLabel(Date d);

// "YYYY-MM-DD" exactly (a real calendar date of the years 1900 to 2200); nothing otherwise.
std::optional<Date> ParseDateText(std::string_view text);
// "YYYY-MM" exactly, month 1 to 12, years 1900 to 2200; nothing otherwise.
std::optional<std::chrono::year_month> ParseMonthText(std::string_view text);

// An RFC 3339 date-time with its zone, keeping the offset it was written with.
struct ZonedTime {
    TimePoint instant{};
    int offsetSeconds = 0;
};
std::optional<ZonedTime> ParseZonedTime(std::string_view text);
// RFC 3339 to the second in the zone the time was written with ("Z" for offset 0).
std::string ZonedText(const ZonedTime& t);

// A stored key as a label: trimmed, "_" and "-" as spaces, each word capitalised ("bank_transfer"
// gives "Bank Transfer"); "Unknown" for an empty key.
std::string HumanizeKey(std::string_view key);

}  // namespace kelvora::server::reports
