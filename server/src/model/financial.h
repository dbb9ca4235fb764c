#pragma once
// The financial commit ledger: the commits that companion devices (handhelds signed in to the
// branch) make of their money events, and the ledger rows this server keeps of them. Times are the
// data layer's storage text, in UTC for the ledger rows; empty stands for none.
#include <cstdint>
#include <optional>
#include <string>

namespace kelvora::server::model {

// ---- event types and who may author them over the LAN ------------------------------------------
inline constexpr const char* kEventBillCompleted = "bill_completed";
inline constexpr const char* kEventBillVoided = "bill_voided";
inline constexpr const char* kEventBillRefunded = "bill_refunded";
inline constexpr const char* kEventShiftOpened = "shift_opened";
inline constexpr const char* kEventShiftClosed = "shift_closed";
inline constexpr const char* kEventCashAdjusted = "cash_adjusted";

// The permission key that authoring the event type needs, or nullptr for a type that is none of
// the six. A shift_closed author without this key may still hold kShiftCloseAnyKey.
const char* FinancialEventPermission(const std::string& eventType);
inline constexpr const char* kShiftCloseAnyKey = "shifts.close.any";

inline constexpr const char* kTransportLAN = "lan";
inline constexpr const char* kTransportCloud = "cloud";
inline constexpr int kFinancialSchemaVersion = 1;

// The envelope a device writes around each event: identity, ordering and hash fields and the
// payload, the device's JSON text as it arrived.
struct FinancialCommitEnvelope {
    int64_t schemaVersion = 0;
    std::string commitId;
    std::string idempotencyKey;
    std::string payloadHash;
    std::string eventType;
    int64_t originDeviceSequence = 0;
    std::string previousCommitHash;
    std::string businessDate;
    std::string occurredAt;
    std::string payload;
};

// A commit as both transports hand it to the ledger apply: the envelope plus the cloud's status
// (carried, never interpreted), the position in the store's cloud feed (0 over the LAN), the
// cloud's acceptance time (empty over the LAN) and the authoring device.
struct FinancialCommit : FinancialCommitEnvelope {
    std::string status;
    int64_t serverSequence = 0;
    std::string acceptedAt;
    std::string originDeviceId;
};

// One commit applied on this server, whichever transport brought it first (financial_origin_ledgers).
struct FinancialOriginLedger {
    int64_t id = 0;  // local sequence of acceptance
    std::string commitId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    int64_t originDeviceSequence = 0;
    std::string idempotencyKey;
    std::optional<std::string> previousCommitHash;  // lower case
    std::string payloadHash;                        // lower case
    int64_t schemaVersion = 0;
    std::string eventType;
    std::string businessDate;
    std::string occurredAt;
    std::string envelopeJson;
    int64_t companionLicenseId = 0;  // 0 when only the cloud delivered it
    std::string firstAcceptedTransport;
    std::string appliedAt;
    std::optional<std::string> cloudPublishedAt;
    std::optional<std::string> cloudAcceptedAt;
    std::optional<int64_t> cloudServerSequence;
    int64_t cloudPublishAttempts = 0;
    std::optional<std::string> cloudPublishLastError;
    std::string createdAt;
};

// The cloud-feed cursor of a store (financial_import_states).
struct FinancialImportState {
    int64_t licenseId = 0;
    std::string consumerDeviceId;
    int64_t lastServerSequence = 0;
    std::optional<std::string> lastCommitId;
    std::optional<std::string> lastPayloadHash;
    std::optional<std::string> lastSyncedAt;
    std::optional<std::string> lastAckedAt;
    std::optional<std::string> lastError;
    std::string createdAt;
    std::string updatedAt;
};

// One commit taken from the cloud feed (financial_import_ledgers).
struct FinancialImportLedger {
    std::string commitId;
    int64_t licenseId = 0;
    int64_t serverSequence = 0;
    std::string originDeviceId;
    int64_t originDeviceSequence = 0;
    std::string idempotencyKey;
    std::optional<std::string> previousCommitHash;
    std::string payloadHash;
    int64_t schemaVersion = 0;
    std::string eventType;
    std::string businessDate;
    std::string occurredAt;
    std::string envelopeJson;
    std::string importedAt;
    std::string createdAt;
};

// Where a companion bill, or a void or refund of one, was taken, as the device reported it
// (financial_sale_locations, financial_correction_locations).
struct FinancialSaleLocation {
    std::string billId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0;
    std::string capturedAt;
    std::string permissionState;
    std::string provider;
    std::string financialCommitId;
    std::string createdAt;
};

struct FinancialCorrectionLocation {
    std::string correctionId;
    std::string originalBillId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    std::string eventType;
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0;
    std::string capturedAt;
    std::string permissionState;
    std::string provider;
    std::string financialCommitId;
    std::string createdAt;
};

// ---- payloads of the shift and cash events -----------------------------------------------------
struct ImportedShiftOpened {
    std::string shiftId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    std::string staffId;
    int64_t openingCash = 0;
    std::string openedAt;
    std::string note;
    // `location` is accepted and not used.
};

struct ImportedShiftClosed {
    std::string shiftId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    std::string staffId;
    int64_t expectedCash = 0;
    int64_t countedCash = 0;
    int64_t varianceAmount = 0;
    std::string closedAt;
    std::string note;
};

struct ImportedCashAdjusted {
    std::string movementId;
    std::string shiftId;
    int64_t licenseId = 0;
    std::string originDeviceId;
    std::string type;  // "cash_in" or "cash_out"
    int64_t amount = 0;
    std::string createdById;
    std::string reason;
    std::string occurredAt;  // accepted, not used: the commit's time counts
};

}  // namespace kelvora::server::model
