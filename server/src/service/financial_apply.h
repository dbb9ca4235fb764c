#pragma once
// The ledger apply that both transports of financial commits share (the LAN route and the cloud
// feed): de-duplication by commit id and device idempotency key, the device chain, the projection
// of the payload into the branch's records and the origin ledger row, all inside the caller's
// transaction. A refusal throws (ErrorKind::Conflict when the commit contradicts what is recorded,
// another kind when it cannot be applied) and leaves the caller to abandon the transaction, so
// nothing of the commit stays behind.
#include <cstdint>
#include <functional>
#include <string>

#include "model/financial.h"
#include "util/time_text.h"

namespace kelvora::server::repository {
class FinancialLedgerRepository;
class ShiftRepository;
class StaffRepository;
class PaymentRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

inline constexpr const char* kOriginEnvelopeConflict = "existing financial origin commit conflicts with envelope";
inline constexpr const char* kOriginCompanionConflict =
    "existing financial origin commit conflicts with companion license";
inline constexpr const char* kIdempotencyKeyReused = "financial idempotency key was reused with another commit";

// Projects bill commits (completed bills, voids and refunds) into orders, payments and refunds.
class FinancialBillProjector {
  public:
    virtual ~FinancialBillProjector() = default;
    virtual void ProjectBillTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                               const model::FinancialCommit& commit) = 0;
    virtual void ProjectBillCorrectionTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                                         const model::FinancialCommit& commit) = 0;
};

struct OriginApplyResult {
    model::FinancialOriginLedger row;
    bool created = false;  // false: the commit was recorded before and nothing was projected again
};

class FinancialLedgerApply {
  public:
    using NowFn = std::function<timetext::Clock::time_point()>;

    // All must outlive the apply; `now` defaults to the system clock.
    FinancialLedgerApply(repository::FinancialLedgerRepository& ledger, repository::ShiftRepository& shifts,
                         repository::StaffRepository& staff, repository::PaymentRepository& payments,
                         NowFn now = {});

    // Bill commits need a projector; without one they are refused with "unsupported financial
    // event %q" and nothing is written.
    void SetBillProjector(FinancialBillProjector* projector) { bills_ = projector; }

    // Applies the commit for the store (its payloadHash and previousCommitHash already in lower
    // case). A commit id already recorded with the same hash, idempotency key, device and sequence
    // returns its row as not created; when `companionLicenseId` is above 0 a row without one takes
    // it, and a row of another companion account is a Conflict.
    OriginApplyResult ApplyOriginCommitTx(const std::string& transport, int64_t companionLicenseId, int64_t licenseId,
                                          const model::FinancialCommit& commit);

    // Hands the payload to the projection of its event type; "unsupported financial event %q"
    // for any other type.
    void ProjectCommitTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                         const model::FinancialCommit& commit);

  private:
    repository::FinancialLedgerRepository& ledger_;
    repository::ShiftRepository& shifts_;
    repository::StaffRepository& staff_;
    repository::PaymentRepository& payments_;
    NowFn now_;
    FinancialBillProjector* bills_ = nullptr;
};

}  // namespace kelvora::server::service
