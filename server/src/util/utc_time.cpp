/*
 * Formats time points as UTC calendar text; both public functions share one formatter and differ
 * only in separator and zone suffix.
 */
#include "util/utc_time.h"

#include <cstdio>
#include <ctime>

namespace kelvora::server::timetext {
namespace {

std::string Format(Clock::time_point t, char sep, const char* zone) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
    long frac = static_cast<long>(ns % 1000000000);
    // Integer division truncates toward zero, so a time before the epoch leaves a negative
    // remainder: -1.5 s splits into secs -1 and frac -500000000, which become -2 and 500000000
    // here.
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char base[48];
    std::snprintf(base, sizeof base, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = base;
    if (frac != 0) {
        char digits[16];
        // Leading zeros keep the place value: 5000000 ns gives "005000000", then "005".
        std::snprintf(digits, sizeof digits, "%09ld", frac);
        std::string f = digits;
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    return out + zone;
}

}  // namespace

std::string ToUtcStorage(Clock::time_point t) { return Format(t, ' ', "+00:00"); }
std::string ToUtcRfc3339(Clock::time_point t) { return Format(t, 'T', "Z"); }

}  // namespace kelvora::server::timetext
