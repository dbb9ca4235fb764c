/*
 * Reads the figures a daily sales report is made of and keeps the push state per store and day.
 * The earliest-date queries tell a caller how far back there is something to report, the figure
 * queries then supply one business day, and LoadState and SaveState carry the payload hashes from
 * one run to the next. MinUnpushedDate works on the hashes that SaveState stored. Orders are
 * picked by their business date, purchases by their created_at text.
 */
#include "repository/sales_report_repository.h"

#include "db/database.h"
#include "util/local_day.h"

namespace kelvora::server::repository {
namespace {

// The day's queries reach their rows by business date (one day of orders, then each order's
// payments): a unary "+" keeps SQLite from walking every row of the store by license_id or by
// payment status instead, which on a store with years of orders costs a full scan per day.

std::string TextOrEmpty(const std::optional<db::Value>& v) {
    // MIN over no rows still yields a row, holding NULL, so a store without data ends at the last
    // return and reads as "".
    if (!v) return {};
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return {};
}

db::Value TextOrNull(const std::optional<std::string>& t) { return t ? db::Text(*t) : db::Null(); }

}  // namespace

std::string SalesReportRepository::MinOrderDate(int64_t licenseId) {
    return TextOrEmpty(
        db_.scalar("SELECT MIN(business_date) FROM orders WHERE license_id = ? AND deleted_at IS NULL",
                   {db::Int(licenseId)}));
}

std::vector<std::string> SalesReportRepository::EarliestPurchaseTimes(int64_t licenseId) {
    // The smallest text only anchors the search: 2024-03-02T01:00+05:00 is an earlier instant than
    // 2024-03-01T23:00+00:00 although its text sorts later. The caller therefore gets the
    // candidates and has to compare them as instants.
    std::string smallest = TextOrEmpty(
        db_.scalar("SELECT MIN(created_at) FROM purchases WHERE license_id = ? AND deleted_at IS NULL",
                   {db::Int(licenseId)}));
    if (smallest.empty()) return {};
    std::vector<std::string> out;
    // Only the leading ten characters, the date part, are parsed. When they are no date, no window
    // can be worked out and the smallest text is returned alone.
    auto date = localday::ParseDate(smallest.substr(0, std::min<size_t>(10, smallest.size())));
    if (!date) {
        out.push_back(smallest);
        return out;
    }
    // Offsets lie within a day of each other's zone, so an earlier instant is written with a date at
    // most two days after the smallest text's date.
    const std::string before = localday::DateText(localday::AddDays(*date, 3));
    // No lower bound is needed, since nothing sorts before the smallest text. With a smallest date
    // of 1 March the limit is 4 March, so texts dated the 1st to the 3rd are returned.
    for (const auto& row :
         db_.query("SELECT created_at FROM purchases WHERE license_id = ? AND deleted_at IS NULL "
                   "AND created_at < ?",
                   {db::Int(licenseId), db::Text(before)})) {
        out.push_back(row.text("created_at"));
    }
    // Keeps the result non-empty whenever a smallest text was found, even if the second read
    // returns no row.
    if (out.empty()) out.push_back(smallest);
    return out;
}

// The two hashes alone decide; last_error and the attempt times are not consulted. A day whose
// payload changed after a successful push therefore counts too, once its new hash is saved.
std::string SalesReportRepository::MinUnpushedDate(int64_t licenseId) {
    return TextOrEmpty(
        db_.scalar("SELECT MIN(business_date) FROM sales_report_states "
                   "WHERE license_id = ? AND payload_hash <> last_pushed_hash",
                   {db::Int(licenseId)}));
}

// One pass over the day's orders fills all three sums. With a completed order of 100 discounted by
// 10, a voided one of 40 and a cancelled one of 30, gross is 100, voided 40 and discounts 10: the
// cancelled order enters none of them. A day without orders gives zeros through COALESCE.
SalesReportRepository::OrderFigures SalesReportRepository::OrderFiguresOf(int64_t licenseId,
                                                                          const std::string& businessDate) {
    auto row = db_.queryOne(
        "SELECT "
        "COALESCE(SUM(CASE WHEN status NOT IN ('cancelled', 'voided') THEN grand_total END), 0) AS gross, "
        "COALESCE(SUM(CASE WHEN status = 'voided' THEN grand_total END), 0) AS voided, "
        "COALESCE(SUM(CASE WHEN status NOT IN ('cancelled', 'voided') THEN discount_amount END), 0) AS "
        "discounts "
        "FROM orders WHERE +license_id = ? AND business_date = ? AND deleted_at IS NULL",
        {db::Int(licenseId), db::Text(businessDate)});
    OrderFigures f;
    if (!row) return f;
    f.grossSales = row->integer("gross");
    f.voidedAmount = row->integer("voided");
    f.discounts = row->integer("discounts");
    return f;
}

// The day is that of the order, not of the payment, so a refund made later still lowers the day
// the order belongs to. Cash entries of 50 paid, 20 refunded and 10 voided give a net of 20. An
// entry of another kind adds 0, yet its method is still listed.
std::vector<SalesReportRepository::MethodNet> SalesReportRepository::PaymentNetsOf(
    int64_t licenseId, const std::string& businessDate) {
    // The order's own deletion is not looked at: money taken stays taken.
    std::vector<MethodNet> out;
    for (const auto& row :
         db_.query("SELECT p.payment_method AS method, "
                   "COALESCE(SUM(CASE WHEN p.kind = 'payment' THEN p.amount "
                   "WHEN p.kind IN ('refund', 'void') THEN -p.amount ELSE 0 END), 0) AS net "
                   "FROM orders o JOIN payments p ON p.order_id = o.id "
                   "WHERE +p.license_id = ? AND o.business_date = ? AND +p.status = 'completed' "
                   "GROUP BY p.payment_method",
                   {db::Int(licenseId), db::Text(businessDate)})) {
        out.push_back(MethodNet{row.text("method"), row.integer("net")});
    }
    return out;
}

std::vector<SalesReportRepository::PurchaseRow> SalesReportRepository::PurchasesCreatedBetween(
    int64_t licenseId, const std::string& fromDate, const std::string& beforeDate) {
    std::vector<PurchaseRow> out;
    // The bounds compare as text, and a bare date sorts before a time text of the same date. From
    // 2024-05-01 before 2024-05-03 thus takes in the whole of the 1st and 2nd and nothing dated
    // the 3rd.
    for (const auto& row : db_.query("SELECT created_at, total_amount FROM purchases "
                                     "WHERE license_id = ? AND deleted_at IS NULL AND status <> 'cancelled' "
                                     "AND created_at >= ? AND created_at < ?",
                                     {db::Int(licenseId), db::Text(fromDate), db::Text(beforeDate)})) {
        out.push_back(PurchaseRow{row.text("created_at"), row.integer("total_amount")});
    }
    return out;
}

std::optional<model::SalesReportState> SalesReportRepository::LoadState(int64_t licenseId,
                                                                        const std::string& businessDate) {
    auto row = db_.queryOne(
        "SELECT payload_hash, last_pushed_hash, last_attempt_at, last_pushed_at, last_error, updated_at "
        "FROM sales_report_states WHERE license_id = ? AND business_date = ?",
        {db::Int(licenseId), db::Text(businessDate)});
    // No row is reported as nullopt, which keeps a day without saved state apart from one whose
    // texts are empty.
    if (!row) return std::nullopt;
    model::SalesReportState s;
    s.licenseId = licenseId;
    s.businessDate = businessDate;
    s.payloadHash = row->text("payload_hash");
    s.lastPushedHash = row->text("last_pushed_hash");
    s.lastAttemptAt = row->optText("last_attempt_at");
    s.lastPushedAt = row->optText("last_pushed_at");
    s.lastError = row->text("last_error");
    s.updatedAt = row->text("updated_at");
    return s;
}

void SalesReportRepository::SaveState(const model::SalesReportState& s) {
    // The conflict clause needs a unique key on license_id and business_date. Since the update
    // takes its values from the record, a caller changing one field should start from the loaded
    // state: an unset lastPushedAt would overwrite the stored time with NULL.
    db_.execute(
        "INSERT INTO sales_report_states (license_id, business_date, payload_hash, last_pushed_hash, "
        "last_attempt_at, last_pushed_at, last_error, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(license_id, business_date) DO UPDATE SET payload_hash = excluded.payload_hash, "
        "last_pushed_hash = excluded.last_pushed_hash, last_attempt_at = excluded.last_attempt_at, "
        "last_pushed_at = excluded.last_pushed_at, last_error = excluded.last_error, "
        "updated_at = excluded.updated_at",
        {db::Int(s.licenseId), db::Text(s.businessDate), db::Text(s.payloadHash), db::Text(s.lastPushedHash),
         TextOrNull(s.lastAttemptAt), TextOrNull(s.lastPushedAt), db::Text(s.lastError),
         db::Text(s.updatedAt)});
}

}  // namespace kelvora::server::repository
