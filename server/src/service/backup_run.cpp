// Backup runs and the backup list of BackupService.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/backup_upload.h"
#include "config/config_store.h"
#include "db/database.h"
#include "service/backup_service.h"
#include "util/error.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/json_parse.h"

namespace kelvora::server::service {

using nlohmann::json;
using nlohmann::ordered_json;
namespace keys = config::keys;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecretFileName = "local_secret.key";
constexpr const char* kSnapshotName = "pos.db";

// A missing key and a value of another type both give an empty string, so callers test for
// emptiness instead of catching. An `obj` that is no object is covered too, because find() then
// returns end().
std::string Str(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an integer counts: 12 gives 12, while 12.0, "12" and a missing key give 0.
int64_t Int(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Returns a reference into `reply`, or to the static empty object, so the reply must outlive its
// use. "data" is passed on whatever its type, which ListBackups relies on for its array.
const json& Data(const json& reply) {
    static const json kEmpty = json::object();
    if (!reply.is_object()) return kEmpty;
    auto it = reply.find("data");
    return it == reply.end() ? kEmpty : *it;
}

// Bytes that are not valid UTF-8 become the replacement character; a plain dump() would throw on
// them.
std::string Dump(const ordered_json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Releases the running flag on every way out of a run.
struct RunGuard {
    // Build it only after BeginRun returned true, otherwise it would clear the flag of somebody
    // else's run.
    BackupService& service;
    ~RunGuard() { service.EndRun(); }
};

}  // namespace

// Tests and sets under one lock, so of two simultaneous callers exactly one gets true. The other
// is told at once and does not wait.
bool BackupService::BeginRun() {
    std::lock_guard lock(mu_);
    if (running_) return false;
    running_ = true;
    return true;
}

void BackupService::EndRun() {
    std::lock_guard lock(mu_);
    running_ = false;
}

// The error text quotes the reply body, so callers pass it through RedactSecrets before it is
// logged or stored. An empty body of a successful reply counts as an empty object, while a body
// that is not JSON is an error.
json BackupService::doJSON(const cloud::CallContext& ctx, const std::string& baseURL, const cloud::BackupRequest& req) {
    auto reply = cloud::SendBackupRequest(ctx, baseURL, req, options_.transport);
    if (reply.status < 200 || reply.status > 299) {
        throw Error("backup server request failed with status " + std::to_string(reply.status) + ": " + reply.body);
    }
    if (reply.body.empty()) return json::object();
    json parsed = jsonparse::Parse(reply.body);
    if (parsed.is_discarded()) throw Error("decode backup server reply: reply is not JSON");
    return parsed;
}

// The order of the returned vector is the order in the zip and in the manifest. The snapshot has
// to be written before its digest is taken; the key file is hashed and later packed straight from
// the data directory, without a copy in `dir`.
std::vector<BackupManifestFile> BackupService::prepareBackupFiles(const fs::path& dir) {
    BackupManifestFile snapshot;
    snapshot.logicalName = snapshot.fileName = kSnapshotName;
    snapshot.sourcePath = (dir / kSnapshotName).string();
    CreateSQLiteSnapshot(db_, snapshot.sourcePath);
    FileDigest d = ComputeFileChecksumAndSize(snapshot.sourcePath);
    snapshot.checksum = d.checksum;
    snapshot.sizeBytes = d.size;

    BackupManifestFile seed;
    seed.logicalName = seed.fileName = kSecretFileName;
    seed.sourcePath = (fs::path(options_.dataDir) / kSecretFileName).string();
    d = ComputeFileChecksumAndSize(seed.sourcePath);
    seed.checksum = d.checksum;
    seed.sizeBytes = d.size;
    return {snapshot, seed};
}

BackupRunResult BackupService::RunBackup(const cloud::CallContext& ctx, const std::string& trigger) {
    // Outside the try block, so a refused second run records no error and leaves the attempt time
    // alone.
    if (!BeginRun()) throw InvalidError(kBackupAlreadyRunning);
    RunGuard guard{*this};
    // Declared before the try block so the handler can redact whichever of them was already set.
    std::string secret, token;
    try {
        // Stored before the other steps, so a run that fails still holds the schedule back for
        // kBackupAttemptWindow. It calls UpdateConfig directly because writeSetting would swallow
        // a failure; here one ends the run.
        config::UpdateConfig(keys::kBackupLastAttemptAt, timetext::ToUtcSeconds(now()));
        const Scope scope = AuthScope();
        const std::string base = ResolveBaseURL();
        secret = ResolveDeviceSecret();
        if (base.empty() || secret.empty()) throw InvalidError(kBackupConfigMissing);

        // Lives outside the inner block because it is still needed once the working directory is
        // gone.
        BackupRunResult result;
        {
            // The run's files live in its private directory and go with it at the end of this block.
            BackupRunDir dir(options_.tempRoot.empty() ? BackupTempRoot() : fs::path(options_.tempRoot));
            std::vector<BackupManifestFile> files = prepareBackupFiles(dir.path());
            BackupArchive archive = CreateZipArchive(dir.path(), files, now());
            // Digest of the zip itself, as opposed to those of its members in the manifest. The
            // same values go into the session request and the completion.
            FileDigest zipDigest = ComputeFileChecksumAndSize(archive.path);

            json manifest = json::object();  // members in ascending key order
            manifest["archiveFormat"] = "zip";
            manifest["createdAt"] = timetext::ToUtcSeconds(now());
            manifest["deviceId"] = scope.deviceId;
            manifest["files"] = json::array();
            for (const auto& f : files) {
                manifest["files"].push_back({{"checksum", f.checksum},
                                             {"fileName", f.fileName},
                                             {"logicalName", f.logicalName},
                                             {"sizeBytes", f.sizeBytes}});
            }
            manifest["licenseId"] = scope.licenseId;
            manifest["schemaVersion"] = 1;

            // Snapshot and archive are finished by now, so a local failure ends the run before any
            // login.
            token = Login(ctx, base, secret, scope.deviceId, scope.licenseId);
            const std::string backups = "/v1/licenses/" + std::to_string(scope.licenseId) + "/backups";

            // The session, described by the manifest.
            ordered_json create;
            create["triggerType"] = trigger;
            create["backupKind"] = "sqlite_zip";
            create["archiveFileName"] = archive.logicalName;
            create["archiveChecksum"] = zipDigest.checksum;
            create["archiveSize"] = zipDigest.size;
            // The sorted manifest goes through text into ordered_json, which keeps its key order;
            // the surrounding object keeps the order of insertion.
            create["manifest"] = ordered_json::parse(manifest.dump());
            cloud::BackupRequest req;
            req.method = "POST";
            req.path = backups;
            req.body = Dump(create);
            req.bearer = token;
            req.signingSecret = secret;
            // Must be a copy: Data returns a reference into the temporary reply, which is gone
            // after this statement.
            const json session = Data(doJSON(ctx, base, req));
            const std::string sessionId = Str(session, "id");
            const std::string uploadURL = Str(session, "uploadUrl");
            // Both are needed later: the address for the upload, the id for the completion path.
            if (sessionId.empty() || uploadURL.empty()) throw Error("backup session response is incomplete");

            // The bytes, to the address the session names.
            auto upload = cloud::UploadFile(ctx, uploadURL, archive.path, options_.transport);
            if (upload.status < 200 || upload.status > 299) {
                throw Error("backup upload failed with status " + std::to_string(upload.status) + ": " + upload.body);
            }

            // The completion, with the local archive's checksum and size.
            ordered_json complete;
            complete["archiveChecksum"] = zipDigest.checksum;
            complete["archiveSize"] = zipDigest.size;
            // The request is reused, so method, token and signing secret carry over; only path and
            // body change.
            req.path = backups + "/" + sessionId + "/complete";
            req.body = Dump(complete);
            const json done = Data(doJSON(ctx, base, req));

            // The result reports what the server confirmed, not the local digest. A field absent
            // from its reply stays empty or 0 and does not fail the run.
            result.backupId = Str(done, "id");
            result.sessionId = sessionId;
            result.objectKey = Str(done, "trelviObjectKey");
            result.archiveChecksum = Str(done, "archiveChecksum");
            result.archiveSize = Int(done, "archiveSize");
            result.status = "completed";
        }

        // Reached only after the completion was accepted. IsAutoBackupDue compares
        // kBackupLastRunAt with the latest slot, so a failed run, which leaves it unchanged, stays
        // due.
        const std::string at = timetext::ToUtcSeconds(now());
        writeSetting(keys::kBackupLastSuccessAt, at);
        writeSetting(keys::kBackupLastRunAt, at);
        writeSetting(keys::kBackupLastError, "");
        log::Line("Backup completed (" + trigger + "): " + std::to_string(result.archiveSize) + " bytes");

        // Reuses this run's token. The guard still holds the running flag, so another RunBackup is
        // refused until the sync returns. Sync failures are recorded in settings there and do not
        // turn the finished backup into a failed one.
        RunEntitySyncBestEffort(ctx, base, secret, token, scope.licenseId, scope.deviceId);
        return result;
    } catch (const std::exception& e) {
        // The device secret is resolved again because `secret` is still empty when the failure
        // came before it was read.
        const std::string text = cloud::RedactSecrets(e.what(), {secret, token, ResolveDeviceSecret()});
        writeSetting(keys::kBackupLastError, text);
        log::Line("Warning: backup failed (" + trigger + "): " + text);
        // An Error keeps its kind for the caller, and other exceptions become Internal. A new
        // object is thrown since the original still carries the unredacted text.
        auto* err = dynamic_cast<const Error*>(&e);
        throw Error(err ? err->kind() : ErrorKind::Internal, text);
    }
}

// Takes no running flag, so it can be called during a backup. Failures go to the caller redacted,
// without touching the backup settings.
std::vector<BackupArtifact> BackupService::ListBackups(const cloud::CallContext& ctx) {
    std::string secret, token;
    try {
        const Scope scope = AuthScope();
        const std::string base = ResolveBaseURL();
        secret = ResolveDeviceSecret();
        if (base.empty() || secret.empty()) throw InvalidError(kBackupConfigMissing);
        token = Login(ctx, base, secret, scope.deviceId, scope.licenseId);
        cloud::BackupRequest req;
        req.method = "GET";
        req.path = "/v1/licenses/" + std::to_string(scope.licenseId) + "/backups";
        req.bearer = token;
        // Kept in a named variable because `data` refers into it throughout the loop.
        const json reply = doJSON(ctx, base, req);
        const json& data = Data(reply);
        std::vector<BackupArtifact> out;
        if (!data.is_array()) return out;
        for (const json& item : data) {
            // One malformed entry is skipped and the rest of the list still returned; absent
            // fields stay empty or 0.
            if (!item.is_object()) continue;
            BackupArtifact a;
            a.id = Str(item, "id");
            a.backupSessionId = Str(item, "backupSessionId");
            a.licenseId = Int(item, "licenseId");
            a.deviceId = Str(item, "deviceId");
            a.objectKey = Str(item, "trelviObjectKey");
            a.archiveChecksum = Str(item, "archiveChecksum");
            a.archiveSize = Int(item, "archiveSize");
            a.createdAt = Str(item, "createdAt");
            out.push_back(std::move(a));
        }
        return out;
    } catch (const std::exception& e) {
        auto* err = dynamic_cast<const Error*>(&e);
        throw Error(err ? err->kind() : ErrorKind::Internal,
                    cloud::RedactSecrets(e.what(), {secret, token, ResolveDeviceSecret()}));
    }
}

std::optional<BackupArtifact> BackupService::GetLatestBackup(const cloud::CallContext& ctx) {
    std::vector<BackupArtifact> list = ListBackups(ctx);
    if (list.empty()) return std::nullopt;
    // Compares createdAt as text, which matches time order while the server uses one fixed UTC
    // format: "2025-03-02T00:00:00Z" sorts before "2025-03-01T08:05:09Z" here. Entries without a
    // time sort last, and equal ones keep the server's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const BackupArtifact& a, const BackupArtifact& b) { return a.createdAt > b.createdAt; });
    return list.front();
}

}  // namespace kelvora::server::service
