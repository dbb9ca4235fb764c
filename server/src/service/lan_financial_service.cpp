#include "service/lan_financial_service.h"

#include "db/database.h"
#include "db/sql_messages.h"
#include "service/financial_apply.h"
#include "service/financial_commit.h"
#include "service/financial_payload.h"
#include "service/interfaces.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/utc_time.h"

namespace kelvora::server::service {
namespace {

constexpr size_t kMaxCommitIdLength = 64;
constexpr size_t kMaxIdempotencyKeyLength = 128;

[[noreturn]] void Refuse(int status, const char* code, const std::string& message) {
    throw LANFinancialError(status, code, message);
}

bool Complete(const model::FinancialCommitEnvelope& r) {
    return r.schemaVersion == model::kFinancialSchemaVersion && !r.commitId.empty() && !r.idempotencyKey.empty() &&
           !r.payloadHash.empty() && !r.eventType.empty() && !r.businessDate.empty() && !r.occurredAt.empty() &&
           !r.payload.empty() && r.originDeviceSequence > 0;
}

// The payload member naming the cashier the event belongs to. A cash adjustment names its cashier
// as the creator of the movement (its payload has no staffId member).
const char* AuthorMember(const std::string& eventType) {
    return eventType == model::kEventCashAdjusted ? "createdById" : "staffId";
}

bool Allowed(PermissionService& permissions, const model::AuthPrincipal& principal, const std::string& eventType,
             const char* key) {
    try {
        if (permissions.HasPermission(principal.licenseId, principal.staff.id, key)) return true;
        if (eventType == model::kEventShiftClosed) {
            return permissions.HasPermission(principal.licenseId, principal.staff.id, model::kShiftCloseAnyKey);
        }
        return false;
    } catch (const std::exception& e) {
        Refuse(403, "FINANCIAL_PERMISSION_DENIED", e.what());
    }
}

LANFinancialCommitReceipt Receipt(const model::FinancialOriginLedger& row, bool created) {
    LANFinancialCommitReceipt r;
    r.status = created ? kReceiptAccepted : kReceiptAlreadyAccepted;
    r.commitId = row.commitId;
    r.idempotencyKey = row.idempotencyKey;
    r.payloadHash = row.payloadHash;
    r.originDeviceSequence = row.originDeviceSequence;
    r.serverSequence = row.id;
    auto applied = timetext::ParseStoredTime(row.appliedAt);
    r.acceptedAt = applied ? timetext::ToUtcRfc3339(*applied) : row.appliedAt;
    return r;
}

}  // namespace

LANFinancialCommitReceipt LANFinancialService::Commit(const model::AuthPrincipal& principal,
                                                      const model::FinancialCommitEnvelope& request) {
    if (principal.clientKind != model::kClientKindCompanionLAN || principal.deviceId.empty() ||
        principal.companionLicenseId <= 0) {
        Refuse(401, "LAN_DEVICE_SESSION_REQUIRED", "a device-bound Companion LAN session is required");
    }
    if (!Complete(request)) Refuse(422, "INVALID_FINANCIAL_ENVELOPE", "financial commit envelope is incomplete");
    if (request.commitId.size() > kMaxCommitIdLength || request.idempotencyKey.size() > kMaxIdempotencyKeyLength) {
        Refuse(422, "INVALID_FINANCIAL_ENVELOPE", "financial commit envelope field is too long");
    }

    auto author = PayloadTextMember(request.payload, AuthorMember(request.eventType));
    if (!author || author->empty() || *author != principal.staff.id) {
        Refuse(403, "FINANCIAL_STAFF_MISMATCH", "financial event must belong to the authenticated cashier");
    }
    const char* key = model::FinancialEventPermission(request.eventType);
    if (!key) Refuse(422, "UNSUPPORTED_FINANCIAL_EVENT", "financial event type is not supported over LAN");
    if (!Allowed(permissions_, principal, request.eventType, key)) {
        Refuse(403, "FINANCIAL_PERMISSION_DENIED", "cashier is not allowed to author this financial event");
    }

    model::FinancialCommit commit;
    static_cast<model::FinancialCommitEnvelope&>(commit) = request;
    commit.payloadHash = text::Lower(request.payloadHash);
    commit.previousCommitHash = text::Lower(request.previousCommitHash);
    commit.originDeviceId = principal.deviceId;
    commit.status = kReceiptAccepted;
    std::string hash;
    try {
        hash = FinancialCommitHash(commit);
    } catch (const std::exception&) {
    }
    if (hash.empty() || hash != commit.payloadHash) {
        Refuse(422, "FINANCIAL_HASH_MISMATCH", "financial commit canonical hash does not match its envelope");
    }

    OriginApplyResult applied;
    try {
        db::Transaction tx(db_);
        applied = apply_.ApplyOriginCommitTx(model::kTransportLAN, principal.companionLicenseId, principal.licenseId,
                                             commit);
        tx.commit();
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::Conflict) Refuse(409, "FINANCIAL_COMMIT_CONFLICT", e.what());
        if (e.kind() == ErrorKind::Internal) {
            // A record of the commit that the database refuses (a payment reference another
            // payment holds, say) is the device's to mend, told in plain words; a write the disk
            // refused stays the server's failure.
            const db::ExplainedFailure plain = db::ExplainSqlFailure(e.what());
            if (plain.kind != db::SqlFailure::Constraint) throw;
            Refuse(422, "FINANCIAL_COMMIT_REJECTED", plain.text);
        }
        Refuse(422, "FINANCIAL_COMMIT_REJECTED", e.what());
    }
    return Receipt(applied.row, applied.created);
}

}  // namespace kelvora::server::service
