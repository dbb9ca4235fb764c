/*
 * Stores cash-drawer shifts with their cash movements and reads them back. Two column tables tie
 * record fields to database columns, and the SELECT, INSERT and UPDATE texts of whole records are
 * built from them. Writes of a shift and its movements go through the two insert helpers inside a
 * transaction, while reads of a whole shift fetch the row first, then attach the staff member and,
 * for a single shift, the movements. Ids and times stamped on the way are written back into the
 * caller's record.
 */
#include "repository/shift_repository.h"

#include <map>

#include "db/database.h"
#include "repository/record_columns.h"
#include "repository/staff_repository.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::CashMovement;
using model::Shift;

// Built on the first call and shared afterwards. The column list, the inserted values, the
// assignments and the reading of a row all come from this one table, so a field added here takes
// part in each of them and needs its column in shifts.
const detail::RecordColumns<Shift>& ShiftColumns() {
    static const auto cols = [] {
        detail::RecordColumns<Shift> c;
        c.add("id", &Shift::id)
            .add("staff_id", &Shift::staffId)
            .add("license_id", &Shift::licenseId)
            .add("device_id", &Shift::deviceId)
            .add("opened_at", &Shift::openedAt)
            .add("closed_at", &Shift::closedAt)
            .add("opening_cash", &Shift::openingCash)
            .add("closing_cash", &Shift::closingCash)
            .add("expected_cash", &Shift::expectedCash)
            .add("difference", &Shift::difference)
            .add("total_sales", &Shift::totalSales)
            .add("total_refunds", &Shift::totalRefunds)
            .add("total_expenses", &Shift::totalExpenses)
            .add("total_cash_in", &Shift::totalCashIn)
            .add("total_cash_out", &Shift::totalCashOut)
            .add("total_card_payments", &Shift::totalCardPayments)
            .add("status", &Shift::status)
            .add("total_break_minutes", &Shift::totalBreakMinutes)
            .add("opening_notes", &Shift::openingNotes)
            .add("closing_notes", &Shift::closingNotes)
            .add("created_at", &Shift::createdAt)
            .add("updated_at", &Shift::updatedAt);
        return c;
    }();
    return cols;
}

// Works like ShiftColumns, but serves only inserts and reads, as movements are not updated.
const detail::RecordColumns<CashMovement>& MovementColumns() {
    static const auto cols = [] {
        detail::RecordColumns<CashMovement> c;
        c.add("id", &CashMovement::id)
            .add("shift_id", &CashMovement::shiftId)
            .add("license_id", &CashMovement::licenseId)
            .add("type", &CashMovement::type)
            .add("purpose", &CashMovement::purpose)
            .add("amount", &CashMovement::amount)
            .add("reference_id", &CashMovement::referenceId)
            .add("note", &CashMovement::note)
            .add("created_by_id", &CashMovement::createdById)
            .add("created_at", &CashMovement::createdAt);
        return c;
    }();
    return cols;
}

// Columns an UPDATE leaves alone: id and license_id pick the row in its WHERE clause, and
// created_at keeps the time of the first insert.
const std::vector<std::string> kKeep = {"id", "license_id", "created_at"};

std::vector<CashMovement> ReadMovements(const std::vector<db::Row>& rows) {
    std::vector<CashMovement> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(MovementColumns().read(r));
    return out;
}

// Fills only what is empty, so an id or time brought by the caller is kept. It opens no
// transaction; callers that write several rows wrap it in their own.
void InsertMovement(db::Database& db, CashMovement& m) {
    if (m.id.empty()) m.id = util::NewUUIDv4();
    if (m.createdAt.empty()) m.createdAt = timetext::NowStorage();
    if (m.purpose.empty()) m.purpose = model::kPurposeGeneral;
    db.execute(MovementColumns().insertSql("cash_movements"), MovementColumns().values(m));
}

void InsertShift(db::Database& db, Shift& s) {
    if (s.id.empty()) s.id = util::NewUUIDv4();
    // Taken once, so that a new shift with neither time set gets the same text in both.
    const std::string now = timetext::NowStorage();
    if (s.createdAt.empty()) s.createdAt = now;
    if (s.updatedAt.empty()) s.updatedAt = now;
    db.execute(ShiftColumns().insertSql("shifts"), ShiftColumns().values(s));
}

// Loads the staff of all shifts with one call instead of one per shift. A shift whose staff member
// LoadLiveStaff does not return stays in the list with its staff field untouched.
void AttachStaff(db::Database& db, std::vector<Shift>& shifts) {
    std::vector<std::string> ids;
    for (const auto& s : shifts) ids.push_back(s.staffId);
    std::map<std::string, model::Staff> byId;
    // The map entry builds its key before its value, so st.id is copied before st is moved from.
    for (auto& st : LoadLiveStaff(db, ids)) byId.emplace(st.id, std::move(st));
    for (auto& s : shifts) {
        auto it = byId.find(s.staffId);
        // Copied rather than moved, because several shifts may belong to the same staff member.
        if (it != byId.end()) s.staff = it->second;
    }
}

}  // namespace

void SqlShiftRepository::AddCashMovement(CashMovement& m) { InsertMovement(db_, m); }

void SqlShiftRepository::Create(Shift& s) {
    db::Transaction tx(db_);
    InsertShift(db_, s);
    for (auto& m : s.cashMovements) {
        // Set after InsertShift, which may only just have created the id; whatever shift id the
        // movement carried is replaced.
        m.shiftId = s.id;
        InsertMovement(db_, m);
    }
    tx.commit();
}

Shift SqlShiftRepository::GetActiveShift(int64_t licenseId, const std::string& staffId) {
    // Held until the return, so it spans the reads of the shift, its staff member and its
    // movements, which form one answer.
    auto lock = db_.lock();
    auto row = db_.queryOne("SELECT " + ShiftColumns().list() +
                                " FROM shifts WHERE license_id = ? AND staff_id = ? AND status = ? "
                                "ORDER BY id ASC LIMIT 1",
                            {db::Int(licenseId), db::Text(staffId), db::Text(model::kShiftOpen)});
    if (!row) throw NotFoundError();
    // AttachStaff works on a list, so the single shift travels in a vector of one and is moved out
    // at the end.
    std::vector<Shift> one{ShiftColumns().read(*row)};
    AttachStaff(db_, one);
    // The movements are selected by shift id alone; the store was already checked when the shift
    // row was read.
    one.front().cashMovements = GetCashMovements(one.front().id);
    return std::move(one.front());
}

std::vector<Shift> SqlShiftRepository::GetAll(int64_t licenseId, const std::optional<std::string>& status) {
    auto lock = db_.lock();
    std::string sql = "SELECT " + ShiftColumns().list() + " FROM shifts WHERE license_id = ?";
    std::vector<db::Value> params{db::Int(licenseId)};
    if (status) {
        sql += " AND status = ?";
        params.push_back(db::Text(*status));
    }
    // Shifts with the same created_at text fall back to rowid, which puts the later inserted one
    // first and keeps the order stable.
    sql += " ORDER BY created_at DESC, rowid DESC";
    std::vector<Shift> out;
    for (const auto& r : db_.query(sql, params)) out.push_back(ShiftColumns().read(r));
    AttachStaff(db_, out);
    return out;
}

Shift SqlShiftRepository::GetByID(int64_t licenseId, const std::string& id) {
    auto lock = db_.lock();
    auto row = db_.queryOne("SELECT " + ShiftColumns().list() + " FROM shifts WHERE id = ? AND license_id = ?",
                            {db::Text(id), db::Int(licenseId)});
    // An id that exists under another store ends here too, just like an unknown one.
    if (!row) throw NotFoundError();
    std::vector<Shift> one{ShiftColumns().read(*row)};
    AttachStaff(db_, one);
    one.front().cashMovements = GetCashMovements(one.front().id);
    return std::move(one.front());
}

// Reads one column, where the base class version would load the shift with its staff member and
// movements.
std::string SqlShiftRepository::GetStatus(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT status FROM shifts WHERE id = ? AND license_id = ?",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return row->text("status");
}

std::vector<std::string> SqlShiftRepository::OpenShiftIdsOfDevice(int64_t licenseId, const std::string& deviceId) {
    std::vector<std::string> out;
    // Returns before the query, so shifts stored with an empty device id are not taken for those
    // of one device.
    if (deviceId.empty()) return out;
    // Sorted by instant, not by text: 09:00 at offset +02:00 comes before 08:00 at +00:00 although
    // its text sorts later.
    for (const auto& row : db_.query("SELECT id FROM shifts WHERE license_id = ? AND device_id = ? AND status = ? "
                                     "ORDER BY instant_ns(opened_at), rowid",
                                     {db::Int(licenseId), db::Text(deviceId), db::Text(model::kShiftOpen)})) {
        out.push_back(row.text("id"));
    }
    return out;
}

std::vector<CashMovement> SqlShiftRepository::GetCashMovements(const std::string& shiftId) {
    return ReadMovements(db_.query("SELECT " + MovementColumns().list() +
                                       " FROM cash_movements WHERE shift_id = ? ORDER BY created_at ASC, rowid ASC",
                                   {db::Text(shiftId)}));
}

std::vector<CashMovement> SqlShiftRepository::ListCashMovements(int64_t licenseId,
                                                               const std::optional<std::string>& type,
                                                               const std::optional<std::string>& from,
                                                               const std::optional<std::string>& to) {
    // Each filter adds its condition and its parameter together, which keeps the placeholders and
    // values in step whichever filters are given.
    std::string sql = "SELECT " + MovementColumns().list() + " FROM cash_movements WHERE license_id = ?";
    std::vector<db::Value> params{db::Int(licenseId)};
    if (type) {
        sql += " AND type = ?";
        params.push_back(db::Text(*type));
    }
    if (from) {
        sql += " AND created_at >= ?";
        params.push_back(db::Text(*from));
    }
    // A text comparison that includes the end: a bare date as the end would leave out the times of
    // that same day, since they sort after it.
    if (to) {
        sql += " AND created_at <= ?";
        params.push_back(db::Text(*to));
    }
    sql += " ORDER BY created_at DESC, rowid DESC";
    return ReadMovements(db_.query(sql, params));
}

int64_t SqlShiftRepository::SumCashMovementsByType(const std::string& shiftId, const std::string& type) {
    // Amounts are added as stored, without a sign for the type, so a caller that nets money in
    // against money out subtracts the sums itself.
    auto v = db_.queryOne(
        "SELECT COALESCE(SUM(amount), 0) AS total FROM cash_movements WHERE shift_id = ? AND type = ?",
        {db::Text(shiftId), db::Text(type)});
    return v ? v->integer("total") : 0;
}

void SqlShiftRepository::Update(int64_t licenseId, Shift& s) {
    db::Transaction tx(db_);
    // Set before the look-up and any insert, so a new row lands in the store named by the
    // argument, whatever the record carried.
    s.licenseId = licenseId;
    // A record without an id skips the query and is inserted. An id known only under another store
    // also counts as not stored.
    bool stored = !s.id.empty() &&
                  db_.queryOne("SELECT 1 FROM shifts WHERE id = ? AND license_id = ?", {db::Text(s.id), db::Int(licenseId)});
    if (stored) {
        // An existing shift gets a new update time on each save, while the insert branch keeps one
        // the caller has set.
        s.updatedAt = timetext::NowStorage();
        // The values and the assignments must leave out the same columns, or the placeholders
        // would shift; the two WHERE values follow last.
        auto params = ShiftColumns().assignmentValues(s, kKeep);
        params.push_back(db::Text(s.id));
        params.push_back(db::Int(licenseId));
        db_.execute("UPDATE shifts SET " + ShiftColumns().assignments(kKeep) + " WHERE id = ? AND license_id = ?",
                    params);
    } else {
        InsertShift(db_, s);
    }
    for (auto& m : s.cashMovements) {
        // Looked up by id alone. A movement already stored is skipped, so edits to it in the
        // record are not saved. One without an id is inserted and receives its id, so saving the
        // same record again does not add it twice.
        if (!m.id.empty() && db_.queryOne("SELECT 1 FROM cash_movements WHERE id = ?", {db::Text(m.id)})) continue;
        m.shiftId = s.id;
        InsertMovement(db_, m);
    }
    // Comes last, so that the shift and its new movements take effect together.
    tx.commit();
}

}  // namespace kelvora::server::repository
