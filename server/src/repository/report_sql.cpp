/*
 * Builds the time conditions that report queries append to their SQL and brings 128-bit results
 * back to 64 bits. Both conditions open with AND, so the text they extend needs a WHERE condition
 * already, with its own parameters pushed first.
 */
#include "repository/report_sql.h"

#include <cstdint>

#include "util/error.h"

namespace kelvora::server::repository::reportsql {

namespace r = reports;

void AppendPeriod(std::string& sql, std::vector<db::Value>& params, const std::string& column,
                  const r::Period& period) {
    sql += " AND " + column + " >= ? AND " + column + " < ? AND instant_ns(" + column + ") BETWEEN ? AND ?";
    params.push_back(db::Text(r::DateText(r::AddDays(r::LocalDate(period.start), -2))));
    // The upper text bound is exclusive, hence 3: an end on 10 March gives 13 March, so texts
    // dated up to the 12th pass.
    params.push_back(db::Text(r::DateText(r::AddDays(r::LocalDate(period.end), 3))));
    params.push_back(db::Int(r::Ns(period.start)));
    params.push_back(db::Int(r::Ns(period.end)));
}

void AppendSince(std::string& sql, std::vector<db::Value>& params, const std::string& column, r::TimePoint since) {
    sql += " AND " + column + " >= ? AND instant_ns(" + column + ") >= ?";
    params.push_back(db::Text(r::DateText(r::AddDays(r::LocalDate(since), -2))));
    params.push_back(db::Int(r::Ns(since)));
}

int64_t Narrow(__int128 value) {
    if (value > INT64_MAX || value < INT64_MIN) throw Error("report amount is out of range");
    return static_cast<int64_t>(value);
}

}  // namespace kelvora::server::repository::reportsql
