// The backup schedule: clock texts of the branch, the slots they give, and when a scheduled
// backup is due; then, on a fake clock against the devcloud, one scheduled backup per slot.
#include <map>

#include "backup_fixture.h"
#include "service/backup_schedule.h"
#include "util/text.h"
#include "util/time_text.h"

namespace {

namespace srv = kelvora::server;
namespace svc = kelvora::server::service;
namespace keys = srv::config::keys;
using nlohmann::json;

const svc::LocalZone kUtc = svc::LocalZone::Utc();

svc::SysTime At(const std::string& rfc3339) {
    auto t = srv::timetext::ParseRfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(svc::SysTime{});
}

svc::SettingReader Reader(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view key) -> std::optional<std::string> {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(BackupSchedule, BranchClockForms) {
    const svc::SysTime day = At("2026-03-01T15:00:00Z");
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"9:00", "2026-03-01T09:00:00Z"},     {"09:30", "2026-03-01T09:30:00Z"},
        {"21:30:45", "2026-03-01T21:30:00Z"}, {"9:00 PM", "2026-03-01T21:00:00Z"},
        {"9:00PM", "2026-03-01T21:00:00Z"},   {"9 PM", "2026-03-01T21:00:00Z"},
        {"12AM", "2026-03-01T00:00:00Z"},     {"12 PM", "2026-03-01T12:00:00Z"},
        {"  7:05 ", "2026-03-01T07:05:00Z"},  {"0:00", "2026-03-01T00:00:00Z"},
        {"9 pm", nullptr},                    {"9:00 pm", nullptr},
        {"24:00", nullptr},                   {"9:0", nullptr},
        {"13 PM", nullptr},                   {"9.00", nullptr},
        {"", nullptr},                        {"21:30:45 PM", nullptr},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(srv::timetext::ToUtcSeconds(svc::ParseBranchClock(day, c.text, kUtc)), c.expected) << c.text;
            continue;
        }
        try {
            svc::ParseBranchClock(day, c.text, kUtc);
            ADD_FAILURE() << "read " << c.text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "invalid branch time: " + srv::text::Trim(c.text));
        }
    }
}

TEST(BackupSchedule, LatestSlotAndDueRule) {
    const std::map<std::string, std::string> branch = {{"branch_opening_time", "09:00"},
                                                       {"branch_closing_time", "21:00"}};
    auto with = [&](std::map<std::string, std::string> extra, bool withBranch = true) {
        auto m = withBranch ? branch : std::map<std::string, std::string>{};
        for (auto& [k, v] : extra) m[k] = v;
        return m;
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* now;
        const char* slot;  // latest slot
        bool due;
    } cases[] = {
        {"before the closing slot", with({{"backup_last_run_at", "2026-03-01T09:06:00Z"}}), "2026-03-01T20:54:00Z",
         "2026-03-01T09:05:00Z", false},
        {"at the closing slot", with({{"backup_last_run_at", "2026-03-01T09:06:00Z"}}), "2026-03-01T20:55:00Z",
         "2026-03-01T20:55:00Z", true},
        {"failed attempt blocks 5 minutes",
         with({{"backup_last_run_at", "2026-03-01T09:06:00Z"}, {"backup_last_attempt_at", "2026-03-01T20:55:00Z"}}),
         "2026-03-01T20:57:00Z", "2026-03-01T20:55:00Z", false},
        {"then it is tried again",
         with({{"backup_last_run_at", "2026-03-01T09:06:00Z"}, {"backup_last_attempt_at", "2026-03-01T20:55:00Z"}}),
         "2026-03-01T21:00:00Z", "2026-03-01T20:55:00Z", true},
        {"after midnight yesterday's closing slot", with({{"backup_last_run_at", "2026-03-01T20:56:00Z"}}),
         "2026-03-02T08:00:00Z", "2026-03-01T20:55:00Z", false},
        {"no opening time", with({}, false), "2026-03-01T08:59:00Z", "2026-03-01T00:00:00Z", true},
        {"lower-case pm falls back", {{"branch_opening_time", "9 pm"}, {"branch_closing_time", "21:00"}},
         "2026-03-01T08:59:00Z", "2026-03-01T00:00:00Z", true},
        {"blank closing time falls back", {{"branch_opening_time", "9:00"}, {"branch_closing_time", "  "}},
         "2026-03-01T21:30:00Z", "2026-03-01T21:00:00Z", true},
        {"seconds dropped before the offset", {{"branch_opening_time", "21:30:59"}, {"branch_closing_time", "23:00"}},
         "2026-03-01T21:40:00Z", "2026-03-01T21:35:00Z", true},
        {"open past midnight", {{"branch_opening_time", "18:00"}, {"branch_closing_time", "02:00"}},
         "2026-03-01T17:00:00Z", "2026-03-01T01:55:00Z", true},
        {"unreadable last run counts as absent", with({{"backup_last_run_at", "yesterday"}}), "2026-03-01T10:00:00Z",
         "2026-03-01T09:05:00Z", true},
        {"unreadable last run, recent attempt",
         with({{"backup_last_run_at", "yesterday"}, {"backup_last_attempt_at", "2026-03-01T09:58:00Z"}}),
         "2026-03-01T10:00:00Z", "2026-03-01T09:05:00Z", false},
        {"attempt in the future does not block", with({{"backup_last_attempt_at", "2026-03-01T12:00:00Z"}}),
         "2026-03-01T10:00:00Z", "2026-03-01T09:05:00Z", true},
        {"completed at the slot itself", with({{"backup_last_run_at", " 2026-03-01T09:05:00Z "}}),
         "2026-03-01T10:00:00Z", "2026-03-01T09:05:00Z", false},
    };
    for (const auto& c : cases) {
        auto read = Reader(c.settings);
        auto slot = svc::LatestAutoBackupTime(At(c.now), read, kUtc);
        ASSERT_TRUE(slot) << c.name;
        EXPECT_EQ(srv::timetext::ToUtcSeconds(*slot), c.slot) << c.name;
        EXPECT_EQ(svc::IsAutoBackupDue(At(c.now), read, kUtc), c.due) << c.name;
    }
    // A settings read that fails means not due.
    svc::SettingReader broken = [](std::string_view) -> std::optional<std::string> { throw std::runtime_error("io"); };
    EXPECT_FALSE(svc::IsAutoBackupDue(At("2026-03-01T10:00:00Z"), broken, kUtc));
}

TEST(BackupSchedule, EnabledFlag) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {{"TRUE ", true}, {"true", true}, {" True", true}, {"yes", false}, {"1", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> m;
        if (c.value) m["backup_enabled"] = *c.value;
        EXPECT_EQ(svc::IsAutoBackupEnabled(Reader(m)), c.enabled) << c.value.value_or("<absent>");
    }
}

class ScheduledBackups : public kelvora::test::BackupFixture {};

TEST_F(ScheduledBackups, ExactlyOnePerSlotOnAFakeClock) {
    StartCloud();
    settings.UpdateConfig(keys::kBackupEnabled, "true");
    settings.UpdateConfig(keys::kBranchOpeningTime, "09:00");
    settings.UpdateConfig(keys::kBranchClosingTime, "21:00");
    settings.UpdateConfig(keys::kBackupLastRunAt, "2026-03-01T09:06:00Z");
    auto backup = Backup();
    // Every minute from 20:40 to 09:20 the next day: the slots 20:55 and 09:05 fall inside.
    SetClock("2026-03-01T20:40:00Z");
    std::vector<std::string> completedAt;
    for (int minute = 0; minute <= 760; ++minute) {
        const std::string before = Setting(keys::kBackupLastRunAt);
        backup->RunAutoBackupBestEffort({});
        if (Setting(keys::kBackupLastRunAt) != before) completedAt.push_back(Setting(keys::kBackupLastRunAt));
        clockSec += 60;
    }
    EXPECT_EQ(completedAt, (std::vector<std::string>{"2026-03-01T20:55:00Z", "2026-03-02T09:05:00Z"}));
    json sessions = CloudGet("/__backup/sessions");
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) {
        EXPECT_TRUE(s["completed"].get<bool>());
        EXPECT_EQ(s["request"]["triggerType"], "scheduled");
    }
    EXPECT_EQ(Setting(keys::kBackupLastError), "");
}

TEST_F(ScheduledBackups, RefusedOrFailingScheduledRunsLeaveTheirText) {
    StartCloud();
    settings.UpdateConfig(keys::kBackupEnabled, "true");
    auto backup = Backup();
    // A manual run under way: the scheduled step records the refusal.
    ASSERT_TRUE(backup->BeginRun());
    backup->RunAutoBackupBestEffort({});
    EXPECT_EQ(Setting(keys::kBackupLastError), "backup is already running");
    EXPECT_EQ(Setting(keys::kBackupLastAttemptAt), "<absent>");
    backup->EndRun();

    // A failing scheduled run: tried again only once the attempt window has passed.
    Faults({{"uploadStatus", 503}, {"uploadBody", "busy"}});
    backup->RunAutoBackupBestEffort({});
    EXPECT_EQ(Setting(keys::kBackupLastError), "backup upload failed with status 503: busy");
    clockSec += 4 * 60;
    backup->RunAutoBackupBestEffort({});
    EXPECT_EQ(CloudGet("/__backup/sessions").size(), 1u);
    Faults(json::object());
    clockSec += 60;
    backup->RunAutoBackupBestEffort({});
    EXPECT_EQ(CloudGet("/__backup/sessions").size(), 2u);
    EXPECT_EQ(Setting(keys::kBackupLastError), "");
}

}  // namespace
