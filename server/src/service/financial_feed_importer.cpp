#include "service/financial_feed_importer.h"

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "repository/financial_import_repository.h"
#include "repository/financial_ledger_repository.h"
#include "service/financial_apply.h"
#include "service/financial_commit.h"
#include "service/financial_feed_wire.h"
#include "util/error.h"
#include "util/text.h"
#include "util/utc_time.h"
#include "util/wire_time.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
namespace {

constexpr const char* kMaxPages = "financial feed exceeded the maximum pages in one run";
constexpr const char* kNotAdvancing = "financial feed reported more data without advancing";

std::string PathOnly(const std::string& path) { return path.substr(0, path.find('?')); }

// Sends the request; a reply outside 200..299 fails with the method, path, status and body.
std::string Exchange(const FinancialSyncSession& session, const cloud::BackupRequest& req) {
    cloud::Client::RawReply reply = cloud::SendBackupRequest(session.ctx, session.baseURL, req, session.transport);
    if (reply.status < 200 || reply.status > 299) {
        throw Error("financial request " + req.method + " " + PathOnly(req.path) + " failed with status " +
                    std::to_string(reply.status) + ": " + cloud::CutText(reply.body, 500));
    }
    return reply.body;
}

}  // namespace

FinancialFeedImporter::FinancialFeedImporter(db::Database& db, FinancialLedgerApply& apply,
                                             repository::FinancialLedgerRepository& ledger,
                                             repository::FinancialImportRepository& imports, NowFn now)
    : db_(db), apply_(apply), ledger_(ledger), imports_(imports), now_(std::move(now)) {
    if (!now_) now_ = [] { return timetext::Clock::now(); };
}

std::string FinancialFeedImporter::nowUtc() const { return timetext::ToUtcStorage(now_()); }

model::FinancialImportState FinancialFeedImporter::loadState(int64_t licenseId, const std::string& deviceId) {
    if (auto s = imports_.FindState(licenseId)) return *s;
    model::FinancialImportState fresh;
    fresh.licenseId = licenseId;
    fresh.consumerDeviceId = deviceId;
    fresh.createdAt = nowUtc();
    fresh.updatedAt = fresh.createdAt;
    return fresh;
}

void FinancialFeedImporter::recordError(int64_t licenseId, const std::string& deviceId, const std::string& text) {
    try {
        model::FinancialImportState s = loadState(licenseId, deviceId);
        s.lastError = cloud::CutText(text, 1000);
        s.updatedAt = nowUtc();
        imports_.SaveState(s);
    } catch (const std::exception&) {
    }
}

void FinancialFeedImporter::Run(const FinancialSyncSession& session) {
    const int64_t store = session.licenseId;
    model::FinancialImportState state = loadState(store, session.deviceId);
    int64_t position = state.lastServerSequence;
    for (int pages = 0;; ++pages) {
        if (pages >= kFinancialFeedMaxPages) throw Error(kMaxPages);

        FinancialFeedPage page;
        try {
            cloud::BackupRequest req;
            req.method = "GET";
            req.path = "/v1/licenses/" + std::to_string(store) + "/financial/feed?after=" + std::to_string(position) +
                       "&limit=" + std::to_string(kFinancialFeedPageSize);
            req.bearer = session.accessToken;
            page = ReadFinancialFeedPage(Exchange(session, req));
            if (!page.success) throw Error("financial feed response was not successful");
            if (page.after != position) {
                throw Error("financial feed cursor mismatch: requested " + std::to_string(position) + ", received " +
                            std::to_string(page.after));
            }
        } catch (const std::exception& e) {
            recordError(store, session.deviceId, e.what());
            throw Error(e.what());
        }

        for (const auto& commit : page.items) {
            try {
                ApplyCommit(store, session.deviceId, commit);
            } catch (const std::exception& e) {
                const std::string text = "apply financial commit " + commit.commitId + " at server sequence " +
                                         std::to_string(commit.serverSequence) + ": " + e.what();
                recordError(store, session.deviceId, text);
                throw Error(text);
            }
        }

        state = loadState(store, session.deviceId);
        if (state.lastServerSequence > 0) {
            try {
                nlohmann::ordered_json body = {{"lastCommitId", state.lastCommitId.value_or("")},
                                               {"lastPayloadHash", state.lastPayloadHash.value_or("")},
                                               {"lastServerSequence", state.lastServerSequence}};
                cloud::BackupRequest req;
                req.method = "POST";
                req.path = "/v1/licenses/" + std::to_string(store) + "/financial/feed/ack";
                req.body = body.dump();
                req.bearer = session.accessToken;
                req.signingSecret = session.deviceSecret;
                const std::string reply = Exchange(session, req);
                const auto parsed = jsonparse::Parse(reply.empty() ? "{}" : reply);
                if (!parsed.is_object() || !parsed.value("success", false)) {
                    throw Error("financial feed acknowledgement was not successful");
                }
            } catch (const std::exception& e) {
                recordError(store, session.deviceId, e.what());
                throw Error(e.what());
            }
            state.lastAckedAt = nowUtc();
            state.lastError.reset();
            state.updatedAt = *state.lastAckedAt;
            imports_.SaveState(state);
        }
        if (!page.hasMore) {
            state.lastSyncedAt = nowUtc();
            state.lastError.reset();
            state.updatedAt = *state.lastSyncedAt;
            imports_.SaveState(state);
            return;
        }
        if (page.items.empty() || page.nextServerSequence <= page.after) throw Error(kNotAdvancing);
        position = page.nextServerSequence;
    }
}

void FinancialFeedImporter::ApplyCommit(int64_t licenseId, const std::string& deviceId, model::FinancialCommit c) {
    if (c.schemaVersion != model::kFinancialSchemaVersion || c.commitId.empty() || c.originDeviceId.empty() ||
        c.serverSequence <= 0 || c.originDeviceSequence <= 0) {
        throw InvalidError("financial commit envelope is incomplete");
    }
    if (text::Lower(FinancialCommitHash(c)) != text::Lower(c.payloadHash)) {
        throw InvalidError("financial commit canonical hash mismatch");
    }
    c.payloadHash = text::Lower(c.payloadHash);

    db::Transaction tx(db_);
    model::FinancialImportState state = loadState(licenseId, deviceId);
    if (auto seen = imports_.FindImport(licenseId, c.commitId)) {
        if (seen->payloadHash == c.payloadHash && seen->serverSequence == c.serverSequence) {
            if (state.lastServerSequence >= c.serverSequence) return;  // imported before: nothing changes
            throw FinancialConflict("financial import cursor is behind an existing ledger row");
        }
        throw FinancialConflict("existing financial import ledger conflicts with feed");
    }
    if (c.serverSequence != state.lastServerSequence + 1) {
        throw InvalidError("financial server sequence gap: expected " + std::to_string(state.lastServerSequence + 1) +
                           ", got " + std::to_string(c.serverSequence));
    }
    OriginApplyResult applied = apply_.ApplyOriginCommitTx(model::kTransportCloud, 0, licenseId, c);
    const std::string now = nowUtc();
    if (applied.row.firstAcceptedTransport == model::kTransportLAN &&
        (!applied.row.cloudPublishedAt || applied.row.cloudPublishedAt->empty())) {
        auto accepted = timetext::ParseRfc3339(c.acceptedAt);
        ledger_.MarkPublished(applied.row.id, applied.row.payloadHash, now,
                              accepted ? timetext::ToUtcStorage(*accepted) : now, c.serverSequence);
    }
    model::FinancialImportLedger row;
    row.commitId = c.commitId;
    row.licenseId = licenseId;
    row.serverSequence = c.serverSequence;
    row.originDeviceId = c.originDeviceId;
    row.originDeviceSequence = c.originDeviceSequence;
    row.idempotencyKey = c.idempotencyKey;
    row.previousCommitHash = text::Lower(c.previousCommitHash);
    row.payloadHash = c.payloadHash;
    row.schemaVersion = c.schemaVersion;
    row.eventType = c.eventType;
    row.businessDate = c.businessDate;
    row.occurredAt = applied.row.occurredAt;
    row.envelopeJson = applied.row.envelopeJson;
    row.importedAt = now;
    row.createdAt = now;
    imports_.InsertImport(row);

    state.consumerDeviceId = deviceId;
    state.lastServerSequence = c.serverSequence;
    state.lastCommitId = c.commitId;
    state.lastPayloadHash = c.payloadHash;
    state.lastSyncedAt = now;
    state.lastError.reset();
    state.updatedAt = now;
    imports_.SaveState(state);
    tx.commit();
}

}  // namespace kelvora::server::service
