#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/net/server_client.h"

class QWidget;

namespace kelvora::app {

class PosServerManager;
namespace platform {
class FileDialogs;
}

// A cloud backup reply in one shape: success only for a map whose "success" is exactly true, its
// "data" as it came (absent when the reply was no map), and the message ("error.message", else
// "message", else "Request failed"; "Unexpected POS server response" for a reply that is no map).
struct CloudBackupReply {
    bool success = false;
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    QString message;
};
CloudBackupReply normalizeCloudBackupReply(const JsonReply& reply);

struct BackupServiceDeps {
    POSServerService& server;
    PosServerManager& serverManager;
    platform::FileDialogs& fileDialogs;
    // The application support directory; the server's data files live in its "data".
    QString supportDirectory;
    // The signed-in staff's rights: the local file operations need "settings.device.manage".
    std::function<bool(const QString& key)> hasPermission;
    // True when anything accepts a connection on the server's port (the default connects to the
    // client's origin). Tests replace it.
    std::function<QCoro::Task<bool>()> portAnswers = {};
    // How long a restarted server may take to become healthy.
    std::chrono::milliseconds restartLimit{30000};
    // Tests stop a restore after one of its steps (see backupfiles::applyRestore).
    std::function<void(const QString& step)> restoreStepHook = {};
};

// Cloud backups through the local server, and the local backup file of the server's data files.
// The local operations answer none on success, "Cancelled by user" when the file dialog was
// closed (the server is then untouched), else the message for staff; they stop the local server
// first and start it again in every outcome.
class PosBackupService {
  public:
    static inline const QString kCancelled = QStringLiteral("Cancelled by user");
    static inline const QString kNotAllowed =
        QStringLiteral("Saving or restoring this device's data needs the device settings permission");
    static inline const QString kServerStillRunning = QStringLiteral("Stop the running POS server first");
    static constexpr const char* kManagePermission = "settings.device.manage";

    explicit PosBackupService(BackupServiceDeps deps) : deps_(std::move(deps)) {}

    // A request that gets no reply throws (ServerRequestError), for the caller to catch.
    QCoro::Task<CloudBackupReply> runCloudBackup();
    QCoro::Task<CloudBackupReply> latestCloudBackup();
    QCoro::Task<CloudBackupReply> listCloudBackups();

    QCoro::Task<std::optional<QString>> exportBackup(QWidget* dialogParent = nullptr);
    QCoro::Task<std::optional<QString>> restoreBackup(QWidget* dialogParent = nullptr);

    QString dataDirectory() const;
    bool mayManageLocalData() const;

  private:
    // Shuts the manager's server down; false when something still answers on the port.
    QCoro::Task<bool> stopServer();
    // Starts the server again and waits (bounded) until it is healthy.
    QCoro::Task<bool> restartServer();

    BackupServiceDeps deps_;
};

// At app start, before the server is started: a restore that was cut short (the app ended
// between its renames) is rolled back to the copy it made. Logs what it did; never throws.
void recoverInterruptedRestore(const QString& supportDirectory);

}  // namespace kelvora::app
