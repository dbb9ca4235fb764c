/*
 * Sends pending ledger rows to the cloud one at a time and turns each reply into a stored receipt.
 * Run fetches a page of pending rows and hands each to publishOne, which decodes the stored
 * envelope, proves it against its row, counts the attempt, posts it and marks the row only when
 * the reply echoes that row's identity. Progress lives in the ledger alone: no offset is kept, so
 * each page is queried afresh and relies on marked rows no longer being pending. The first failure
 * leaves Run as an exception, so no later row is sent ahead of a failed one.
 */
#include "service/financial_bridge_publisher.h"

#include <nlohmann/json.hpp>

#include "repository/financial_ledger_repository.h"
#include "service/financial_commit.h"
#include "service/financial_feed_wire.h"
#include "util/error.h"
#include "util/text.h"
#include "util/utc_time.h"
#include "util/wire_time.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
namespace {

constexpr const char* kIncomplete = "financial bridge publisher configuration is incomplete";
constexpr const char* kConflictingReceipt = "cloud returned a conflicting financial receipt";

}  // namespace

FinancialBridgePublisher::FinancialBridgePublisher(repository::FinancialLedgerRepository& ledger, NowFn now)
    : ledger_(ledger), now_(std::move(now)) {
    // The default argument is an empty function, and calling one throws std::bad_function_call;
    // with this fallback publishOne can call now_ unchecked.
    if (!now_) now_ = [] { return timetext::Clock::now(); };
}

void FinancialBridgePublisher::Run(const FinancialSyncSession& session) {
    // Checked before the ledger is touched, so an incomplete session sends nothing and records no
    // error on a row. A secret or token made only of blanks counts as missing.
    if (session.baseURL.empty() || text::Trim(session.deviceSecret).empty() || text::Trim(session.accessToken).empty() ||
        session.licenseId <= 0) {
        throw Error(kIncomplete);
    }
    for (int batch = 0; batch < kFinancialBridgeMaxBatches; ++batch) {
        std::vector<model::FinancialOriginLedger> rows;
        try {
            rows = ledger_.PendingLANOrigins(session.licenseId, kFinancialBridgeBatch);
        } catch (const std::exception& e) {
            throw Error(std::string("load pending LAN financial commits: ") + e.what());
        }
        if (rows.empty()) return;
        for (const auto& row : rows) {
            try {
                publishOne(session, row);
            } catch (const std::exception& e) {
                // A failure to store the text is dropped on purpose: the caller must see why
                // publishing failed, not why noting it failed. The stored text is cut to 1000,
                // while the thrown message carries it whole with the commit id.
                try {
                    ledger_.RecordPublishError(row.id, cloud::CutText(e.what(), 1000));
                } catch (const std::exception&) {
                }
                throw Error("publish LAN financial commit " + row.commitId + ": " + e.what());
            }
        }
        // A short page means the query found no more. With 450 pending rows the pages hold 200,
        // 200 and 50, and the run ends here; with 400 a third, empty page ends it above.
        if (static_cast<int64_t>(rows.size()) < kFinancialBridgeBatch) return;
    }
    // A run that used its whole budget fails only when work is left behind.
    std::vector<model::FinancialOriginLedger> left;
    try {
        left = ledger_.PendingLANOrigins(session.licenseId, 1);
    } catch (const std::exception& e) {
        throw Error(std::string("load pending LAN financial commits: ") + e.what());
    }
    if (!left.empty()) throw Error("financial bridge exceeded the maximum batches in one run");
}

void FinancialBridgePublisher::ValidateBridgeLedgerEnvelope(const model::FinancialOriginLedger& row,
                                                            const model::FinancialCommit& e) {
    // Hashes are compared without regard to letter case, the other members exactly. A row without
    // a previous hash matches an envelope whose previous hash is empty, as for a device's first
    // commit.
    if (e.commitId != row.commitId || e.idempotencyKey != row.idempotencyKey || e.eventType != row.eventType ||
        e.businessDate != row.businessDate || e.originDeviceSequence != row.originDeviceSequence ||
        e.schemaVersion != row.schemaVersion ||
        text::Lower(e.previousCommitHash) != text::Lower(row.previousCommitHash.value_or("")) ||
        text::Lower(e.payloadHash) != text::Lower(row.payloadHash)) {
        throw Error("immutable envelope does not match origin ledger");
    }
    // Matching members don't prove the payload, since both sides merely state the same
    // payloadHash; recomputing the digest from the content does. The device id and receipt members
    // set here lie outside the hashed members.
    model::FinancialCommit c = e;
    c.previousCommitHash = text::Lower(e.previousCommitHash);
    c.originDeviceId = row.originDeviceId;
    c.status.clear();
    c.serverSequence = 0;
    c.acceptedAt.clear();
    if (text::Lower(FinancialCommitHash(c)) != text::Lower(row.payloadHash)) {
        throw Error("immutable envelope canonical hash mismatch");
    }
}

void FinancialBridgePublisher::publishOne(const FinancialSyncSession& session,
                                          const model::FinancialOriginLedger& row) {
    // Two licenses travel with a request: the session's in the path and the companion's, taken
    // from the row, in the body.
    if (row.companionLicenseId <= 0) throw Error("origin ledger is missing companion license identity");
    model::FinancialCommit envelope;
    try {
        envelope = ReadFinancialCommitJson(row.envelopeJson);
    } catch (const std::exception& e) {
        throw Error(std::string("decode immutable envelope: ") + e.what());
    }
    // Comes before the attempt is counted, so a row that fails to decode or match is never sent
    // and adds no attempt, though Run still records its error.
    ValidateBridgeLedgerEnvelope(row, envelope);

    cloud::BackupRequest req;
    req.method = "POST";
    req.path = "/v1/licenses/" + std::to_string(session.licenseId) + "/financial/bridge/commits";
    req.body = "{\"originDeviceId\":" + nlohmann::json(row.originDeviceId).dump() +
               ",\"companionLicenseId\":" + std::to_string(row.companionLicenseId) +
               ",\"commit\":" + WriteFinancialEnvelopeJson(envelope) + "}";
    req.bearer = text::Trim(session.accessToken);
    req.signingSecret = text::Trim(session.deviceSecret);

    // Counted before sending so that a request that dies midway is counted too. If the count can't
    // be stored, nothing is sent.
    try {
        ledger_.CountPublishAttempt(row.id);
    } catch (const std::exception& e) {
        throw Error(std::string("record cloud publication attempt: ") + e.what());
    }
    cloud::Client::RawReply reply = cloud::SendBackupRequest(session.ctx, session.baseURL, req, session.transport);
    if (reply.status < 200 || reply.status > 299) {
        throw Error("financial bridge request failed with status " + std::to_string(reply.status) + ": " +
                    cloud::CutText(reply.body, 500));
    }
    if (text::Trim(reply.body).empty()) throw Error("financial bridge response was empty");
    const nlohmann::json parsed = jsonparse::ParseOrThrow(reply.body);  // a decoding error is the outcome

    // A reply without a data object becomes an empty one; the readers below then yield empty text
    // and 0, and the receipt check refuses it.
    const nlohmann::json data = parsed.is_object() && parsed.contains("data") && parsed["data"].is_object()
                                    ? parsed["data"]
                                    : nlohmann::json::object();
    auto textOf = [&](const char* k) {
        return data.contains(k) && data[k].is_string() ? data[k].get<std::string>() : std::string();
    };
    auto intOf = [&](const char* k) -> int64_t {
        return data.contains(k) && data[k].is_number_integer() ? data[k].get<int64_t>() : 0;
    };
    const std::string status = textOf("status");
    const int64_t serverSequence = intOf("serverSequence");
    auto accepted = timetext::ParseRfc3339(textOf("acceptedAt"));
    // alreadyAccepted counts as success because an earlier run may have delivered the commit and
    // failed before marking the row; sending it again then completes it. The echoed ids, hash and
    // device sequence tie the receipt to this very row.
    const bool matches = parsed.is_object() && parsed.value("success", false) == true &&
                         (status == "accepted" || status == "alreadyAccepted") && textOf("commitId") == row.commitId &&
                         textOf("idempotencyKey") == row.idempotencyKey &&
                         text::Lower(textOf("payloadHash")) == text::Lower(row.payloadHash) &&
                         intOf("originDeviceSequence") == row.originDeviceSequence && serverSequence > 0 &&
                         accepted.has_value() && *accepted != timetext::Clock::time_point{};
    if (!matches) throw Error(kConflictingReceipt);

    bool marked = false;
    try {
        marked = ledger_.MarkPublished(row.id, row.payloadHash, timetext::ToUtcStorage(now_()),
                                       timetext::ToUtcStorage(*accepted), serverSequence);
    } catch (const std::exception& e) {
        throw Error(std::string("persist cloud financial receipt: ") + e.what());
    }
    if (marked) return;
    // An unmarked row is fine if it already carries this same receipt. If the cloud answered 57
    // and the row holds 57, the work is done; if it holds 58 or no publication time, the run
    // fails.
    auto again = ledger_.FindOriginById(row.id);
    if (again && again->cloudPublishedAt && !again->cloudPublishedAt->empty() &&
        again->cloudServerSequence.value_or(0) == serverSequence) {
        return;
    }
    throw Error("financial origin ledger changed during publication");
}

}  // namespace kelvora::server::service
