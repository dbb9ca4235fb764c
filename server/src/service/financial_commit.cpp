/*
 * Gives a commit its digest and its stored text, and checks that a new commit continues its
 * device's chain. The three meet in the payload hash: the digest of one commit is what the next
 * must name as its previous hash, so hashes are lowered wherever they are hashed, stored or
 * compared.
 */
#include "service/financial_commit.h"

#include <cstdint>
#include <string>

#include "repository/financial_ledger_repository.h"
#include "util/canonical_json.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using canonjson::Value;

void AddMember(Value& object, const char* key, Value value) {
    object.members.push_back(canonjson::Member{key, std::move(value)});
}

}  // namespace

std::string FinancialCommitHash(const model::FinancialCommitEnvelope& commit) {
    // payloadHash can't be a member here, since it holds this very digest.
    Value hashed = Value::Object();
    AddMember(hashed, "businessDate", Value::String(commit.businessDate));
    AddMember(hashed, "commitId", Value::String(commit.commitId));
    AddMember(hashed, "eventType", Value::String(commit.eventType));
    AddMember(hashed, "idempotencyKey", Value::String(commit.idempotencyKey));
    AddMember(hashed, "occurredAt", Value::String(commit.occurredAt));
    AddMember(hashed, "originDeviceSequence", Value::Number(std::to_string(commit.originDeviceSequence)));
    // Parsed with number spellings kept, so 1.50 and 1.5 in a payload give different digests.
    AddMember(hashed, "payload", canonjson::ParseLexemeJson(commit.payload));
    AddMember(hashed, "previousCommitHash", Value::String(text::Lower(commit.previousCommitHash)));
    AddMember(hashed, "schemaVersion", Value::Number(std::to_string(commit.schemaVersion)));
    return canonjson::CanonicalSha256(hashed);
}

std::string StoredEnvelopeJson(const model::FinancialCommit& commit) {
    using canonjson::QuoteCanonical;
    // The key order is written out by hand; a new member must go in at its sorted place.
    std::string out = "{";
    out += "\"businessDate\":" + QuoteCanonical(commit.businessDate);
    out += ",\"commitId\":" + QuoteCanonical(commit.commitId);
    out += ",\"eventType\":" + QuoteCanonical(commit.eventType);
    out += ",\"idempotencyKey\":" + QuoteCanonical(commit.idempotencyKey);
    out += ",\"occurredAt\":" + QuoteCanonical(commit.occurredAt);
    out += ",\"originDeviceId\":" + QuoteCanonical(commit.originDeviceId);
    out += ",\"originDeviceSequence\":" + std::to_string(commit.originDeviceSequence);
    // Inserted as JSON, not quoted, so the payload stays a nested value instead of becoming a
    // string.
    out += ",\"payload\":" + canonjson::CompactPreservingJson(commit.payload);
    out += ",\"payloadHash\":" + QuoteCanonical(text::Lower(commit.payloadHash));
    out += ",\"previousCommitHash\":" + QuoteCanonical(text::Lower(commit.previousCommitHash));
    out += ",\"schemaVersion\":" + std::to_string(commit.schemaVersion);
    out += "}";
    return out;
}

void ValidateFinancialOriginChainTx(repository::FinancialLedgerRepository& ledger, int64_t licenseId,
                                    const model::FinancialCommit& commit) {
    auto last = ledger.LastOriginOfDevice(licenseId, commit.originDeviceId);
    if (!last) {
        if (commit.originDeviceSequence != 1 || !commit.previousCommitHash.empty()) {
            throw InvalidError(kFirstSequenceNotOne);
        }
        return;
    }
    // The maximum is tested first because adding 1 to it would overflow, which is undefined for
    // signed integers. After sequence 7 only 8 passes; a repeated 7 or a 9 is refused as a gap.
    if (last->originDeviceSequence == INT64_MAX || commit.originDeviceSequence != last->originDeviceSequence + 1) {
        throw FinancialConflict(kOriginSequenceGap);
    }
    if (text::Lower(commit.previousCommitHash) != text::Lower(last->payloadHash)) {
        throw FinancialConflict(kOriginHashChainMismatch);
    }
}

}  // namespace kelvora::server::service
