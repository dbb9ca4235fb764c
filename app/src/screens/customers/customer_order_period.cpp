/*
 * Gives each order period its label and turns it into a half-open range of local midnights around
 * a given moment.
 */
#include "screens/customers/customer_order_period.h"

namespace kelvora::app {

QList<CustomerOrderPeriod> CustomerOrderPeriodDetails::values() {
    return {CustomerOrderPeriod::all, CustomerOrderPeriod::today, CustomerOrderPeriod::thisWeek,
            CustomerOrderPeriod::thisMonth, CustomerOrderPeriod::lastMonth};
}

QString CustomerOrderPeriodDetails::label(CustomerOrderPeriod period) {
    switch (period) {
        case CustomerOrderPeriod::all: return QStringLiteral("All time");
        case CustomerOrderPeriod::today: return QStringLiteral("Today");
        case CustomerOrderPeriod::thisWeek: return QStringLiteral("This week");
        case CustomerOrderPeriod::thisMonth: return QStringLiteral("This month");
        case CustomerOrderPeriod::lastMonth: return QStringLiteral("Last month");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

std::pair<std::optional<QDateTime>, std::optional<QDateTime>> CustomerOrderPeriodDetails::bounds(CustomerOrderPeriod period,
                                                                                                 const QDateTime& now) {
    // The local date decides which day it is: 22:30 UTC at an offset of +4 hours is 02:30 on the
    // next day, and "today" means that next day.
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    // Midnights by calendar date, so that a day with a clock change still ends at the next 00:00.
    auto midnight = [&](const QDate& day) { return QDateTime(day, QTime(0, 0), local.timeSpec()); };
    const QDate firstOfMonth(today.year(), today.month(), 1);
    switch (period) {
        case CustomerOrderPeriod::all: return {std::nullopt, std::nullopt};
        case CustomerOrderPeriod::today: return {midnight(today), midnight(today.addDays(1))};
        case CustomerOrderPeriod::thisWeek: {
            const int weekday = today.dayOfWeek();  // 1 Monday .. 7 Sunday
            // Wednesday is 3, so the range starts 2 days back on Monday and ends 5 days ahead on
            // the next Monday. On a Sunday, 7, it is 6 back and 1 ahead.
            return {midnight(today.addDays(-(weekday - 1))), midnight(today.addDays(8 - weekday))};
        }
        case CustomerOrderPeriod::thisMonth: return {midnight(firstOfMonth), midnight(firstOfMonth.addMonths(1))};
        // Counting from the first of the month avoids short months and crosses the year: any day
        // in January gives 1 December up to 1 January.
        case CustomerOrderPeriod::lastMonth: return {midnight(firstOfMonth.addMonths(-1)), midnight(firstOfMonth)};
    }
    return {std::nullopt, std::nullopt};
}

}  // namespace kelvora::app
