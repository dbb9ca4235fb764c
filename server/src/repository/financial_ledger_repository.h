#pragma once
// The origin ledger of financial commits (table financial_origin_ledgers): one row per commit
// applied on this server, whichever transport brought it first. Rows are never deleted and their
// envelope never rewritten. Inside a caller's transaction (same thread) every statement is part of
// it; database errors pass through unchanged (a second row for a commit id, device sequence or
// device idempotency key fails with the database's unique-constraint error).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/financial.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class FinancialLedgerRepository {
  public:
    explicit FinancialLedgerRepository(db::Database& db) : db_(db) {}

    // The store's row of the commit id; nothing when there is none.
    std::optional<model::FinancialOriginLedger> FindOrigin(int64_t licenseId, const std::string& commitId);
    // Whether the store holds a row of the device with this idempotency key.
    bool OriginKeyUsed(int64_t licenseId, const std::string& deviceId, const std::string& idempotencyKey);
    // The store's row of the device with the highest device sequence; nothing when there is none.
    std::optional<model::FinancialOriginLedger> LastOriginOfDevice(int64_t licenseId, const std::string& deviceId);
    // Inserts the row as given (every column from the record); the record receives its local sequence.
    void InsertOrigin(model::FinancialOriginLedger& row);
    // Sets the companion account number of the row with that local sequence.
    void SetOriginCompanionLicense(int64_t id, int64_t companionLicenseId);

    // ---- cloud publication of rows first accepted over the LAN ----------------------------------
    // The row with that local sequence; nothing when there is none.
    std::optional<model::FinancialOriginLedger> FindOriginById(int64_t id);
    // Up to `limit` of the store's unpublished rows first accepted over the LAN, oldest first.
    std::vector<model::FinancialOriginLedger> PendingLANOrigins(int64_t licenseId, int64_t limit);
    // Each changes the row only while it is unpublished and returns whether it did. MarkPublished
    // also requires the payload hash read, and clears the last error.
    bool CountPublishAttempt(int64_t id);
    bool RecordPublishError(int64_t id, const std::string& text);
    bool MarkPublished(int64_t id, const std::string& payloadHash, const std::string& publishedAt,
                       const std::string& acceptedAt, int64_t serverSequence);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
