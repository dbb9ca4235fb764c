#pragma once
// One staff member's working period at a cash drawer, and the cash that went into or out of the
// drawer during it. Money in minor units; times are the data layer's storage text.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/staff.h"

namespace kelvora::server::model {

inline constexpr const char* kShiftOpen = "open";
inline constexpr const char* kShiftClosed = "closed";

inline constexpr const char* kMovementCashIn = "cash_in";
inline constexpr const char* kMovementCashOut = "cash_out";
inline constexpr const char* kMovementSale = "sale";
inline constexpr const char* kMovementRefund = "refund";
inline constexpr const char* kMovementExpense = "expense";

inline constexpr const char* kPurposeGeneral = "general";
inline constexpr const char* kPurposeSale = "sale";
inline constexpr const char* kPurposeRefund = "refund";
inline constexpr const char* kPurposeExpense = "expense";
inline constexpr const char* kPurposeOrderChange = "order_change";
inline constexpr const char* kPurposePaymentVoid = "payment_void";
inline constexpr const char* kPurposeDrawerWithdrawal = "drawer_withdrawal";

struct CashMovement {
    std::string id;
    std::string shiftId;
    int64_t licenseId = 0;
    std::string type;
    std::string purpose;  // "general" when stored empty
    int64_t amount = 0;   // never negative; the type gives the sign
    std::optional<std::string> referenceId;
    std::optional<std::string> note;
    std::string createdById;
    std::string createdAt;
};

// What one payment method other than cash brought into a shift: its completed payments less its
// completed refunds and voids, below 0 when the shift paid back more by it than it took.
struct ShiftPaymentTotal {
    std::string paymentMethod;
    int64_t netTotal = 0;
};

struct Shift {
    std::string id;
    std::string staffId;
    std::optional<Staff> staff;  // loaded when live
    int64_t licenseId = 0;
    std::optional<std::string> deviceId;
    std::string openedAt;
    std::optional<std::string> closedAt;
    int64_t openingCash = 0;
    std::optional<int64_t> closingCash;
    std::optional<int64_t> expectedCash;
    std::optional<int64_t> difference;
    int64_t totalSales = 0;
    int64_t totalRefunds = 0;
    int64_t totalExpenses = 0;
    int64_t totalCashIn = 0;
    int64_t totalCashOut = 0;
    int64_t totalCardPayments = 0;
    // Not stored: read from the payment entries with the shift (methods other than cash, each once,
    // in the order card, wallet, bank, gift card, third party, credit; only those it has entries of).
    std::vector<ShiftPaymentTotal> paymentTotals;
    std::string status;
    std::optional<int64_t> totalBreakMinutes;
    std::optional<std::string> openingNotes;
    std::optional<std::string> closingNotes;
    std::vector<CashMovement> cashMovements;  // oldest first, when loaded
    std::string createdAt;
    std::string updatedAt;
};

nlohmann::json ToJson(const CashMovement& movement);
nlohmann::json ToJson(const Shift& shift);

}  // namespace kelvora::server::model
