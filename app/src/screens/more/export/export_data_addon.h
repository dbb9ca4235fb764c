#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "services/pos_backup_service.h"

class QAbstractButton;
class QLabel;

namespace kelvora::app {

class Box;

class AuthRepository;
class ModalCard;
class PosServerManager;
class POSServerService;
class SessionController;
namespace platform {
class FileDialogs;
}

// What the Export screen works with; all of it outlives the screen.
struct ExportScreenDeps {
    POSServerService& server;
    PosServerManager& serverManager;
    platform::FileDialogs& fileDialogs;
    AuthRepository& auth;
    SessionController& session;
    // The application support directory (the server's data files are in its "data").
    QString supportDirectory;
    // The branch's account number, for records that name none.
    std::optional<qint64> licenseNumber = std::nullopt;
    // The branch settings: the currency and multiplier of the exports' money (none: 100, "AED").
    const Box* configs = nullptr;
    // Tests: the port probe, the restart bound and a stop inside a restore (see PosBackupService).
    std::function<QCoro::Task<bool>()> portAnswers = {};
    std::chrono::milliseconds restartLimit{30000};
    std::function<void(const QString& step)> restoreStepHook = {};
};

// The Export module's screen: a top bar "Export Data" over seven action tiles (cloud backup run
// and list, the three spreadsheet exports, local backup file save and restore). Each action
// runs behind a blocking progress dialog and ends in a green or red toast. Saving and restoring
// the local file need "settings.device.manage"; their tiles are disabled without it.
class ExportDataAddon : public QWidget {
    Q_OBJECT
  public:
    enum Tile { RunCloudBackup, ViewCloudBackups, ExportProducts, ExportCategories, ExportSales, ExportLocalBackup, RestoreLocalBackup };

    explicit ExportDataAddon(ExportScreenDeps deps, QWidget* parent = nullptr);
    ~ExportDataAddon() override;

    QAbstractButton* tile(Tile which) const { return tiles_.value(which); }
    // The progress dialog on show, or null.
    ModalCard* progressDialog() const;

    // The tiles' actions (a tap starts them).
    QCoro::Task<void> handleCloudBackup();
    QCoro::Task<void> showCloudBackups();
    QCoro::Task<void> handleExport(Tile which);
    QCoro::Task<void> handleExportBackup();
    QCoro::Task<void> handleRestoreBackup();

    // One line of a backup card each: id (or "Unknown backup"), "Created: …", "Size: … bytes",
    // "Object: …".
    static QStringList backupCardLines(const QJsonObject& row);

  private:
    void refreshPermissions();
    void openProgress(const QString& text);
    void closeProgress();
    PosBackupService backupService() const;

    ExportScreenDeps deps_;
    QList<QAbstractButton*> tiles_;
    QPointer<ModalCard> progress_;
};

}  // namespace kelvora::app
