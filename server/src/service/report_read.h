#pragma once
// One report's read: a read-only connection of the pool, one snapshot transaction on it, the store
// account and the day rule of every report (calendar days). Used only by the report service's files.
#include "db/database.h"
#include "db/read_pool.h"
#include "service/report_service.h"
#include "util/report_periods.h"

namespace kelvora::server::service {

class ReportService::Read {
  public:
    Read(db::ReadPool& pool, const StoreAccountSource& store);
    db::Database& db() { return lease_.db(); }
    db::Transaction& tx() { return snapshot_; }
    int64_t store() const { return store_; }
    // Calendar days, whatever the branch's opening and closing times.
    reports::BusinessDay day() const { return {}; }
    // Today's local date, or the given one.
    reports::Date DateOr(std::optional<reports::Date> day) const;

  private:
    int64_t store_;
    db::ReadPool::Lease lease_;
    db::Transaction snapshot_;
};

}  // namespace kelvora::server::service
