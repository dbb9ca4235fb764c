#pragma once
// The backup routes under /v1/backups: the backups the backup server holds for the store, the
// newest of them, and a backup run at once. Behind settings.device.read (list, newest) and
// settings.device.manage (run). Service failures answer 400 with their text (device secret and
// access token already omitted).
#include <nlohmann/json_fwd.hpp>

#include "api/router.h"
#include "api/router_builder.h"

namespace kelvora::server::service {
class BackupService;
struct BackupArtifact;
struct PermissionService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

inline constexpr const char* kDeviceSettingsReadKey = "settings.device.read";
inline constexpr const char* kDeviceSettingsManageKey = "settings.device.manage";

class BackupHandler {
  public:
    explicit BackupHandler(service::BackupService& backups) : backups_(backups) {}

    void ListBackups(Context& ctx);
    void GetLatestBackup(Context& ctx);
    // Answers after the whole run (the catalogue sync that follows it included); the run goes on
    // to its end when the caller gives up.
    void RunManualBackup(Context& ctx);

  private:
    service::BackupService& backups_;
};

// id, backupSessionId, licenseId, deviceId, trelviObjectKey, archiveChecksum, archiveSize,
// createdAt (left out when empty).
nlohmann::json BackupArtifactToJson(const service::BackupArtifact& item);

void RegisterBackupRoutes(RouteGroup& group, BackupHandler& handler, service::PermissionService& permissions);
// The same as a RouterDeps::families entry.
RouteRegistrar BackupRoutes(BackupHandler& handler, service::PermissionService& permissions);

}  // namespace kelvora::server::api
