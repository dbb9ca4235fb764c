/*
 * Keeps one import cursor per store and records imported commits with the places of sales and
 * corrections. Each of the four tables has its own column table, which supplies the column names
 * and the values in the same order. The cursor is replaced as a whole in a transaction, while the
 * other writes are single inserts. The methods do not call one another, so a caller that needs a
 * commit, its location and the cursor to change together must put the calls inside one transaction
 * of its own.
 */
#include "repository/financial_import_repository.h"

#include "db/database.h"
#include "repository/record_columns.h"

namespace kelvora::server::repository {
namespace {

using model::FinancialCorrectionLocation;
using model::FinancialImportLedger;
using model::FinancialImportState;
using model::FinancialSaleLocation;

// The lambda fills the table once, on the first call, and later calls share the result. FindState
// and SaveState both use it, so a column missing here would be lost on the next save, which
// rewrites the row from this list.
const detail::RecordColumns<FinancialImportState>& StateColumns() {
    static const auto cols = [] {
        detail::RecordColumns<FinancialImportState> c;
        c.add("license_id", &FinancialImportState::licenseId)
            .add("consumer_device_id", &FinancialImportState::consumerDeviceId)
            .add("last_server_sequence", &FinancialImportState::lastServerSequence)
            .add("last_commit_id", &FinancialImportState::lastCommitId)
            .add("last_payload_hash", &FinancialImportState::lastPayloadHash)
            .add("last_synced_at", &FinancialImportState::lastSyncedAt)
            .add("last_acked_at", &FinancialImportState::lastAckedAt)
            .add("last_error", &FinancialImportState::lastError)
            .add("created_at", &FinancialImportState::createdAt)
            .add("updated_at", &FinancialImportState::updatedAt);
        return c;
    }();
    return cols;
}

// Serves FindImport and InsertImport alike, so a commit reads back with the same fields it was
// stored with. A new field needs its column in the table before either method can run.
const detail::RecordColumns<FinancialImportLedger>& ImportColumns() {
    static const auto cols = [] {
        detail::RecordColumns<FinancialImportLedger> c;
        c.add("commit_id", &FinancialImportLedger::commitId)
            .add("license_id", &FinancialImportLedger::licenseId)
            .add("server_sequence", &FinancialImportLedger::serverSequence)
            .add("origin_device_id", &FinancialImportLedger::originDeviceId)
            .add("origin_device_sequence", &FinancialImportLedger::originDeviceSequence)
            .add("idempotency_key", &FinancialImportLedger::idempotencyKey)
            .add("previous_commit_hash", &FinancialImportLedger::previousCommitHash)
            .add("payload_hash", &FinancialImportLedger::payloadHash)
            .add("schema_version", &FinancialImportLedger::schemaVersion)
            .add("event_type", &FinancialImportLedger::eventType)
            .add("business_date", &FinancialImportLedger::businessDate)
            .add("occurred_at", &FinancialImportLedger::occurredAt)
            .add("envelope_json", &FinancialImportLedger::envelopeJson)
            .add("imported_at", &FinancialImportLedger::importedAt)
            .add("created_at", &FinancialImportLedger::createdAt);
        return c;
    }();
    return cols;
}

// Used for inserting alone; no method here reads sale locations back. The row carries both the
// bill id and the id of the financial commit, so a place can be traced to either.
const detail::RecordColumns<FinancialSaleLocation>& SaleColumns() {
    static const auto cols = [] {
        detail::RecordColumns<FinancialSaleLocation> c;
        c.add("bill_id", &FinancialSaleLocation::billId)
            .add("license_id", &FinancialSaleLocation::licenseId)
            .add("origin_device_id", &FinancialSaleLocation::originDeviceId)
            .add("latitude", &FinancialSaleLocation::latitude)
            .add("longitude", &FinancialSaleLocation::longitude)
            .add("accuracy_meters", &FinancialSaleLocation::accuracyMeters)
            .add("captured_at", &FinancialSaleLocation::capturedAt)
            .add("permission_state", &FinancialSaleLocation::permissionState)
            .add("provider", &FinancialSaleLocation::provider)
            .add("financial_commit_id", &FinancialSaleLocation::financialCommitId)
            .add("created_at", &FinancialSaleLocation::createdAt);
        return c;
    }();
    return cols;
}

// Unlike a sale location, the row has an id of its own for the correction, and it names the
// original bill and the event type, so several corrections can point to one bill.
const detail::RecordColumns<FinancialCorrectionLocation>& CorrectionColumns() {
    static const auto cols = [] {
        detail::RecordColumns<FinancialCorrectionLocation> c;
        c.add("correction_id", &FinancialCorrectionLocation::correctionId)
            .add("original_bill_id", &FinancialCorrectionLocation::originalBillId)
            .add("license_id", &FinancialCorrectionLocation::licenseId)
            .add("origin_device_id", &FinancialCorrectionLocation::originDeviceId)
            .add("event_type", &FinancialCorrectionLocation::eventType)
            .add("latitude", &FinancialCorrectionLocation::latitude)
            .add("longitude", &FinancialCorrectionLocation::longitude)
            .add("accuracy_meters", &FinancialCorrectionLocation::accuracyMeters)
            .add("captured_at", &FinancialCorrectionLocation::capturedAt)
            .add("permission_state", &FinancialCorrectionLocation::permissionState)
            .add("provider", &FinancialCorrectionLocation::provider)
            .add("financial_commit_id", &FinancialCorrectionLocation::financialCommitId)
            .add("created_at", &FinancialCorrectionLocation::createdAt);
        return c;
    }();
    return cols;
}

}  // namespace

// The query has no order or limit because it counts on one row per store, which SaveState keeps up
// by deleting before it inserts.
std::optional<FinancialImportState> FinancialImportRepository::FindState(int64_t licenseId) {
    auto row = db_.queryOne("SELECT " + StateColumns().list() + " FROM financial_import_states WHERE license_id = ?",
                            {db::Int(licenseId)});
    // An empty result differs from a default state: the caller can tell a store without a cursor
    // from one whose sequence is 0.
    if (!row) return std::nullopt;
    return StateColumns().read(*row);
}

// The whole row is replaced, created_at included, so start from the state FindState gave and
// change what moved. If 41 is stored and a fresh state with sequence 42 and no other fields is
// saved, the old hash, times and error are gone along with the 41.
void FinancialImportRepository::SaveState(const FinancialImportState& state) {
    // Ties the delete to the insert: without the transaction, a failing insert would leave the
    // store with no cursor at all.
    db::Transaction tx(db_);
    // On a store's first save this matches no row, which is no error, so first and later saves
    // take the same path.
    db_.execute("DELETE FROM financial_import_states WHERE license_id = ?", {db::Int(state.licenseId)});
    db_.execute(StateColumns().insertSql("financial_import_states"), StateColumns().values(state));
    // Must come after both statements, since the replacement counts as done only from here.
    tx.commit();
}

// The store is part of the match, so a commit id recorded for another store is not found. An empty
// result tells the caller that this store has not recorded the commit.
std::optional<FinancialImportLedger> FinancialImportRepository::FindImport(int64_t licenseId,
                                                                           const std::string& commitId) {
    auto row = db_.queryOne("SELECT " + ImportColumns().list() +
                                " FROM financial_import_ledgers WHERE license_id = ? AND commit_id = ?",
                            {db::Int(licenseId), db::Text(commitId)});
    if (!row) return std::nullopt;
    return ImportColumns().read(*row);
}

// Makes no lookup for an earlier row with the same commit id. A caller that may meet a commit
// twice asks FindImport first, ideally in the same transaction as this insert.
void FinancialImportRepository::InsertImport(const FinancialImportLedger& row) {
    db_.execute(ImportColumns().insertSql("financial_import_ledgers"), ImportColumns().values(row));
}

// Writes the record exactly as given, with no defaults filled in, so ids, capture time and
// created_at must be set beforehand.
void FinancialImportRepository::InsertSaleLocation(const FinancialSaleLocation& location) {
    db_.execute(SaleColumns().insertSql("financial_sale_locations"), SaleColumns().values(location));
}

// Like the sale insert, takes every value from the caller; it does not check that the original
// bill has a location row.
void FinancialImportRepository::InsertCorrectionLocation(const FinancialCorrectionLocation& location) {
    db_.execute(CorrectionColumns().insertSql("financial_correction_locations"), CorrectionColumns().values(location));
}

}  // namespace kelvora::server::repository
