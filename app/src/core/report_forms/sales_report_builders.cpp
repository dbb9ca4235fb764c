/*
 * Builds the shift, shift expense, weekly and monthly sales reports from their snapshots, and
 * holds the report_text helpers that turn keys, dates, staff and expenses into readable labels. A
 * builder fills the header lines, then appends sections whose rows come from the helpers above it,
 * which end in the row makers of report_builders.cpp. The monthly and product builders return
 * nothing when there is nothing to report; the others return a report even for an empty snapshot,
 * with notes in several of the empty sections. The product report is handed on to
 * buildProductInventoryReport.
 */
#include "core/report_forms/sales_report_builders.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "utils/expense_categories.h"

namespace kelvora::app {
namespace {

// Keeps month names and AM/PM in English on a machine set to another language.
const QLocale& english() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

const QString kDot = QStringLiteral(" \u2022 ");

// Turns Qt's invalid date into an empty optional, so callers can try a date and fall back in one
// `if`.
std::optional<QDate> parseDate(const QString& text) {
    const QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (d.isValid()) return d;
    return std::nullopt;
}

std::optional<QDateTime> parseDateTime(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() < 11) return std::nullopt;  // a date alone is no moment
    // Tries the form with milliseconds first, then the plain ISO form, so text with or without
    // fractions of a second is accepted.
    QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(t, Qt::ISODate);
    if (!at.isValid()) return std::nullopt;
    // Text marked as UTC is moved to the machine's clock: "2025-03-04T10:00:00Z" becomes 14:00 at
    // UTC+4. Text without an offset is read as local time and stays as it is.
    return at.toLocalTime();
}

// Shorthand that formats the amount with the currency code. The qualified call is needed: it
// reaches the shared moneyRow from report_builders.h, which takes ready text, and not this
// overload.
PrintableReportRow moneyRow(const QString& label, double amount, const ReportCurrency& currency, bool bold = false) {
    return kelvora::app::moneyRow(label, currency.withCode(amount), amount, bold);
}


// For rows that are plain words: amount and count stay unset, so exports find no figure in them.
PrintableReportRow textRow(const QString& label, const QString& value) {
    PrintableReportRow row;
    row.label = label;
    row.value = value;
    return row;
}

// The unit words bring their own leading space, as in " order" and " orders". A count of 1 gives "
// • 1 order" and 3 gives " • 3 orders".
QString counted(qint64 count, const char* singular, const char* plural) {
    return kDot + QString::number(count) + QLatin1String(count == 1 ? singular : plural);
}

// A row of an amount with a count: "12 AED • 3 orders" (the count only when there is one).
PrintableReportRow amountCountRow(const QString& label, qint64 amount, qint64 count, const ReportCurrency& currency,
                                  const char* singular, const char* plural) {
    PrintableReportRow row = moneyRow(label, double(amount), currency);
    if (count >= 1) row.value += counted(count, singular, plural);
    // Stored even when it is 0 and therefore missing from the text.
    row.count = count;
    return row;
}

// Takes the list by value so it can be sorted without touching the snapshot. The largest net total
// comes first, and equal totals keep the order they came in.
QList<PrintableReportRow> paymentRows(QList<PaymentBreakdownSnapshot> payments, const ReportCurrency& currency) {
    std::stable_sort(payments.begin(), payments.end(),
                     [](const PaymentBreakdownSnapshot& a, const PaymentBreakdownSnapshot& b) { return a.netTotal > b.netTotal; });
    QList<PrintableReportRow> rows;
    for (const PaymentBreakdownSnapshot& p : payments) {
        PrintableReportRow row = moneyRow(report_text::humanizeKey(p.paymentMethod), double(p.netTotal), currency);
        // Marks methods that had refunds: such a row reads "12 AED net", while one without refunds
        // reads "12 AED".
        if (p.refundsTotal != 0) row.value += QStringLiteral(" net");
        rows << row;
    }
    return rows;
}

// The note is set only when there are no rows, since a note beside rows would be printed after
// them. Callers pass the wording for their own period.
PrintableReportSection paymentSection(const QList<PaymentBreakdownSnapshot>& payments, const ReportCurrency& currency,
                                      const QString& emptyNote) {
    PrintableReportSection s{QStringLiteral("Payment Summary"), paymentRows(payments, currency), std::nullopt};
    if (s.rows.isEmpty()) s.note = emptyNote;
    return s;
}

using LabelFormatter = QString (*)(const QString&);

// Sorts its own copy by amount, largest first. `formatter` may be null, which selects the plain
// label rule below; `singular` and `plural` name what the count counts.
QList<PrintableReportRow> bucketRows(QList<ReportAmountBucketSnapshot> buckets, LabelFormatter formatter,
                                     const ReportCurrency& currency, const char* singular, const char* plural) {
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const ReportAmountBucketSnapshot& a, const ReportAmountBucketSnapshot& b) { return a.amount > b.amount; });
    QList<PrintableReportRow> rows;
    for (const ReportAmountBucketSnapshot& b : buckets) {
        QString label;
        // With a formatter, label or key goes through it. Without one, a label is shown as it
        // stands and only a bare key is made readable, so the key "dine_in" becomes "Dine In".
        if (formatter)
            label = formatter(b.label.isEmpty() ? b.key : b.label);
        else
            label = b.label.isEmpty() ? report_text::humanizeKey(b.key) : b.label;
        rows << amountCountRow(label, b.amount, b.count, currency, singular, plural);
    }
    return rows;
}

// Common shape of the weekly and monthly snapshots, so both share the summary rows. It is filled
// by position and all its fields have the same type: changing their order here without changing
// both builders would still compile and put figures under the wrong labels.
struct SalesFigures {
    qint64 orderCount, grossSales, netSales, taxAmount, discountAmount, roundingAmount, refundAmount;
};

QList<PrintableReportRow> salesSummaryRows(const SalesFigures& f, const ReportCurrency& currency) {
    return {countRow(QStringLiteral("Orders"), f.orderCount),
            moneyRow(QStringLiteral("Net Sales"), double(f.netSales), currency, true),
            moneyRow(QStringLiteral("Gross Sales"), double(f.grossSales), currency),
            moneyRow(QStringLiteral("Discounts"), double(f.discountAmount), currency),
            moneyRow(QStringLiteral("Rounding"), double(f.roundingAmount), currency),
            moneyRow(QStringLiteral("Tax"), double(f.taxAmount), currency),
            moneyRow(QStringLiteral("Refunds"), double(f.refundAmount), currency)};
}

PrintableReportRow averageOrderRow(const SalesFigures& f, const ReportCurrency& currency) {
    // Net sales, not gross, shared over the orders; no orders gives 0 instead of a division by
    // zero. The result is a fraction of minor units, as 10000 over 3 orders gives 3333.33, and is
    // not rounded here.
    const double average = f.orderCount > 0 ? double(f.netSales) / double(f.orderCount) : 0.0;
    return moneyRow(QStringLiteral("Average Order"), average, currency);
}

// Gives bucketRows a function of exactly the LabelFormatter type to point to.
QString expenseCategoryText(const QString& key) { return expenseCategoryLabel(key); }

}  // namespace

namespace report_text {

// Makes a stored key readable: "giftCard" and "gift_card" both become "Gift Card". Blank keys
// become "Unknown", so a row is not left without a label.
QString humanizeKey(const QString& key) {
    QString text = key.trimmed();
    if (text.isEmpty()) return QStringLiteral("Unknown");
    static const QRegularExpression camel(QStringLiteral("([a-z0-9])([A-Z])"));
    // Has to run before the text is lower-cased, because the pattern finds word breaks by their
    // change of case.
    text.replace(camel, QStringLiteral("\\1 \\2"));
    text.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList words;
    // Everything is lower-cased first, so "CARD" becomes "Card", and an abbreviation loses its
    // capitals too. Skipping empty parts drops doubled separators and guarantees that w.at(0)
    // exists.
    for (const QString& w : text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) words << w.at(0).toUpper() + w.mid(1);
    // A key made only of separators, such as "_", passes the first test but leaves no words.
    return words.isEmpty() ? QStringLiteral("Unknown") : words.join(QLatin1Char(' '));
}

// Tries a date, then a moment, and otherwise returns the text unchanged, so an unexpected format
// still shows something.
QString dateLabel(const QString& text) {
    if (const auto d = parseDate(text)) return english().toString(*d, QStringLiteral("dd MMM yyyy"));
    if (const auto at = parseDateTime(text)) return english().toString(*at, QStringLiteral("dd MMM yyyy"));
    return text;
}

// Leaves out the year for use in ranges and day rows: "2025-03-04" becomes "04 Mar".
QString shortDate(const QString& text) {
    if (const auto d = parseDate(text)) return english().toString(*d, QStringLiteral("dd MMM"));
    return text;
}

// A date without a time is returned unchanged, because parseDateTime refuses it; otherwise it
// would be shown with a midnight nobody recorded.
QString dateTimeLabel(const QString& text) {
    if (const auto at = parseDateTime(text)) return english().toString(*at, QStringLiteral("dd MMM, hh:mm AP"));
    return text;
}

// Expects "yyyy-MM" and adds a first day so that it parses: "2025-03" becomes "March 2025". Other
// text is returned as it is.
QString monthLabel(const QString& text) {
    const QDate first = QDate::fromString(text + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    return first.isValid() ? english().toString(first, QStringLiteral("MMMM yyyy")) : text;
}

QString staffSummaryLabel(const QList<ReportStaffSummary>& staff) {
    // An empty list stands for no restriction to certain people, not for nobody.
    if (staff.isEmpty()) return QStringLiteral("All staff");
    QStringList entries;
    QSet<QString> seen;
    for (const ReportStaffSummary& s : staff) {
        QString entry = s.name;
        if (!s.role.trimmed().isEmpty()) entry += QStringLiteral(" (") + humanizeKey(s.role) + QLatin1Char(')');
        // Duplicates are judged by the finished text, so one name with two roles is listed twice,
        // while the same name and role appears once. The set answers the lookup; the list keeps
        // the order of first appearance.
        if (seen.contains(entry)) continue;
        seen.insert(entry);
        entries << entry;
    }
    return entries.join(QStringLiteral(", "));
}

// Joins what is known of one expense into a single line, such as "Milk • 04 Mar, 10:00 AM •
// Groceries • Cash • Sara". Blank payer and shift staff are left out, so no empty parts appear
// between the dots.
QString expenseLineLabel(const ShiftExpenseReportItemSnapshot& item) {
    const QString category = item.category.trimmed().isEmpty() ? QStringLiteral("Other") : expenseCategoryLabel(item.category);
    const QString description = item.description.trimmed();
    QStringList parts{dateTimeLabel(item.expenseDate), category, humanizeKey(item.paymentSource)};
    const QString paidBy = item.paidByName.trimmed();
    const QString shiftStaff = item.shiftStaff.trimmed();
    if (!paidBy.isEmpty()) parts << paidBy;
    // Named only when someone other than the payer had the shift; the prefix tells the two names
    // apart.
    if (!shiftStaff.isEmpty() && shiftStaff != paidBy) parts << QStringLiteral("Shift: ") + shiftStaff;
    // The description leads; without one the category takes its place, and it stays among the
    // parts in either case.
    return (description.isEmpty() ? category : description) + kDot + parts.join(kDot);
}

QString expenseLineValue(const ShiftExpenseReportItemSnapshot& item, const ReportCurrency& currency) {
    QString value = currency.withCode(double(item.amount));
    // An absent reference and a blank one both leave just the amount; "A7" gives "12 AED • Inv
    // A7".
    const QString invoice = item.invoiceRef.value_or(QString()).trimmed();
    if (!invoice.isEmpty()) value += kDot + QStringLiteral("Inv ") + invoice;
    return value;
}

}  // namespace report_text

using namespace report_text;

PrintableReportData buildShiftSalesReport(const ShiftSalesReportSnapshot& r, const QString& scopeLabel,
                                          const ReportCurrency& currency, const QDateTime& now) {
    PrintableReportData out;
    out.title = QStringLiteral("Shift Report");
    out.subtitle = dateLabel(r.businessDate);
    // Worked out once, since it goes into both the header and the summary rows.
    const QString staff = staffSummaryLabel(r.staff);
    out.headerLines << QStringLiteral("Scope: ") + scopeLabel << QStringLiteral("Staff: ") + staff << generatedLine(now);

    PrintableReportSection summary{QStringLiteral("Shift Summary"), {}, std::nullopt};
    summary.rows << textRow(QStringLiteral("Scope"), scopeLabel) << textRow(QStringLiteral("Staff"), staff)
                 << textRow(QStringLiteral("Shift Date"), dateLabel(r.businessDate))
                 << countRow(QStringLiteral("Shifts"), r.shiftCount) << countRow(QStringLiteral("Orders"), r.orderCount)
                 << moneyRow(QStringLiteral("Opening Cash"), double(r.openingCash), currency)
                 << moneyRow(QStringLiteral("Expected Cash"), double(r.expectedCash), currency)
                 << moneyRow(QStringLiteral("Net Sales"), double(r.netSales), currency, true)
                 << moneyRow(QStringLiteral("Gross Sales"), double(r.grossSales), currency)
                 << moneyRow(QStringLiteral("Discounts"), double(r.discountAmount), currency)
                 << moneyRow(QStringLiteral("Rounding"), double(r.roundingAmount), currency)
                 << moneyRow(QStringLiteral("Tax"), double(r.taxAmount), currency)
                 << moneyRow(QStringLiteral("Refunds"), double(r.refundAmount), currency);
    out.sections << summary;
    out.sections << paymentSection(r.paymentBreakdown, currency, QStringLiteral("No payment totals for this day."));

    const ShiftCashMovementSummarySnapshot& cash = r.cashMovements;
    PrintableReportSection movements{QStringLiteral("Cash Movement Summary"),
                                     {moneyRow(QStringLiteral("Cash In"), double(cash.cashIn), currency),
                                      moneyRow(QStringLiteral("Cash Out"), double(cash.cashOut), currency),
                                      moneyRow(QStringLiteral("Sales"), double(cash.sales), currency),
                                      moneyRow(QStringLiteral("Refunds"), double(cash.refunds), currency),
                                      moneyRow(QStringLiteral("Expenses"), double(cash.expenses), currency)},
                                     std::nullopt};
    // Each figure is tested by itself, because a sum could come to 0 from amounts that cancel out.
    // The zero rows stay in place and the note follows them.
    if (cash.cashIn == 0 && cash.cashOut == 0 && cash.sales == 0 && cash.refunds == 0 && cash.expenses == 0)
        movements.note = QStringLiteral("No cash movements recorded.");
    out.sections << movements;

    const ShiftExpenseSummarySnapshot& ex = r.expenseSummary;
    // Without access to expenses the report says so in one row and leaves out the categories,
    // instead of showing zeros that would read as no spending.
    if (ex.available) {
        PrintableReportSection expenses{QStringLiteral("Expense Summary"),
                                        {countRow(QStringLiteral("Entries"), ex.totalCount),
                                         moneyRow(QStringLiteral("Total Expenses"), double(ex.totalAmount), currency, true),
                                         moneyRow(QStringLiteral("Cash Expenses"), double(ex.cashAmount), currency),
                                         moneyRow(QStringLiteral("Credit Expenses"), double(ex.creditAmount), currency)},
                                        std::nullopt};
        if (ex.totalCount == 0) expenses.note = QStringLiteral("No expenses recorded for this shift.");
        out.sections << expenses;
        PrintableReportSection categories{QStringLiteral("Expense Categories"), {}, std::nullopt};
        // Categories keep the snapshot's order here; the shift expense report sorts them by amount
        // through bucketRows.
        for (const ReportAmountBucketSnapshot& b : ex.byCategory) {
            categories.rows << amountCountRow(expenseCategoryLabel(b.label.isEmpty() ? b.key : b.label), b.amount, b.count,
                                              currency, " item", " items");
        }
        if (categories.rows.isEmpty()) categories.note = QStringLiteral("No expenses recorded.");
        out.sections << categories;
    } else {
        out.sections << PrintableReportSection{QStringLiteral("Expense Summary"),
                                               {textRow(QStringLiteral("Expense Access"), QStringLiteral("Permission required"))},
                                               std::nullopt};
    }
    return out;
}

// Goes from the totals to the categories, largest first, to the single expenses in snapshot order.
// Category rows are built from the snapshot's own buckets, not added up from the items.
PrintableReportData buildShiftExpenseReport(const ShiftExpenseReportSnapshot& r, const QString& scopeLabel,
                                            const ReportCurrency& currency, const QDateTime& now) {
    PrintableReportData out;
    out.title = QStringLiteral("Shift Expense Report");
    out.subtitle = dateLabel(r.businessDate);
    out.headerLines << QStringLiteral("Scope: ") + scopeLabel << QStringLiteral("Staff: ") + staffSummaryLabel(r.staff)
                    << generatedLine(now);
    out.sections << PrintableReportSection{QStringLiteral("Expense Summary"),
                                           {countRow(QStringLiteral("Shift Count"), r.shiftCount),
                                            countRow(QStringLiteral("Entries"), r.totalCount),
                                            moneyRow(QStringLiteral("Total Expenses"), double(r.totalAmount), currency, true),
                                            moneyRow(QStringLiteral("Cash Expenses"), double(r.cashAmount), currency),
                                            moneyRow(QStringLiteral("Credit Expenses"), double(r.creditAmount), currency)},
                                           std::nullopt};
    PrintableReportSection categories{QStringLiteral("Category Summary"),
                                      bucketRows(r.byCategory, &expenseCategoryText, currency, " item", " items"), std::nullopt};
    if (categories.rows.isEmpty()) categories.note = QStringLiteral("No expense categories found.");
    out.sections << categories;
    PrintableReportSection details{QStringLiteral("Expense Details"), {}, std::nullopt};
    for (const ShiftExpenseReportItemSnapshot& item : r.items) {
        PrintableReportRow row;
        row.label = expenseLineLabel(item);
        row.value = expenseLineValue(item, currency);
        // The raw amount goes with the row because the visible value may also hold an invoice
        // reference.
        row.amount = double(item.amount);
        details.rows << row;
    }
    // Appended even without items, so the report keeps the same three sections.
    out.sections << details;
    return out;
}

PrintableReportData buildWeeklyCurrentUserReport(const WeeklyCurrentUserReportSnapshot& r, const ReportCurrency& currency,
                                                 const QDateTime& now) {
    PrintableReportData out;
    out.title = QStringLiteral("Weekly Report");
    out.subtitle = dateLabel(r.startDate) + QStringLiteral(" - ") + dateLabel(r.endDate);
    out.headerLines << QStringLiteral("Current User: ") + r.staff.name;
    if (!r.staff.role.isEmpty()) out.headerLines << QStringLiteral("Role: ") + humanizeKey(r.staff.role);
    out.headerLines << generatedLine(now);
    // The values must follow the field order of SalesFigures; the monthly report fills it the same
    // way.
    const SalesFigures f{r.orderCount, r.grossSales, r.netSales, r.taxAmount, r.discountAmount, r.roundingAmount, r.refundAmount};
    PrintableReportSection summary{QStringLiteral("Weekly Summary"), salesSummaryRows(f, currency), std::nullopt};
    summary.rows << averageOrderRow(f, currency);
    out.sections << summary;
    PrintableReportSection daily{QStringLiteral("Daily Breakdown"), {}, std::nullopt};
    for (const WeeklySalesDaySnapshot& d : r.dailySales) {
        // A day without its own label is named by its short date. A day without orders shows only
        // its amount, as amountCountRow leaves out a count of 0.
        daily.rows << amountCountRow(d.label.isEmpty() ? shortDate(d.date) : d.label, d.salesTotal, d.orderCount, currency,
                                     " order", " orders");
    }
    out.sections << daily;
    out.sections << paymentSection(r.paymentBreakdown, currency, QStringLiteral("No payment totals for this week."));
    // No formatter is passed, so labels are shown as they come and bare keys are made readable.
    PrintableReportSection mix{QStringLiteral("Order Type Mix"),
                               bucketRows(r.orderTypeBreakdown, nullptr, currency, " order", " orders"), std::nullopt};
    if (mix.rows.isEmpty()) mix.note = QStringLiteral("No order type totals for this week.");
    out.sections << mix;
    return out;
}

std::optional<PrintableReportData> buildMonthlyReport(const MonthlySalesReportSnapshot& r, const QString& scopeLabel,
                                                      const ReportCurrency& currency, const QDateTime& now) {
    // One order, one payment entry or one week with figures is enough. A week's total is compared
    // with 0 and not tested for being positive, so a month holding only a negative total, such as
    // -500, still gets its report.
    const bool hasContent = r.orderCount >= 1 || !r.paymentBreakdown.isEmpty() ||
                            std::any_of(r.weeklySales.begin(), r.weeklySales.end(), [](const WeeklySalesBucketSnapshot& w) {
                                return w.orderCount > 0 || w.salesTotal != 0;
                            });
    // Callers must check for the empty result before printing or exporting.
    if (!hasContent) return std::nullopt;
    PrintableReportData out;
    out.title = QStringLiteral("Monthly Report");
    out.subtitle = monthLabel(r.month);
    out.headerLines << QStringLiteral("Scope: ") + scopeLabel << generatedLine(now);
    const SalesFigures f{r.orderCount, r.grossSales, r.netSales, r.taxAmount, r.discountAmount, r.roundingAmount, r.refundAmount};
    PrintableReportSection summary{QStringLiteral("Monthly Summary"), salesSummaryRows(f, currency), std::nullopt};
    summary.rows << averageOrderRow(f, currency);
    out.sections << summary;
    PrintableReportSection weeks{QStringLiteral("Weekly Buckets"), {}, std::nullopt};
    for (const WeeklySalesBucketSnapshot& w : r.weeklySales) {
        // Gives the week's label and its range, as in "Week 1 (01 Mar - 07 Mar)".
        const QString label = w.label + QStringLiteral(" (") + shortDate(w.startDate) + QStringLiteral(" - ") + shortDate(w.endDate) +
                              QLatin1Char(')');
        weeks.rows << amountCountRow(label, w.salesTotal, w.orderCount, currency, " order", " orders");
    }
    out.sections << weeks;
    out.sections << paymentSection(r.paymentBreakdown, currency, QStringLiteral("No payment totals for this month."));
    return out;
}

std::optional<PrintableReportData> buildProductReport(const ProductSalesReportSnapshot& r, const ReportCurrency& currency,
                                                      const QDateTime& now) {
    // All four conditions must hold, so a month without sales still gets a report as long as
    // products are counted or listed, since their stock balances are worth showing.
    if (r.totalProducts <= 0 && r.totalQuantity <= 0 && r.totalSales == 0 && r.items.isEmpty()) return std::nullopt;
    return buildProductInventoryReport(r, currency, now);
}

}  // namespace kelvora::app
