#pragma once
// One staff member's working period at a cash drawer. Money in minor units; times are the data
// layer's storage text.
#include <cstdint>
#include <optional>
#include <string>

namespace kelvora::server::model {

inline constexpr const char* kShiftOpen = "open";
inline constexpr const char* kShiftClosed = "closed";

struct Shift {
    std::string id;
    std::string staffId;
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
    std::string status;
    std::optional<int64_t> totalBreakMinutes;
    std::optional<std::string> openingNotes;
    std::optional<std::string> closingNotes;
    std::string createdAt;
    std::string updatedAt;
};

}  // namespace kelvora::server::model
