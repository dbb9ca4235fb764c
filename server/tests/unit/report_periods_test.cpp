// Report periods in the local zone: business days, clock changes, weeks, dashboard ranges, key
// labels and the reading of report dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "util/report_periods.h"
#include "util/time_text.h"

namespace kelvora::test {
namespace {

namespace rp = kelvora::server::reports;
using kelvora::server::timetext::ToRfc3339;

rp::Date D(int y, unsigned m, unsigned d) { return rp::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}; }

// Switches the time zone of the whole process; tzset() makes the C library read TZ again. The
// destructor leaves TZ unset, so later tests run in the machine's default zone.
struct Zone {
    explicit Zone(const char* name) {
        setenv("TZ", name, 1);
        tzset();
    }
    ~Zone() {
        unsetenv("TZ");
        tzset();
    }
};

TEST(ReportPeriods, DaysFollowTheLocalCalendar) {
    Zone zone("Europe/Berlin");
    const auto day = rp::DayBounds(D(2026, 3, 10), {});
    EXPECT_EQ(ToRfc3339(day.start), "2026-03-10T00:00:00+01:00");
    // The end of a period is its last nanosecond, not the next midnight, so the end itself still
    // belongs to the day.
    EXPECT_EQ(ToRfc3339(day.end), "2026-03-10T23:59:59.999999999+01:00");
    EXPECT_EQ(rp::DateText(rp::BusinessDateOf(day.end, {})), "2026-03-10");
    // The clocks go forward on 2026-03-29: that day lasts 23 hours.
    const auto spring = rp::DayBounds(D(2026, 3, 29), {});
    EXPECT_EQ(spring.end - spring.start, std::chrono::hours(23) - std::chrono::nanoseconds(1));
    // Days are counted by calendar date; dividing the 23 hours by 24 would give 0.
    EXPECT_EQ(rp::DashboardRange(D(2026, 3, 29), D(2026, 3, 29), {}).days, 1);

    // A day that starts at 02:00 runs from 02:00 to 02:00.
    const rp::BusinessDay night{120};
    // 01:30 on the 11th lies before the 02:00 start, so it still belongs to the 10th under
    // `night`, but to the 11th when days start at midnight.
    const auto at0130 = rp::DayStart(D(2026, 3, 11), {}) + std::chrono::minutes(90);
    EXPECT_EQ(rp::DateText(rp::BusinessDateOf(at0130, night)), "2026-03-10");
    EXPECT_EQ(rp::DateText(rp::BusinessDateOf(at0130, {})), "2026-03-11");
    EXPECT_EQ(ToRfc3339(rp::DayStart(D(2026, 3, 10), night)), "2026-03-10T02:00:00+01:00");
}

TEST(ReportPeriods, WeeksAndDashboardRanges) {
    // Weeks begin on Monday, so a Sunday goes back six days.
    EXPECT_EQ(rp::DateText(rp::WeekStart(D(2026, 3, 15))), "2026-03-09");  // a Sunday
    EXPECT_EQ(rp::DateText(rp::WeekStart(D(2026, 3, 9))), "2026-03-09");
    EXPECT_EQ(rp::WeekdayLabel(D(2026, 3, 9)), "Mon 09");
    auto one = rp::DashboardRange(D(2026, 3, 10), D(2026, 3, 10), {});
    EXPECT_EQ(rp::DateText(rp::LocalDate(one.previous.start)), "2026-03-09");
    EXPECT_EQ(one.previous.end, one.range.start - std::chrono::nanoseconds(1));
    auto march = rp::DashboardRange(D(2026, 3, 1), D(2026, 3, 31), {});
    EXPECT_EQ(march.days, 31);
    // The previous period is as long as the range: 31 days back from 1 March are the 28 of
    // February and the last 3 of January.
    EXPECT_EQ(rp::DateText(rp::LocalDate(march.previous.start)), "2026-01-29");
}

TEST(ReportPeriods, KeysLabelsAndDateTexts) {
    for (auto [key, label] : {std::pair{"bank_transfer", "Bank Transfer"}, {"in-store  sale", "In Store Sale"},
                              {"   ", "Unknown"}, {"CASH", "Cash"}, {"gift_card", "Gift Card"}, {"", "Unknown"}}) {
        EXPECT_EQ(rp::HumanizeKey(key), label) << key;
    }
    EXPECT_TRUE(rp::ParseDateText("2026-02-28"));
    // The last text is a well-formed date that is refused for its year; the others are impossible
    // dates or differ from YYYY-MM-DD.
    for (const char* bad : {"2026-02-30", "2026-13-01", "2026-3-01", "20260301", "2026-03-01x", "9999-01-01"}) {
        EXPECT_FALSE(rp::ParseDateText(bad)) << bad;
    }
    EXPECT_FALSE(rp::ParseMonthText("2026-00"));
    auto zoned = rp::ParseZonedTime("2026-03-01T00:00:00+04:00");
    ASSERT_TRUE(zoned);
    EXPECT_EQ(rp::ZonedText(*zoned), "2026-03-01T00:00:00+04:00");
    EXPECT_EQ(rp::ZonedText(*rp::ParseZonedTime("2026-02-28T20:00:00Z")), "2026-02-28T20:00:00Z");
    // The offset is kept for display only: midnight at +04:00 and 20:00 UTC on the day before are
    // one instant.
    EXPECT_EQ(zoned->instant, rp::ParseZonedTime("2026-02-28T20:00:00Z")->instant);
}

}  // namespace
}  // namespace kelvora::test
