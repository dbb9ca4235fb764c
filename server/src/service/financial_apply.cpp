#include "service/financial_apply.h"

#include "db/database.h"
#include "repository/financial_ledger_repository.h"
#include "service/financial_commit.h"
#include "service/financial_projection_checks.h"
#include "service/financial_shift_projection.h"
#include "util/canonical_json.h"
#include "util/error.h"
#include "util/text.h"
#include "util/utc_time.h"
#include "util/wire_time.h"

namespace kelvora::server::service {

FinancialLedgerApply::FinancialLedgerApply(repository::FinancialLedgerRepository& ledger,
                                           repository::ShiftRepository& shifts, repository::StaffRepository& staff,
                                           repository::PaymentRepository& payments, NowFn now)
    : ledger_(ledger), shifts_(shifts), staff_(staff), payments_(payments), now_(std::move(now)) {
    if (!now_) now_ = [] { return timetext::Clock::now(); };
}

OriginApplyResult FinancialLedgerApply::ApplyOriginCommitTx(const std::string& transport, int64_t companionLicenseId,
                                                            int64_t licenseId, const model::FinancialCommit& commit) {
    if (auto row = ledger_.FindOrigin(licenseId, commit.commitId)) {
        if (row->payloadHash != commit.payloadHash || row->idempotencyKey != commit.idempotencyKey ||
            row->originDeviceId != commit.originDeviceId ||
            row->originDeviceSequence != commit.originDeviceSequence) {
            throw FinancialConflict(kOriginEnvelopeConflict);
        }
        if (companionLicenseId > 0) {
            if (row->companionLicenseId > 0 && row->companionLicenseId != companionLicenseId) {
                throw FinancialConflict(kOriginCompanionConflict);
            }
            if (row->companionLicenseId == 0) {
                ledger_.SetOriginCompanionLicense(row->id, companionLicenseId);
                row->companionLicenseId = companionLicenseId;
            }
        }
        return {std::move(*row), false};
    }
    if (ledger_.OriginKeyUsed(licenseId, commit.originDeviceId, commit.idempotencyKey)) {
        throw FinancialConflict(kIdempotencyKeyReused);
    }
    ValidateFinancialOriginChainTx(ledger_, licenseId, commit);
    auto occurred = timetext::ParseRfc3339(commit.occurredAt);
    if (!occurred) {
        throw InvalidError("invalid financial occurredAt: parsing time " + canonjson::QuoteCanonical(commit.occurredAt) +
                           ": not an RFC 3339 date-time");
    }
    ProjectCommitTx(licenseId, *occurred, commit);

    const std::string now = timetext::ToUtcStorage(now_());
    model::FinancialOriginLedger row;
    row.commitId = commit.commitId;
    row.licenseId = licenseId;
    row.originDeviceId = commit.originDeviceId;
    row.originDeviceSequence = commit.originDeviceSequence;
    row.idempotencyKey = commit.idempotencyKey;
    row.previousCommitHash = text::Lower(commit.previousCommitHash);
    row.payloadHash = commit.payloadHash;
    row.schemaVersion = commit.schemaVersion;
    row.eventType = commit.eventType;
    row.businessDate = commit.businessDate;
    row.occurredAt = timetext::ToUtcStorage(*occurred);
    row.envelopeJson = StoredEnvelopeJson(commit);
    row.companionLicenseId = companionLicenseId;
    row.firstAcceptedTransport = transport;
    row.appliedAt = now;
    row.createdAt = now;
    try {
        ledger_.InsertOrigin(row);
    } catch (const db::SqlError& e) {
        // Another row holds this commit id, device sequence or device key.
        if (e.isUnique()) throw FinancialConflict(kOriginEnvelopeConflict);
        throw;
    }
    return {std::move(row), true};
}

void FinancialLedgerApply::ProjectCommitTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                                           const model::FinancialCommit& commit) {
    const ShiftProjectionStores stores{shifts_, staff_, payments_};
    const std::string& type = commit.eventType;
    if (type == model::kEventShiftOpened) {
        return ProjectImportedShiftOpenedTx(stores, licenseId, commit.originDeviceId, occurredAt, commit.payload);
    }
    if (type == model::kEventShiftClosed) {
        return ProjectImportedShiftClosedTx(stores, licenseId, commit.originDeviceId, occurredAt, commit.payload);
    }
    if (type == model::kEventCashAdjusted) {
        return ProjectImportedCashAdjustedTx(stores, licenseId, commit.originDeviceId, occurredAt, commit.payload);
    }
    if (bills_ && type == model::kEventBillCompleted) return bills_->ProjectBillTx(licenseId, occurredAt, commit);
    if (bills_ && (type == model::kEventBillVoided || type == model::kEventBillRefunded)) {
        return bills_->ProjectBillCorrectionTx(licenseId, occurredAt, commit);
    }
    throw InvalidError("unsupported financial event " + canonjson::QuoteCanonical(type));
}

}  // namespace kelvora::server::service
