/*
 * Turns the report records into JSON trees, with one ToJson overload for each record type. Figures
 * are copied as the records hold them; no total is worked out or checked here. The reports are
 * built from the smaller overloads, from PutTotals for the shared sales totals, and from List or
 * ListOrNull for their vectors. Whether an empty value is written, left out or turned into null is
 * decided member by member, and clients see that choice, so keep it when changing a record. The
 * JSON library keeps object members sorted by key, so the order of assignments does not affect the
 * output.
 */
#include "model/report.h"

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace kelvora::server::model {
namespace {

using nlohmann::json;

using detail::List;

// Gives JSON null, not an empty list, when there are no items. The member itself stays present, so
// the caller still assigns the result to its key.
template <class T>
json ListOrNull(const std::vector<T>& items) {
    if (items.empty()) return nullptr;
    return List(items);
}

// Adds the totals beside the members already in out, not as a nested object. out must be an
// object, and a key of the same name set earlier would be overwritten.
void PutTotals(json& out, const SalesTotals& t) {
    out["orderCount"] = t.orderCount;
    out["grossSales"] = t.grossSales;
    out["netSales"] = t.netSales;
    out["taxAmount"] = t.taxAmount;
    out["discountAmount"] = t.discountAmount;
    out["roundingAmount"] = t.roundingAmount;
    out["refundAmount"] = t.refundAmount;
}

}  // namespace

// The library reads a braced list as an object when each element is a pair that starts with a
// string, as here. One element of another shape would turn the whole result into an array.
json ToJson(const WeeklySalesBucket& b) {
    return {{"label", b.label}, {"startDate", b.startDate}, {"endDate", b.endDate},
            {"orderCount", b.orderCount}, {"salesTotal", b.salesTotal}};
}

json ToJson(const WeeklySalesDay& d) {
    return {{"label", d.label}, {"date", d.date}, {"orderCount", d.orderCount}, {"salesTotal", d.salesTotal}};
}

json ToJson(const DashboardSummary& s) {
    return {{"orders", s.orders}, {"grossSales", s.grossSales}, {"discounts", s.discounts},
            {"refunds", s.refunds},  {"netSales", s.netSales},    {"tax", s.tax},
            {"averageSale", s.averageSale}};
}

json ToJson(const DashboardPoint& p) { return {{"start", p.start}, {"netSales", p.netSales}, {"orders", p.orders}}; }

json ToJson(const DashboardBucket& b) {
    json out = {{"key", b.key}, {"label", b.label}, {"amount", b.amount}, {"count", b.count}};
    // Only zero is left out; a negative quantity is still written. count, by contrast, is written
    // even at zero.
    if (b.quantity != 0) out["quantity"] = b.quantity;
    return out;
}

json ToJson(const DashboardStaff& s) {
    return {{"staffId", s.staffId}, {"name", s.name},           {"orders", s.orders},
            {"netSales", s.netSales}, {"discounts", s.discounts}, {"refunds", s.refunds}};
}

json ToJson(const ProfitLossExpense& e) { return {{"category", e.category}, {"amount", e.amount}}; }


json ToJson(const PaymentBreakdownEntry& e) {
    return {{"paymentMethod", e.paymentMethod},
            {"paymentsTotal", e.paymentsTotal},
            {"refundsTotal", e.refundsTotal},
            {"netTotal", e.netTotal}};
}

json ToJson(const ReportAmountBucket& b) {
    json out = {{"key", b.key}, {"label", b.label}, {"amount", b.amount}};
    // Here it is count that disappears at zero, so a reader must take a missing count as 0.
    if (b.count != 0) out["count"] = b.count;
    return out;
}

json ToJson(const ReportStaffSummary& s) {
    json out = {{"id", s.id}, {"name", s.name}};
    // An empty role means no role member at all, while id and name are written even when empty.
    if (!s.role.empty()) out["role"] = s.role;
    return out;
}

json ToJson(const ShiftCashMovementSummary& s) {
    return {{"cashIn", s.cashIn}, {"cashOut", s.cashOut}, {"sales", s.sales}, {"refunds", s.refunds},
            {"expenses", s.expenses}};
}

// The figures are written whatever available says, so a summary that is not available still
// carries its zeros and a null byCategory unless the record was filled.
json ToJson(const ShiftExpenseSummary& s) {
    return {{"available", s.available},       {"totalCount", s.totalCount},
            {"totalAmount", s.totalAmount},   {"cashAmount", s.cashAmount},
            {"creditAmount", s.creditAmount}, {"byCategory", ListOrNull(s.byCategory)}};
}

json ToJson(const ShiftExpenseReportItem& i) {
    json out = {{"id", i.id}};
    // Two kinds of absence meet in this record. shiftId and invoiceRef are optional, so one that
    // is set to an empty string is still written as "". paidByName and shiftStaff are plain
    // strings, and for them empty means left out.
    if (i.shiftId) out["shiftId"] = *i.shiftId;
    out["category"] = i.category;
    out["description"] = i.description;
    out["amount"] = i.amount;
    out["paymentSource"] = i.paymentSource;
    out["expenseDate"] = i.expenseDate;
    if (i.invoiceRef) out["invoiceRef"] = *i.invoiceRef;
    if (!i.paidByName.empty()) out["paidByName"] = i.paidByName;
    if (!i.shiftStaff.empty()) out["shiftStaff"] = i.shiftStaff;
    return out;
}

json ToJson(const DailySalesReportResponse& r) {
    json out = {{"businessDate", r.businessDate}};
    // Present only when the record has a staff id; otherwise the key is missing, not null.
    if (r.staffId) out["staffId"] = *r.staffId;
    PutTotals(out, r.totals);
    out["paymentBreakdown"] = List(r.paymentBreakdown);
    return out;
}

json ToJson(const MonthlySalesReportResponse& r) {
    json out = {{"month", r.month}};
    if (r.staffId) out["staffId"] = *r.staffId;
    PutTotals(out, r.totals);
    // Weeks and payment methods go through List and not ListOrNull, so a month without sales keeps
    // lists here instead of nulls.
    out["weeklySales"] = List(r.weeklySales);
    out["paymentBreakdown"] = List(r.paymentBreakdown);
    return out;
}

json ToJson(const WeeklyCurrentUserReportResponse& r) {
    // staff is a single object here, whereas the shift reports write a list, or null, under the
    // same key.
    json out = {{"startDate", r.startDate}, {"endDate", r.endDate}, {"staff", ToJson(r.staff)}};
    PutTotals(out, r.totals);
    out["paymentBreakdown"] = List(r.paymentBreakdown);
    // The only list of this report that becomes null when empty; the payment and daily lists
    // beside it stay lists.
    out["orderTypeBreakdown"] = ListOrNull(r.orderTypeBreakdown);
    out["dailySales"] = List(r.dailySales);
    return out;
}

json ToJson(const ShiftSalesReportResponse& r) {
    // The shift snapshot is flattened: its count and cash figures stand at the top level beside
    // the sales totals, with no "shifts" member around them.
    json out = {{"businessDate", r.businessDate},
                {"staff", ListOrNull(r.staff)},
                {"shiftCount", r.shifts.shiftCount},
                {"openingCash", r.shifts.openingCash},
                {"expectedCash", r.shifts.expectedCash}};
    PutTotals(out, r.totals);
    out["paymentBreakdown"] = List(r.paymentBreakdown);
    // Cash movements and expenses stay nested, which keeps their sales, refunds and cashAmount
    // apart from the report's own totals.
    out["cashMovements"] = ToJson(r.cashMovements);
    out["expenseSummary"] = ToJson(r.expenseSummary);
    return out;
}

// byCategory is written as a list even when empty, unlike the member of the same name in
// ShiftExpenseSummary, which becomes null. staff still becomes null when empty.
json ToJson(const ShiftExpenseReportResponse& r) {
    return {{"businessDate", r.businessDate}, {"staff", ListOrNull(r.staff)}, {"shiftCount", r.shiftCount},
            {"totalCount", r.totalCount},     {"totalAmount", r.totalAmount}, {"cashAmount", r.cashAmount},
            {"creditAmount", r.creditAmount}, {"byCategory", List(r.byCategory)}, {"items", List(r.items)}};
}

// The totals and net figures are separate fields of the record, so whoever fills it must keep them
// consistent with the amounts and VAT they belong to.
json ToJson(const VATReportResponse& r) {
    return {{"salesAmount", r.salesAmount},         {"salesVAT", r.salesVAT},
            {"salesTotal", r.salesTotal},           {"purchasesAmount", r.purchasesAmount},
            {"purchasesVAT", r.purchasesVAT},       {"purchasesTotal", r.purchasesTotal},
            {"netSalesAmount", r.netSalesAmount},   {"netVAT", r.netVAT},
            {"netTotal", r.netTotal}};
}

// expectedCash is likewise taken from the record and not derived from the cash figures written
// beside it.
json ToJson(const ReconciliationReportResponse& r) {
    return {{"startDate", r.startDate},
            {"endDate", r.endDate},
            {"orderCount", r.orderCount},
            {"grossSales", r.grossSales},
            {"netSales", r.netSales},
            {"refundAmount", r.refundAmount},
            {"expensesTotal", r.expensesTotal},
            {"purchasesTotal", r.purchasesTotal},
            {"cashSales", r.cashSales},
            {"cashRefunds", r.cashRefunds},
            {"cashExpenses", r.cashExpenses},
            {"cashIn", r.cashIn},
            {"cashOut", r.cashOut},
            {"expectedCash", r.expectedCash},
            {"paymentBreakdown", List(r.paymentBreakdown)}};
}

// current and previous share one shape because both go through the DashboardSummary overload.
// series stays a list when empty, while the four breakdowns become null.
json ToJson(const SalesDashboard& d) {
    return {{"from", d.from},
            {"to", d.to},
            {"hourly", d.hourly},
            {"current", ToJson(d.current)},
            {"previous", ToJson(d.previous)},
            {"series", List(d.series)},
            {"byPayment", ListOrNull(d.byPayment)},
            {"topProducts", ListOrNull(d.topProducts)},
            {"topCategories", ListOrNull(d.topCategories)},
            {"byStaff", ListOrNull(d.byStaff)}};
}

// grossMargin is the one floating-point figure here; the library writes a NaN or an infinity as
// null when the tree is dumped. The other figures are integers and keep their exact value.
json ToJson(const ProfitLoss& p) {
    return {{"from", p.from},
            {"to", p.to},
            {"revenue", p.revenue},
            {"costOfGoods", p.costOfGoods},
            {"grossProfit", p.grossProfit},
            {"grossMargin", p.grossMargin},
            {"expenses", p.expenses},
            {"expensesByCategory", ListOrNull(p.expensesByCategory)},
            {"netProfit", p.netProfit},
            {"estimatedCostLines", p.estimatedCostLines},
            {"missingCostLines", p.missingCostLines}};
}

}  // namespace kelvora::server::model
