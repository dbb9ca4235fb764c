#pragma once
// An expense of the branch (rent, supplies, repairs, ...), paid from the drawer or owed. Expenses
// are never changed or deleted once stored. Money in minor units; times are storage text.
#include <cstdint>
#include <optional>
#include <string>

#include "model/purchase.h"
#include "model/shift.h"
#include "model/staff.h"

namespace kelvora::server::model {

inline constexpr const char* kExpenseCash = "cash";      // paid from the drawer
inline constexpr const char* kExpenseCredit = "credit";  // owed, not paid from the drawer

struct Expense {
    std::string id;
    int64_t licenseId = 0;
    std::optional<std::string> shiftId;
    std::string category;  // free text
    std::string description;
    int64_t amount = 0;
    std::optional<std::string> supplierId;
    std::optional<std::string> invoiceRef;
    std::string expenseDate;
    std::string paymentSource;
    std::optional<std::string> paidAt;
    std::optional<std::string> paidBy;  // staff id
    std::string attachments;            // JSON array of texts, "[]" when none
    std::string createdAt;
    std::string updatedAt;

    // Relations, loaded on reads; a soft-deleted supplier or staff member loads as absent.
    std::optional<Supplier> supplier;
    std::optional<Shift> shift;  // with its staff member
    std::optional<Staff> paidByStaff;
};

}  // namespace kelvora::server::model
