#pragma once
// The daily sales report: one business day's totals as the cloud receives them, and the push state
// kept per store and day (table sales_report_states).
#include <cstdint>
#include <optional>
#include <string>

namespace kelvora::server::model {

// The body of POST /pos/sales/report; amounts in minor units. Serialised members, in this order:
// licenseId, reportDate, grossSales, purchases, voidedAmount, discounts, cashAmount, cardAmount,
// creditAmount. `businessDate` is not sent.
struct SalesReportBody {
    int64_t licenseId = 0;
    std::string reportDate;  // the day's date at 00:00 UTC, "2025-03-01T00:00:00Z"
    int64_t grossSales = 0;
    int64_t purchases = 0;
    int64_t voidedAmount = 0;
    int64_t discounts = 0;
    int64_t cashAmount = 0;
    int64_t cardAmount = 0;
    int64_t creditAmount = 0;
    std::string businessDate;  // "YYYY-MM-DD"
};

// A day whose payloadHash differs from its lastPushedHash is a day whose last push failed. Times
// are UTC in the data layer's storage text.
struct SalesReportState {
    int64_t licenseId = 0;
    std::string businessDate;
    std::string payloadHash;
    std::string lastPushedHash;
    std::optional<std::string> lastAttemptAt;
    std::optional<std::string> lastPushedAt;
    std::string lastError;
    std::string updatedAt;
};

}  // namespace kelvora::server::model
