/*
 * Turns the JSON objects of VAT, product, dashboard, sales, shift and profit reports into plain
 * structs. Each fromMap wraps its object in a JsonReader carrying a label for that kind of record,
 * picks a read method for each member, and hands nested objects and lists to the fromMap of their
 * own type. Figures are taken as sent; no total is worked out from other members. The choice
 * between truncated, rounded and real decides how a fraction is treated, so they are not
 * interchangeable. Shared groups of members are read by templates, and a change there reaches each
 * report that calls them.
 */
#include "core/records/report_records.h"

#include "core/formats/strict_json_reader.h"

namespace kelvora::app {

// All nine figures go through real into doubles, so fractions survive here, unlike in the reports
// read with truncated. The net figures come from the map too and are not checked against sales
// minus purchases.
VATReportSnapshot VATReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("VAT report"));
    VATReportSnapshot s;
    s.salesAmount = r.real(QStringLiteral("salesAmount"));
    s.salesVAT = r.real(QStringLiteral("salesVAT"));
    s.salesTotal = r.real(QStringLiteral("salesTotal"));
    s.purchasesAmount = r.real(QStringLiteral("purchasesAmount"));
    s.purchasesVAT = r.real(QStringLiteral("purchasesVAT"));
    s.purchasesTotal = r.real(QStringLiteral("purchasesTotal"));
    s.netSalesAmount = r.real(QStringLiteral("netSalesAmount"));
    s.netVAT = r.real(QStringLiteral("netVAT"));
    s.netTotal = r.real(QStringLiteral("netTotal"));
    return s;
}

ProductReportItemSnapshot ProductReportItemSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product report item"));
    ProductReportItemSnapshot s;
    s.productId = r.textForm(QStringLiteral("productId"));
    s.productName = r.textForm(QStringLiteral("productName"));
    s.variantName = r.textForm(QStringLiteral("variantName"));
    // truncated drops the fraction: 12.9 becomes 12 and -12.9 becomes -12.
    s.totalQuantity = r.truncated(QStringLiteral("totalQuantity"));
    s.salesTotal = r.truncated(QStringLiteral("salesTotal"));
    // The optional read lets a product without a stock figure stay apart from one whose stock is
    // 0.
    s.openingStock = r.optionalTruncated(QStringLiteral("openingStock"));
    s.closingStock = r.optionalTruncated(QStringLiteral("closingStock"));
    s.lowStock = r.isTrue(QStringLiteral("lowStock"));
    return s;
}

ProductSalesReportSnapshot ProductSalesReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product report"));
    ProductSalesReportSnapshot s;
    s.month = r.textForm(QStringLiteral("month"));
    s.totalProducts = r.truncated(QStringLiteral("totalProducts"));
    s.totalQuantity = r.truncated(QStringLiteral("totalQuantity"));
    s.totalSales = r.truncated(QStringLiteral("totalSales"));
    // Items are appended in the order sent. The totals above are not compared with the number or
    // the sums of these items.
    for (const QJsonObject& item : r.objects(QStringLiteral("items"))) s.items << ProductReportItemSnapshot::fromMap(item);
    return s;
}

DashboardSummary DashboardSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard summary"));
    // The braces fill the struct by position, so this order must match the member declarations in
    // the header. All seven members are qint64, so two swapped reads would still compile and put
    // figures under the wrong names.
    return {r.rounded(QStringLiteral("orders")),   r.rounded(QStringLiteral("grossSales")), r.rounded(QStringLiteral("discounts")),
            r.rounded(QStringLiteral("refunds")),  r.rounded(QStringLiteral("netSales")),   r.rounded(QStringLiteral("tax")),
            r.rounded(QStringLiteral("averageSale"))};
}

DashboardPoint DashboardPoint::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard point"));
    DashboardPoint p;
    // When no start time can be read, the point gets the epoch in local time instead of an invalid
    // QDateTime. In a zone two hours ahead of UTC that is 1970-01-01 02:00.
    p.start = r.lenientDateTime(QStringLiteral("start")).value_or(QDateTime::fromMSecsSinceEpoch(0).toLocalTime());
    p.netSales = r.rounded(QStringLiteral("netSales"));
    p.orders = r.rounded(QStringLiteral("orders"));
    return p;
}

DashboardBucket DashboardBucket::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard bucket"));
    // Filled by position: amount comes before quantity, and both are qint64, so the compiler would
    // not notice a swap.
    return {r.textForm(QStringLiteral("label")), r.rounded(QStringLiteral("amount")), r.rounded(QStringLiteral("quantity"))};
}

DashboardStaff DashboardStaff::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard staff"));
    // Filled by position, as declared: the name, then orders, netSales, discounts and refunds.
    return {r.textForm(QStringLiteral("name")), r.rounded(QStringLiteral("orders")), r.rounded(QStringLiteral("netSales")),
            r.rounded(QStringLiteral("discounts")), r.rounded(QStringLiteral("refunds"))};
}

SalesDashboard SalesDashboard::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("sales dashboard"));
    SalesDashboard d;
    d.hourly = r.isTrue(QStringLiteral("hourly"));
    // Both periods go through one loop so that they follow the same rules for a missing or wrongly
    // typed member.
    for (const QString key : {QStringLiteral("current"), QStringLiteral("previous")}) {
        // Declared inside the loop, so a missing previous period gets zeros and not the figures
        // just read for the current one.
        DashboardSummary summary;
        if (r.has(key)) {
            // QJsonValue::toObject gives an empty object for any other type. Without this check a
            // number or a list here would pass for a period with no sales.
            if (!map.value(key).isObject()) r.fail(key, QStringLiteral("an object"));
            summary = DashboardSummary::fromMap(map.value(key).toObject());
        }
        (key == QStringLiteral("current") ? d.current : d.previous) = summary;
    }
    // Points keep the order of the list; nothing here sorts them by start time.
    for (const auto& m : r.objects(QStringLiteral("series"))) d.series << DashboardPoint::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("byPayment"))) d.byPayment << DashboardBucket::fromMap(m);
    // Payments, products and categories share one bucket type, so the list a bucket sits in is
    // what tells them apart.
    for (const auto& m : r.objects(QStringLiteral("topProducts"))) d.topProducts << DashboardBucket::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("topCategories"))) d.topCategories << DashboardBucket::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("byStaff"))) d.byStaff << DashboardStaff::fromMap(m);
    return d;
}

namespace {

// The breakdown and staff lists read as empty when they are not lists; the other lists of
// the report snapshots fail the read then.
constexpr bool kLenientList = true;

// Record needs a static fromMap taking a QJsonObject and returning a Record. Reading is strict
// unless the caller passes kLenientList, so a new list fails on a wrong type by default.
template <typename Record>
QList<Record> listOf(const JsonReader& r, const QString& key, bool lenient = false) {
    QList<Record> out;
    for (const QJsonObject& m : r.objects(key, lenient)) out << Record::fromMap(m);
    return out;
}

// The sales figures the month's, the week's and the shift day's reports share, read in this order.
template <typename Report>
void readReportSalesTotals(const JsonReader& r, Report& s) {
    // Report is matched by member names alone, with no common base type. A report passed here must
    // declare all seven members, and renaming one of them in a single struct breaks the build.
    s.orderCount = r.truncated(QStringLiteral("orderCount"));
    s.grossSales = r.truncated(QStringLiteral("grossSales"));
    s.netSales = r.truncated(QStringLiteral("netSales"));
    s.taxAmount = r.truncated(QStringLiteral("taxAmount"));
    s.discountAmount = r.truncated(QStringLiteral("discountAmount"));
    s.roundingAmount = r.truncated(QStringLiteral("roundingAmount"));
    s.refundAmount = r.truncated(QStringLiteral("refundAmount"));
}

// The business day, its staff and its number of shifts, which both shift reports open with.
template <typename Report>
void readReportShiftDay(const JsonReader& r, Report& s) {
    s.businessDate = r.textForm(QStringLiteral("businessDate"));
    s.staff = listOf<ReportStaffSummary>(r, QStringLiteral("staff"), kLenientList);
    s.shiftCount = r.truncated(QStringLiteral("shiftCount"));
}

// The expense totals and their categories, of the shift expense report and of its summary.
template <typename Report>
void readReportExpenseTotals(const JsonReader& r, Report& s) {
    s.totalCount = r.truncated(QStringLiteral("totalCount"));
    s.totalAmount = r.truncated(QStringLiteral("totalAmount"));
    s.cashAmount = r.truncated(QStringLiteral("cashAmount"));
    s.creditAmount = r.truncated(QStringLiteral("creditAmount"));
    // An expense report without usable categories still keeps its totals, because this list is
    // read leniently.
    s.byCategory = listOf<ReportAmountBucketSnapshot>(r, QStringLiteral("byCategory"), kLenientList);
}

}  // namespace

WeeklySalesBucketSnapshot WeeklySalesBucketSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("weekly sales bucket"));
    // Three strings and then two integers are filled by position. The dates stay as text and are
    // not checked to be dates or to be in order.
    return {r.textForm(QStringLiteral("label")), r.textForm(QStringLiteral("startDate")), r.textForm(QStringLiteral("endDate")),
            r.truncated(QStringLiteral("orderCount")), r.truncated(QStringLiteral("salesTotal"))};
}

PaymentBreakdownSnapshot PaymentBreakdownSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("payment breakdown"));
    // refundsTotal stands before netTotal in the struct, and this order must follow it. netTotal
    // is taken as sent, with no refunds subtracted here.
    return {r.textForm(QStringLiteral("paymentMethod")), r.truncated(QStringLiteral("refundsTotal")),
            r.truncated(QStringLiteral("netTotal"))};
}

MonthlySalesReportSnapshot MonthlySalesReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("monthly report"));
    MonthlySalesReportSnapshot s;
    s.month = r.textForm(QStringLiteral("month"));
    readReportSalesTotals(r, s);
    // The weeks are read strictly and the payment breakdown leniently: a wrong type in the first
    // fails the report, in the second it gives an empty list.
    s.weeklySales = listOf<WeeklySalesBucketSnapshot>(r, QStringLiteral("weeklySales"));
    s.paymentBreakdown = listOf<PaymentBreakdownSnapshot>(r, QStringLiteral("paymentBreakdown"), kLenientList);
    return s;
}

ReportStaffSummary ReportStaffSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("report staff"));
    // All three members are strings, so only their position ties each value to its field.
    return {r.textForm(QStringLiteral("id")), r.textForm(QStringLiteral("name")), r.textForm(QStringLiteral("role"))};
}

ReportAmountBucketSnapshot ReportAmountBucketSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("report bucket"));
    // The key and the label are read separately; neither fills in for the other.
    return {r.textForm(QStringLiteral("key")), r.textForm(QStringLiteral("label")), r.truncated(QStringLiteral("amount")),
            r.truncated(QStringLiteral("count"))};
}

WeeklySalesDaySnapshot WeeklySalesDaySnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("weekly sales day"));
    // A day has a single date, where a week's bucket has a start and an end; apart from that the
    // two are filled alike.
    return {r.textForm(QStringLiteral("label")), r.textForm(QStringLiteral("date")), r.truncated(QStringLiteral("orderCount")),
            r.truncated(QStringLiteral("salesTotal"))};
}

WeeklyCurrentUserReportSnapshot WeeklyCurrentUserReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("weekly report"));
    WeeklyCurrentUserReportSnapshot s;
    s.startDate = r.textForm(QStringLiteral("startDate"));
    s.endDate = r.textForm(QStringLiteral("endDate"));
    // A staff member that is not an object is read as an empty one, so the report still loads,
    // with staff fields holding whatever textForm gives for missing members.
    s.staff = ReportStaffSummary::fromMap(r.objectOrEmpty(QStringLiteral("staff")));
    readReportSalesTotals(r, s);
    s.paymentBreakdown = listOf<PaymentBreakdownSnapshot>(r, QStringLiteral("paymentBreakdown"), kLenientList);
    s.orderTypeBreakdown = listOf<ReportAmountBucketSnapshot>(r, QStringLiteral("orderTypeBreakdown"), kLenientList);
    // The days are strict while both breakdowns above are lenient, so a report can lack its
    // breakdowns but not carry a malformed list of days.
    s.dailySales = listOf<WeeklySalesDaySnapshot>(r, QStringLiteral("dailySales"));
    return s;
}

ShiftExpenseReportItemSnapshot ShiftExpenseReportItemSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("shift expense item"));
    ShiftExpenseReportItemSnapshot s;
    s.category = r.textForm(QStringLiteral("category"));
    s.description = r.textForm(QStringLiteral("description"));
    s.amount = r.truncated(QStringLiteral("amount"));
    s.paymentSource = r.textForm(QStringLiteral("paymentSource"));
    s.expenseDate = r.textForm(QStringLiteral("expenseDate"));
    // Assigning textForm's result without this check would give every item a value, and an expense
    // with no invoice could no longer be told from one with an empty reference.
    if (r.has(QStringLiteral("invoiceRef"))) s.invoiceRef = r.textForm(QStringLiteral("invoiceRef"));
    s.paidByName = r.textForm(QStringLiteral("paidByName"));
    s.shiftStaff = r.textForm(QStringLiteral("shiftStaff"));
    return s;
}

ShiftExpenseReportSnapshot ShiftExpenseReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("shift expense report"));
    ShiftExpenseReportSnapshot s;
    readReportShiftDay(r, s);
    readReportExpenseTotals(r, s);
    // The items are strict, although the categories read just before them are lenient. The totals
    // are not checked against these items.
    s.items = listOf<ShiftExpenseReportItemSnapshot>(r, QStringLiteral("items"));
    return s;
}

ShiftCashMovementSummarySnapshot ShiftCashMovementSummarySnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("shift cash movements"));
    // Five qint64 members are filled by position, so keep this order in step with the struct.
    return {r.truncated(QStringLiteral("cashIn")), r.truncated(QStringLiteral("cashOut")), r.truncated(QStringLiteral("sales")),
            r.truncated(QStringLiteral("refunds")), r.truncated(QStringLiteral("expenses"))};
}

ShiftExpenseSummarySnapshot ShiftExpenseSummarySnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("shift expense summary"));
    ShiftExpenseSummarySnapshot s;
    s.available = r.isTrue(QStringLiteral("available"));
    // The totals are read whether or not the summary is available, so callers must look at the
    // flag to tell a real zero from a figure that was not supplied.
    readReportExpenseTotals(r, s);
    return s;
}

ShiftSalesReportSnapshot ShiftSalesReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("shift report"));
    ShiftSalesReportSnapshot s;
    readReportShiftDay(r, s);
    // The opening and expected cash come straight from the map. Nothing here recomputes the
    // expected cash from the movements read further down.
    s.openingCash = r.truncated(QStringLiteral("openingCash"));
    s.expectedCash = r.truncated(QStringLiteral("expectedCash"));
    readReportSalesTotals(r, s);
    s.paymentBreakdown = listOf<PaymentBreakdownSnapshot>(r, QStringLiteral("paymentBreakdown"), kLenientList);
    // A missing set of movements gives five zeros instead of failing the report, since an empty
    // object is read in its place.
    s.cashMovements = ShiftCashMovementSummarySnapshot::fromMap(r.objectOrEmpty(QStringLiteral("cashMovements")));
    // Not an object: not available, zeros, no buckets (what an empty object reads as).
    s.expenseSummary = ShiftExpenseSummarySnapshot::fromMap(r.objectOrEmpty(QStringLiteral("expenseSummary")));
    return s;
}

ProfitLossExpense ProfitLossExpense::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("profit and loss expense"));
    // Uses rounded, as the totals of the profit and loss do, so an amount of 10.5 becomes 11 on
    // both levels; truncated would give 10.
    return {r.textForm(QStringLiteral("category")), r.rounded(QStringLiteral("amount"))};
}

ProfitLoss ProfitLoss::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("profit and loss"));
    ProfitLoss p;
    p.revenue = r.rounded(QStringLiteral("revenue"));
    p.costOfGoods = r.rounded(QStringLiteral("costOfGoods"));
    p.grossProfit = r.rounded(QStringLiteral("grossProfit"));
    // The one figure here that keeps its fraction: a margin of 37.5 stays 37.5, where rounded
    // would make it 38.
    p.grossMargin = r.real(QStringLiteral("grossMargin"));
    p.expenses = r.rounded(QStringLiteral("expenses"));
    // Strict: a wrong type here fails the read, unlike the expense categories of the shift
    // reports. The sum of the categories is not compared with expenses.
    p.expensesByCategory = listOf<ProfitLossExpense>(r, QStringLiteral("expensesByCategory"));
    p.netProfit = r.rounded(QStringLiteral("netProfit"));
    p.estimatedCostLines = r.rounded(QStringLiteral("estimatedCostLines"));
    p.missingCostLines = r.rounded(QStringLiteral("missingCostLines"));
    return p;
}

}  // namespace kelvora::app
