/*
 * Sends cloud backup requests through the local server, and copies that server's data files out
 * to, or in from, a backup file picked by staff. The cloud calls share one function that
 * normalizes their replies. Export and restore follow one sequence: permission, file dialog,
 * stopping the server, file work, restarting it. Restore can also roll back, both when the file
 * work fails and when the server does not come up on the new files; the recovery at app start
 * relies on the same rollback.
 */
#include "services/pos_backup_service.h"

#include <QCoroAbstractSocket>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <QtDebug>

#include "core/formats/json_reader.h"
#include "core/server_process/server_manager.h"
#include "core/async/task_scope.h"
#include "platform/file_dialogs.h"
#include "services/local_backup_files.h"

namespace kelvora::app {

namespace {

// Five minutes, applied to the backup run alone.
constexpr std::chrono::milliseconds kCloudRunTimeout{300000};
constexpr std::chrono::milliseconds kCloudReadTimeout{20000};
constexpr std::chrono::milliseconds kReadyPoll{100};

// A UserFacingError hands over its own message as a QString; the text of other exceptions is read
// as UTF-8.
QString exceptionText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const UserFacingError*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

// Refusal and a full second without an answer both count as not connected. The host is taken by
// value because the coroutine still needs it after its caller has moved on.
QCoro::Task<bool> connectsTo(QString host, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(host, port);
    const bool connected = co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(1000));
    socket.abort();
    co_return connected;
}

}  // namespace

CloudBackupReply normalizeCloudBackupReply(const JsonReply& reply) {
    CloudBackupReply out;
    if (!reply || !reply->isObject()) {
        out.message = QStringLiteral("Unexpected POS server response");
        return out;
    }
    const QJsonObject root = reply->toObject();
    // Compared as a JSON value, so the text "true" or the number 1 does not count as success.
    out.success = root.value(QStringLiteral("success")) == QJsonValue(true);
    out.data = root.value(QStringLiteral("data"));
    const QJsonValue error = root.value(QStringLiteral("error"));
    // A message is set for successful replies too: {"success": true} with nothing else yields
    // "Request failed", so callers must look at success before showing it.
    if (error.isObject() && json::holds(error.toObject(), QStringLiteral("message")))
        out.message = json::textOf(error.toObject().value(QStringLiteral("message")));
    else if (json::holds(root, QStringLiteral("message")))
        out.message = json::textOf(root.value(QStringLiteral("message")));
    else
        out.message = QStringLiteral("Request failed");
    return out;
}

QCoro::Task<CloudBackupReply> PosBackupService::runCloudBackup() {
    PostOptions options;
    options.rethrowOnError = true;
    options.timeout = kCloudRunTimeout;
    const JsonReply reply = co_await deps_.server.post(QStringLiteral("backups/run"), QJsonObject(), options);
    co_return normalizeCloudBackupReply(reply);
}

QCoro::Task<CloudBackupReply> PosBackupService::latestCloudBackup() {
    GetOptions options;
    options.rethrowOnError = true;
    const JsonReply reply = co_await deps_.server.get(QStringLiteral("backups/latest"), options);
    co_return normalizeCloudBackupReply(reply);
}

QCoro::Task<CloudBackupReply> PosBackupService::listCloudBackups() {
    GetOptions options;
    options.rethrowOnError = true;
    const JsonReply reply = co_await deps_.server.get(QStringLiteral("backups"), options);
    co_return normalizeCloudBackupReply(reply);
}

// Creates the directory when it is absent, so asking for the path can change the disk.
QString PosBackupService::dataDirectory() const {
    const QString dir = QDir(deps_.supportDirectory).filePath(QStringLiteral("data"));
    QDir().mkpath(dir);
    return dir;
}

bool PosBackupService::mayManageLocalData() const {
    // With no permission callback set, the answer is no.
    return deps_.hasPermission && deps_.hasPermission(QString::fromLatin1(kManagePermission));
}

QCoro::Task<bool> PosBackupService::stopServer() {
    co_await deps_.serverManager.shutdown();
    // The manager leaves a server it found running (rather than started) alone; its files must
    // not be touched while anything still serves them.
    bool answers = false;
    if (deps_.portAnswers) {
        answers = co_await deps_.portAnswers();
    } else {
        const QUrl origin(deps_.server.healthUrl());
        // Only the host and port of the health URL matter here; a URL that names no port is probed
        // on 3171.
        answers = co_await connectsTo(origin.host(), static_cast<quint16>(origin.port(3171)));
    }
    co_return !answers;
}

QCoro::Task<bool> PosBackupService::restartServer() {
    // The version of the copy already in place, so that nothing is copied again.
    co_await deps_.serverManager.initializeAndStart(deps_.serverManager.bundledServerVersion());
    // The limit starts counting after initializeAndStart has returned, so the time spent in that
    // call is not part of it.
    const QDateTime deadline = QDateTime::currentDateTime().addMSecs(deps_.restartLimit.count());
    while (QDateTime::currentDateTime() < deadline) {
        // Asked for again in each round, so the loop judges the signal the manager holds now. A
        // failure ends the wait at once, while a completed signal still needs a good health check;
        // without one the loop pauses and tries again until the deadline.
        const std::shared_ptr<ReadySignal> ready = deps_.serverManager.ready();
        if (ready->failure()) co_return false;
        if (ready->isCompleted()) {
            const bool healthy = co_await deps_.server.checkHealth();
            if (healthy) co_return true;
        }
        co_await pauseFor(kReadyPoll);
    }
    qWarning().noquote() << "The local POS server did not become healthy within"
                         << deps_.restartLimit.count() << "ms after a backup operation.";
    co_return false;
}

QCoro::Task<std::optional<QString>> PosBackupService::exportBackup(QWidget* dialogParent) {
    if (!mayManageLocalData()) co_return kNotAllowed;
    platform::FileDialogRequest request;
    request.title = QStringLiteral("Save POS backup");
    request.suggestedName =
        QStringLiteral("kelvora_pos_backup_") + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".json");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    const std::optional<QString> chosen = co_await deps_.fileDialogs.saveFile(dialogParent, request);
    if (!chosen) co_return kCancelled;

    const bool stopped = co_await stopServer();
    if (!stopped) {
        // The shutdown has already been requested by now, so the manager is told to start again
        // even though no file was touched.
        co_await restartServer();
        co_return kServerStillRunning;
    }
    const QString dataDir = dataDirectory();
    if (!QFileInfo(QDir(dataDir).filePath(QStringLiteral("pos.db"))).isFile()) {
        co_await restartServer();
        co_return QStringLiteral("Local POS database not found");
    }
    // The error is kept in a variable because C++ does not allow co_await inside a catch handler,
    // and the server has to be restarted before the message is returned.
    std::optional<QString> failure;
    try {
        const QByteArray file = backupfiles::buildBackupFile(dataDir, QDateTime::currentDateTimeUtc());
        QString path = *chosen;
        // The test is case-sensitive: "till" becomes "till.json", and "till.JSON" becomes
        // "till.JSON.json".
        if (!path.endsWith(QLatin1String(".json"))) path += QLatin1String(".json");
        backupfiles::writePrivateFile(path, file);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Failed to create backup: ") + exceptionText(e);
    }
    const bool healthy = co_await restartServer();
    // A failed export is reported ahead of a failed restart, since the later message claims that
    // the backup was saved.
    if (failure) co_return failure;
    if (!healthy) co_return QStringLiteral("The backup was saved, but the POS server did not start again. Restart the app.");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PosBackupService::restoreBackup(QWidget* dialogParent) {
    if (!mayManageLocalData()) co_return kNotAllowed;
    platform::FileDialogRequest request;
    request.title = QStringLiteral("Restore POS backup");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    const std::optional<QString> chosen = co_await deps_.fileDialogs.openFile(dialogParent, request);
    if (!chosen) co_return kCancelled;

    // Everything is checked while the server still runs: a rejected file changes nothing.
    backupfiles::CheckedBackup backup;
    try {
        QFile file(*chosen);
        if (!file.open(QIODevice::ReadOnly))
            co_return QStringLiteral("Failed to restore backup: cannot read %1: %2").arg(QFileInfo(*chosen).fileName(), file.errorString());
        // The checked content stays in memory, so the chosen file is not read again once the
        // server is down.
        backup = backupfiles::checkBackupFile(file.readAll());
    } catch (const backupfiles::RejectedBackup& e) {
        co_return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        co_return QStringLiteral("Failed to restore backup: ") + exceptionText(e);
    }

    const bool stopped = co_await stopServer();
    if (!stopped) {
        co_await restartServer();
        co_return kServerStillRunning;
    }
    const QString dataDir = dataDirectory();
    std::optional<QString> failure;
    // Declared outside the try block because a later rollback needs this name to find the previous
    // files.
    QString copy;
    try {
        copy = backupfiles::applyRestore(dataDir, backup, QDateTime::currentMSecsSinceEpoch(), deps_.restoreStepHook);
        qInfo().noquote() << "Restored the POS data from a backup file; the previous files are in data/" + copy;
    } catch (const std::exception& e) {
        failure = QStringLiteral("Failed to restore backup: ") + exceptionText(e);
    }
    if (failure) {
        // An error in the rollback is only logged. Staff still get the error that stopped the
        // restore, and the server is started in either case.
        try {
            backupfiles::rollBackRestore(dataDir);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Rolling back the restore failed:" << e.what();
        }
        co_await restartServer();
        co_return failure;
    }
    const bool healthy = co_await restartServer();
    if (healthy) co_return std::nullopt;

    // The server does not start on the restored files: the previous ones go back.
    qWarning().noquote() << "The local POS server did not start on the restored data; putting the previous data back.";
    // A server that missed the time limit may still be running on the restored files, so it is
    // shut down before they are replaced.
    co_await deps_.serverManager.shutdown();
    QString outcome = QStringLiteral("the POS server did not start on the restored data, so the previous data was put back");
    // If the marker cannot be written, the exception skips the rollback, which would have no copy
    // name to go by, and the outcome text changes accordingly.
    try {
        // The marker went once the files were in place; it comes back to name the copy.
        backupfiles::writePrivateFile(QDir(dataDir).filePath(QLatin1String(backupfiles::kRestoreMarker)), copy.toUtf8());
        backupfiles::rollBackRestore(dataDir);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Rolling back the restore failed:" << e.what();
        outcome = QStringLiteral("the POS server did not start on the restored data, and the previous data could not be put back");
    }
    co_await restartServer();
    co_return QStringLiteral("Failed to restore backup: ") + outcome;
}

void recoverInterruptedRestore(const QString& supportDirectory) {
    // Built without dataDirectory(), so this check does not create the directory on a device that
    // has none.
    const QString dataDir = QDir(supportDirectory).filePath(QStringLiteral("data"));
    try {
        // A false result means nothing was rolled back, and nothing is logged.
        if (backupfiles::rollBackRestore(dataDir))
            qWarning().noquote() << "A restore of the POS data was interrupted; the previous data was put back.";
    } catch (const std::exception& e) {
        qWarning().noquote() << "A restore of the POS data was interrupted and could not be rolled back:" << e.what();
    }
}

}  // namespace kelvora::app
