/*
 * Stores the financial commits of origin devices and follows each one until it is published to the
 * cloud. InsertOrigin gives a row its database id, and that id is the handle for the later
 * updates. PendingLANOrigins lists unpublished rows, and the attempt, error and publish updates
 * work only on a row that is still unpublished. Once MarkPublished has set a publish time, the row
 * leaves the list and those three updates return false for it.
 */
#include "repository/financial_ledger_repository.h"

#include "db/database.h"
#include "repository/record_columns.h"

namespace kelvora::server::repository {
namespace {

using model::FinancialOriginLedger;

// The id is left out because the database assigns it on insert. Code that reads through this table
// must therefore select and copy the id separately, as ReadOne does.
const detail::RecordColumns<FinancialOriginLedger>& OriginColumns() {
    static const auto cols = [] {
        detail::RecordColumns<FinancialOriginLedger> c;
        c.add("commit_id", &FinancialOriginLedger::commitId)
            .add("license_id", &FinancialOriginLedger::licenseId)
            .add("origin_device_id", &FinancialOriginLedger::originDeviceId)
            .add("origin_device_sequence", &FinancialOriginLedger::originDeviceSequence)
            .add("idempotency_key", &FinancialOriginLedger::idempotencyKey)
            .add("previous_commit_hash", &FinancialOriginLedger::previousCommitHash)
            .add("payload_hash", &FinancialOriginLedger::payloadHash)
            .add("schema_version", &FinancialOriginLedger::schemaVersion)
            .add("event_type", &FinancialOriginLedger::eventType)
            .add("business_date", &FinancialOriginLedger::businessDate)
            .add("occurred_at", &FinancialOriginLedger::occurredAt)
            .add("envelope_json", &FinancialOriginLedger::envelopeJson)
            .add("companion_license_id", &FinancialOriginLedger::companionLicenseId)
            .add("first_accepted_transport", &FinancialOriginLedger::firstAcceptedTransport)
            .add("applied_at", &FinancialOriginLedger::appliedAt)
            .add("cloud_published_at", &FinancialOriginLedger::cloudPublishedAt)
            .add("cloud_accepted_at", &FinancialOriginLedger::cloudAcceptedAt)
            .add("cloud_server_sequence", &FinancialOriginLedger::cloudServerSequence)
            .add("cloud_publish_attempts", &FinancialOriginLedger::cloudPublishAttempts)
            .add("cloud_publish_last_error", &FinancialOriginLedger::cloudPublishLastError)
            .add("created_at", &FinancialOriginLedger::createdAt);
        return c;
    }();
    return cols;
}

// Shared by the single-row lookups: no row becomes an empty result, and a found row gets its id
// filled in besides the mapped columns.
std::optional<FinancialOriginLedger> ReadOne(const std::optional<db::Row>& row) {
    if (!row) return std::nullopt;
    FinancialOriginLedger out = OriginColumns().read(*row);
    out.id = row->integer("id");
    return out;
}

// Puts id in front of the mapped columns, which lack it. The trailing space lets callers append
// their WHERE directly.
std::string SelectOrigins() { return "SELECT id, " + OriginColumns().list() + " FROM financial_origin_ledgers "; }

}  // namespace

std::optional<FinancialOriginLedger> FinancialLedgerRepository::FindOrigin(int64_t licenseId,
                                                                           const std::string& commitId) {
    return ReadOne(db_.queryOne(SelectOrigins() + "WHERE license_id = ? AND commit_id = ?",
                                {db::Int(licenseId), db::Text(commitId)}));
}

// A key counts per store and device, so the same key sent by another device is not a match. The
// query selects a constant because only the row's existence matters.
bool FinancialLedgerRepository::OriginKeyUsed(int64_t licenseId, const std::string& deviceId,
                                              const std::string& idempotencyKey) {
    return db_
        .queryOne("SELECT 1 FROM financial_origin_ledgers WHERE license_id = ? AND origin_device_id = ? "
                  "AND idempotency_key = ?",
                  {db::Int(licenseId), db::Text(deviceId), db::Text(idempotencyKey)})
        .has_value();
}

// Picks the highest device sequence, not the row stored last: if 5, 7 and 6 arrive in that order,
// the result is 7. Empty when the device has no commit in this store.
std::optional<FinancialOriginLedger> FinancialLedgerRepository::LastOriginOfDevice(int64_t licenseId,
                                                                                   const std::string& deviceId) {
    return ReadOne(db_.queryOne(SelectOrigins() +
                                    "WHERE license_id = ? AND origin_device_id = ? "
                                    "ORDER BY origin_device_sequence DESC LIMIT 1",
                                {db::Int(licenseId), db::Text(deviceId)}));
}

void FinancialLedgerRepository::InsertOrigin(FinancialOriginLedger& row) {
    // Held until the method returns, so that no other thread's insert can come between the
    // statement and reading its row id, which would give this record a foreign id.
    auto lock = db_.lock();
    db_.execute(OriginColumns().insertSql("financial_origin_ledgers"), OriginColumns().values(row));
    row.id = db_.lastInsertRowId();
}

// Does not depend on the publish state, unlike the updates further down. An id without a row
// changes nothing and is not reported.
void FinancialLedgerRepository::SetOriginCompanionLicense(int64_t id, int64_t companionLicenseId) {
    db_.execute("UPDATE financial_origin_ledgers SET companion_license_id = ? WHERE id = ?",
                {db::Int(companionLicenseId), db::Int(id)});
}

// Matches on the id alone, without a store, so the caller must compare licenseId itself where the
// store matters.
std::optional<FinancialOriginLedger> FinancialLedgerRepository::FindOriginById(int64_t id) {
    return ReadOne(db_.queryOne(SelectOrigins() + "WHERE id = ?", {db::Int(id)}));
}

// Lowest id first, at most limit rows. With 250 pending and a limit of 100 the first 100 ids come
// back, and the next call returns the same ones until they are marked published; counting an
// attempt or recording an error does not move a row out of the way.
std::vector<FinancialOriginLedger> FinancialLedgerRepository::PendingLANOrigins(int64_t licenseId, int64_t limit) {
    std::vector<FinancialOriginLedger> out;
    for (const auto& row : db_.query(SelectOrigins() +
                                         "WHERE license_id = ? AND first_accepted_transport = ? "
                                         "AND (cloud_published_at IS NULL OR cloud_published_at = '') "
                                         "ORDER BY id ASC LIMIT ?",
                                     {db::Int(licenseId), db::Text(model::kTransportLAN), db::Int(limit)})) {
        FinancialOriginLedger r = OriginColumns().read(row);
        // Without this the record would carry no usable id, and the publish updates could not
        // address its row.
        r.id = row.integer("id");
        out.push_back(std::move(r));
    }
    return out;
}

namespace {
// Starts with AND, so it has to follow a WHERE condition. The brackets matter because AND binds
// tighter than OR. Keep it equal to the test in PendingLANOrigins, or rows could be listed that
// the updates then refuse.
constexpr const char* kUnpublished = " AND (cloud_published_at IS NULL OR cloud_published_at = '')";
}

// Adds in the database instead of writing back a number read earlier, so two overlapping attempts
// both count. False means that the row is gone or already published.
bool FinancialLedgerRepository::CountPublishAttempt(int64_t id) {
    return db_.execute(std::string("UPDATE financial_origin_ledgers SET cloud_publish_attempts = "
                                   "cloud_publish_attempts + 1 WHERE id = ?") + kUnpublished,
                       {db::Int(id)}) > 0;
}

// Replaces the previous error text. An error that arrives after the row was published changes
// nothing and gives false, so a late failure cannot overwrite a success.
bool FinancialLedgerRepository::RecordPublishError(int64_t id, const std::string& text) {
    return db_.execute(std::string("UPDATE financial_origin_ledgers SET cloud_publish_last_error = ? WHERE id = ?") +
                           kUnpublished,
                       {db::Text(text), db::Int(id)}) > 0;
}

// The hash must equal the stored one, so an answer for a different payload does not mark this row.
// A repeated call finds the row published and returns false, leaving the first times and sequence
// in place. publishedAt must not be empty, because an empty text still counts as unpublished.
bool FinancialLedgerRepository::MarkPublished(int64_t id, const std::string& payloadHash,
                                              const std::string& publishedAt, const std::string& acceptedAt,
                                              int64_t serverSequence) {
    // The values bind in the order of the question marks: the three new values first, then id and
    // hash. Success clears the last error but keeps the number of attempts.
    return db_.execute(std::string("UPDATE financial_origin_ledgers SET cloud_published_at = ?, cloud_accepted_at = ?, "
                                   "cloud_server_sequence = ?, cloud_publish_last_error = NULL "
                                   "WHERE id = ? AND payload_hash = ?") + kUnpublished,
                       {db::Text(publishedAt), db::Text(acceptedAt), db::Int(serverSequence), db::Int(id),
                        db::Text(payloadHash)}) > 0;
}

}  // namespace kelvora::server::repository
