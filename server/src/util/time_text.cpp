/*
 * Writes instants as text: Format serves both the storage and the RFC 3339 form in the local zone,
 * with the separator choosing between them, while ToUtcSeconds goes through UTC on its own.
 */
#include "util/time_text.h"

#include <cstdio>
#include <ctime>

namespace kelvora::server::timetext {
namespace {

std::string Format(Clock::time_point t, char sep) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
    long frac = static_cast<long>(ns % 1000000000);
    // Keeps the fraction positive before 1970: -1 ns becomes second -1 plus 999999999 ns.
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    char base[40];
    std::snprintf(base, sizeof base, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = base;
    if (frac != 0) {
        char digits[16];
        // Padding to nine digits keeps the place value: 50000000 ns is "050000000", trimmed to
        // ".05".
        std::snprintf(digits, sizeof digits, "%09ld", frac);
        std::string f = digits;
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    long off = tm.tm_gmtoff;
    // The storage form writes "+00:00" instead, so it has a numeric offset in every zone.
    if (off == 0 && sep == 'T') return out + "Z";
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, (off / 3600) % 100, (off % 3600) / 60);
    out += zone;
    return out;
}

}  // namespace

std::string ToStorage(Clock::time_point t) { return Format(t, ' '); }
std::string NowStorage() { return ToStorage(Clock::now()); }
std::string ToRfc3339(Clock::time_point t) { return Format(t, 'T'); }
std::string NowRfc3339() { return ToRfc3339(Clock::now()); }

std::string ToUtcSeconds(Clock::time_point t) {
    // floor rounds down before 1970 too, where a plain cast would round toward zero.
    std::time_t tt = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace kelvora::server::timetext
