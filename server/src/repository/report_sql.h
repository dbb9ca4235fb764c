#pragma once
// Pieces of SQL the report stores share: the period condition on a stored time column and the
// definitions of sales orders and an order's net sales.
#include <string>
#include <vector>

#include "db/database.h"
#include "util/report_periods.h"

namespace kelvora::server::repository::reportsql {

// Sales orders: neither cancelled nor voided, not deleted ("o" is the orders row).
inline constexpr const char* kSalesOrder =
    "o.deleted_at IS NULL AND o.status NOT IN ('cancelled', 'voided')";
// An order's net sales: its net total when above 0, else its grand total less what was refunded.
inline constexpr const char* kOrderNet =
    "(CASE WHEN COALESCE(o.net_total_amount, 0) > 0 THEN o.net_total_amount "
    "ELSE COALESCE(o.grand_total, 0) - COALESCE(o.refunded_amount, 0) END)";

// A refund's base without tax ("r" is the order_refunds row): what it gave back less its tax. Its
// subtotal is no base: under exclusive tax it is already net of tax, under inclusive tax it holds it.
inline constexpr const char* kRefundNet = "(r.total_amount - r.tax_amount)";

// Queries over order lines start from the orders of the period (CROSS JOIN keeps that order) and
// keep SQLite off the equality indexes of status and store (a leading "+"), so that the period's
// index on the time column narrows the rows.
//
// Appends " AND <column> lies in the period" to `sql`, its parameters to `params`. The time is
// compared as an instant (instant_ns); a text window two days wider on each side comes first so
// that an index on the column narrows the rows.
void AppendPeriod(std::string& sql, std::vector<db::Value>& params, const std::string& column,
                  const reports::Period& period);
// The same for a lower bound alone (at or after `since`).
void AppendSince(std::string& sql, std::vector<db::Value>& params, const std::string& column,
                 reports::TimePoint since);

// Narrows an __int128 result to 64 bits; Error "report amount is out of range" when it does not fit.
int64_t Narrow(__int128 value);

}  // namespace kelvora::server::repository::reportsql
