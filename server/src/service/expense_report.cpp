#include "service/expense_report.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "repository/shift_repository.h"
#include "repository/staff_repository.h"
#include "util/error.h"
#include "util/wire_time.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
namespace {

using timetext::StoredTimeToRfc3339Millis;

bool Given(const std::optional<std::string>& v) { return v && !v->empty(); }

ExpenseStaffInfo StaffInfo(const model::Staff& s) { return {s.id, s.name, s.role}; }

ExpenseShiftInfo ShiftInfo(const model::Shift& s) {
    ExpenseShiftInfo out;
    out.id = s.id;
    out.openedAt = s.openedAt.empty() ? "" : StoredTimeToRfc3339Millis(s.openedAt);
    if (s.closedAt) out.closedAt = StoredTimeToRfc3339Millis(*s.closedAt);
    out.status = s.status;
    if (s.staff) out.staff = StaffInfo(*s.staff);
    return out;
}

std::vector<std::string> Attachments(const std::string& stored) {
    auto doc = jsonparse::Parse(stored);
    std::vector<std::string> out;
    if (!doc.is_array()) return out;
    for (const auto& v : doc) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

// The movement's purpose as the report reads it.
std::string EffectivePurpose(const model::CashMovement& m) {
    if (!m.purpose.empty()) return m.purpose;
    return m.referenceId ? model::kPurposeOrderChange : model::kPurposeDrawerWithdrawal;
}

template <class T, class Load>
std::optional<T> Lookup(std::map<std::string, std::optional<T>>& cache, const std::string& id, Load load) {
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    std::optional<T> value;
    try {
        value = load();
    } catch (const std::exception&) {
    }
    cache.emplace(id, value);
    return value;
}

int64_t Add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw InvalidError("expense totals are out of range");
    return out;
}

class Buckets {
  public:
    void add(const std::string& key, const std::string& label, int64_t amount) {
        auto [it, fresh] = at_.emplace(key, list_.size());
        if (fresh) list_.push_back({key, label, 0, 0});
        auto& b = list_[it->second];
        b.amount = Add(b.amount, amount);
        ++b.count;
    }
    std::vector<ExpenseSummaryBucket> sorted() && {
        std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) {
            if (a.amount != b.amount) return a.amount > b.amount;
            return a.label < b.label;
        });
        return std::move(list_);
    }

  private:
    std::map<std::string, size_t> at_;
    std::vector<ExpenseSummaryBucket> list_;
};

}  // namespace

ExpenseEntry ExpenseToEntry(const model::Expense& e) {
    ExpenseEntry out;
    out.id = e.id;
    out.entryType = kEntryExpense;
    out.shiftId = e.shiftId;
    out.category = e.category;
    out.description = e.description;
    out.amount = e.amount;
    out.paymentSource = e.paymentSource;
    out.paymentStatus = e.paymentSource == model::kExpenseCredit ? "credit" : "paid";
    out.supplierId = e.supplierId;
    out.invoiceRef = e.invoiceRef;
    out.expenseDate = StoredTimeToRfc3339Millis(e.expenseDate);
    if (e.paidAt) out.paidAt = StoredTimeToRfc3339Millis(*e.paidAt);
    out.paidBy = e.paidBy;
    if (e.paidByStaff) out.paidByStaff = StaffInfo(*e.paidByStaff);
    if (e.shift) out.shift = ShiftInfo(*e.shift);
    out.attachments = Attachments(e.attachments);
    out.createdAt = StoredTimeToRfc3339Millis(e.createdAt);
    out.updatedAt = StoredTimeToRfc3339Millis(e.updatedAt);
    return out;
}

std::vector<ExpenseEntry> ListManualDrawerWithdrawals(repository::ShiftRepository& shifts,
                                                      repository::StaffRepository& staff,
                                                      std::optional<int64_t> store,
                                                      const repository::ExpenseFilter& filter) {
    std::vector<ExpenseEntry> out;
    if (!store) return out;
    std::optional<std::string> from, to;
    if (Given(filter.startDate)) from = filter.startDate;
    if (Given(filter.endDate)) to = filter.endDate;
    std::map<std::string, std::optional<model::Shift>> shiftCache;
    std::map<std::string, std::optional<model::Staff>> staffCache;
    for (const auto& m : shifts.ListCashMovements(*store, std::string(model::kMovementCashOut), from, to)) {
        if (EffectivePurpose(m) != model::kPurposeDrawerWithdrawal) continue;
        if (Given(filter.shiftId) && *filter.shiftId != m.shiftId) continue;
        if (Given(filter.paymentSource) && *filter.paymentSource != model::kExpenseCash) continue;
        if (Given(filter.category) && *filter.category != kEntryDrawerWithdrawal) continue;
        auto shift = Lookup(shiftCache, m.shiftId, [&] {
            model::Shift s = shifts.GetByID(*store, m.shiftId);
            s.cashMovements.clear();
            return s;
        });
        auto creator = Lookup(staffCache, m.createdById,
                              [&] { return staff.FindByIDAndLicense(*store, m.createdById); });
        if (Given(filter.staffId) && (!creator || creator->id != *filter.staffId)) continue;

        ExpenseEntry e;
        e.id = m.id;
        e.entryType = kEntryDrawerWithdrawal;
        e.shiftId = m.shiftId;
        e.category = kEntryDrawerWithdrawal;
        e.description = m.note && !m.note->empty() ? *m.note : "Drawer withdrawal";
        e.amount = m.amount;
        e.paymentSource = model::kExpenseCash;
        e.paymentStatus = "paid";
        const std::string at = StoredTimeToRfc3339Millis(m.createdAt);
        e.expenseDate = e.createdAt = e.updatedAt = at;
        e.paidAt = at;
        e.paidBy = m.createdById;
        if (creator) e.paidByStaff = StaffInfo(*creator);
        if (shift) e.shift = ShiftInfo(*shift);
        out.push_back(std::move(e));
    }
    return out;
}

void SortReportEntries(std::vector<ExpenseEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ExpenseEntry& a, const ExpenseEntry& b) {
        if (a.expenseDate != b.expenseDate) return a.expenseDate > b.expenseDate;
        return a.createdAt > b.createdAt;
    });
}

ExpenseSummary BuildExpenseSummary(const std::vector<ExpenseEntry>& entries) {
    ExpenseSummary s;
    Buckets category, type, staff, shift, day;
    for (const auto& e : entries) {
        ++s.totalCount;
        s.totalAmount = Add(s.totalAmount, e.amount);
        if (e.paymentSource == model::kExpenseCredit) {
            s.creditAmount = Add(s.creditAmount, e.amount);
        } else {
            s.cashAmount = Add(s.cashAmount, e.amount);
        }
        if (e.entryType == kEntryDrawerWithdrawal) {
            s.withdrawalAmount = Add(s.withdrawalAmount, e.amount);
        } else {
            s.expenseAmount = Add(s.expenseAmount, e.amount);
        }
        category.add(e.category, e.category, e.amount);
        type.add(e.entryType, e.entryType, e.amount);
        if (e.paidByStaff) {
            staff.add(e.paidByStaff->id, e.paidByStaff->name, e.amount);
        } else if (Given(e.paidBy)) {
            staff.add(*e.paidBy, *e.paidBy, e.amount);
        } else {
            staff.add("unknown", "Unknown staff", e.amount);
        }
        if (e.shift) {
            std::string label =
                e.shift->staff ? e.shift->staff->name + " \u2022 " + e.shift->openedAt : e.shift->openedAt;
            shift.add(e.shift->id, label, e.amount);
        } else if (Given(e.shiftId)) {
            shift.add(*e.shiftId, *e.shiftId, e.amount);
        } else {
            shift.add("no-shift", "No shift", e.amount);
        }
        const std::string date = e.expenseDate.substr(0, 10);
        day.add(date, date, e.amount);
    }
    s.byCategory = std::move(category).sorted();
    s.byEntryType = std::move(type).sorted();
    s.byStaff = std::move(staff).sorted();
    s.byShift = std::move(shift).sorted();
    s.byDay = std::move(day).sorted();
    return s;
}

}  // namespace kelvora::server::service
