#pragma once
// The server's side of the backup server: where it is and the device credential (read from the
// settings at every use unless given at construction), the identity every call carries, the device
// login, the capability probe with its 5-minute cache, the sync error bookkeeping in settings, and
// the catalogue sync step that the background loop runs; the backup runs with their archive and
// the backup list; and the three steps of the background loop's pass (scheduled backup, catalogue
// sync, financial sync), each recording its outcome in settings.
//
// Reply texts that end up in settings or in an error have the device secret and the access token
// replaced by "[omitted]".
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/backup_http.h"
#include "service/backup_archive.h"
#include "service/backup_schedule.h"
#include "service/financial_sync_step.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

inline constexpr std::chrono::minutes kCapabilityCacheFor{5};
inline constexpr const char* kBackupServiceName = "kelvora-backup-system";
inline constexpr const char* kFeatureCatalogSync = "catalog sync";
inline constexpr const char* kFeatureFinancialCommitV1 = "financial commit v1";
inline constexpr const char* kBackupAlreadyRunning = "backup is already running";
inline constexpr const char* kBackupConfigMissing = "backup server configuration is missing";
inline constexpr const char* kTriggerManual = "manual";
inline constexpr const char* kTriggerScheduled = "scheduled";

// What a completed run reports (the checksum and size as the backup server confirmed them).
struct BackupRunResult {
    std::string backupId;
    std::string sessionId;
    std::string objectKey;
    std::string archiveChecksum;
    int64_t archiveSize = 0;
    std::string status;  // "completed"
};

// One backup the backup server holds for the store.
struct BackupArtifact {
    std::string id;
    std::string backupSessionId;
    int64_t licenseId = 0;
    std::string deviceId;
    std::string objectKey;  // trelviObjectKey
    std::string archiveChecksum;
    int64_t archiveSize = 0;
    std::string createdAt;  // as the backup server gives it
};

struct BackupCapabilities {
    std::string service;
    int64_t protocolVersion = 0;
    int64_t schemaVersion = 0;
    bool archiveBackup = false;
    bool catalogSync = false;
    bool financialCommitV1 = false;
    bool branchOwnershipV1 = false;
    bool schemaReady = false;
};

struct BackupServiceOptions {
    std::string baseURL;       // empty: the setting backup_server_url at every use
    std::string deviceSecret;  // empty: the setting backup_device_secret at every use
    std::string dataDir = "./data";
    cloud::BackupTransport transport;  // 60 s per request, system trust store, system clock
    std::chrono::milliseconds catalogBudget{90000};  // one catalogue sync, on the transport's clock
    std::chrono::milliseconds financialBudget{45000};  // one financial sync step
    std::string tempRoot;                // empty: TMPDIR, else /tmp
    LocalZone zone = LocalZone::System();  // the schedule's clock times
    FinancialSyncParts* financial = nullptr;  // empty: nothing to publish or import yet
};

class BackupService {
  public:
    BackupService(db::Database& db, BackupServiceOptions options);

    std::string ResolveBaseURL() const;       // trimmed, without trailing "/"
    std::string ResolveDeviceSecret() const;  // trimmed

    struct Scope {
        int64_t licenseId = 0;
        std::string deviceId;
    };
    // Throws "license id is not configured" or "license device id is missing".
    Scope AuthScope() const;

    // A fresh access token; throws "backup server request failed with status %d: %s" or "backup
    // server returned empty access token" (and transport errors).
    std::string Login(const cloud::CallContext& ctx, const std::string& baseURL, const std::string& secret,
                      const std::string& deviceId, int64_t licenseId);

    // The capabilities and whether the server is a current ("v1") one; a legacy answer and a v1
    // answer are reused for 5 minutes (a clock set back before the last probe probes again).
    std::pair<BackupCapabilities, bool> InspectBackupCapabilities(const cloud::CallContext& ctx,
                                                                  const std::string& baseURL);
    // Whether the server offers the feature, with the probe's outcome written to the settings.
    bool BackupFeatureAvailable(const cloud::CallContext& ctx, const std::string& baseURL, std::string_view feature);
    // The same question with the kind of server that answered it: a current server's feature
    // flag, a legacy server (no capability endpoint) or a failed probe (both taken as offering it).
    enum class FeatureAnswer { Offered, SwitchedOff, LegacyServer, ProbeFailed };
    FeatureAnswer AskBackupFeature(const cloud::CallContext& ctx, const std::string& baseURL, std::string_view feature);

    // area + "_last_error_code" = code, area + "_last_error" = text (cut to 1000 bytes + "…").
    void RecordSyncError(const std::string& area, const std::string& code, const std::string& text);

    // The loop's catalogue step: checks, login, then one catalogue sync.
    void RunCatalogSyncBestEffort(const cloud::CallContext& ctx);
    // One catalogue sync under the catalogue lock (skipped at once when another one runs).
    void RunEntitySyncBestEffort(const cloud::CallContext& ctx, const std::string& baseURL, const std::string& secret,
                                 const std::string& accessToken, int64_t licenseId, const std::string& deviceId);

    // One backup run: snapshot and seed file in a zip, a signed session with the manifest, the
    // upload and the completion, then one catalogue sync. Throws "backup is already running" at
    // once while another run is under way, else the failing step's error (also written whole into
    // backup_last_error).
    BackupRunResult RunBackup(const cloud::CallContext& ctx, const std::string& trigger);
    BackupRunResult RunManualBackup(const cloud::CallContext& ctx) { return RunBackup(ctx, kTriggerManual); }
    // The backups the server holds, in its order; the newest by createdAt text (none when empty).
    std::vector<BackupArtifact> ListBackups(const cloud::CallContext& ctx);
    std::optional<BackupArtifact> GetLatestBackup(const cloud::CallContext& ctx);

    // The running flag of backup runs.
    bool BeginRun();
    void EndRun();

    // The loop's steps and one whole pass (each step on its own; none stops the others).
    void RunAutoBackupBestEffort(const cloud::CallContext& ctx);
    void RunFinancialImportBestEffort(const cloud::CallContext& ctx);
    void RunLoopPass(const cloud::CallContext& ctx);

    // The settings reader of the schedule (straight table reads).
    SettingReader Settings() const;
    const cloud::BackupTransport& transport() const { return options_.transport; }
    // The halves of the financial step, wired in by start-up before the background loop starts
    // (the options' `financial`; none: nothing to publish or import).
    void SetFinancialParts(FinancialSyncParts* parts) { options_.financial = parts; }

  private:
    std::chrono::system_clock::time_point now() const;
    void writeSetting(std::string_view key, const std::string& value);
    std::string redact(std::string text, const std::string& token = {}) const;
    // Sends a request and decodes a 2xx body; throws "backup server request failed with status %d:
    // %s" for any other status.
    nlohmann::json doJSON(const cloud::CallContext& ctx, const std::string& baseURL, const cloud::BackupRequest& req);
    std::vector<BackupManifestFile> prepareBackupFiles(const std::filesystem::path& dir);

    db::Database& db_;
    BackupServiceOptions options_;
    std::mutex mu_;
    bool running_ = false;
    std::mutex financialMu_;
    NoFinancialParts noFinancialParts_;
    std::mutex catalogMu_;
    std::mutex capabilityMu_;
    struct CapabilityCache {
        std::optional<std::chrono::system_clock::time_point> checkedAt;
        bool supported = false;
        BackupCapabilities capabilities;
    } capability_;
};

}  // namespace kelvora::server::service
