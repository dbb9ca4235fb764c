// The steps of the background loop's pass on BackupService: the scheduled backup, the financial
// commit sync, and the pass that runs them with the catalogue sync in between.
#include "config/config_store.h"
#include "db/database.h"
#include "service/backup_service.h"
#include "util/error.h"
#include "util/log.h"
#include "util/time_text.h"

namespace kelvora::server::service {

namespace keys = config::keys;

namespace {

constexpr const char* kAreaFinancialSync = "financial_sync";

void Guarded(const char* step, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: ") + step + " failed: " + e.what());
    } catch (...) {
        log::Line(std::string("Warning: ") + step + " failed");
    }
}

}  // namespace

SettingReader BackupService::Settings() const {
    return [&db = db_](std::string_view key) { return config::GetConfigValue(db, key); };
}

void BackupService::RunAutoBackupBestEffort(const cloud::CallContext& ctx) {
    try {
        const SettingReader read = Settings();
        if (!IsAutoBackupEnabled(read)) return;
        if (!IsAutoBackupDue(now(), read, options_.zone)) return;
        RunBackup(ctx, kTriggerScheduled);
    } catch (const std::exception& e) {
        // The run has written its own failures; this also covers a refused start and a read error.
        writeSetting(keys::kBackupLastError, redact(e.what()));
    }
}

void BackupService::RunFinancialImportBestEffort(const cloud::CallContext& ctx) {
    std::unique_lock lock(financialMu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    writeSetting(keys::kFinancialSyncLastAttemptAt, timetext::ToUtcSeconds(now()));
    Scope scope;
    try {
        scope = AuthScope();
    } catch (const std::exception& e) {
        RecordSyncError(kAreaFinancialSync, "sync_identity_unavailable", e.what());
        return;
    }
    const std::string base = ResolveBaseURL();
    const std::string secret = ResolveDeviceSecret();
    if (base.empty() || secret.empty()) {
        RecordSyncError(kAreaFinancialSync, "backup_access_not_provisioned",
                        "backup server URL or device credential is missing");
        return;
    }
    // Only a current server that switched the feature off skips the step; a server without the
    // capability route (or a failed probe) gets both syncs.
    if (!BackupFeatureAvailable(ctx, base, kFeatureFinancialCommitV1)) {
        RecordSyncError(kAreaFinancialSync, "sync_server_capability_unavailable",
                        "backup server schema does not currently support financial commit v1");
        return;
    }
    cloud::CallContext bounded = ctx;
    auto end = std::chrono::steady_clock::now() + options_.financialBudget;
    if (!bounded.deadline || end < *bounded.deadline) bounded.deadline = end;
    std::string token;
    try {
        token = Login(bounded, base, secret, scope.deviceId, scope.licenseId);
    } catch (const std::exception& e) {
        RecordSyncError(kAreaFinancialSync, "backup_auth_failed", e.what());
        return;
    }
    FinancialSyncParts& parts = options_.financial ? *options_.financial : noFinancialParts_;
    FinancialSyncSession session{db_, base, secret, scope.licenseId, scope.deviceId, token, options_.transport, bounded};
    std::optional<std::string> bridgeError, importError;
    try {
        parts.PublishLANCommits(session);
    } catch (const std::exception& e) {
        bridgeError = e.what();
    }
    try {
        parts.ImportCloudFeed(session);
    } catch (const std::exception& e) {
        importError = e.what();
    }
    std::optional<std::string> combined;
    if (bridgeError && importError) {
        combined = "publish LAN commits: " + *bridgeError + "; import cloud feed: " + *importError;
    } else if (bridgeError) {
        combined = "publish LAN commits: " + *bridgeError;
    } else if (importError) {
        combined = *importError;
    }
    if (combined) {
        RecordSyncError(kAreaFinancialSync, "financial_sync_failed", cloud::RedactSecrets(*combined, {token}));
        return;
    }
    writeSetting(keys::kFinancialSyncLastSuccessAt, timetext::ToUtcSeconds(now()));
    writeSetting(keys::kFinancialSyncLastError, "");
    writeSetting(keys::kFinancialSyncLastErrorCode, "");
}

void BackupService::RunLoopPass(const cloud::CallContext& ctx) {
    Guarded("scheduled backup", [&] { RunAutoBackupBestEffort(ctx); });
    Guarded("catalogue sync", [&] { RunCatalogSyncBestEffort(ctx); });
    Guarded("financial sync", [&] { RunFinancialImportBestEffort(ctx); });
}

}  // namespace kelvora::server::service
