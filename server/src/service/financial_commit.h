#pragma once
// The financial commit envelope as this server checks and keeps it: the canonical hash, the
// stored envelope text and each device's chain. Every device numbers its commits 1, 2, 3, … and
// links each to its predecessor by hash, so the server can tell that it holds a device's commits
// complete and in order; the origin ledger holds the commits of both transports (LAN and cloud
// feed), so one chain runs through both.
//
// Refusals are typed: ErrorKind::Conflict for a commit that contradicts what the ledger already
// holds, ErrorKind::Invalid for one that cannot be applied as it stands.
#include <cstdint>
#include <string>

#include "model/financial.h"
#include "util/error.h"

namespace kelvora::server::repository {
class FinancialLedgerRepository;
}

namespace kelvora::server::service {

inline constexpr const char* kFirstSequenceNotOne = "first imported origin sequence is not 1";
inline constexpr const char* kOriginSequenceGap = "financial origin sequence gap";
inline constexpr const char* kOriginHashChainMismatch = "financial origin hash chain mismatch";

inline Error FinancialConflict(const std::string& message) { return Error(ErrorKind::Conflict, message); }

// The canonical SHA-256 (64 lower-case hex digits) over the nine hashed members of the commit:
// businessDate, commitId, eventType, idempotencyKey, occurredAt, originDeviceSequence, payload
// (parsed, numbers kept as written), previousCommitHash (in lower case) and schemaVersion, written
// canonically (util/canonical_json.h). Texts are taken as they stand otherwise. The payload's
// parse error (InvalidError) when it is not JSON.
std::string FinancialCommitHash(const model::FinancialCommitEnvelope& commit);

// The envelope as both ledgers store it: a compact object of the eleven members in byte order of
// their keys (businessDate, commitId, eventType, idempotencyKey, occurredAt, originDeviceId,
// originDeviceSequence, payload, payloadHash, previousCommitHash, schemaVersion); payloadHash and
// previousCommitHash in lower case; the payload compacted with its member order, number spellings
// and escapes kept and `<`, `>`, `&`, U+2028, U+2029 escaped.
std::string StoredEnvelopeJson(const model::FinancialCommit& commit);

// The chain check before a new commit is recorded: a device's first commit has sequence 1 and an
// empty previous hash (else Invalid "first imported origin sequence is not 1"); every later one
// follows the device's highest recorded sequence by one (else Conflict "financial origin sequence
// gap") and names that row's hash as its previous one, letter case ignored (else Conflict
// "financial origin hash chain mismatch"). Runs in the caller's transaction.
void ValidateFinancialOriginChainTx(repository::FinancialLedgerRepository& ledger, int64_t licenseId,
                                    const model::FinancialCommit& commit);

}  // namespace kelvora::server::service
