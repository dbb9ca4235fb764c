#pragma once
// The server's side of the backup server: where it is and the device credential (read from the
// settings at every use unless given at construction), the identity every call carries, the device
// login, the capability probe with its 5-minute cache, the sync error bookkeeping in settings, and
// the catalogue sync step that the background loop runs.
//
// Reply texts that end up in settings have the device secret and the access token replaced by
// "[omitted]".
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/backup_http.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

inline constexpr std::chrono::minutes kCapabilityCacheFor{5};
inline constexpr const char* kBackupServiceName = "kelvora-backup-system";
inline constexpr const char* kFeatureCatalogSync = "catalog sync";
inline constexpr const char* kFeatureFinancialCommitV1 = "financial commit v1";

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

    // area + "_last_error_code" = code, area + "_last_error" = text (cut to 1000 bytes + "…").
    void RecordSyncError(const std::string& area, const std::string& code, const std::string& text);

    // The loop's catalogue step: checks, login, then one catalogue sync.
    void RunCatalogSyncBestEffort(const cloud::CallContext& ctx);
    // One catalogue sync under the catalogue lock (skipped at once when another one runs).
    void RunEntitySyncBestEffort(const cloud::CallContext& ctx, const std::string& baseURL, const std::string& secret,
                                 const std::string& accessToken, int64_t licenseId, const std::string& deviceId);

    const cloud::BackupTransport& transport() const { return options_.transport; }

  private:
    std::chrono::system_clock::time_point now() const;
    void writeSetting(std::string_view key, const std::string& value);
    std::string redact(std::string text, const std::string& token = {}) const;

    db::Database& db_;
    BackupServiceOptions options_;
    std::mutex catalogMu_;
    std::mutex capabilityMu_;
    struct CapabilityCache {
        std::optional<std::chrono::system_clock::time_point> checkedAt;
        bool supported = false;
        BackupCapabilities capabilities;
    } capability_;
};

}  // namespace kelvora::server::service
