/*
 * Works out the first and last moment of each expense range and words the range for display. A
 * preset uses only the date of `now` and runs from 00:00 of its first day to the last millisecond
 * of its last, so both ends belong to the range.
 */
#include "screens/more/expenses/expense_range.h"

#include <QLocale>

namespace kelvora::app {

namespace {

// A QDateTime made from a date and a time alone is in local time.
QDateTime startOf(const QDate& day) { return QDateTime(day, QTime(0, 0)); }

QString dayText(const QDateTime& t, const QString& pattern) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(t, pattern);
}

}  // namespace

QString expenseRangePresetLabel(ExpenseRangePreset preset) {
    switch (preset) {
        case ExpenseRangePreset::today: return QStringLiteral("Today");
        case ExpenseRangePreset::week: return QStringLiteral("This Week");
        case ExpenseRangePreset::month: return QStringLiteral("This Month");
        case ExpenseRangePreset::custom: return QStringLiteral("Custom");
    }
    return {};
}

QDateTime expenseEndOfDay(const QDateTime& moment) { return QDateTime(moment.date(), QTime(23, 59, 59, 999)); }

ExpenseRange expensePresetRange(ExpenseRangePreset preset, const QDateTime& now, const ExpenseRange& current) {
    const QDate today = now.date();
    switch (preset) {
        case ExpenseRangePreset::today: return {startOf(today), expenseEndOfDay(now)};
        // On Wednesday 5 March 2025 dayOfWeek() is 3, so the start goes back two days to Monday 3
        // March and the end is Sunday 9 March. On that Sunday it is 7, and going back six days
        // gives the same week.
        case ExpenseRangePreset::week: {
            // Qt counts Monday as 1 and Sunday as 7, as the week here does.
            const QDateTime monday = startOf(today.addDays(-(today.dayOfWeek() - 1)));
            return {monday, expenseEndOfDay(QDateTime(monday.date().addDays(6), QTime(0, 0)))};
        }
        case ExpenseRangePreset::month: {
            const QDate first(today.year(), today.month(), 1);
            // The day before the next month's first is the last day whatever the month's length:
            // for February 2024, 1 March less one day is 29 February.
            return {startOf(first), expenseEndOfDay(startOf(first.addMonths(1).addDays(-1)))};
        }
        case ExpenseRangePreset::custom: return current;
    }
    return current;
}

QString expenseRangeLabel(const QDateTime& start, const QDateTime& end) {
    const QString full = QStringLiteral("dd MMM yyyy");
    if (start.date() == end.date()) return dayText(start, full);
    const QString dash = QStringLiteral(" \u2013 ");
    if (start.date().year() == end.date().year()) return dayText(start, QStringLiteral("dd MMM")) + dash + dayText(end, full);
    // Across a new year both years are needed, as in "30 Dec 2024 – 05 Jan 2025".
    return dayText(start, full) + dash + dayText(end, full);
}

}  // namespace kelvora::app
