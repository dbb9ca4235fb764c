#pragma once
// One report's read: a read-only connection of the pool, one snapshot transaction on it, the store
// account and the branch's business day. Used only by the report service's files.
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
    reports::BusinessDay day() const { return day_; }
    // The business date now, or the given one.
    reports::Date DateOr(std::optional<reports::Date> day) const;

  private:
    int64_t store_;
    db::ReadPool::Lease lease_;
    db::Transaction snapshot_;
    reports::BusinessDay day_;
};

}  // namespace kelvora::server::service
