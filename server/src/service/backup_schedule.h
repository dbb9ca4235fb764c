#pragma once
// When a scheduled backup is due. The branch's opening and closing times give two slots a day
// (opening + 5 min, closing - 5 min, on every calendar date, in the server's local zone); without
// readable branch times a day's slots are 00:00, 09:00 and 21:00. A backup is due when the last
// completed one is older than the latest slot and no backup was started in the last 5 minutes, so
// a failing scheduled backup is tried again every 5 minutes until one completes.
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::server::service {

using SysTime = std::chrono::system_clock::time_point;

inline constexpr std::chrono::minutes kBackupSlotOffset{5};
inline constexpr std::chrono::minutes kBackupAttemptWindow{5};

// A time zone as the schedule needs it: civil fields of a time, and the time of civil fields
// (fields out of range are normalised, e.g. day 0 is the last day of the month before).
struct LocalZone {
    std::function<std::tm(SysTime)> toCivil;
    std::function<SysTime(std::tm)> fromCivil;
    static LocalZone System();  // the server's local zone
    static LocalZone Utc();
};

// Reads one setting: nothing when the row is absent; throws when it cannot be read.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

// backup_enabled trimmed equals "true" in any letter case; absent: off. Read errors are thrown.
bool IsAutoBackupEnabled(const SettingReader& read);

// A clock text of the branch on the day holding `day`: "9:00", "21:30:45", "9:00 PM", "9:00PM",
// "9 PM", "12AM" (upper-case AM/PM only); seconds are dropped. Throws "invalid branch time: <text>".
SysTime ParseBranchClock(SysTime day, std::string_view text, const LocalZone& zone);

struct BranchTimes {
    SysTime opening, closing;
};
// Throws "branch opening time is missing" / "branch closing time is missing" (also for a read
// error or a blank value), then the first parse failure.
BranchTimes LoadBranchTimes(SysTime day, const SettingReader& read, const LocalZone& zone);

// The latest slot of yesterday and today that is not after now; nothing when there is none.
std::optional<SysTime> LatestAutoBackupTime(SysTime now, const SettingReader& read, const LocalZone& zone);

bool IsAutoBackupDue(SysTime now, const SettingReader& read, const LocalZone& zone);

}  // namespace kelvora::server::service
