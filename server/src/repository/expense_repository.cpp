/*
 * Builds the SQL for expense rows and turns the rows back into records. One column table drives
 * the insert, the select lists and the reading, so a field is mapped in a single place. Both reads
 * are limited to one store, collect their rows first and then hand them to loadRelations, which
 * attaches the supplier, shift and payer through the other repositories. The lookup caches live
 * for one such call, so nothing is remembered between reads.
 */
#include "repository/expense_repository.h"

#include <map>

#include "db/database.h"
#include "repository/record_columns.h"
#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "repository/vendor_repository.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::Expense;

// Built on the first call and shared read-only afterwards; C++ initialises a local static once
// even when several threads arrive together. A column added here joins the insert and both reads,
// so the table must have it too.
const detail::RecordColumns<Expense>& Columns() {
    static const auto columns = detail::RecordColumns<Expense>()
                                    .add("id", &Expense::id)
                                    .add("license_id", &Expense::licenseId)
                                    .add("shift_id", &Expense::shiftId)
                                    .add("category", &Expense::category)
                                    .add("description", &Expense::description)
                                    .add("amount", &Expense::amount)
                                    .add("supplier_id", &Expense::supplierId)
                                    .add("invoice_ref", &Expense::invoiceRef)
                                    .add("expense_date", &Expense::expenseDate)
                                    .add("payment_source", &Expense::paymentSource)
                                    .add("paid_at", &Expense::paidAt)
                                    .add("paid_by", &Expense::paidBy)
                                    .add("attachments", &Expense::attachments)
                                    .add("created_at", &Expense::createdAt)
                                    .add("updated_at", &Expense::updatedAt);
    return columns;
}

// An empty text counts as no value, so a filter with startDate "" puts no bound on the dates
// instead of comparing with "".
bool Given(const std::optional<std::string>& v) { return v && !v->empty(); }

// One lookup per id and call; a failed lookup is remembered as absent.
template <class T, class Load>
const std::optional<T>& Cached(std::map<std::string, std::optional<T>>& cache, const std::string& id,
                               Load load) {
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    std::optional<T> value;
    // Only NotFoundError becomes an absent value. Any other exception leaves before the emplace,
    // so the read fails and no entry is stored for that id.
    try {
        value = load();
    } catch (const NotFoundError&) {
    }
    // The returned reference points into a map node, which later inserts do not move. The caller
    // copies from it, because several expenses may share the entry.
    return cache.emplace(id, std::move(value)).first->second;
}

}  // namespace

// Works on a copy, so when the insert throws, the caller's record keeps its old id, times and
// defaults.
void SqlExpenseRepository::Create(Expense& expense) {
    Expense row = expense;
    if (row.id.empty()) row.id = util::NewUUIDv4();
    // Both times come from one clock reading and are equal on a new row; values the caller put
    // there are overwritten.
    row.createdAt = row.updatedAt = timetext::NowStorage();
    if (row.paymentSource.empty()) row.paymentSource = model::kExpenseCash;
    if (row.attachments.empty()) row.attachments = "[]";
    db_.execute(Columns().insertSql("expenses"), Columns().values(row));
    expense = std::move(row);
}

// Lookups run once per distinct id: 50 expenses paid by two staff members cost two staff lookups.
// An expense without an id for a relation keeps that relation as it was read.
void SqlExpenseRepository::loadRelations(int64_t store, std::vector<Expense>& expenses) {
    SqlVendorRepository vendors(db_);
    SqlShiftRepository shifts(db_);
    SqlStaffRepository staff(db_);
    std::map<std::string, std::optional<model::Supplier>> supplierCache;
    std::map<std::string, std::optional<model::Shift>> shiftCache;
    std::map<std::string, std::optional<model::Staff>> staffCache;
    for (auto& e : expenses) {
        if (e.supplierId) {
            e.supplier =
                Cached(supplierCache, *e.supplierId, [&] { return vendors.GetByID(store, *e.supplierId); });
        }
        if (e.shiftId) {
            e.shift = Cached(shiftCache, *e.shiftId, [&] {
                model::Shift s = shifts.GetByID(store, *e.shiftId);
                // Emptied before the shift enters the cache, so no expense carries the movements,
                // and expenses sharing a shift do not each copy the list.
                s.cashMovements.clear();
                return s;
            });
        }
        if (e.paidBy) {
            e.paidByStaff =
                Cached(staffCache, *e.paidBy, [&] { return staff.FindByIDAndLicense(store, *e.paidBy); });
        }
    }
}

// The condition text and the parameter list grow in step: each added "?" needs its value pushed at
// the same moment, or later values bind to the wrong column.
std::vector<Expense> SqlExpenseRepository::GetAll(int64_t store, const ExpenseFilter& filter) {
    std::string where = "WHERE license_id = ?";
    std::vector<db::Value> params = {db::Int(store)};
    // The column name is joined into the SQL as it stands, so pass literals here; the filter's
    // value is bound as a parameter.
    auto text = [&](const char* column, const std::optional<std::string>& value) {
        if (!Given(value)) return;
        where += std::string(" AND ") + column + " = ?";
        params.push_back(db::Text(*value));
    };
    text("shift_id", filter.shiftId);
    text("paid_by", filter.staffId);
    text("category", filter.category);
    text("payment_source", filter.paymentSource);
    // The bounds compare as text, so they must use the same storage format as expense_date for the
    // order of the texts to be the order of the times.
    if (Given(filter.startDate)) {
        where += " AND expense_date >= ?";
        params.push_back(db::Text(*filter.startDate));
    }
    if (Given(filter.endDate)) {
        where += " AND expense_date <= ?";
        params.push_back(db::Text(*filter.endDate));
    }
    std::vector<Expense> out;
    for (const auto& row : db_.query("SELECT " + Columns().list() + " FROM expenses " + where +
                                         " ORDER BY expense_date DESC, created_at DESC",
                                     params)) {
        out.push_back(Columns().read(row));
    }
    loadRelations(store, out);
    return out;
}

// Both the id and the store must match, so another store's expense gives the same NotFoundError as
// an unknown id.
Expense SqlExpenseRepository::GetByID(int64_t store, const std::string& id) {
    auto row =
        db_.queryOne("SELECT " + Columns().list() + " FROM expenses WHERE id = ? AND license_id = ? LIMIT 1",
                     {db::Text(id), db::Int(store)});
    if (!row) throw NotFoundError();
    // A list of one lets the single read share loadRelations with GetAll.
    std::vector<Expense> one{Columns().read(*row)};
    loadRelations(store, one);
    return std::move(one.front());
}

}  // namespace kelvora::server::repository
