/*
 * Parses stored times strictly from left to right and can rewrite them as RFC 3339 text. Digits
 * and Expect move one shared position forward, and the first mismatch ends the parse with nothing.
 * The fields then become UTC seconds by calendar arithmetic, so neither the local zone nor the C
 * library's time functions affect the parsed instant.
 */
#include "util/stored_time.h"

#include <cctype>
#include <cstdint>
#include <ctime>

namespace kelvora::server::timetext {
namespace {

// Reads exactly `n` digits at `pos`; false when they are not all digits.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
    // Position and output change only on success, at the end of the function.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts the leap day last; January and February belong to the
    // year before.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 January has month index 10, so (153 * 10 + 2) / 5 + 1 - 1 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era 4 and day 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<Clock::time_point> ParseStoredTime(std::string_view s) {
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(s, pos, 4, year) || !Expect(s, pos, '-') || !Digits(s, pos, 2, month) ||
        !Expect(s, pos, '-') || !Digits(s, pos, 2, day)) {
        return std::nullopt;
    }
    if (pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T')) return std::nullopt;
    ++pos;
    if (!Digits(s, pos, 2, hour) || !Expect(s, pos, ':') || !Digits(s, pos, 2, minute) ||
        !Expect(s, pos, ':') || !Digits(s, pos, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; the sum below turns it into the first second of
    // the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        // Weight of the first fraction digit in nanoseconds, so ".5" adds 500000000. After nine
        // digits it reaches 0, and further digits are read but ignored.
        int64_t scale = 100000000;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            if (scale > 0) {
                nanos += (s[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        // A point needs at least one digit after it.
        if (pos == start) return std::nullopt;
    }
    int64_t offset = 0;  // seconds east of UTC
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!Digits(s, pos, 2, oh) || !Expect(s, pos, ':') || !Digits(s, pos, 2, om)) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        // A zone is required, since without one the text names no definite instant.
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time minus the eastward offset is UTC: 12:00+02:00 becomes 10:00.
    int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    // Beyond the clock's range (about the years 1678 to 2262) the conversion would overflow.
    constexpr int64_t kClockSeconds = INT64_MAX / 1000000000 - 1;
    // Must come before the conversion to nanoseconds; the second held back in the limit leaves
    // room for the fraction.
    if (secs > kClockSeconds || secs < -kClockSeconds) return std::nullopt;
    auto since = std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

std::string StoredTimeToRfc3339(std::string_view text) {
    auto t = ParseStoredTime(text);
    if (!t) return std::string(text);
    return ToRfc3339(*t);
}

}  // namespace kelvora::server::timetext
