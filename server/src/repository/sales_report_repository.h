#pragma once
// The SQL of the daily sales report: the earliest days with activity, one business day's order,
// payment and purchase figures, and the push state per store and day (sales_report_states).
// Reads work on whichever connection the repository is given (the sweep gives it a read-only one);
// database errors pass through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/sales_report.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class SalesReportRepository {
  public:
    explicit SalesReportRepository(db::Database& db) : db_(db) {}

    // The earliest business_date of the store's live orders ("" when none).
    std::string MinOrderDate(int64_t licenseId);
    // The created_at texts of the store's live purchases that can be the earliest one by instant:
    // every text within three calendar dates of the smallest text (stored offsets differ, so the
    // smallest text need not be the earliest instant). Empty when the store has none.
    std::vector<std::string> EarliestPurchaseTimes(int64_t licenseId);
    // The earliest business_date whose last push failed (payload hash differs from the pushed one).
    std::string MinUnpushedDate(int64_t licenseId);

    struct OrderFigures {
        int64_t grossSales = 0;    // grand totals, neither cancelled nor voided
        int64_t voidedAmount = 0;  // grand totals of voided orders
        int64_t discounts = 0;     // order discounts, neither cancelled nor voided
    };
    OrderFigures OrderFiguresOf(int64_t licenseId, const std::string& businessDate);

    // Completed payment entries of the day's orders per payment method (exact text): payments less
    // refunds and voids.
    struct MethodNet {
        std::string method;
        int64_t net = 0;
    };
    std::vector<MethodNet> PaymentNetsOf(int64_t licenseId, const std::string& businessDate);

    // Live purchases that are not cancelled, with created_at texts between the two dates' texts
    // (from the first date, before the second): the candidates of a day, which the caller narrows
    // by instant.
    struct PurchaseRow {
        std::string createdAt;
        int64_t totalAmount = 0;
    };
    std::vector<PurchaseRow> PurchasesCreatedBetween(int64_t licenseId, const std::string& fromDate,
                                                     const std::string& beforeDate);

    std::optional<model::SalesReportState> LoadState(int64_t licenseId, const std::string& businessDate);
    // Inserts the row or overwrites every other column of the existing one.
    void SaveState(const model::SalesReportState& state);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
