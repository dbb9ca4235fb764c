#pragma once
// Financial commits that companion devices hand to the branch over the local network. The caller
// must be a device-bound companion session; the device, the cashier and the companion account are
// the session's, never the body's. The service checks the envelope, that the event belongs to the
// signed-in cashier and that the cashier may author it, verifies the canonical hash and applies the
// commit through the shared ledger apply in one transaction. The receipt is the device's proof of
// acceptance; a commit sent again gets the receipt of its first acceptance.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/auth_principal.h"
#include "model/financial.h"
#include "service/lan_receipt.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

struct PermissionService;
class FinancialLedgerApply;


// A refusal the service decides itself: the HTTP status, a stable code and the message.
class LANFinancialError : public std::runtime_error {
  public:
    LANFinancialError(int status, std::string code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}
    int status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }

  private:
    int status_;
    std::string code_;
};

struct LANFinancialCommitReceipt {
    std::string status;  // "accepted" or "alreadyAccepted"
    std::string commitId;
    std::string idempotencyKey;
    std::string payloadHash;  // lower case
    int64_t originDeviceSequence = 0;
    int64_t serverSequence = 0;  // the origin ledger's local sequence
    std::string acceptedAt;      // when this server applied it: RFC 3339, UTC
};

class LANFinancialService {
  public:
    // All must outlive the service.
    LANFinancialService(db::Database& db, PermissionService& permissions, FinancialLedgerApply& apply)
        : db_(db), permissions_(permissions), apply_(apply) {}

    // Throws LANFinancialError for every refusal it decides; other exceptions are unexpected faults
    // (a database failure), with nothing written.
    LANFinancialCommitReceipt Commit(const model::AuthPrincipal& principal,
                                     const model::FinancialCommitEnvelope& request);

  private:
    db::Database& db_;
    PermissionService& permissions_;
    FinancialLedgerApply& apply_;
};

}  // namespace kelvora::server::service
