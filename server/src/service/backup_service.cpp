/*
 * Resolves the address, credential and identity used with the backup server, logs in, and finds
 * out which features that server offers. A catalog sync enters through RunCatalogSyncBestEffort,
 * which checks the preconditions and logs in, or directly through RunEntitySyncBestEffort when a
 * token is at hand, and is carried out by SyncPublisher. The sync entry points report failures
 * through settings, while Login and InspectBackupCapabilities throw. capabilityMu_ guards the
 * cached server answer, and catalogMu_ admits one sync at a time.
 */
#include "service/backup_service.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "config/config_store.h"
#include "db/database.h"
#include "service/sync_publisher.h"
#include "util/error.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/json_parse.h"

namespace kelvora::server::service {

using nlohmann::json;
using std::chrono::system_clock;
namespace keys = config::keys;

namespace {

constexpr size_t kMaxStoredError = 1000;
constexpr size_t kMaxQuotedBody = 500;
constexpr const char* kAreaEntitySync = "entity_sync";

// Request paths here begin with a slash, so the base is kept without one. Trimming comes first so
// that slashes before trailing blanks are found: "/a// " becomes "/a".
std::string TrimSlashes(std::string s) {
    s = text::Trim(s);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Only a JSON true counts; a missing key, 1 or "true" gives false.
bool Flag(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Options are normalised once here, so a blank one is empty afterwards and the Resolve methods
// fall back to the configuration. The clock is filled in because now() calls it without a check.
BackupService::BackupService(db::Database& db, BackupServiceOptions options) : db_(db), options_(std::move(options)) {
    options_.baseURL = TrimSlashes(options_.baseURL);
    options_.deviceSecret = text::Trim(options_.deviceSecret);
    if (!options_.transport.now) options_.transport.now = [] { return system_clock::now(); };
}

system_clock::time_point BackupService::now() const { return options_.transport.now(); }

// An address given in the options wins; without one the configuration is asked on each call.
std::string BackupService::ResolveBaseURL() const {
    if (!options_.baseURL.empty()) return options_.baseURL;
    return TrimSlashes(config::GetBackupServerURL());
}

std::string BackupService::ResolveDeviceSecret() const {
    if (!options_.deviceSecret.empty()) return options_.deviceSecret;
    return text::Trim(config::GetBackupDeviceSecret());
}

// Covers the device secret as resolved now plus the given token, which may be empty when there was
// no login yet.
std::string BackupService::redact(std::string text, const std::string& token) const {
    return cloud::RedactSecrets(std::move(text), {ResolveDeviceSecret(), token});
}

// The caller cannot learn that a write failed. A value that later logic depends on should go
// through config::UpdateConfig, as RunBackup does for the attempt time.
void BackupService::writeSetting(std::string_view key, const std::string& value) {
    try {
        config::UpdateConfig(key, value);
    } catch (const std::exception&) {
        // Diagnostics only.
    }
}

// Both ids are required and a blank device id counts as missing, so a returned Scope always has a
// usable device id.
BackupService::Scope BackupService::AuthScope() const {
    auto license = config::GetLicenseID();
    if (!license) throw Error("license id is not configured");
    auto device = config::GetConfigValue(db_, keys::kLicenseDeviceID);
    std::string id = device ? text::Trim(*device) : std::string();
    if (id.empty()) throw Error("license device id is missing");
    return Scope{*license, id};
}

std::string BackupService::Login(const cloud::CallContext& ctx, const std::string& baseURL, const std::string& secret,
                                 const std::string& deviceId, int64_t licenseId) {
    nlohmann::ordered_json body;
    body["deviceId"] = deviceId;
    body["secret"] = secret;
    body["licenseId"] = licenseId;
    cloud::BackupRequest req;
    req.method = "POST";
    req.path = "/v1/device/auth/login";
    req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto reply = cloud::SendBackupRequest(ctx, baseURL, req, options_.transport);
    if (reply.status < 200 || reply.status > 299) {
        // The request carried the secret and the reply might quote it, so it is removed before the
        // body becomes part of an error text.
        throw Error(cloud::RedactSecrets("backup server request failed with status " + std::to_string(reply.status) +
                                             ": " + reply.body,
                                         {secret}));
    }
    // Replies without a usable token, be it an empty body, a missing "data" or a token of another
    // type, leave this empty and end in the one error below. Only a body that is not JSON gets its
    // own message.
    std::string token;
    if (!reply.body.empty()) {
        json parsed = jsonparse::Parse(reply.body);
        if (parsed.is_discarded()) throw Error("decode backup login reply: reply is not JSON");
        if (parsed.is_object()) {
            auto data = parsed.find("data");
            if (data != parsed.end() && data->is_object()) {
                auto t = data->find("accessToken");
                if (t != data->end() && t->is_string()) token = t->get<std::string>();
            }
        }
    }
    // Trimmed for the test only; the token is returned exactly as received.
    if (text::Trim(token).empty()) throw Error("backup server returned empty access token");
    return token;
}

std::pair<BackupCapabilities, bool> BackupService::InspectBackupCapabilities(const cloud::CallContext& ctx,
                                                                             const std::string& baseURL) {
    // Held across the request, so callers arriving meanwhile wait and then find the new answer in
    // the cache instead of asking again.
    std::lock_guard lock(capabilityMu_);
    const auto at = now();
    if (capability_.checkedAt) {
        auto age = at - *capability_.checkedAt;
        // A negative age means the clock was set back; the entry is then not used, since it could
        // otherwise outlive its term.
        if (age >= system_clock::duration::zero() && age < kCapabilityCacheFor) {
            return {capability_.capabilities, capability_.supported};
        }
    }
    cloud::BackupRequest req;
    req.method = "GET";
    req.path = "/v1/capabilities";
    auto reply = cloud::SendBackupRequest(ctx, baseURL, req, options_.transport);
    // These statuses say that the server does not have this endpoint. That is a valid answer,
    // cached like a positive one; other failures throw and leave the cache as it was, so the next
    // call asks again.
    if (reply.status == 404 || reply.status == 405 || reply.status == 501) {
        capability_ = CapabilityCache{now(), false, {}};
        return {{}, false};
    }
    if (reply.status < 200 || reply.status > 299) {
        throw Error(redact("backup capability request failed with status " + std::to_string(reply.status) + ": " +
                           cloud::CutText(reply.body, kMaxQuotedBody)));
    }
    json parsed = jsonparse::Parse(reply.body);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw Error("decode backup capabilities: reply is not a JSON object");
    }
    // Fields that are absent or of the wrong type keep their defaults, and the check below decides
    // whether enough has arrived.
    BackupCapabilities caps;
    bool success = Flag(parsed, "success");
    auto data = parsed.find("data");
    if (data != parsed.end() && data->is_object()) {
        const json& d = *data;
        if (auto s = d.find("service"); s != d.end() && s->is_string()) caps.service = s->get<std::string>();
        if (auto v = d.find("protocolVersion"); v != d.end() && v->is_number_integer()) caps.protocolVersion = v->get<int64_t>();
        if (auto v = d.find("schemaVersion"); v != d.end() && v->is_number_integer()) caps.schemaVersion = v->get<int64_t>();
        if (auto f = d.find("features"); f != d.end() && f->is_object()) {
            caps.archiveBackup = Flag(*f, "archiveBackup");
            caps.catalogSync = Flag(*f, "catalogSync");
            caps.financialCommitV1 = Flag(*f, "financialCommitV1");
            caps.branchOwnershipV1 = Flag(*f, "branchOwnershipV1");
        }
        if (auto s = d.find("schema"); s != d.end() && s->is_object()) caps.schemaReady = Flag(*s, "ready");
    }
    // Only a reply that reports success, names the expected service and has a positive protocol
    // version gets into the cache.
    if (!success || caps.service != kBackupServiceName || caps.protocolVersion <= 0) {
        throw Error("backup capability response is incomplete");
    }
    capability_ = CapabilityCache{now(), true, caps};
    return {caps, true};
}

bool BackupService::BackupFeatureAvailable(const cloud::CallContext& ctx, const std::string& baseURL,
                                           std::string_view feature) {
    // Only an explicit refusal counts as unavailable. A server without the capability endpoint and
    // a failed probe both let the caller go ahead.
    return AskBackupFeature(ctx, baseURL, feature) != FeatureAnswer::SwitchedOff;
}

BackupService::FeatureAnswer BackupService::AskBackupFeature(const cloud::CallContext& ctx, const std::string& baseURL,
                                                             std::string_view feature) {
    std::pair<BackupCapabilities, bool> probe;
    // The failure is kept instead of handled in the catch block, so the check time is written for
    // either outcome.
    std::optional<std::string> failure;
    try {
        probe = InspectBackupCapabilities(ctx, baseURL);
    } catch (const std::exception& e) {
        failure = redact(e.what());
    }
    writeSetting(keys::kBackupCapabilityLastCheckedAt, timetext::ToUtcSeconds(now()));
    if (failure) {
        // The version and schema settings are not rewritten here or for a legacy server, so they
        // show the last v1 answer.
        writeSetting(keys::kBackupCapabilityMode, "probe_failed_legacy_fallback");
        writeSetting(keys::kBackupCapabilityLastError, cloud::CutText(*failure, kMaxStoredError));
        return FeatureAnswer::ProbeFailed;
    }
    writeSetting(keys::kBackupCapabilityLastError, "");
    const auto& [caps, v1] = probe;
    if (!v1) {
        writeSetting(keys::kBackupCapabilityMode, "legacy");
        return FeatureAnswer::LegacyServer;
    }
    writeSetting(keys::kBackupCapabilityMode, "v1");
    writeSetting(keys::kBackupCapabilityProtocolVersion, std::to_string(caps.protocolVersion));
    writeSetting(keys::kBackupCapabilitySchemaVersion, std::to_string(caps.schemaVersion));
    writeSetting(keys::kBackupCapabilitySchemaReady, caps.schemaReady ? "true" : "false");
    // A feature name not compared here stays false and is answered as SwitchedOff.
    bool on = false;
    if (feature == kFeatureCatalogSync) on = caps.catalogSync;
    if (feature == kFeatureFinancialCommitV1) on = caps.financialCommitV1;
    return on ? FeatureAnswer::Offered : FeatureAnswer::SwitchedOff;
}

// Setting names are built from the area: "entity_sync" gives "entity_sync_last_error_code". The
// text is redacted before it is cut, because a secret split at the limit would no longer be
// recognised.
void BackupService::RecordSyncError(const std::string& area, const std::string& code, const std::string& text) {
    writeSetting(area + "_last_error_code", code);
    writeSetting(area + "_last_error", cloud::CutText(redact(text), kMaxStoredError));
}

void BackupService::RunCatalogSyncBestEffort(const cloud::CallContext& ctx) {
    // Written ahead of the checks, so a run that ends early is also visible. Each early exit below
    // leaves its own error code.
    writeSetting(keys::kEntitySyncLastRunAt, timetext::ToUtcSeconds(now()));
    Scope scope;
    try {
        scope = AuthScope();
    } catch (const std::exception& e) {
        RecordSyncError(kAreaEntitySync, "sync_identity_unavailable", e.what());
        return;
    }
    const std::string base = ResolveBaseURL();
    const std::string secret = ResolveDeviceSecret();
    if (base.empty() || secret.empty()) {
        RecordSyncError(kAreaEntitySync, "backup_access_not_provisioned",
                        "backup server URL or device credential is missing");
        return;
    }
    if (!BackupFeatureAvailable(ctx, base, kFeatureCatalogSync)) {
        RecordSyncError(kAreaEntitySync, "sync_server_capability_unavailable",
                        "backup server schema does not currently support catalog sync");
        return;
    }
    cloud::CallContext bounded = ctx;
    auto end = std::chrono::steady_clock::now() + options_.catalogBudget;
    // The earlier limit wins: with a budget of 30 s, a caller's deadline 10 s away stays, and one
    // 60 s away is brought forward to 30 s.
    if (!bounded.deadline || end < *bounded.deadline) bounded.deadline = end;
    std::string token;
    try {
        token = Login(bounded, base, secret, scope.deviceId, scope.licenseId);
    } catch (const std::exception& e) {
        RecordSyncError(kAreaEntitySync, "backup_auth_failed", e.what());
        return;
    }
    // The callee works out a deadline again, but the one set above is earlier and stands, so login
    // and sync share one budget.
    RunEntitySyncBestEffort(bounded, base, secret, token, scope.licenseId, scope.deviceId);
}

void BackupService::RunEntitySyncBestEffort(const cloud::CallContext& ctx, const std::string& baseURL,
                                            const std::string& secret, const std::string& accessToken,
                                            int64_t licenseId, const std::string& deviceId) {
    // A second caller returns at once, without waiting or recording anything, because a sync is
    // already under way.
    std::unique_lock lock(catalogMu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    try {
        writeSetting(keys::kEntitySyncLastRunAt, timetext::ToUtcSeconds(now()));
        cloud::CallContext bounded = ctx;
        auto end = std::chrono::steady_clock::now() + options_.catalogBudget;
        if (!bounded.deadline || end < *bounded.deadline) bounded.deadline = end;
        // For a sync started by RunBackup this is the first check. After RunCatalogSyncBestEffort
        // it is a repeat, normally answered from the cache.
        if (!BackupFeatureAvailable(bounded, baseURL, kFeatureCatalogSync)) {
            RecordSyncError(kAreaEntitySync, "sync_server_capability_unavailable",
                            "backup server schema does not currently support catalog sync");
            return;
        }
        SyncPublisherOptions o;
        o.baseURL = baseURL;
        o.deviceSecret = secret;
        o.licenseId = licenseId;
        o.self = deviceId;
        o.accessToken = accessToken;
        o.transport = options_.transport;
        o.budget = options_.catalogBudget;
        SyncPublisher publisher(db_, std::move(o));
        // Separates a failed sync, which gets the code "catalog_sync_failed", from a failure
        // around it, which reaches the outer handler.
        try {
            publisher.Run(bounded);
        } catch (const std::exception& e) {
            writeSetting(std::string(kAreaEntitySync) + "_last_error_code", "catalog_sync_failed");
            writeSetting(keys::kEntitySyncLastError,
                         cloud::CutText(cloud::RedactSecrets(e.what(), {secret, accessToken}), kMaxStoredError));
            return;
        }
        // Cleared only after Run returned normally, so an earlier error stays visible until a sync
        // succeeds.
        writeSetting(keys::kEntitySyncLastError, "");
        writeSetting(keys::kEntitySyncLastErrorCode, "");
    } catch (const std::exception& e) {
        // The prefix marks a failure outside the publisher's run; the error code is left as it
        // was. Nothing is rethrown, so RunBackup can still return its result.
        writeSetting(keys::kEntitySyncLastError,
                     cloud::CutText("panic: " + cloud::RedactSecrets(e.what(), {secret, accessToken}), kMaxStoredError));
    }
}

}  // namespace kelvora::server::service
