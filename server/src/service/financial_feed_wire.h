#pragma once
// The financial messages exchanged with the backup server's feed and bridge, read and written with
// payloads kept as the exact JSON text they carry (numbers as spelled), so hashes stay provable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/financial.h"

namespace kelvora::server::service {

struct FinancialFeedPage {
    bool success = false;
    std::vector<model::FinancialCommit> items;
    int64_t after = 0;
    int64_t nextServerSequence = 0;
    bool hasMore = false;
};

// A feed page reply; members it does not know are ignored. InvalidError when the body is not JSON
// or a member has the wrong kind. An empty body reads as an unsuccessful page.
FinancialFeedPage ReadFinancialFeedPage(std::string_view body);

// A commit record (envelope members, originDeviceId, serverSequence, status, acceptedAt) from its
// JSON text; unknown members are ignored, a member of the wrong kind is InvalidError.
model::FinancialCommit ReadFinancialCommitJson(std::string_view body);

// The ten envelope members as the LAN route takes them, the payload written as its stored text.
std::string WriteFinancialEnvelopeJson(const model::FinancialCommitEnvelope& envelope);

// A commit as the feed carries it: the ten envelope members plus originDeviceId, serverSequence,
// status and acceptedAt.
std::string WriteFinancialFeedCommitJson(const model::FinancialCommit& commit);

}  // namespace kelvora::server::service
