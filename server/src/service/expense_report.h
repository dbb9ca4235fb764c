#pragma once
// The entries of the expense lists and report: stored expenses and the manual drawer withdrawals
// of the shifts ("cash_out" movements whose purpose is drawer_withdrawal), in one form, and the
// report's summary in buckets. Times in entries are already wire text (RFC 3339, milliseconds).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/expense.h"
#include "repository/expense_repository.h"

namespace kelvora::server::repository {
class ShiftRepository;
class StaffRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kEntryExpense = "expense";
inline constexpr const char* kEntryDrawerWithdrawal = "drawer_withdrawal";

struct ExpenseStaffInfo {
    std::string id;
    std::string name;
    std::string role;  // left out of the wire form when empty
};

struct ExpenseShiftInfo {
    std::string id;
    std::string openedAt;                 // left out when empty
    std::optional<std::string> closedAt;  // none while open
    std::string status;                   // left out when empty
    std::optional<ExpenseStaffInfo> staff;
};

struct ExpenseEntry {
    std::string id;
    std::string entryType;
    std::optional<std::string> shiftId;
    std::string category;
    std::string description;
    int64_t amount = 0;
    std::string paymentSource;
    std::string paymentStatus;  // "credit" for credit, else "paid"
    std::optional<std::string> supplierId;
    std::optional<std::string> invoiceRef;
    std::string expenseDate;
    std::optional<std::string> paidAt;
    std::optional<std::string> paidBy;
    std::optional<ExpenseStaffInfo> paidByStaff;
    std::optional<ExpenseShiftInfo> shift;
    std::vector<std::string> attachments;
    std::string createdAt;
    std::string updatedAt;
};

struct ExpenseSummaryBucket {
    std::string key;
    std::string label;
    int64_t amount = 0;
    int64_t count = 0;
};

struct ExpenseSummary {
    int64_t totalCount = 0;
    int64_t totalAmount = 0;
    int64_t cashAmount = 0;
    int64_t creditAmount = 0;
    int64_t expenseAmount = 0;
    int64_t withdrawalAmount = 0;
    std::vector<ExpenseSummaryBucket> byCategory, byEntryType, byStaff, byShift, byDay;
};

ExpenseEntry ExpenseToEntry(const model::Expense& expense);

// The store's manual drawer withdrawals under the filter (no store: none). A movement's purpose,
// when stored empty, counts as "order_change" with a reference and "drawer_withdrawal" without.
// Its shift and creator are looked up; a failed lookup leaves that part out (and, with a staff
// filter, the withdrawal).
std::vector<ExpenseEntry> ListManualDrawerWithdrawals(repository::ShiftRepository& shifts,
                                                      repository::StaffRepository& staff,
                                                      std::optional<int64_t> store,
                                                      const repository::ExpenseFilter& filter);

// Newest expense date first, then newest creation (both compared as their wire text).
void SortReportEntries(std::vector<ExpenseEntry>& entries);

// Totals and buckets over the entries; each bucket list by amount descending, ties by label.
// InvalidError "expense totals are out of range" when a sum does not fit 64 bits.
ExpenseSummary BuildExpenseSummary(const std::vector<ExpenseEntry>& entries);

}  // namespace kelvora::server::service
