#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kelvora::app::backupfiles {

// The server's data files a local backup carries, in restore order, with their members in the
// backup file ("pos.db" is the only required one).
struct DataFile {
    const char* name;
    const char* member;
};
inline constexpr DataFile kDataFiles[] = {{"pos.db", "databaseBase64"},
                                          {"pos.db-wal", "walBase64"},
                                          {"pos.db-shm", "shmBase64"},
                                          {"local_secret.key", "localSecretKeyBase64"}};

// Left in the data directory while a restore replaces the files; it names the copy of the old
// files ("pre-restore-<ms>") that a rollback puts back.
inline constexpr const char* kRestoreMarker = "restore-in-progress";
inline constexpr const char* kCopyPrefix = "pre-restore-";
inline constexpr const char* kTempSuffix = ".restore-tmp";

// A file operation failed; the text names the file and the cause.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A backup file that must not be restored; the text is the whole message for staff.
class RejectedBackup : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The backup file of the data directory: one compact JSON object with "version" 1, "createdAt"
// (UTC, milliseconds, "Z"), "databaseBase64" and, for the files that exist, "walBase64",
// "shmBase64" and "localSecretKeyBase64", in that order. Throws FileError.
QByteArray buildBackupFile(const QString& dataDir, const QDateTime& createdAt);

// Writes the bytes to the path with mode 0600 through a temporary file beside it, synced, then
// renamed into place; creates missing parent folders. Throws FileError.
void writePrivateFile(const QString& path, const QByteArray& bytes);

// The decoded files of a backup that passed every check.
struct CheckedBackup {
    QByteArray database;
    std::optional<QByteArray> wal, shm, localSecretKey;
    const std::optional<QByteArray>* optional(int index) const;
};

// Checks a backup file without touching any data: a JSON object, version 1, valid Base64 in
// every member given, a database that starts like an SQLite file and passes an integrity check
// as a temporary copy. Throws RejectedBackup with the message for staff.
CheckedBackup checkBackupFile(const QByteArray& text);

// Replaces the data files with the backup's. Copies the current files to "pre-restore-<ms>/",
// writes the marker, writes the new files as "*.restore-tmp", deletes the old write-ahead log
// and shared-memory file, renames the new files into place ("pos.db" first), deletes the files
// the backup has not, and removes the marker; every step is synced to disk. A failure throws
// FileError and leaves the marker for rollBackRestore. `afterStep` (tests) runs after each step
// with its name and may throw to stop there. Returns the copy's directory name.
QString applyRestore(const QString& dataDir, const CheckedBackup& backup, qint64 nowMs,
                     const std::function<void(const QString& step)>& afterStep = {});

// When the marker is in the data directory, puts the copy it names back (files the copy lacks are
// deleted), removes the temporary files and the marker. True when it rolled back; false when
// there was nothing to do. Throws FileError when the copy cannot be put back (the marker stays).
bool rollBackRestore(const QString& dataDir);

}  // namespace kelvora::app::backupfiles
