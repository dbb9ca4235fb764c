#include "service/financial_sync.h"

#include "service/financial_bridge_publisher.h"
#include "service/financial_feed_importer.h"

namespace kelvora::server::service {

void FinancialSync::PublishLANCommits(const FinancialSyncSession& session) { bridge_.Run(session); }

void FinancialSync::ImportCloudFeed(const FinancialSyncSession& session) { importer_.Run(session); }

}  // namespace kelvora::server::service
