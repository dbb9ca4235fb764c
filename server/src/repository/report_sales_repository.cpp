/*
 * Turns a store, a period and sometimes a staff filter into SQL aggregates, and copies the result
 * rows into report structs. The methods build their text piece by piece: a base query ending in a
 * WHERE condition, then the period, then the staff clause, and last any GROUP BY or ORDER BY.
 * Parameters are positional, so each piece of text and its values must be added in the same order.
 * Sums pass through COALESCE because SUM over no rows is NULL, so an empty period reports 0. No
 * results are kept between calls; the methods share only the database reference.
 */
#include "repository/report_sales_repository.h"

#include "db/database.h"
#include "repository/report_sql.h"

namespace kelvora::server::repository {
namespace {

using reportsql::AppendPeriod;
using reportsql::kOrderNet;
using reportsql::kSalesOrder;

// A missing filter and an empty string both mean all staff. AppendStaff and PaymentBreakdown both
// rely on this test, so they agree on when to narrow.
bool Given(const StaffFilter& staff) { return staff && !staff->empty(); }

// Adds the clause and its parameter together, or neither, which keeps placeholders and values in
// step. The text starts with AND, so `sql` must already hold a WHERE condition. `column` goes into
// the SQL as it is, so pass only literals from the code; the staff id itself is bound.
void AppendStaff(std::string& sql, std::vector<db::Value>& params, const char* column, const StaffFilter& staff) {
    if (!Given(staff)) return;
    sql += std::string(" AND ") + column + " = ?";
    params.push_back(db::Text(*staff));
}

// ISO text of a stored time to the second, keeping the offset it was stored with.
std::string SecondsText(const std::string& stored) {
    // Anything under 20 characters, such as a bare date or a time without a zone, is returned
    // unchanged. The check also keeps the accesses to positions 10 and 19 in range.
    if (stored.size() < 20) return stored;
    std::string out = stored.substr(0, 19);
    out[10] = 'T';
    size_t pos = 19;
    // Drops the fraction by skipping the dot and its digits; what remains is the zone. "2024-03-05
    // 14:07:09.123+00:00" becomes "2024-03-05T14:07:09Z", while a "+07:00" ending is kept.
    if (stored[pos] == '.') {
        ++pos;
        while (pos < stored.size() && stored[pos] >= '0' && stored[pos] <= '9') ++pos;
    }
    std::string zone = stored.substr(pos);
    if (zone == "+00:00" || zone == "z") zone = "Z";
    return out + zone;
}

// Shared by the three VAT queries, which must name their result columns base, tax and gross.
// Without a row the sums stay 0.
TaxSums ReadTaxSums(db::Database& db, const std::string& sql, const std::vector<db::Value>& params) {
    auto row = db.queryOne(sql, params);
    if (!row) return {};
    return {row->integer("base"), row->integer("tax"), row->integer("gross")};
}

}  // namespace

model::SalesTotals ReportSalesRepository::OrderSummary(int64_t store, const reports::Period& period,
                                                       const StaffFilter& staff) {
    // The net expression and the sales condition are the same fragments that OrderTypeBreakdown
    // uses, so both reports select the same orders and their net amounts add up alike. Change the
    // fragments, not one of the queries.
    std::string sql = std::string(
                          "SELECT COUNT(*) AS n, COALESCE(SUM(o.grand_total), 0) AS gross, "
                          "COALESCE(SUM(") + kOrderNet + "), 0) AS net, "
                          "COALESCE(SUM(o.tax_amount), 0) AS tax, COALESCE(SUM(o.discount_amount), 0) AS discount, "
                          "COALESCE(SUM(o.rounding_amount), 0) AS rounding, "
                          "COALESCE(SUM(o.refunded_amount), 0) AS refunded "
                          "FROM orders o WHERE o.license_id = ? AND " + kSalesOrder;
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    // In SQLite the unary plus leaves the value as it is but keeps this term from being answered
    // through an index, so the planner has to choose by the other conditions.
    AppendStaff(sql, params, "+o.opened_by_user_id", staff);
    model::SalesTotals t;
    // An aggregate without GROUP BY returns one row even when no order matches, so an empty period
    // gives a count of 0 rather than no row.
    if (auto row = db_.queryOne(sql, params)) {
        t.orderCount = row->integer("n");
        t.grossSales = row->integer("gross");
        t.netSales = row->integer("net");
        t.taxAmount = row->integer("tax");
        t.discountAmount = row->integer("discount");
        t.roundingAmount = row->integer("rounding");
        t.refundAmount = row->integer("refunded");
    }
    return t;
}

std::vector<model::PaymentBreakdownEntry> ReportSalesRepository::PaymentBreakdown(int64_t store,
                                                                                  const reports::Period& period,
                                                                                  const StaffFilter& staff) {
    // The two CASE sums split the rows of one method. A completed payment of 500 and a refund row
    // of 120 give paid 500, reversed 120 and net 380. A row that fits neither case, such as a
    // payment with another status, adds nothing, yet its method still appears in the result.
    std::string sql =
        "SELECT p.payment_method AS method, "
        "COALESCE(SUM(CASE WHEN p.kind = 'payment' AND p.status = 'completed' THEN p.amount ELSE 0 END), 0) AS paid, "
        "COALESCE(SUM(CASE WHEN p.kind IN ('refund', 'void') OR p.status IN ('refunded', 'voided') "
        "THEN p.amount ELSE 0 END), 0) AS reversed FROM payments p";
    std::vector<db::Value> params;
    // The orders table is joined only when a filter is given; otherwise payments are read alone.
    // The join's placeholder stands before the one in WHERE, so the staff id must be pushed before
    // the store.
    if (Given(staff)) {
        sql += " JOIN orders o ON o.id = p.order_id AND o.opened_by_user_id = ?";
        params.push_back(db::Text(*staff));
    }
    sql += " WHERE +p.license_id = ?";
    params.push_back(db::Int(store));
    AppendPeriod(sql, params, "p.paid_at", period);
    sql += " GROUP BY p.payment_method";
    std::vector<model::PaymentBreakdownEntry> out;
    for (const auto& row : db_.query(sql, params)) {
        model::PaymentBreakdownEntry e;
        e.paymentMethod = row.text("method");
        e.paymentsTotal = row.integer("paid");
        e.refundsTotal = row.integer("reversed");
        e.netTotal = e.paymentsTotal - e.refundsTotal;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<OrderTypeTotal> ReportSalesRepository::OrderTypeBreakdown(int64_t store, const reports::Period& period,
                                                                      const StaffFilter& staff) {
    std::string sql = std::string("SELECT o.order_type AS type, COALESCE(SUM(") + kOrderNet +
                      "), 0) AS amount, COUNT(*) AS n FROM orders o WHERE o.license_id = ? AND " + kSalesOrder;
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    AppendStaff(sql, params, "+o.opened_by_user_id", staff);
    // Sorts by the summed alias, so types with equal amounts have no fixed order between them.
    sql += " GROUP BY o.order_type ORDER BY amount DESC";
    std::vector<OrderTypeTotal> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("type"), row.integer("amount"), row.integer("n")});
    }
    return out;
}

std::vector<model::ReportStaffSummary> ReportSalesRepository::ShiftStaff(int64_t store, const reports::Period& period,
                                                                         const StaffFilter& staff) {
    // DISTINCT folds several shifts of one person into one entry: three shifts in the period still
    // give one row. There is no deleted_at condition, so past shifts keep their staff names.
    std::string sql =
        "SELECT DISTINCT s.id AS id, s.name AS name, s.role AS role FROM staffs s "
        "JOIN shifts sh ON sh.staff_id = s.id AND sh.license_id = s.license_id WHERE s.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "sh.opened_at", period);
    AppendStaff(sql, params, "s.id", staff);
    // The id settles the order of staff who share a name.
    sql += " ORDER BY s.name, s.id";
    std::vector<model::ReportStaffSummary> out;
    for (const auto& row : db_.query(sql, params)) out.push_back({row.text("id"), row.text("name"), row.text("role")});
    return out;
}

// Unlike ShiftStaff this skips soft-deleted staff, so an id listed there can give nothing here.
std::optional<model::ReportStaffSummary> ReportSalesRepository::StaffMember(int64_t store, const std::string& id) {
    auto row = db_.queryOne(
        "SELECT id, name, role FROM staffs WHERE id = ? AND license_id = ? AND deleted_at IS NULL LIMIT 1",
        {db::Text(id), db::Int(store)});
    if (!row) return std::nullopt;
    return model::ReportStaffSummary{row->text("id"), row->text("name"), row->text("role")};
}

// A shift belongs to the period in which it was opened: one opened before the start is left out
// even if it ran on into the period.
model::ShiftSnapshot ReportSalesRepository::ShiftTotals(int64_t store, const reports::Period& period,
                                                        const StaffFilter& staff) {
    std::string sql =
        "SELECT COUNT(*) AS n, COALESCE(SUM(sh.opening_cash), 0) AS opening, "
        "COALESCE(SUM(sh.expected_cash), 0) AS expected FROM shifts sh WHERE sh.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "sh.opened_at", period);
    AppendStaff(sql, params, "sh.staff_id", staff);
    model::ShiftSnapshot s;
    if (auto row = db_.queryOne(sql, params)) {
        s.shiftCount = row->integer("n");
        s.openingCash = row->integer("opening");
        s.expectedCash = row->integer("expected");
    }
    return s;
}

model::ShiftCashMovementSummary ReportSalesRepository::ShiftCashMovements(int64_t store,
                                                                          const reports::Period& period,
                                                                          const StaffFilter& staff) {
    // The period is tested against the movement's own time, so a movement counts even when its
    // shift was opened earlier. The inner join drops movements without a shift;
    // CashMovementsByType keeps them.
    std::string sql =
        "SELECT cm.type AS type, COALESCE(SUM(cm.amount), 0) AS total FROM cash_movements cm "
        "JOIN shifts sh ON sh.id = cm.shift_id WHERE cm.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "cm.created_at", period);
    AppendStaff(sql, params, "sh.staff_id", staff);
    sql += " GROUP BY cm.type";
    model::ShiftCashMovementSummary s;
    for (const auto& row : db_.query(sql, params)) {
        const std::string type = row.text("type");
        const int64_t total = row.integer("total");
        // Types other than these five are ignored, so the members need not add up to all
        // movements.
        if (type == "cash_in") s.cashIn = total;
        else if (type == "cash_out") s.cashOut = total;
        else if (type == "sale") s.sales = total;
        else if (type == "refund") s.refunds = total;
        else if (type == "expense") s.expenses = total;
    }
    return s;
}

model::ShiftExpenseSummary ReportSalesRepository::ExpenseSummary(int64_t store, const reports::Period& period,
                                                                 const StaffFilter& staff) {
    // The condition and its parameters are built once and used by both queries below, so the
    // totals and the category list cover the same expenses.
    std::string where = " WHERE e.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(where, params, "e.expense_date", period);
    AppendStaff(where, params, "e.paid_by", staff);
    model::ShiftExpenseSummary s;
    s.available = true;
    // Sources other than cash and credit count only in the total: 300 cash, 200 credit and 50 from
    // another source give 550, 300 and 200.
    if (auto row = db_.queryOne(
            "SELECT COUNT(*) AS n, COALESCE(SUM(e.amount), 0) AS total, "
            "COALESCE(SUM(CASE WHEN e.payment_source = 'cash' THEN e.amount ELSE 0 END), 0) AS cash, "
            "COALESCE(SUM(CASE WHEN e.payment_source = 'credit' THEN e.amount ELSE 0 END), 0) AS credit "
            "FROM expenses e" + where,
            params)) {
        s.totalCount = row->integer("n");
        s.totalAmount = row->integer("total");
        s.cashAmount = row->integer("cash");
        s.creditAmount = row->integer("credit");
    }
    for (const auto& row : db_.query("SELECT e.category AS category, COALESCE(SUM(e.amount), 0) AS total, "
                                     "COUNT(*) AS n FROM expenses e" + where +
                                         " GROUP BY e.category ORDER BY total DESC",
                                     params)) {
        const std::string category = row.text("category");
        // The query yields no separate label, so the category text fills the first two members.
        s.byCategory.push_back({category, category, row.integer("total"), row.integer("n")});
    }
    return s;
}

std::vector<model::ShiftExpenseReportItem> ReportSalesRepository::ShiftExpenseItems(int64_t store,
                                                                                    const reports::Period& period,
                                                                                    const StaffFilter& staff) {
    // The inner join keeps only expenses tied to a shift of the same store. The staff joins are
    // LEFT joins, so an expense stays listed when its payer or shift staff has no matching row.
    std::string sql =
        "SELECT e.id AS id, e.shift_id AS shift_id, e.category AS category, e.description AS description, "
        "e.amount AS amount, e.payment_source AS source, e.expense_date AS expense_date, "
        "e.invoice_ref AS invoice_ref, payer.name AS payer, shift_staff.name AS shift_staff "
        "FROM expenses e JOIN shifts sh ON sh.id = e.shift_id AND sh.license_id = e.license_id "
        "LEFT JOIN staffs payer ON payer.id = e.paid_by AND payer.license_id = e.license_id "
        "LEFT JOIN staffs shift_staff ON shift_staff.id = sh.staff_id AND shift_staff.license_id = e.license_id "
        "WHERE e.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "e.expense_date", period);
    // Filters by the shift's staff member, whereas ExpenseSummary filters by payer; under the same
    // filter the two can cover different expenses.
    AppendStaff(sql, params, "sh.staff_id", staff);
    // Stored times may carry different offsets, so sorting their text could misplace them:
    // 10:00+07:00 is earlier than 04:00Z. The rowid gives full ties a definite order.
    sql += " ORDER BY instant_ns(e.expense_date), instant_ns(e.created_at), e.rowid";
    std::vector<model::ShiftExpenseReportItem> out;
    for (const auto& row : db_.query(sql, params)) {
        model::ShiftExpenseReportItem i;
        i.id = row.text("id");
        i.shiftId = row.optText("shift_id");
        i.category = row.text("category");
        i.description = row.text("description");
        i.amount = row.integer("amount");
        i.paymentSource = row.text("source");
        i.expenseDate = SecondsText(row.text("expense_date"));
        i.invoiceRef = row.optText("invoice_ref");
        i.paidByName = row.text("payer");
        i.shiftStaff = row.text("shift_staff");
        out.push_back(std::move(i));
    }
    return out;
}

// The base is derived from the gross: a total of 107 with tax 7 gives 100. Refunded orders stay in
// at their full amount, since VatRefunds sums the refunds separately.
TaxSums ReportSalesRepository::VatSales(int64_t store, const reports::Period& period) {
    std::string sql =
        "SELECT COALESCE(SUM(o.grand_total - o.tax_amount), 0) AS base, COALESCE(SUM(o.tax_amount), 0) AS tax, "
        "COALESCE(SUM(o.grand_total), 0) AS gross FROM orders o WHERE o.license_id = ? AND o.deleted_at IS NULL "
        "AND o.status <> 'cancelled' AND +o.payment_status IN ('paid', 'partially_paid', 'refunded', 'voided')";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    return ReadTaxSums(db_, sql, params);
}

TaxSums ReportSalesRepository::VatRefunds(int64_t store, const reports::Period& period) {
    std::string sql =
        "SELECT COALESCE(SUM(" + std::string(reportsql::kRefundNet) + "), 0) AS base, COALESCE(SUM(r.tax_amount), 0) AS tax, "
        "COALESCE(SUM(r.total_amount), 0) AS gross FROM order_refunds r WHERE r.license_id = ? "
        "AND r.status = 'completed'";
    std::vector<db::Value> params{db::Int(store)};
    // Dated by the refund, not by its order, so a March sale refunded in April lowers April's
    // figures.
    AppendPeriod(sql, params, "r.created_at", period);
    return ReadTaxSums(db_, sql, params);
}

TaxSums ReportSalesRepository::ReceivedPurchases(int64_t store, const reports::Period& period) {
    // Takes the base from the stored subtotal instead of deriving it as VatSales does. Only the
    // status decides whether a purchase counts, and its creation time decides the period: one
    // created in March and received in April belongs to March.
    std::string sql =
        "SELECT COALESCE(SUM(pu.subtotal), 0) AS base, COALESCE(SUM(pu.tax_amount), 0) AS tax, "
        "COALESCE(SUM(pu.total_amount), 0) AS gross FROM purchases pu WHERE pu.license_id = ? "
        "AND pu.deleted_at IS NULL AND pu.status = 'received'";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "pu.created_at", period);
    return ReadTaxSums(db_, sql, params);
}

// Matches the total of ExpenseSummary without a staff filter, as both apply the same conditions.
int64_t ReportSalesRepository::ExpensesTotal(int64_t store, const reports::Period& period) {
    std::string sql = "SELECT COALESCE(SUM(e.amount), 0) AS total FROM expenses e WHERE e.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "e.expense_date", period);
    auto row = db_.queryOne(sql, params);
    return row ? row->integer("total") : 0;
}

std::map<std::pair<std::string, std::string>, int64_t> ReportSalesRepository::CashMovementsByType(
    int64_t store, const reports::Period& period) {
    std::string sql =
        "SELECT cm.type AS type, cm.purpose AS purpose, COALESCE(SUM(cm.amount), 0) AS total "
        "FROM cash_movements cm WHERE cm.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "cm.created_at", period);
    sql += " GROUP BY cm.type, cm.purpose";
    std::map<std::pair<std::string, std::string>, int64_t> out;
    // Grouping by both columns gives one row per pair. Pairs without movements are absent from the
    // map, so a reader must take a missing key as 0.
    for (const auto& row : db_.query(sql, params)) out[{row.text("type"), row.text("purpose")}] = row.integer("total");
    return out;
}

}  // namespace kelvora::server::repository
