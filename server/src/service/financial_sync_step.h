#pragma once
// The two halves of the financial commit sync that the background loop runs after its own checks
// and login: LAN commits out to the cloud bridge, then the cloud's financial feed in. Each half
// is built for one pass and owns nothing after it; a failure is thrown with its text.
//
// Where no halves are wired in there is nothing to send and nothing to apply: the empty halves do
// nothing and the step records a good sync. The server wires in FinancialSync
// (service/financial_sync.h).
#include <cstdint>
#include <string>

#include "cloud/backup_http.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

struct FinancialSyncSession {
    db::Database& db;
    std::string baseURL;  // without trailing "/"
    std::string deviceSecret;
    int64_t licenseId = 0;
    std::string deviceId;
    std::string accessToken;
    cloud::BackupTransport transport;
    cloud::CallContext ctx;  // the step's 45 s bound
};

struct FinancialSyncParts {
    virtual ~FinancialSyncParts() = default;
    virtual void PublishLANCommits(const FinancialSyncSession& session) = 0;
    virtual void ImportCloudFeed(const FinancialSyncSession& session) = 0;
};

class NoFinancialParts final : public FinancialSyncParts {
  public:
    void PublishLANCommits(const FinancialSyncSession&) override {}
    void ImportCloudFeed(const FinancialSyncSession&) override {}
};

}  // namespace kelvora::server::service
