/*
 * Builds the expense report from the server's JSON, from the top down: ExpenseReport::fromMap
 * reads the list of expenses and the summary, and these call the fromMap of their nested staff,
 * shift and bucket records. Each fromMap wraps its map in a JsonReader with a label of its own,
 * which tells the kinds of record apart in errors. Nothing is caught on the way, so an error in
 * one entry ends the reading of the whole report.
 */
#include "core/records/expense_model.h"

#include "core/formats/strict_json_reader.h"

namespace kelvora::app {
namespace {

// Keeps a missing member apart from an empty one: none when the reader does not have the key,
// otherwise its text form.
std::optional<QString> optionalTextForm(const JsonReader& r, const QString& key) {
    if (!r.has(key)) return std::nullopt;
    return r.textForm(key);
}

// The five breakdowns of the summary have the same shape, so they share this reader; the order of
// the entries is kept.
QList<ExpenseSummaryBucket> buckets(const JsonReader& r, const QString& key) {
    QList<ExpenseSummaryBucket> out;
    for (const QJsonObject& m : r.objects(key, /*lenient=*/true)) out << ExpenseSummaryBucket::fromMap(m);
    return out;
}

}  // namespace

ExpenseStaffInfo ExpenseStaffInfo::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense staff"));
    return {r.textForm(QStringLiteral("name"))};
}

ExpenseShiftInfo ExpenseShiftInfo::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense shift"));
    ExpenseShiftInfo s;
    s.openedAt = r.lenientDateTime(QStringLiteral("openedAt"));
    // Tested on the raw map first, so null or another non-object leaves staff as none. Without the
    // test, objectOrEmpty would lead to a staff record with no name.
    if (map.value(QStringLiteral("staff")).isObject()) s.staff = ExpenseStaffInfo::fromMap(r.objectOrEmpty(QStringLiteral("staff")));
    return s;
}

ExpenseModel ExpenseModel::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense"));
    ExpenseModel e;
    // The field's own initial value is passed as the fallback, so the default "expense" is stated
    // only in the struct; paymentSource below works the same way.
    e.entryType = r.textForm(QStringLiteral("entryType"), e.entryType);
    e.shiftId = optionalTextForm(r, QStringLiteral("shiftId"));
    e.category = r.textForm(QStringLiteral("category"));
    e.description = r.textForm(QStringLiteral("description"));
    e.amount = r.truncated(QStringLiteral("amount"));
    e.paymentSource = r.textForm(QStringLiteral("paymentSource"), e.paymentSource);
    e.invoiceRef = optionalTextForm(r, QStringLiteral("invoiceRef"));
    // The one member read as required, since an expense has no default date.
    e.expenseDate = r.requiredDateTime(QStringLiteral("expenseDate")).toLocalTime();
    e.paidBy = optionalTextForm(r, QStringLiteral("paidBy"));
    if (map.value(QStringLiteral("paidByStaff")).isObject())
        e.paidByStaff = ExpenseStaffInfo::fromMap(r.objectOrEmpty(QStringLiteral("paidByStaff")));
    if (map.value(QStringLiteral("shift")).isObject()) e.shift = ExpenseShiftInfo::fromMap(r.objectOrEmpty(QStringLiteral("shift")));
    return e;
}

ExpenseSummaryBucket ExpenseSummaryBucket::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense summary bucket"));
    // Filled by position: the order here must follow the field order of the struct.
    return {r.textForm(QStringLiteral("label")), r.truncated(QStringLiteral("amount"))};
}

ExpenseReportSummary ExpenseReportSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense summary"));
    ExpenseReportSummary s;
    // The totals are taken as sent and not added up from the items, so they need not match the
    // list.
    s.totalCount = r.truncated(QStringLiteral("totalCount"));
    s.totalAmount = r.truncated(QStringLiteral("totalAmount"));
    s.cashAmount = r.truncated(QStringLiteral("cashAmount"));
    s.creditAmount = r.truncated(QStringLiteral("creditAmount"));
    s.expenseAmount = r.truncated(QStringLiteral("expenseAmount"));
    s.withdrawalAmount = r.truncated(QStringLiteral("withdrawalAmount"));
    s.byCategory = buckets(r, QStringLiteral("byCategory"));
    s.byEntryType = buckets(r, QStringLiteral("byEntryType"));
    s.byStaff = buckets(r, QStringLiteral("byStaff"));
    s.byShift = buckets(r, QStringLiteral("byShift"));
    s.byDay = buckets(r, QStringLiteral("byDay"));
    return s;
}

ExpenseReport ExpenseReport::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("expense report"));
    ExpenseReport report;
    for (const QJsonObject& m : r.objects(QStringLiteral("items"), /*lenient=*/true)) report.items << ExpenseModel::fromMap(m);
    // A report without a summary object still gets a summary, read from an empty map.
    report.summary = ExpenseReportSummary::fromMap(r.objectOrEmpty(QStringLiteral("summary")));
    return report;
}

}  // namespace kelvora::app
