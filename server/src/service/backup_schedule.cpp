/*
 * Decides from clock texts, a time zone and stored times whether a backup is owed. IsAutoBackupDue
 * takes the newest slot from LatestAutoBackupTime, which builds the slots of two days through
 * LoadBranchTimes and ParseBranchClock, and then weighs it against the last run and the last
 * attempt. Nothing is kept between calls: settings come in through the reader and zone rules
 * through LocalZone, so a test can supply both.
 */
#include "service/backup_schedule.h"

#include <algorithm>
#include <vector>

#include "config/config_store.h"
#include "util/error.h"
#include "util/text.h"
#include "util/wire_time.h"

namespace kelvora::server::service {
namespace keys = config::keys;
using std::chrono::system_clock;

namespace {

// Reads 1..maxDigits digits (exactly maxDigits when exact) at `pos`.
std::optional<int> Digits(std::string_view s, size_t& pos, size_t maxDigits, bool exact) {
    // `pos` moves past the digits on success and is put back on failure. With maxDigits 2, "9:00"
    // gives 9 and stops at the colon; with exact set, "5" is refused.
    size_t start = pos;
    int value = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    const size_t n = pos - start;
    if (n == 0 || (exact && n != maxDigits)) {
        pos = start;
        return std::nullopt;
    }
    return value;
}

struct Clock {
    int hour = 0, minute = 0;
};

// 24-hour "H:MM" or "H:MM:SS".
std::optional<Clock> Read24(std::string_view s) {
    size_t p = 0;
    // The hour may have one digit but minutes and seconds need two, so "9:05" passes and "9:5"
    // does not.
    auto h = Digits(s, p, 2, false);
    if (!h || *h > 23 || p >= s.size() || s[p] != ':') return std::nullopt;
    ++p;
    auto m = Digits(s, p, 2, true);
    if (!m || *m > 59) return std::nullopt;
    if (p == s.size()) return Clock{*h, *m};
    if (s[p] != ':') return std::nullopt;
    ++p;
    // Seconds are checked although Clock drops them, so "21:30:75" is refused.
    auto sec = Digits(s, p, 2, true);
    if (!sec || *sec > 59 || p != s.size()) return std::nullopt;
    return Clock{*h, *m};
}

// 12-hour "h:MM PM", "h:MMPM", "h PM", "hPM".
std::optional<Clock> Read12(std::string_view s) {
    size_t p = 0;
    auto h = Digits(s, p, 2, false);
    if (!h || *h > 12) return std::nullopt;
    int minute = 0;
    if (p < s.size() && s[p] == ':') {
        ++p;
        auto m = Digits(s, p, 2, true);
        if (!m || *m > 59) return std::nullopt;
        minute = *m;
    }
    if (p < s.size() && s[p] == ' ') ++p;
    // All that remains must be the marker, so trailing text is refused, as is a text without AM or
    // PM.
    std::string_view rest = s.substr(p);
    int hour = *h;
    // 12 is the special hour: 12 AM becomes 0 and 12 PM stays 12, while 9 PM becomes 21.
    if (rest == "AM") {
        if (hour == 12) hour = 0;
    } else if (rest == "PM") {
        if (hour < 12) hour += 12;
    } else {
        return std::nullopt;
    }
    return Clock{hour, minute};
}

// Makes a read error look like an absent row, which LoadBranchTimes reports as missing.
// IsAutoBackupDue reads directly because it must tell the two apart.
std::optional<std::string> ReadQuietly(const SettingReader& read, std::string_view key) {
    try {
        return read(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

LocalZone LocalZone::System() {
    return LocalZone{[](SysTime t) {
                         std::time_t tt = system_clock::to_time_t(t);
                         std::tm tm{};
                         localtime_r(&tt, &tm);
                         return tm;
                     },
                     [](std::tm tm) {
                         // Lets mktime work out daylight saving for the new fields; a flag carried
                         // over from another hour of the day could shift the result by an hour.
                         tm.tm_isdst = -1;
                         return system_clock::from_time_t(std::mktime(&tm));
                     }};
}

LocalZone LocalZone::Utc() {
    return LocalZone{[](SysTime t) {
                         std::time_t tt = system_clock::to_time_t(t);
                         std::tm tm{};
                         gmtime_r(&tt, &tm);
                         return tm;
                     },
                     [](std::tm tm) { return system_clock::from_time_t(timegm(&tm)); }};
}

bool IsAutoBackupEnabled(const SettingReader& read) {
    auto v = read(keys::kBackupEnabled);
    return v && text::Lower(text::Trim(*v)) == "true";
}

SysTime ParseBranchClock(SysTime day, std::string_view raw, const LocalZone& zone) {
    const std::string s = text::Trim(raw);
    auto clock = Read24(s);
    // The order matters little to the result: "9:00 PM" fails in Read24 at the space and is then
    // read here as 21:00.
    if (!clock) clock = Read12(s);
    if (!clock) throw InvalidError("invalid branch time: " + s);
    // The date comes from `day` as seen in `zone`; only the time of day is replaced.
    std::tm tm = zone.toCivil(day);
    tm.tm_hour = clock->hour;
    tm.tm_min = clock->minute;
    tm.tm_sec = 0;
    return zone.fromCivil(tm);
}

BranchTimes LoadBranchTimes(SysTime day, const SettingReader& read, const LocalZone& zone) {
    auto opening = ReadQuietly(read, keys::kBranchOpeningTime);
    if (!opening || text::Trim(*opening).empty()) throw InvalidError("branch opening time is missing");
    auto closing = ReadQuietly(read, keys::kBranchClosingTime);
    if (!closing || text::Trim(*closing).empty()) throw InvalidError("branch closing time is missing");
    BranchTimes t;
    t.opening = ParseBranchClock(day, *opening, zone);
    t.closing = ParseBranchClock(day, *closing, zone);
    return t;
}

std::optional<SysTime> LatestAutoBackupTime(SysTime now, const SettingReader& read, const LocalZone& zone) {
    // Noon of yesterday and of today: a time safely inside each calendar day.
    std::tm today = zone.toCivil(now);
    today.tm_hour = 12;
    today.tm_min = today.tm_sec = 0;
    std::tm yesterday = today;
    // May become 0 on the first of a month; fromCivil turns that into the last day of the month
    // before.
    yesterday.tm_mday -= 1;
    std::optional<SysTime> best;
    for (const std::tm& dayFields : {yesterday, today}) {
        const SysTime day = zone.fromCivil(dayFields);
        std::vector<SysTime> slots;
        try {
            BranchTimes t = LoadBranchTimes(day, read, zone);
            // Opening 09:00 and closing 21:00 give 09:05 and 20:55. At 08:00 neither has come
            // today, so yesterday's 20:55 is the latest, which is why two days are examined.
            slots = {t.opening + kBackupSlotOffset, t.closing - kBackupSlotOffset};
        } catch (const std::exception&) {
            // One missing or unreadable time discards both branch slots of that day in favour of
            // the fixed hours.
            for (int hour : {0, 9, 21}) {
                std::tm tm = zone.toCivil(day);
                tm.tm_hour = hour;
                tm.tm_min = tm.tm_sec = 0;
                slots.push_back(zone.fromCivil(tm));
            }
        }
        for (SysTime slot : slots) {
            // Slots need not be in order, for example when closing is after midnight, so the
            // maximum is searched.
            if (slot <= now && (!best || slot > *best)) best = slot;
        }
    }
    return best;
}

bool IsAutoBackupDue(SysTime now, const SettingReader& read, const LocalZone& zone) {
    const auto slot = LatestAutoBackupTime(now, read, zone).value_or(SysTime{});
    std::optional<std::string> lastRun, lastAttempt;
    try {
        lastRun = read(keys::kBackupLastRunAt);
    } catch (const std::exception&) {
        // An unreadable setting means not due, whereas an absent or unparsable time counts as no
        // run at all.
        return false;
    }
    if (lastRun) {
        auto at = timetext::ParseRfc3339(text::Trim(*lastRun));
        if (at && *at >= slot) return false;
    }
    try {
        lastAttempt = read(keys::kBackupLastAttemptAt);
    } catch (const std::exception&) {
        return false;
    }
    if (lastAttempt) {
        auto at = timetext::ParseRfc3339(text::Trim(*lastAttempt));
        if (at) {
            auto since = now - *at;
            // An attempt 4 minutes ago blocks, one exactly 5 minutes ago does not. A negative
            // difference, after the clock was set back, is ignored; otherwise it could block for
            // as long as the clock lags.
            if (since >= SysTime::duration::zero() && since < kBackupAttemptWindow) return false;
        }
    }
    return true;
}

}  // namespace kelvora::server::service
