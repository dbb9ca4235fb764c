/*
 * Turns local calendar dates into the instants that bound report periods, and reads and writes the
 * texts of dates, months and zoned times. Instants pass through LocalFields on the way to local
 * dates, and dates pass through LocalWall on the way back, so both directions depend on the
 * process's time zone. Day steps are made on the calendar before a bound becomes an instant, and
 * each period ends one nanosecond before the next one starts. The parsers return nothing for text
 * they refuse, and ZonedText works from the offset carried with the time instead of the local
 * zone.
 */
#include "util/report_periods.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "util/wire_time.h"

namespace kelvora::server::reports {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Seconds since the epoch, rounded down, and the nanoseconds past them.
std::time_t FloorSeconds(TimePoint t) {
    // Division truncates toward zero, so an instant before 1970 with a fraction needs one second
    // less: -1 ns gives quotient 0 and remainder -1, hence second -1.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t s = ns / 1000000000;
    if (ns % 1000000000 < 0) --s;
    return static_cast<std::time_t>(s);
}

std::tm LocalFields(TimePoint t) {
    std::time_t s = FloorSeconds(t);
    std::tm tm{};
    // localtime_r fills the caller's own struct, so concurrent calls share no result buffer.
    localtime_r(&s, &tm);
    return tm;
}

// The instant of a wall-clock time in the local zone.
TimePoint LocalWall(Date d, int minutes) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(d.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(d.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(d.day()));
    tm.tm_hour = minutes / 60;
    tm.tm_min = minutes % 60;
    // -1 lets mktime decide whether daylight saving applies on that date; a fixed 0 would move
    // summer times by an hour where the zone has it.
    tm.tm_isdst = -1;
    return timetext::Clock::from_time_t(std::mktime(&tm));
}

// Years whose instants the clock (nanoseconds in 64 bits) can hold with room to spare.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2200;

// Empty text counts as not numeric.
bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

// Does no checking of its own: characters must already be known to be digits, and few enough for
// an int. The callers pass two or four.
int Number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

int64_t Ns(TimePoint t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

Date LocalDate(TimePoint t) {
    std::tm tm = LocalFields(t);
    return Date{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

Date BusinessDateOf(TimePoint t, BusinessDay day) {
    std::tm tm = LocalFields(t);
    Date d{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
           std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
    // With startMinutes 300 (05:00), 03:30 is minute 210 and still belongs to the previous date,
    // while 05:00 itself opens the new one.
    if (tm.tm_hour * 60 + tm.tm_min < day.startMinutes) return AddDays(d, -1);
    return d;
}

TimePoint DayStart(Date d, BusinessDay day) { return LocalWall(d, day.startMinutes); }

Period DayBounds(Date d, BusinessDay day) {
    // The end comes from the next day's start, not from adding 24 hours, which would be off on
    // days when the clocks change.
    return {DayStart(d, day), DayStart(AddDays(d, 1), day) - std::chrono::nanoseconds(1)};
}

Period MonthBounds(std::chrono::year_month month, BusinessDay day) {
    const Date first = month / std::chrono::day(1);
    // Adding a month to a year_month carries December into January of the next year.
    const Date next = (month + std::chrono::months(1)) / std::chrono::day(1);
    return {DayStart(first, day), DayStart(next, day) - std::chrono::nanoseconds(1)};
}

Date WeekStart(Date d) {
    const unsigned w = std::chrono::weekday(sys_days(d)).c_encoding();  // Sunday 0
    // Counts the days since Monday: Monday (1) gives 0, Wednesday (3) gives 2, Sunday (0) gives 6.
    return AddDays(d, -static_cast<int64_t>((w + 6) % 7));
}

Period WeekBounds(Date anyDay, BusinessDay day) {
    const Date monday = WeekStart(anyDay);
    return {DayStart(monday, day), DayStart(AddDays(monday, 7), day) - std::chrono::nanoseconds(1)};
}

DashboardPeriods DashboardRange(Date from, Date to, BusinessDay day) {
    DashboardPeriods p;
    // Both dates count, so 10 to 16 March is 7 days; the previous period then starts on 3 March
    // and ends a nanosecond before the 10th begins.
    p.days = DaysBetween(from, to) + 1;
    p.range = {DayStart(from, day), DayStart(AddDays(to, 1), day) - std::chrono::nanoseconds(1)};
    p.previous = {DayStart(AddDays(from, -p.days), day), p.range.start - std::chrono::nanoseconds(1)};
    return p;
}

TimePoint AddCalendarDays(TimePoint t, int64_t n) {
    std::tm tm = LocalFields(t);
    // The tm fields hold whole seconds only, so the fraction is set aside here and added back
    // after mktime.
    const auto fraction = t - timetext::Clock::from_time_t(FloorSeconds(t));
    // mktime normalises a day outside the month: 30 January plus 3 is day 33, which becomes 2
    // February.
    tm.tm_mday += static_cast<int>(n);
    tm.tm_isdst = -1;
    return timetext::Clock::from_time_t(std::mktime(&tm)) + fraction;
}

// Going through sys_days carries over month and year ends, which changing the day field alone
// would not.
Date AddDays(Date d, int64_t n) { return Date{sys_days(d) + days(n)}; }

int64_t DaysBetween(Date from, Date to) { return (sys_days(to) - sys_days(from)).count(); }

std::string DateText(Date d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::string MonthText(std::chrono::year_month m) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(m.year()), static_cast<unsigned>(m.month()));
    return buf;
}

std::string WeekdayLabel(Date d) {
    // Indexed by c_encoding, so Sunday must stay first.
    static const char* kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s %02u", kNames[std::chrono::weekday(sys_days(d)).c_encoding()],
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::optional<Date> ParseDateText(std::string_view s) {
    // The length test comes first because the fixed positions below rely on it.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!AllDigits(s.substr(0, 4)) || !AllDigits(s.substr(5, 2)) || !AllDigits(s.substr(8, 2))) return std::nullopt;
    Date d{std::chrono::year(Number(s.substr(0, 4))), std::chrono::month(static_cast<unsigned>(Number(s.substr(5, 2)))),
           std::chrono::day(static_cast<unsigned>(Number(s.substr(8, 2))))};
    // ok() refuses dates such as 2026-02-30, which have the right shape but do not exist.
    if (!d.ok() || static_cast<int>(d.year()) < kFirstYear || static_cast<int>(d.year()) > kLastYear) return std::nullopt;
    return d;
}

std::optional<std::chrono::year_month> ParseMonthText(std::string_view s) {
    if (s.size() != 7 || s[4] != '-' || !AllDigits(s.substr(0, 4)) || !AllDigits(s.substr(5, 2))) return std::nullopt;
    std::chrono::year_month m{std::chrono::year(Number(s.substr(0, 4))),
                              std::chrono::month(static_cast<unsigned>(Number(s.substr(5, 2))))};
    if (!m.ok() || static_cast<int>(m.year()) < kFirstYear || static_cast<int>(m.year()) > kLastYear) return std::nullopt;
    return m;
}

std::optional<ZonedTime> ParseZonedTime(std::string_view text) {
    auto instant = timetext::ParseRfc3339(text);
    if (!instant) return std::nullopt;
    ZonedTime out{*instant, 0};
    // Looks at the text only after it has parsed; the zone's characters are not tested again
    // before Number reads them.
    const char last = text.back();
    if (last != 'Z' && last != 'z' && text.size() >= 6) {
        std::string_view zone = text.substr(text.size() - 6);
        const int sign = zone[0] == '-' ? -1 : 1;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
        out.offsetSeconds = sign * (Number(zone.substr(1, 2)) * 3600 + Number(zone.substr(4, 2)) * 60);
    }
    return out;
}

std::string ZonedText(const ZonedTime& t) {
    // Shifting by the offset first lets plain division by 86400 yield the date and time as
    // written.
    const int64_t wall = FloorSeconds(t.instant) + t.offsetSeconds;
    int64_t dayCount = wall / 86400;
    int64_t secs = wall % 86400;
    // Brings a negative remainder back into the day: wall second -1 becomes 86399 of the day
    // before, 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --dayCount;
    }
    const Date d{sys_days(days(dayCount))};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", DateText(d).c_str(), static_cast<int>(secs / 3600),
                  static_cast<int>(secs % 3600 / 60), static_cast<int>(secs % 60));
    std::string out = buf;
    if (t.offsetSeconds == 0) return out + "Z";
    // The sign is printed separately, so hours and minutes are taken from the magnitude: -19800
    // gives "-05:30".
    int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
    return out + buf;
}

std::string HumanizeKey(std::string_view key) {
    std::string out;
    std::string word;
    auto flush = [&] {
        // Skipping empty words keeps leading, trailing and repeated separators from adding blanks:
        // "__card--fee" gives "Card Fee".
        if (word.empty()) return;
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    for (char c : key) {
        if (c == '_' || c == '-' || std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // The last word has no separator after it to flush it.
    flush();
    // A key made only of separators also ends up here with no words.
    return out.empty() ? "Unknown" : out;
}

}  // namespace kelvora::server::reports
