/*
 * Stores payments and refunds and reads them back, with one column list per record type driving
 * the select, the insert and the conversion of rows into records. Inserts stamp missing ids and
 * times into the caller's record before writing it, so the caller sees what was stored. Reads of
 * payments pass through ReadPayments; refunds take a second step in WithLines, which fetches the
 * lines of all refunds found with one further query. Sums are computed by the database and never
 * load the records. The functions in detail take the database as an argument and leave
 * transactions and locks to their caller, while the refund repository's own methods open them
 * where several statements belong together.
 */
#include "repository/payment_repository.h"

#include <map>

#include "db/database.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::OrderRefund;
using model::OrderRefundLine;
using model::Payment;

// Built once, on the first call, and shared afterwards; the lambda lets the finished list be
// const. A payment field without an entry here is neither selected nor inserted, so a new column
// has to be added here to reach any of the methods below.
const detail::RecordColumns<Payment>& PaymentColumns() {
    static const auto cols = [] {
        detail::RecordColumns<Payment> c;
        c.add("id", &Payment::id)
            .add("order_id", &Payment::orderId)
            .add("amount", &Payment::amount)
            .add("tender_amount", &Payment::tenderAmount)
            .add("change_amount", &Payment::changeAmount)
            .add("payment_method", &Payment::paymentMethod)
            .add("status", &Payment::status)
            .add("kind", &Payment::kind)
            .add("transaction_ref", &Payment::transactionRef)
            .add("reversed_payment_id", &Payment::reversedPaymentId)
            .add("idempotency_key", &Payment::idempotencyKey)
            .add("paid_at", &Payment::paidAt)
            .add("refunded_amount", &Payment::refundedAmount)
            .add("refunded_at", &Payment::refundedAt)
            .add("refund_reason", &Payment::refundReason)
            .add("reason", &Payment::reason)
            .add("currency", &Payment::currency)
            .add("exchange_rate", &Payment::exchangeRate)
            .add("gateway_response", &Payment::gatewayResponse)
            .add("taken_by_user_id", &Payment::takenByUserId)
            .add("license_id", &Payment::licenseId)
            .add("shift_id", &Payment::shiftId)
            .add("note", &Payment::note)
            .add("created_at", &Payment::createdAt)
            .add("updated_at", &Payment::updatedAt);
        return c;
    }();
    return cols;
}

// The refund's lines have no entry because they live in their own table: InsertRefund writes them
// and WithLines reads them.
const detail::RecordColumns<OrderRefund>& RefundColumns() {
    static const auto cols = [] {
        detail::RecordColumns<OrderRefund> c;
        c.add("id", &OrderRefund::id)
            .add("order_id", &OrderRefund::orderId)
            .add("license_id", &OrderRefund::licenseId)
            .add("shift_id", &OrderRefund::shiftId)
            .add("created_by_user_id", &OrderRefund::createdByUserId)
            .add("mode", &OrderRefund::mode)
            .add("status", &OrderRefund::status)
            .add("reason", &OrderRefund::reason)
            .add("note", &OrderRefund::note)
            .add("idempotency_key", &OrderRefund::idempotencyKey)
            .add("subtotal_amount", &OrderRefund::subtotalAmount)
            .add("tax_amount", &OrderRefund::taxAmount)
            .add("discount_amount", &OrderRefund::discountAmount)
            .add("total_amount", &OrderRefund::totalAmount)
            .add("created_at", &OrderRefund::createdAt)
            .add("updated_at", &OrderRefund::updatedAt);
        return c;
    }();
    return cols;
}

// refund_id is the link WithLines uses to bring a line back to its refund. A line has no status of
// its own, so a sum that depends on status must join order_refunds.
const detail::RecordColumns<OrderRefundLine>& LineColumns() {
    static const auto cols = [] {
        detail::RecordColumns<OrderRefundLine> c;
        c.add("id", &OrderRefundLine::id)
            .add("refund_id", &OrderRefundLine::refundId)
            .add("order_item_id", &OrderRefundLine::orderItemId)
            .add("license_id", &OrderRefundLine::licenseId)
            .add("quantity", &OrderRefundLine::quantity)
            .add("subtotal_amount", &OrderRefundLine::subtotalAmount)
            .add("tax_amount", &OrderRefundLine::taxAmount)
            .add("discount_amount", &OrderRefundLine::discountAmount)
            .add("total_amount", &OrderRefundLine::totalAmount)
            .add("product_name", &OrderRefundLine::productName)
            .add("variant_name", &OrderRefundLine::variantName)
            .add("created_at", &OrderRefundLine::createdAt);
        return c;
    }();
    return cols;
}

// Keeps the order of the rows, so the ORDER BY of the calling query decides the order of the
// result.
std::vector<Payment> ReadPayments(const std::vector<db::Row>& rows) {
    std::vector<Payment> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(PaymentColumns().read(r));
    return out;
}

// Refunds of the rows with their lines attached, oldest line first (ties in storage order).
std::vector<OrderRefund> WithLines(db::Database& db, const std::vector<db::Row>& rows) {
    std::vector<OrderRefund> out;
    // Holds positions in out rather than pointers, because out may move its elements as it grows.
    std::map<std::string, size_t> index;
    std::vector<std::string> ids;
    for (const auto& r : rows) {
        out.push_back(RefundColumns().read(r));
        index[out.back().id] = out.size() - 1;
        ids.push_back(out.back().id);
    }
    // Without refunds there is nothing to look up, so the second query is skipped.
    if (ids.empty()) return out;
    // The ids travel as one JSON array in a single parameter, so the statement stays the same for
    // one refund or a thousand.
    for (const auto& r : db.query("SELECT " + LineColumns().list() +
                                      " FROM order_refund_lines WHERE refund_id IN (SELECT value FROM json_each(?)) "
                                      "ORDER BY created_at ASC, rowid ASC",
                                  {db::Text(detail::JsonIdArray(ids))})) {
        auto line = LineColumns().read(r);
        auto it = index.find(line.refundId);
        // The lines come sorted across all refunds, so those of different refunds may alternate.
        // With refunds A and B and lines a1, b1, a2, A receives a1 and a2 and B receives b1;
        // appending in query order keeps each refund's own lines sorted.
        if (it != index.end()) out[it->second].lines.push_back(std::move(line));
    }
    return out;
}

// The column names read here are the aliases given in kTotalsSelect and must change together with
// them. A missing row yields four zeros.
RefundTotals ReadTotals(const std::optional<db::Row>& row) {
    RefundTotals t;
    if (!row) return t;
    t.subtotalAmount = row->integer("subtotal");
    t.taxAmount = row->integer("tax");
    t.discountAmount = row->integer("discount");
    t.totalAmount = row->integer("total");
    return t;
}

// Stops before the WHERE clause, with a trailing space, so that each caller appends its own
// condition. SUM over no rows is NULL in SQL, which COALESCE turns into 0.
constexpr const char* kTotalsSelect =
    "SELECT COALESCE(SUM(subtotal_amount), 0) AS subtotal, COALESCE(SUM(tax_amount), 0) AS tax, "
    "COALESCE(SUM(discount_amount), 0) AS discount, COALESCE(SUM(total_amount), 0) AS total "
    "FROM order_refunds ";

}  // namespace

namespace detail {

// An id or creation time already set is kept, while updatedAt is replaced on every call. Both
// times come from one clock reading, so a payment without a creation time gets two equal times.
// Kind and status are stored as the caller gave them.
void InsertPayment(db::Database& db, Payment& p) {
    if (p.id.empty()) p.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (p.createdAt.empty()) p.createdAt = now;
    p.updatedAt = now;
    if (p.currency.empty()) p.currency = "AED";
    db.execute(PaymentColumns().insertSql("payments"), PaymentColumns().values(p));
}

// A refund with three lines takes four inserts, and a failure at the third would leave a refund
// with only one line unless a surrounding transaction undoes it. The refund row goes first, since
// the lines carry its id.
void InsertRefund(db::Database& db, OrderRefund& r) {
    if (r.id.empty()) r.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (r.createdAt.empty()) r.createdAt = now;
    r.updatedAt = now;
    // A refund given without a status therefore counts at once in the sums restricted to completed
    // refunds.
    if (r.status.empty()) r.status = model::kRefundCompleted;
    db.execute(RefundColumns().insertSql("order_refunds"), RefundColumns().values(r));
    for (auto& l : r.lines) {
        // Replaces whatever refund id the line carried, and relies on r.id having been filled
        // above. The line's licenseId is not taken from the refund: the caller must set it,
        // because the quantity sums filter on it.
        l.refundId = r.id;
        if (l.id.empty()) l.id = util::NewUUIDv4();
        // Each line reads the clock itself, so its time can differ from the refund's. A time
        // already set is kept and decides the line's place when WithLines sorts.
        if (l.createdAt.empty()) l.createdAt = timetext::NowStorage();
        db.execute(LineColumns().insertSql("order_refund_lines"), LineColumns().values(l));
    }
}

// Selects by order id alone, so the ids passed in decide which store's payments come back. The
// result is one flat list sorted by payment time, not grouped by order; the caller assigns entries
// by their orderId.
std::vector<Payment> PaymentsOfOrders(db::Database& db, const std::vector<std::string>& orderIds) {
    if (orderIds.empty()) return {};
    return ReadPayments(db.query("SELECT " + PaymentColumns().list() +
                                     " FROM payments WHERE order_id IN (SELECT value FROM json_each(?)) "
                                     "ORDER BY paid_at ASC, created_at ASC, rowid ASC",
                                 {db::Text(JsonIdArray(orderIds))}));
}

// Needs two queries however many orders are asked for, one for the refunds and one for their
// lines. It takes no lock itself, so only what the caller holds keeps the two reads together.
// Selection is by order id alone, as in PaymentsOfOrders.
std::vector<OrderRefund> RefundsOfOrders(db::Database& db, const std::vector<std::string>& orderIds) {
    if (orderIds.empty()) return {};
    return WithLines(db, db.query("SELECT " + RefundColumns().list() +
                                      " FROM order_refunds WHERE order_id IN (SELECT value FROM json_each(?)) "
                                      "ORDER BY created_at ASC, rowid ASC",
                                  {db::Text(JsonIdArray(orderIds))}));
}

}  // namespace detail

// A single insert, so it needs no transaction of its own.
void SqlPaymentRepository::Create(Payment& p) { detail::InsertPayment(db_, p); }

// The order by rowid makes the choice definite: if several rows matched, the one with the lowest
// rowid would be returned.
Payment SqlPaymentRepository::FindByIdempotencyKey(int64_t licenseId, const std::string& key) {
    auto row = db_.queryOne("SELECT " + PaymentColumns().list() +
                                " FROM payments WHERE license_id = ? AND idempotency_key = ? ORDER BY rowid LIMIT 1",
                            {db::Int(licenseId), db::Text(key)});
    if (!row) throw NotFoundError();
    return PaymentColumns().read(*row);
}

// An id that belongs to another store ends in the same NotFoundError as an unknown id.
Payment SqlPaymentRepository::GetByID(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT " + PaymentColumns().list() + " FROM payments WHERE id = ? AND license_id = ?",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return PaymentColumns().read(*row);
}

// Entries with the same paid_at follow rowid directly, whereas PaymentsOfOrders compares
// created_at first, so the two can order such ties differently. An order without payments gives an
// empty list, not an error.
std::vector<Payment> SqlPaymentRepository::ListByOrder(int64_t licenseId, const std::string& orderId) {
    return ReadPayments(db_.query("SELECT " + PaymentColumns().list() +
                                      " FROM payments WHERE license_id = ? AND order_id = ? "
                                      "ORDER BY paid_at ASC, rowid ASC",
                                  {db::Int(licenseId), db::Text(orderId)}));
}

// Follows the link stored on the reversing entries, so a payment that was never reversed gives an
// empty list.
std::vector<Payment> SqlPaymentRepository::ListByReversedPayment(int64_t licenseId, const std::string& paymentId) {
    return ReadPayments(db_.query("SELECT " + PaymentColumns().list() +
                                      " FROM payments WHERE license_id = ? AND reversed_payment_id = ? "
                                      "ORDER BY paid_at ASC, created_at ASC, rowid ASC",
                                  {db::Int(licenseId), db::Text(paymentId)}));
}

// Adds up one kind in one status and nets nothing against other kinds. Matching amounts of 500 and
// 300 give 800, and a further 200 of another kind leaves it at 800; a caller that wants a balance
// has to combine several sums.
int64_t SqlPaymentRepository::SumByOrder(int64_t licenseId, const std::string& orderId, const std::string& kind,
                                         const std::string& status) {
    auto v = db_.queryOne(
        "SELECT COALESCE(SUM(amount), 0) AS total FROM payments "
        "WHERE license_id = ? AND order_id = ? AND kind = ? AND status = ?",
        {db::Int(licenseId), db::Text(orderId), db::Text(kind), db::Text(status)});
    return v ? v->integer("total") : 0;
}

int64_t SqlPaymentRepository::SumByShift(int64_t licenseId, const std::string& shiftId, const std::string& kind,
                                         const std::string& status, const std::vector<std::string>& methods) {
    std::string sql =
        "SELECT COALESCE(SUM(amount), 0) AS total FROM payments "
        "WHERE license_id = ? AND shift_id = ? AND kind = ? AND status = ?";
    // The values must stand in the order of the placeholders; the optional method list comes last,
    // like its clause.
    std::vector<db::Value> params{db::Int(licenseId), db::Text(shiftId), db::Text(kind), db::Text(status)};
    // With an empty list the clause is left out, because IN over an empty array would match no row
    // and turn the sum into 0.
    if (!methods.empty()) {
        sql += " AND payment_method IN (SELECT value FROM json_each(?))";
        params.push_back(db::Text(detail::JsonIdArray(methods)));
    }
    auto v = db_.queryOne(sql, params);
    return v ? v->integer("total") : 0;
}

// Unlike the method list of SumByShift, an empty shift list selects nothing. Within one shift and
// kind, cash entries of 100 and 50 and a card entry of 70 give two rows, 150 and 70. The query
// sets no order, so callers must look at the keys and not the position.
std::vector<ShiftMethodSum> SqlPaymentRepository::SumByShiftMethodAndKind(int64_t licenseId,
                                                                          const std::vector<std::string>& shiftIds,
                                                                          const std::string& status) {
    std::vector<ShiftMethodSum> out;
    if (shiftIds.empty()) return out;
    const auto rows = db_.query(
        "SELECT shift_id, payment_method, kind, COALESCE(SUM(amount), 0) AS total FROM payments "
        "WHERE license_id = ? AND status = ? AND shift_id IN (SELECT value FROM json_each(?)) "
        "GROUP BY shift_id, payment_method, kind",
        {db::Int(licenseId), db::Text(status), db::Text(detail::JsonIdArray(shiftIds))});
    out.reserve(rows.size());
    for (const auto& r : rows) {
        // Filled by position, so the order must match the members of ShiftMethodSum; the first
        // three are all strings, and swapping them would still compile.
        out.push_back({r.text("shift_id"), r.text("payment_method"), r.text("kind"), r.integer("total")});
    }
    return out;
}

// The commit is reached only after the refund and every line are in. Ids and times stamped into
// the record stay there even when an insert throws.
void SqlOrderRefundRepository::Create(OrderRefund& r) {
    db::Transaction tx(db_);
    detail::InsertRefund(db_, r);
    tx.commit();
}

// Holds the lock over both the refund query and the line query, so that no other thread works on
// the shared database object between them.
OrderRefund SqlOrderRefundRepository::FindByID(int64_t licenseId, const std::string& id) {
    auto lock = db_.lock();
    auto rows = db_.query("SELECT " + RefundColumns().list() + " FROM order_refunds WHERE id = ? AND license_id = ?",
                          {db::Text(id), db::Int(licenseId)});
    if (rows.empty()) throw NotFoundError();
    // WithLines returns one refund per row, so front() exists once the check above has passed. The
    // refund is moved out of a temporary vector, and returning by value completes that move before
    // the vector is destroyed.
    return std::move(WithLines(db_, rows).front());
}

// Works like FindByID, with the lock covering both queries; the rowid order settles which row is
// taken if several match.
OrderRefund SqlOrderRefundRepository::FindByIdempotencyKey(int64_t licenseId, const std::string& key) {
    auto lock = db_.lock();
    auto rows = db_.query("SELECT " + RefundColumns().list() +
                              " FROM order_refunds WHERE license_id = ? AND idempotency_key = ? ORDER BY rowid LIMIT 1",
                          {db::Int(licenseId), db::Text(key)});
    if (rows.empty()) throw NotFoundError();
    return std::move(WithLines(db_, rows).front());
}

// WithLines keeps the order of the rows it is given, so the sorting here is also that of the
// result. An order without refunds gives an empty list.
std::vector<OrderRefund> SqlOrderRefundRepository::ListByOrder(int64_t licenseId, const std::string& orderId) {
    auto lock = db_.lock();
    return WithLines(db_, db_.query("SELECT " + RefundColumns().list() +
                                        " FROM order_refunds WHERE license_id = ? AND order_id = ? "
                                        "ORDER BY created_at ASC, rowid ASC",
                                    {db::Int(licenseId), db::Text(orderId)}));
}

// The bounds are compared with created_at as text, so they must be in the same storage format. As
// both ends are included, two ranges that share a boundary would each count a refund created at
// exactly that moment.
RefundTotals SqlOrderRefundRepository::SumByDateRange(int64_t licenseId, const std::string& from,
                                                      const std::string& to) {
    return ReadTotals(db_.queryOne(std::string(kTotalsSelect) +
                                       "WHERE license_id = ? AND status = ? AND created_at >= ? AND created_at <= ?",
                                   {db::Int(licenseId), db::Text(model::kRefundCompleted), db::Text(from),
                                    db::Text(to)}));
}

// Adds the amounts on the refund rows themselves; the amounts of the lines play no part.
RefundTotals SqlOrderRefundRepository::SumByOrder(int64_t licenseId, const std::string& orderId) {
    return ReadTotals(db_.queryOne(std::string(kTotalsSelect) + "WHERE license_id = ? AND order_id = ? AND status = ?",
                                   {db::Int(licenseId), db::Text(orderId), db::Text(model::kRefundCompleted)}));
}

// Reads the lines without their refunds, which is why status has no influence. With 2 units in a
// completed refund and 1 in a refund of another status this gives 3, and
// SumCompletedRefundedQuantity gives 2.
int64_t SqlOrderRefundRepository::SumRefundedQuantityByOrderItem(int64_t licenseId, const std::string& orderItemId) {
    auto v = db_.queryOne(
        "SELECT COALESCE(SUM(quantity), 0) AS total FROM order_refund_lines "
        "WHERE license_id = ? AND order_item_id = ?",
        {db::Int(licenseId), db::Text(orderItemId)});
    return v ? v->integer("total") : 0;
}

// The join is needed because the status stands only on the refund row. The account number must
// match on both the line and its refund for the units to count.
int64_t SqlOrderRefundRepository::SumCompletedRefundedQuantity(int64_t licenseId, const std::string& orderItemId) {
    auto v = db_.queryOne(
        "SELECT COALESCE(SUM(l.quantity), 0) AS total FROM order_refund_lines l "
        "JOIN order_refunds r ON r.id = l.refund_id "
        "WHERE l.order_item_id = ? AND l.license_id = ? AND r.license_id = ? AND r.status = ?",
        {db::Text(orderItemId), db::Int(licenseId), db::Int(licenseId), db::Text(model::kRefundCompleted)});
    return v ? v->integer("total") : 0;
}

}  // namespace kelvora::server::repository
