#pragma once

#include <QDateTime>
#include <QString>

namespace kelvora::app {

// The date ranges the expenses screen offers, in the order of its chips.
enum class ExpenseRangePreset { today, week, month, custom };
QString expenseRangePresetLabel(ExpenseRangePreset preset);  // "Today", "This Week", ...

struct ExpenseRange {
    QDateTime start;  // local time
    QDateTime end;    // local time, the last millisecond of its day
    bool operator==(const ExpenseRange&) const = default;
};

// The same local date at 23:59:59.999.
QDateTime expenseEndOfDay(const QDateTime& moment);
// The range of a preset around `now` (local): today; Monday 00:00 of this week to the end of the
// day six days later; the first to the last day of this month. Custom has no range of its own:
// `current` comes back unchanged.
ExpenseRange expensePresetRange(ExpenseRangePreset preset, const QDateTime& now, const ExpenseRange& current);
// "05 Mar 2025"; "01 Mar – 07 Mar 2025" within one year; else both dates in full.
QString expenseRangeLabel(const QDateTime& start, const QDateTime& end);

}  // namespace kelvora::app
