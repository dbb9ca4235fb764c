#pragma once

// The printable forms of the server's shift, shift expense, weekly and monthly reports, and the
// text helpers they share. Pure functions of their snapshot, the currency and the given moment.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/report_forms/printable_report.h"
#include "core/report_forms/report_builders.h"
#include "core/records/report_records.h"

namespace kelvora::app {

namespace report_text {
// Words of a key: "cardPayment" → "Card Payment", "bank_transfer" → "Bank Transfer", "" → "Unknown".
QString humanizeKey(const QString& key);
// A date or date-time as "dd MMM yyyy"; other text unchanged.
QString dateLabel(const QString& text);
// A date as "dd MMM"; other text unchanged.
QString shortDate(const QString& text);
// A date-time in local time as "dd MMM, hh:mm AM"; other text unchanged.
QString dateTimeLabel(const QString& text);
// "2026-12" → "December 2026"; other text unchanged.
QString monthLabel(const QString& text);
// "All staff" for none; else names (with the role in brackets), repeats dropped, joined by ", ".
QString staffSummaryLabel(const QList<ReportStaffSummary>& staff);
// An expense line of the shift expense report: what, when, category, source, payer (and the
// shift's staff when someone else paid).
QString expenseLineLabel(const ShiftExpenseReportItemSnapshot& item);
QString expenseLineValue(const ShiftExpenseReportItemSnapshot& item, const ReportCurrency& currency);
}  // namespace report_text

// "Shift Report" of a business day: the sales summary, payments, cash movements and expenses.
PrintableReportData buildShiftSalesReport(const ShiftSalesReportSnapshot& report, const QString& scopeLabel,
                                          const ReportCurrency& currency,
                                          const QDateTime& now = QDateTime::currentDateTime());
// "Shift Expense Report" of a business day.
PrintableReportData buildShiftExpenseReport(const ShiftExpenseReportSnapshot& report, const QString& scopeLabel,
                                            const ReportCurrency& currency,
                                            const QDateTime& now = QDateTime::currentDateTime());
// "Weekly Report" of the signed-in staff member.
PrintableReportData buildWeeklyCurrentUserReport(const WeeklyCurrentUserReportSnapshot& report,
                                                 const ReportCurrency& currency,
                                                 const QDateTime& now = QDateTime::currentDateTime());
// "Monthly Report"; none when the month has no orders, payments or weekly sales.
std::optional<PrintableReportData> buildMonthlyReport(const MonthlySalesReportSnapshot& report, const QString& scopeLabel,
                                                      const ReportCurrency& currency,
                                                      const QDateTime& now = QDateTime::currentDateTime());
// The product inventory report; none when the month has no products, quantities or sales.
std::optional<PrintableReportData> buildProductReport(const ProductSalesReportSnapshot& report,
                                                      const ReportCurrency& currency,
                                                      const QDateTime& now = QDateTime::currentDateTime());

}  // namespace kelvora::app
