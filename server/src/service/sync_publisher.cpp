/*
 * Runs one sync cycle between the local database and the cloud: it pulls the event feed page by
 * page into local rows, then pushes the changed rows of one entity type after another. Both
 * directions resume from cursors in sync state rows, lastPulledVersion for the feed and
 * lastPushedAt for a type. A cursor is saved after the work it covers, so an interrupted cycle
 * repeats work instead of losing it, and a row sent again carries the same idempotency key.
 * Failures are recorded and the remaining types still get their turn; Run throws the first failure
 * at the end. All requests go through doJSON, which stops the cycle once the time budget is spent.
 */
#include "service/sync_publisher.h"

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "repository/catalog_sync_repository.h"
#include "repository/sync_state_repository.h"
#include "security/security.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/json_parse.h"

namespace kelvora::server::service {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// One decoded event of the pull feed. A deletedAt makes it a deletion, otherwise it is an upsert
// of the row in payload.
struct SyncPublisher::PullEvent {
    std::string entityType;
    std::string entityId;
    // Stays 0 when the reply has none; PullCatalog then refuses the event at any cursor of 0 or
    // more.
    int64_t version = 0;
    std::optional<system_clock::time_point> updatedAt;  // nothing: the zero time
    std::optional<system_clock::time_point> deletedAt;
    std::string originDeviceId;
    // Stays null when the reply has none. A deletion can do without it, while an upsert is then
    // skipped because no payload id matches.
    json payload;
};

namespace {

constexpr size_t kMaxStoredError = 1000;
constexpr size_t kMaxQuotedBody = 500;

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", the canonical form the stores compare (floor to the millisecond).
std::string CanonicalUtc(system_clock::time_point t) {
    // Floor rounds towards the past even before 1970, which keeps the millisecond part within 0 to
    // 999: one millisecond before the epoch becomes second -1 plus 999, printed as 23:59:59.999.
    auto ms = std::chrono::floor<milliseconds>(t);
    auto secs = std::chrono::floor<std::chrono::seconds>(ms);
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
    return buf;
}

// The version number of a row: a time 1.234567 seconds after the epoch gives 1234, so two edits
// within one millisecond share a version.
int64_t UnixMillis(system_clock::time_point t) {
    return std::chrono::floor<milliseconds>(t).time_since_epoch().count();
}

// Request paths here begin with a slash, so the base address must not end with one; several
// trailing slashes are all removed.
std::string TrimSlashes(std::string s) {
    s = text::Trim(s);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Gives nothing for a value that is not text, is empty or cannot be parsed. The caller decides
// what that means: PullCatalog throws for a top-level time but treats a payload time as missing.
std::optional<system_clock::time_point> ParseTime(const json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    if (s.empty()) return std::nullopt;
    return timetext::ParseStoredTime(s);
}

}  // namespace

// Trimming here lets Run detect a setting of nothing but spaces with a plain empty() test.
SyncPublisher::SyncPublisher(db::Database& db, SyncPublisherOptions options) : db_(db), options_(std::move(options)) {
    options_.baseURL = TrimSlashes(options_.baseURL);
    options_.deviceSecret = text::Trim(options_.deviceSecret);
    options_.self = text::Trim(options_.self);
    options_.accessToken = text::Trim(options_.accessToken);
    // The clock must be in place before the next statement, because now() calls it.
    if (!options_.transport.now) options_.transport.now = [] { return system_clock::now(); };
    // The budget runs from construction, not from the call of Run, so time spent in between counts
    // against it.
    budgetEnd_ = now() + options_.budget;
}

system_clock::time_point SyncPublisher::now() const { return options_.transport.now(); }

// Tested before a request is sent, so a request already under way is not cut short by it. Reaching
// the end time exactly counts as spent.
void SyncPublisher::checkBudget() const {
    if (now() >= budgetEnd_) throw Error("context deadline exceeded");
}

std::string SyncPublisher::redact(std::string text) const {
    return cloud::RedactSecrets(std::move(text), {options_.deviceSecret, options_.accessToken});
}

// ---- State -------------------------------------------------------------------------------------

model::SyncState SyncPublisher::LoadState(const std::string& entityType) {
    return repository::SyncStateRepository(db_).Load(options_.licenseId, entityType);
}

// Loads the row afresh rather than taking one from the caller, so the lastPushedAt that
// PushEntityType has just saved is kept.
void SyncPublisher::RecordTypeSuccess(const std::string& entityType) {
    try {
        auto state = LoadState(entityType);
        state.lastSyncedAt = timetext::ToStorage(now());
        state.lastError.clear();
        repository::SyncStateRepository(db_).Save(state);
    } catch (const std::exception&) {
        // Bookkeeping only: the next cycle writes it again.
    }
}

// Leaves lastSyncedAt and the cursors as they are. A failure to save is swallowed so that it
// cannot replace the error being recorded.
void SyncPublisher::RecordTypeError(const std::string& entityType, const std::string& text) {
    try {
        auto state = LoadState(entityType);
        // Redaction comes before the cut: a secret cut in half would no longer match and its first
        // part would be stored.
        state.lastError = cloud::CutText(redact(text), kMaxStoredError);
        repository::SyncStateRepository(db_).Save(state);
    } catch (const std::exception&) {
    }
}

// Raises the type's version and never lowers it. This number is diagnostic: the feed position is
// kept in the pull cursor's own row. Unlike the two functions above, a database error here reaches
// the caller.
void SyncPublisher::BumpPulledVersion(const std::string& entityType, int64_t version) {
    auto state = LoadState(entityType);
    if (state.lastPulledVersion >= version) return;
    state.lastPulledVersion = version;
    repository::SyncStateRepository(db_).Save(state);
}

// ---- Requests ----------------------------------------------------------------------------------

std::string SyncPublisher::doJSON(const cloud::CallContext& ctx, const cloud::BackupRequest& request) {
    checkBudget();
    cloud::Client::RawReply reply = cloud::SendBackupRequest(ctx, options_.baseURL, request, options_.transport);
    // Anything outside 200 to 299 is a failure, so a redirect status that arrives here fails just
    // as a 500 does.
    if (reply.status < 200 || reply.status > 299) {
        throw Error(redact("sync request " + request.method + " " + request.path + " failed with status " +
                           std::to_string(reply.status) + ": " + cloud::CutText(reply.body, kMaxQuotedBody)));
    }
    return std::move(reply.body);
}

// ---- Cycle -------------------------------------------------------------------------------------

void SyncPublisher::Run(const cloud::CallContext& ctx) {
    // Checked before any request or state change, so an unconfigured publisher leaves no trace in
    // the sync state.
    if (options_.baseURL.empty() || options_.deviceSecret.empty() || options_.accessToken.empty() ||
        options_.self.empty()) {
        throw Error(kSyncMissingConfiguration);
    }
    std::optional<std::string> first;
    // The pull goes first so that a newer cloud row can replace an older local one before local
    // changes are collected. Its failure does not hold back the push.
    try {
        PullCatalog(ctx);
    } catch (const std::exception& e) {
        const std::string why = redact(e.what());
        log::Line("syncPublisher: pull failed: " + why);
        first = "pull catalog: " + why;
    }
    for (std::string_view type : repository::kSyncEntityTypes) {
        const std::string name(type);
        // Each type fails on its own. Once the budget is spent, the remaining types that have rows
        // to send fail at their first request and get that error recorded, while types without
        // changes still succeed.
        try {
            PushEntityType(ctx, type);
            RecordTypeSuccess(name);
        } catch (const std::exception& e) {
            const std::string why = redact(e.what());
            log::Line("syncPublisher: push " + name + " failed: " + why);
            RecordTypeError(name, why);
            if (!first) first = why;
        }
    }
    if (first) throw Error(*first);
}

// ---- Push --------------------------------------------------------------------------------------

std::string SyncPublisher::DeriveIdempotencyKey(int64_t licenseId, std::string_view entityType,
                                                std::string_view entityId, int64_t version) {
    // License 7, type "items", id "a1" and version 1234 hash the text "7|items|a1|1234". Resending
    // an unchanged row repeats the key; an edit in a later millisecond changes the version and so
    // the key.
    return security::Sha256Hex(std::to_string(licenseId) + "|" + std::string(entityType) + "|" +
                               std::string(entityId) + "|" + std::to_string(version));
}

// Builds the request body: the row's own members at the top level, the envelope members over them,
// and the row as it was under "payload".
std::string SyncPublisher::MergeEnvelopeAndPayload(int64_t version, const std::string& updatedAt,
                                                   const std::optional<std::string>& deletedAt,
                                                   const std::string& originDeviceId,
                                                   const std::string& idempotencyKey, int64_t licenseId,
                                                   const std::string& entityId, const std::string& rowJson) {
    json row = json::parse(rowJson);  // throws the decoder's error
    // Works on a copy, so the envelope members do not end up in the payload. A null row gives an
    // envelope with a null payload; a list or a plain value is refused.
    json merged = row.is_null() ? json::object() : row;
    if (!merged.is_object()) throw Error("row JSON is not an object");
    // Assigned after the copy, so the envelope wins over row members of the same name: a row with
    // version 3 sent as version 1234 shows 1234 at the top and still 3 in the payload.
    merged["version"] = version;
    merged["updatedAt"] = updatedAt;
    if (deletedAt) merged["deletedAt"] = *deletedAt;
    merged["originDeviceId"] = originDeviceId;
    merged["idempotencyKey"] = idempotencyKey;
    merged["licenseId"] = licenseId;
    merged["entityId"] = entityId;
    merged["payload"] = std::move(row);
    // nlohmann's object keeps its members sorted by name.
    return merged.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SyncPublisher::pushOne(const cloud::CallContext& ctx, std::string_view entityType, const std::string& id,
                            const std::string& updatedAt, const std::optional<std::string>& deletedAt,
                            const std::string& row) {
    // A text that cannot be parsed counts as the zero time, which gives version 0 unless a
    // deletion time raises it.
    auto updated = timetext::ParseStoredTime(updatedAt).value_or(system_clock::time_point{});
    int64_t version = UnixMillis(updated);
    std::optional<std::string> deletedText;
    if (deletedAt) {
        if (auto deleted = timetext::ParseStoredTime(*deletedAt)) {
            // The later of the two times becomes the version, so a deletion gets a new one even if
            // updatedAt stayed behind: updated at 1000 ms and deleted at 5000 ms gives 5000.
            version = std::max(version, UnixMillis(*deleted));
            deletedText = timetext::ToRfc3339(*deleted);
        }
    }
    const std::string key = DeriveIdempotencyKey(options_.licenseId, entityType, id, version);
    cloud::BackupRequest req;
    req.method = "POST";
    req.path = "/v1/licenses/" + std::to_string(options_.licenseId) + "/catalog/" + std::string(entityType);
    req.body = MergeEnvelopeAndPayload(version, timetext::ToRfc3339(updated), deletedText, options_.self, key,
                                       options_.licenseId, id, row);
    req.bearer = options_.accessToken;
    req.signingSecret = options_.deviceSecret;
    doJSON(ctx, req);
}

void SyncPublisher::PushEntityType(const cloud::CallContext& ctx, std::string_view entityType) {
    const std::string type(entityType);
    model::SyncState state;
    try {
        state = LoadState(type);
    } catch (const std::exception& e) {
        throw Wrap("load state", e);
    }
    // Nothing changed from here on can join a millisecond that is collected now.
    const std::string snapshot = CanonicalUtc(now() - milliseconds(1));
    std::vector<repository::ChangedRow> rows;
    try {
        rows = repository::CollectChangedRows(db_, options_.licenseId, entityType, state.lastPushedAt, snapshot);
    } catch (const std::exception& e) {
        throw Wrap("collect changes", e);
    }
    // The push cursor stays where it is when there is nothing to send.
    if (rows.empty()) return;  // Run stamps the type's success
    repository::SyncStateRepository store(db_);
    bool advanced = false;  // the cursor has moved past a fully accepted group not yet stored
    // Relies on the rows arriving in order of changedAt, with equal times side by side; otherwise
    // the cursor could pass rows that were not sent.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        try {
            pushOne(ctx, entityType, r.id, r.updatedAt, r.deletedAt, r.body);
        } catch (const std::exception& e) {
            // Built before the save below, so that the push error is what gets thrown even when
            // saving the cursor fails too.
            Error failure("push " + type + "/" + r.id + ": " + e.what());
            if (advanced) {
                try {
                    store.Save(state);
                } catch (const std::exception&) {
                    // The rows are sent again next cycle, with the same keys.
                }
            }
            throw failure;
        }
        // The cursor is a time, so it may move only when all rows of that time are accepted. With
        // times 10, 10, 20, a failure at the second row leaves the old cursor and a failure at the
        // third stores 10.
        if (i + 1 == rows.size() || rows[i + 1].changedAt != r.changedAt) {
            state.lastPushedAt = r.changedAt;
            advanced = true;
        }
    }
    state.lastSyncedAt = timetext::ToStorage(now());
    state.lastError.clear();
    store.Save(state);
}

// ---- Pull --------------------------------------------------------------------------------------

void SyncPublisher::PullCatalog(const cloud::CallContext& ctx) {
    // The feed position has a state row of its own, separate from those of the entity types,
    // because one feed carries all of them.
    model::SyncState cursorRow;
    try {
        cursorRow = LoadState(model::kPullCursorEntityType);
    } catch (const std::exception& e) {
        throw Wrap("read pull cursor", e);
    }
    int64_t cursor = cursorRow.lastPulledVersion;
    // One page per round. The loop ends at an empty page or at one shorter than the page size.
    for (;;) {
        cloud::BackupRequest req;
        req.method = "POST";
        req.path = "/v1/licenses/" + std::to_string(options_.licenseId) + "/sync/pull";
        // Member order of the request: groups, sinceVersion, limit.
        req.body = R"({"groups":["catalog","layout"],"sinceVersion":)" + std::to_string(cursor) +
                   R"(,"limit":)" + std::to_string(kPullPageSize) + "}";
        req.bearer = options_.accessToken;
        const std::string body = doJSON(ctx, req);

        // The whole page is decoded before any event is applied, so one malformed event fails the
        // page with no local row touched.
        std::vector<PullEvent> events;
        // An empty body, a missing "data" and a null "data" all mean that there are no more
        // events.
        if (!body.empty()) {
            json reply = jsonparse::Parse(body);
            if (reply.is_discarded() || !reply.is_object()) throw Error("decode pull reply: reply is not a JSON object");
            auto data = reply.find("data");
            if (data != reply.end() && !data->is_null()) {
                if (!data->is_array()) throw Error("decode pull reply: data is not a list");
                for (const json& e : *data) {
                    if (!e.is_object()) throw Error("decode pull reply: an event is not an object");
                    PullEvent ev;
                    // A missing or null member reads as empty text; a member of another type fails
                    // the page.
                    auto str = [&](const char* k) -> std::string {
                        auto it = e.find(k);
                        if (it == e.end() || it->is_null()) return {};
                        if (!it->is_string()) throw Error(std::string("decode pull reply: ") + k + " is not text");
                        return it->get<std::string>();
                    };
                    ev.entityType = str("entityType");
                    ev.entityId = str("entityId");
                    ev.originDeviceId = str("originDeviceId");
                    auto v = e.find("version");
                    if (v != e.end() && !v->is_null()) {
                        // Fractional notation is refused too: 12.0 is not an integer to the JSON
                        // library.
                        if (!v->is_number_integer()) throw Error("decode pull reply: version is not an integer");
                        ev.version = v->get<int64_t>();
                    }
                    // Handles both times alike, with slot pointing at the field to fill. A missing
                    // or null time is left open for the payload to supply below; one that is
                    // present but unreadable fails the page.
                    for (auto [key, slot] : {std::pair{"updatedAt", &ev.updatedAt}, std::pair{"deletedAt", &ev.deletedAt}}) {
                        auto it = e.find(key);
                        if (it == e.end() || it->is_null()) continue;
                        auto t = ParseTime(*it);
                        if (!t) throw Error(std::string("decode pull reply: ") + key + " is not an RFC 3339 time");
                        *slot = t;
                    }
                    if (auto p = e.find("payload"); p != e.end()) ev.payload = *p;
                    events.push_back(std::move(ev));
                }
            }
        }
        if (events.empty()) return;

        int64_t high = cursor;
        std::map<std::string, int64_t> perType;
        for (auto& ev : events) {
            // Times missing at the top level come from the payload, then from the version.
            if (!ev.updatedAt || !ev.deletedAt) {
                // A time that cannot be read here stays missing without an error. A deletedAt
                // found in the payload turns the event into a deletion.
                if (ev.payload.is_object()) {
                    if (!ev.updatedAt) {
                        if (auto it = ev.payload.find("updatedAt"); it != ev.payload.end()) ev.updatedAt = ParseTime(*it);
                    }
                    if (!ev.deletedAt) {
                        if (auto it = ev.payload.find("deletedAt"); it != ev.payload.end()) ev.deletedAt = ParseTime(*it);
                    }
                }
            }
            // The reverse of UnixMillis: version 1234 becomes 1.234 seconds after the epoch.
            if (!ev.updatedAt && ev.version > 0) ev.updatedAt = system_clock::time_point{} + milliseconds(ev.version);

            // Compared with the cursor the page was requested with, not with the previous event,
            // so order within a page does not matter. Without this check a feed that ignores the
            // cursor could repeat the same page without end.
            if (ev.version <= cursor) {
                throw Error("syncPublisher: cloud feed did not advance: event " + ev.entityType + "/" + ev.entityId +
                            " has version " + std::to_string(ev.version) + " after cursor " + std::to_string(cursor));
            }
            // This device's own changes come back in the feed and are not applied again, but they
            // still count towards the cursor below.
            if (ev.originDeviceId != options_.self) {
                try {
                    applyPulledEvent(ev);
                } catch (const std::exception& e) {
                    throw Error("syncPublisher: apply pulled " + ev.entityType + "/" + ev.entityId + ": " + e.what());
                }
            }
            // Unknown types have no table and so get no version of their own; they do move the
            // feed cursor.
            if (repository::SyncTableOf(ev.entityType)) {
                auto& top = perType[ev.entityType];
                top = std::max(top, ev.version);
            }
            high = std::max(high, ev.version);
        }
        // Saved before the feed cursor: if this fails, the feed cursor has not moved and the page
        // is fetched again.
        for (const auto& [type, version] : perType) {
            try {
                BumpPulledVersion(type, version);
            } catch (const std::exception& e) {
                throw Error("syncPublisher: persist " + type + " diagnostic cursor: " + e.what());
            }
        }
        try {
            // Stored after the page's events are applied, so a cycle that breaks off in a later
            // page resumes here.
            cursorRow.lastPulledVersion = high;
            cursorRow.lastSyncedAt = timetext::ToStorage(now());
            cursorRow.lastError.clear();
            repository::SyncStateRepository(db_).Save(cursorRow);
        } catch (const std::exception& e) {
            throw Error(std::string("syncPublisher: persist pull feed cursor: ") + e.what());
        }
        // A page of exactly the page size may not be the last, so it costs one more request, which
        // may come back empty.
        if (events.size() < static_cast<size_t>(kPullPageSize)) return;
        cursor = high;
    }
}

// Applies one event if it is newer than the local row. An event that does not qualify is logged
// and passed over without throwing, so it cannot block the feed; a database error does throw and
// stops the pull.
void SyncPublisher::applyPulledEvent(const PullEvent& ev) {
    const bool deletion = ev.deletedAt.has_value();
    const bool known = repository::SyncTableOf(ev.entityType).has_value();
    std::optional<std::string> skip;
    if (!known) {
        skip = "unknown entityType: " + ev.entityType;
    } else if (!deletion && !repository::IsPulledUpsertType(ev.entityType)) {
        // Some types accept deletions from the feed but no upserts.
        skip = "unknown entityType: " + ev.entityType;
    } else if (ev.entityType == "balance-entries") {
        // Refused for deletions as well, which the test above lets through.
        skip = "unknown entityType: " + ev.entityType;
    } else if (!deletion) {
        std::string payloadId;
        if (ev.payload.is_object()) {
            auto it = ev.payload.find("id");
            if (it != ev.payload.end() && it->is_string()) payloadId = it->get<std::string>();
        }
        // An upsert must name the same row in payload and envelope, since the comparison with the
        // local row uses entityId while the payload is what gets written. An id that is a number
        // counts as missing.
        if (payloadId.empty() || payloadId != ev.entityId) skip = "payload id does not match entityId";
    }
    if (skip) {
        log::Line("syncPublisher: skipped pulled " + text::ForLog(ev.entityType) + "/" + text::ForLog(ev.entityId) +
                  ": " + *skip);
        // The type's state row keeps the reason for a known type; an unknown one gets the log line
        // alone.
        if (known) RecordTypeError(ev.entityType, "skipped pulled " + ev.entityType + "/" + ev.entityId + ": " + *skip);
        return;
    }

    const system_clock::time_point updated = ev.updatedAt.value_or(system_clock::time_point{});
    system_clock::time_point remote = updated;
    // A deletion is weighed by the later of its two times: updated at 1000 ms and deleted at 5000
    // ms beats a local change made at 3000 ms.
    if (deletion && *ev.deletedAt > updated) remote = *ev.deletedAt;
    auto local = repository::LocalModifiedAt(db_, options_.licenseId, ev.entityType, ev.entityId);
    if (local) {
        // The comparison is between texts, so the remote time is first brought into the stores'
        // canonical form, where text order is time order.
        auto remoteCanon = repository::CanonicalTime(db_, timetext::ToStorage(remote)).value_or("");
        if (*local >= remoteCanon) return;  // equal times keep the local row
    }
    if (deletion) {
        const std::string updatedText = timetext::ToStorage(ev.updatedAt ? updated : *ev.deletedAt);
        repository::ApplyTombstone(db_, options_.licenseId, ev.entityType, ev.entityId,
                                   timetext::ToStorage(*ev.deletedAt), updatedText);
        return;
    }
    // Reached when there is no local row or the remote one is newer; the payload is handed over
    // whole, together with the event's update time.
    repository::UpsertPayload(db_, options_.licenseId, ev.entityType,
                              ev.payload.dump(-1, ' ', false, json::error_handler_t::replace),
                              timetext::ToStorage(updated));
}

}  // namespace kelvora::server::service
