#pragma once
// Financial commits as a companion device writes them: each device numbers its commits and chains
// them by hash. And the payload of a small bill: one line of 2 x (500 + add-on 50) with a 5 % tax
// line of 55, paid in cash (1155 exclusive, 1100 inclusive).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "model/financial.h"

namespace kelvora::test {

struct CommitChain {
    std::string deviceId;
    int64_t sequence = 0;
    std::string previousHash;

    // The device's next commit (hash filled); `serverSequence` 0 for the LAN.
    server::model::FinancialCommit Next(const std::string& eventType, const nlohmann::json& payload,
                                        const std::string& businessDate = "2026-03-01");
};

// The commit's envelope as the device sends it to the branch server over the LAN.
nlohmann::json LanCommitJson(const server::model::FinancialCommit& commit);

// The commit as the cloud feed carries it (for loading the devcloud's feed).
nlohmann::json FeedCommitJson(const server::model::FinancialCommit& commit, int64_t serverSequence = 0);

struct BillSpec {
    std::string billId;
    std::string shiftId = "sh-dev";
    std::string staffId = "s-1";
    std::string deviceId = "handheld-1";
    int64_t licenseId = 7;
    std::string taxMethod;  // empty: exclusive
    std::string method = "cash";
    std::string productId = "p-bun";
    std::string productName = "Bun";
};

nlohmann::json BillPayload(const BillSpec& spec);

}  // namespace kelvora::test
