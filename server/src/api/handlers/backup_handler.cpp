#include "api/handlers/backup_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/response.h"
#include "service/backup_service.h"

namespace kelvora::server::api {

using nlohmann::json;

json BackupArtifactToJson(const service::BackupArtifact& a) {
    json out = {{"id", a.id},
                {"backupSessionId", a.backupSessionId},
                {"licenseId", a.licenseId},
                {"deviceId", a.deviceId},
                {"trelviObjectKey", a.objectKey},
                {"archiveChecksum", a.archiveChecksum},
                {"archiveSize", a.archiveSize}};
    if (!a.createdAt.empty()) out["createdAt"] = a.createdAt;
    return out;
}

void BackupHandler::ListBackups(Context& ctx) {
    try {
        json items = json::array();
        for (const auto& a : backups_.ListBackups(cloud::CallContext::Background())) {
            items.push_back(BackupArtifactToJson(a));
        }
        response::JSON(ctx, 200, json{{"items", std::move(items)}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void BackupHandler::GetLatestBackup(Context& ctx) {
    try {
        auto latest = backups_.GetLatestBackup(cloud::CallContext::Background());
        if (!latest) return response::JSON(ctx, 200, json{{"item", nullptr}});
        response::JSON(ctx, 200, BackupArtifactToJson(*latest));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void BackupHandler::RunManualBackup(Context& ctx) {
    try {
        const service::BackupRunResult r = backups_.RunManualBackup(cloud::CallContext::Background());
        response::JSON(ctx, 200,
                       json{{"backupId", r.backupId},
                            {"sessionId", r.sessionId},
                            {"objectKey", r.objectKey},
                            {"archiveSize", r.archiveSize},
                            {"archiveChecksum", r.archiveChecksum},
                            {"status", r.status}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void RegisterBackupRoutes(RouteGroup& g, BackupHandler& h, service::PermissionService& permissions) {
    auto call = [&h](void (BackupHandler::*fn)(Context&)) { return [&h, fn](Context& ctx) { (h.*fn)(ctx); }; };
    g.Get("/backups", RequirePermission(permissions, kDeviceSettingsReadKey), call(&BackupHandler::ListBackups));
    g.Get("/backups/latest", RequirePermission(permissions, kDeviceSettingsReadKey),
          call(&BackupHandler::GetLatestBackup));
    g.Post("/backups/run", RequirePermission(permissions, kDeviceSettingsManageKey),
           call(&BackupHandler::RunManualBackup));
}

RouteRegistrar BackupRoutes(BackupHandler& handler, service::PermissionService& permissions) {
    return [&handler, &permissions](RouteGroup& group) { RegisterBackupRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
