#pragma once
// The financial commit sync of this server, as the two halves the background loop's financial
// step runs after its checks and login: the bridge publisher (LAN commits out to the cloud), then
// the feed import (the cloud's commits in). The step holds the lock, the 45 s bound and the
// outcome bookkeeping.
#include "service/financial_sync_step.h"

namespace kelvora::server::service {

class FinancialBridgePublisher;
class FinancialFeedImporter;

class FinancialSync final : public FinancialSyncParts {
  public:
    // Both must outlive the sync.
    FinancialSync(FinancialBridgePublisher& bridge, FinancialFeedImporter& importer)
        : bridge_(bridge), importer_(importer) {}

    void PublishLANCommits(const FinancialSyncSession& session) override;
    void ImportCloudFeed(const FinancialSyncSession& session) override;

  private:
    FinancialBridgePublisher& bridge_;
    FinancialFeedImporter& importer_;
};

}  // namespace kelvora::server::service
