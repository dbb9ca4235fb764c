#pragma once
// The import of the cloud's financial feed: the commits that companion devices delivered to the
// cloud, numbered 1, 2, 3, … per store. A run reads the feed page by page (200 commits, at most
// 100 pages) from the position after the stored cursor, applies each commit in its own
// transaction (the feed ledger row, the cursor step and every projected record commit together,
// so a run cut short at any point resumes after the last applied commit), and acknowledges the
// cursor it reached after each page. A commit this server accepted over the LAN before is not
// projected again: its origin row is marked as published to the cloud.
#include <cstdint>
#include <functional>
#include <string>

#include "model/financial.h"
#include "service/financial_sync_step.h"
#include "util/time_text.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class FinancialLedgerRepository;
class FinancialImportRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class FinancialLedgerApply;

inline constexpr int64_t kFinancialFeedPageSize = 200;
inline constexpr int kFinancialFeedMaxPages = 100;

class FinancialFeedImporter {
  public:
    using NowFn = std::function<timetext::Clock::time_point()>;

    // All must outlive the importer; `now` defaults to the system clock.
    FinancialFeedImporter(db::Database& db, FinancialLedgerApply& apply, repository::FinancialLedgerRepository& ledger,
                          repository::FinancialImportRepository& imports, NowFn now = {});

    // One run; throws Error with the run's message on the first failure (commits applied before it
    // stay applied, and the failure is recorded in the import state unless it is a loop limit).
    void Run(const FinancialSyncSession& session);

    // Applies one feed commit for the store in its own transaction: completeness, hash, de-duplication
    // against the feed ledger, the cursor step, the shared ledger apply.
    void ApplyCommit(int64_t licenseId, const std::string& deviceId, model::FinancialCommit commit);

  private:
    std::string nowUtc() const;
    model::FinancialImportState loadState(int64_t licenseId, const std::string& deviceId);
    void recordError(int64_t licenseId, const std::string& deviceId, const std::string& text);

    db::Database& db_;
    FinancialLedgerApply& apply_;
    repository::FinancialLedgerRepository& ledger_;
    repository::FinancialImportRepository& imports_;
    NowFn now_;
};

}  // namespace kelvora::server::service
