#include "util/local_day.h"

#include <cstdio>
#include <ctime>

namespace kelvora::server::localday {
namespace {

std::tm LocalParts(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    // to_time_t rounds toward zero; an instant before 1970 with a fraction belongs to the second before.
    if (Clock::from_time_t(secs) > t) --secs;
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// The local midnight of a (possibly denormal) year, month and day, normalised by mktime.
Clock::time_point MidnightOf(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    // Where a zone skips 00:00 the day starts at the first instant that exists; mktime moves the
    // missing time forward, which is that instant.
    return Clock::from_time_t(secs);
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Clock::time_point Midnight(Clock::time_point t) {
    std::tm tm = LocalParts(t);
    return MidnightOf(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday);
}

Clock::time_point AddDays(Clock::time_point t, int days) {
    std::tm tm = LocalParts(t);
    return MidnightOf(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday + days);
}

Clock::time_point AddYears(Clock::time_point t, int years) {
    std::tm tm = LocalParts(t);
    return MidnightOf(tm.tm_year + 1900 + years, tm.tm_mon, tm.tm_mday);
}

std::string DateText(Clock::time_point t) {
    std::tm tm = LocalParts(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::optional<Clock::time_point> ParseDate(std::string_view s) {
    int year = 0, month = 0, day = 0;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, year) || !Digits(s, 5, 2, month) ||
        !Digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    return MidnightOf(year, month - 1, day);
}

Bounds DayBounds(Clock::time_point t) {
    Clock::time_point start = Midnight(t);
    Clock::time_point next = AddDays(t, 1);
    return Bounds{start, next - std::chrono::nanoseconds(1)};
}

std::string UtcMidnightText(Clock::time_point t) { return DateText(t) + "T00:00:00Z"; }

}  // namespace kelvora::server::localday
