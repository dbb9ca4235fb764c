#pragma once
// The bridge publisher: forwards every commit accepted over the LAN that the cloud has not yet
// confirmed to the cloud's financial bridge, oldest first, in batches of 200 (at most 100 per run),
// checks the cloud's receipt against the ledger row and marks the row published once. Every
// sending counts an attempt on the row first; a failure stops the run, leaves the row pending with
// its text, and the rows after it wait for the next run.
#include <cstdint>
#include <functional>
#include <string>

#include "model/financial.h"
#include "service/financial_sync_step.h"
#include "util/time_text.h"

namespace kelvora::server::repository {
class FinancialLedgerRepository;
}

namespace kelvora::server::service {

inline constexpr int64_t kFinancialBridgeBatch = 200;
inline constexpr int kFinancialBridgeMaxBatches = 100;

class FinancialBridgePublisher {
  public:
    using NowFn = std::function<timetext::Clock::time_point()>;

    explicit FinancialBridgePublisher(repository::FinancialLedgerRepository& ledger, NowFn now = {});

    // One run; throws Error with the run's message. After 100 full batches the run fails only when
    // a pending row remains.
    void Run(const FinancialSyncSession& session);

    // The stored envelope must match its row and hash to the row's payload hash.
    static void ValidateBridgeLedgerEnvelope(const model::FinancialOriginLedger& row,
                                             const model::FinancialCommit& envelope);

  private:
    void publishOne(const FinancialSyncSession& session, const model::FinancialOriginLedger& row);

    repository::FinancialLedgerRepository& ledger_;
    NowFn now_;
};

}  // namespace kelvora::server::service
