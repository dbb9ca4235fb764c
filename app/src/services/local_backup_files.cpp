/*
 * Exports the app's data files as one JSON document with Base64 members, checks such a document,
 * and restores it so that an interruption can be undone. A restore takes a CheckedBackup, copies
 * the current files aside and writes a marker naming that copy before it changes any live file.
 * While the marker exists, rollBackRestore can bring the copy back; removing it completes the
 * restore. Files and directories are flushed to disk between the stages, because the scheme
 * depends on their order surviving a power cut. Problems with a backup's content are thrown as
 * RejectedBackup, and failed file operations in the data directory as FileError.
 */
#include "services/local_backup_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "core/formats/ordered_json.h"

namespace kelvora::app::backupfiles {

namespace {

// Must be read right after the failing call, before another call can change errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

[[noreturn]] void fail(const QString& what) { throw FileError(what.toStdString()); }

QString join(const QString& dir, const QString& name) { return dir + u'/' + name; }

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return bytes;
}

// The bytes, mode 0600, flushed to disk before the descriptor closes.
void writeSynced(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    // The mode given to open counts only for a newly created file, so fchmod sets it on one that
    // already existed too.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(QStringLiteral("cannot write %1: %2").arg(QFileInfo(path).fileName(), errnoText()));
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    // A write may take only part of the bytes, so the loop goes on from what is done. An
    // interrupted call is retried, and a result of zero counts as failure so that the loop cannot
    // spin.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close may overwrite errno.
            const QString why = errnoText();
            ::close(fd);
            fail(QStringLiteral("cannot write %1: %2").arg(QFileInfo(path).fileName(), why));
        }
        done += n;
    }
    // The content must be on disk before a caller renames the file into place; otherwise a power
    // cut could leave the new name with incomplete content.
    if (::fsync(fd) != 0) {
        const QString why = errnoText();
        ::close(fd);
        fail(QStringLiteral("cannot sync %1: %2").arg(QFileInfo(path).fileName(), why));
    }
    if (::close(fd) != 0) fail(QStringLiteral("cannot write %1: %2").arg(QFileInfo(path).fileName(), errnoText()));
}

// Makes renames and deletions inside the directory durable.
void syncDirectory(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(QStringLiteral("cannot open %1: %2").arg(dir, errnoText()));
    const int rc = ::fsync(fd);
    const QString why = errnoText();
    ::close(fd);
    if (rc != 0) fail(QStringLiteral("cannot sync %1: %2").arg(QFileInfo(dir).fileName(), why));
}

// On one file system rename replaces the target in a single step, which is why the temporary files
// here lie beside their targets.
void renameInto(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("cannot rename %1 to %2: %3").arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(), errnoText()));
}

// A file already gone counts as success, so an interrupted restore or rollback can be repeated.
void removeIfPresent(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("cannot delete %1: %2").arg(QFileInfo(path).fileName(), errnoText()));
}

bool exists(const QString& path) { return QFileInfo(path).isFile(); }

// A member that is absent, not a text or empty gives none. An empty data file is exported as an
// empty text and so reads back as absent.
std::optional<QByteArray> decodeMember(const QJsonObject& root, const char* member) {
    const QJsonValue v = root.value(QLatin1String(member));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    // Only the standard alphabet with its padding, in whole groups of four.
    static const QRegularExpression kStrict(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
    const QString text = v.toString();
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The length is tested on its own because padding may be missing: 10 characters are refused,
    // since 10 % 4 is 2.
    if (text.size() % 4 != 0 || !kStrict.match(text).hasMatch() || !decoded)
        throw RejectedBackup(QStringLiteral("Failed to restore backup: %1 is not valid Base64").arg(QLatin1String(member)).toStdString());
    return *decoded;
}

// "ok" from SQLite's integrity check of the database (and its log) copied into a private
// temporary directory; else the first problem it names.
std::optional<QString> integrityProblem(const QByteArray& database, const std::optional<QByteArray>& wal) {
    // The directory and everything SQLite leaves in it are deleted when this goes out of scope.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return QStringLiteral("cannot create a temporary directory");
    try {
        writeSynced(scratch.filePath(QStringLiteral("check.db")), database);
        // SQLite finds a log by its name, the database's name plus "-wal", so the two names must
        // stay paired.
        if (wal) writeSynced(scratch.filePath(QStringLiteral("check.db-wal")), *wal);
    } catch (const FileError& e) {
        return QString::fromUtf8(e.what());
    }
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(scratch.filePath(QStringLiteral("check.db")));
    std::optional<QString> problem;
    // Opened for writing because SQLite may have to recover the log; that changes only the scratch
    // copy, never the bytes passed in.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problem = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        } else if (sqlite3_step(stmt) != SQLITE_ROW) {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        } else {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            const QString first = text ? QString::fromUtf8(text) : QString();
            // A sound database gives the single row "ok"; otherwise the first row already
            // describes a problem, and no more rows are read.
            if (first != QLatin1String("ok")) problem = first;
        }
        sqlite3_finalize(stmt);
    }
    // Also reached after a failed open, since SQLite usually hands out a handle even then, and
    // closing a null one does nothing.
    sqlite3_close(db);
    return problem;
}

}  // namespace

// The index must follow the order of kDataFiles, because applyRestore uses one index for both.
// Index 0 is the database, which is not optional and gives a null pointer, so callers test for 0
// before they dereference.
const std::optional<QByteArray>* CheckedBackup::optional(int index) const {
    switch (index) {
        case 1: return &wal;
        case 2: return &shm;
        case 3: return &localSecretKey;
        default: return nullptr;
    }
}

// The files are read one after another without a lock, so the database must not be written
// meanwhile, or its log may not match it. Files that do not exist get no member.
QByteArray buildBackupFile(const QString& dataDir, const QDateTime& createdAt) {
    OrderedJson root;
    // checkBackupFile accepts exactly this number, so the two must change together.
    root.insert(QStringLiteral("version"), QJsonValue(1));
    root.insert(QStringLiteral("createdAt"),
                QJsonValue(createdAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z'));
    for (const DataFile& f : kDataFiles) {
        const QString path = join(dataDir, QLatin1String(f.name));
        if (!exists(path)) continue;
        root.insert(QLatin1String(f.member), QJsonValue(QString::fromLatin1(readWhole(path).toBase64())));
    }
    return root.toJson();
}

void writePrivateFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) fail(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    // The process id keeps two running processes from sharing a temporary file. Until the rename,
    // a reader of the target sees the old content.
    const QString temp = info.absoluteFilePath() + QStringLiteral(".tmp-") + QString::number(::getpid());
    try {
        writeSynced(temp, bytes);
        renameInto(temp, info.absoluteFilePath());
    } catch (...) {
        ::unlink(QFile::encodeName(temp).constData());
        // The first error is passed on; the result of deleting the temporary file is ignored.
        throw;
    }
    syncDirectory(info.absolutePath());
}

CheckedBackup checkBackupFile(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // A JSON value that is not an object is the wrong kind of file; text that is no JSON at
        // all is reported with the parser's reason.
        throw RejectedBackup(QStringLiteral("Failed to restore backup: the file is not JSON (%1 at offset %2)")
                                 .arg(error.errorString())
                                 .arg(error.offset)
                                 .toStdString());
    }
    if (!doc.isObject()) throw RejectedBackup("Invalid backup file");
    const QJsonObject root = doc.object();
    // The comparison includes the JSON type, so a version given as the text "1" is refused.
    if (root.value(QStringLiteral("version")) != QJsonValue(1)) throw RejectedBackup("Unsupported backup version");

    CheckedBackup out;
    const std::optional<QByteArray> database = decodeMember(root, "databaseBase64");
    if (!database || database->isEmpty())
        throw RejectedBackup("Failed to restore backup: Backup file is missing databaseBase64");
    out.database = *database;
    out.wal = decodeMember(root, "walBase64");
    out.shm = decodeMember(root, "shmBase64");
    out.localSecretKey = decodeMember(root, "localSecretKeyBase64");

    // The length is given because the header's 16th byte is a zero, which a plain C string would
    // drop.
    static const QByteArray kHeader("SQLite format 3\0", 16);
    if (!out.database.startsWith(kHeader))
        throw RejectedBackup("Failed to restore backup: the backup's database is not an SQLite database");
    // The log is checked together with the database, since recent commits may exist only there.
    // SQLite's text is cut to 200 characters to keep the message short.
    if (const std::optional<QString> problem = integrityProblem(out.database, out.wal))
        throw RejectedBackup(
            QStringLiteral("Failed to restore backup: the backup's database failed its integrity check (%1)")
                .arg(problem->left(200))
                .toStdString());
    return out;
}

// The database must be closed while this runs. An exception, also one from afterStep, leaves the
// disk as it stands, and undoing it is left to rollBackRestore. nowMs must not be negative,
// because the rollback accepts only digits after the prefix.
QString applyRestore(const QString& dataDir, const CheckedBackup& backup, qint64 nowMs,
                     const std::function<void(const QString& step)>& afterStep) {
    auto step = [&](const QString& name) {
        if (afterStep) afterStep(name);
    };
    // 1. The copy of what is there now.
    const QString copyName = QLatin1String(kCopyPrefix) + QString::number(nowMs);
    const QString copyDir = join(dataDir, copyName);
    // An existing copy of the same name is an error, so an earlier copy is never overwritten.
    if (QFileInfo::exists(copyDir) || !QDir().mkpath(copyDir))
        fail(QStringLiteral("cannot create %1").arg(copyName));
    ::chmod(QFile::encodeName(copyDir).constData(), 0700);
    for (const DataFile& f : kDataFiles) {
        const QString from = join(dataDir, QLatin1String(f.name));
        if (exists(from)) writeSynced(join(copyDir, QLatin1String(f.name)), readWhole(from));
    }
    syncDirectory(copyDir);
    // The first sync keeps the files in the copy, this one the copy's own entry in the data
    // directory.
    syncDirectory(dataDir);
    step(QStringLiteral("copy"));

    // 2. The marker naming the copy.
    writeSynced(join(dataDir, QLatin1String(kRestoreMarker)), copyName.toUtf8());
    // The marker follows only once the copy is durable, so it never names a half-written one. An
    // interruption before it leaves the live files untouched; after it the rollback applies.
    syncDirectory(dataDir);
    step(QStringLiteral("marker"));

    // 3. The new files beside the old ones.
    for (int i = 0; i < 4; ++i) {
        // Writing everything under temporary names first means that a full disk shows up while the
        // old files are still in place.
        const QByteArray* bytes = i == 0 ? &backup.database : (backup.optional(i)->has_value() ? &**backup.optional(i) : nullptr);
        if (bytes) writeSynced(join(dataDir, QLatin1String(kDataFiles[i].name) + QLatin1String(kTempSuffix)), *bytes);
    }
    syncDirectory(dataDir);
    step(QStringLiteral("temporary files"));

    // 4. The old log and shared memory go first: they belong to the old database.
    removeIfPresent(join(dataDir, QStringLiteral("pos.db-wal")));
    removeIfPresent(join(dataDir, QStringLiteral("pos.db-shm")));
    // The deletions must be durable before the new pos.db arrives; otherwise a power cut could
    // leave it beside the old log, which SQLite might apply to it.
    syncDirectory(dataDir);
    step(QStringLiteral("old log removed"));

    // 5. Into place, pos.db first; the files the backup has not are deleted.
    for (int i = 0; i < 4; ++i) {
        const QString target = join(dataDir, QLatin1String(kDataFiles[i].name));
        const bool present = i == 0 || backup.optional(i)->has_value();
        if (present)
            renameInto(target + QLatin1String(kTempSuffix), target);
        else
            removeIfPresent(target);
        // Synced after each file, so that the changes reach the disk in this order.
        syncDirectory(dataDir);
        step(QStringLiteral("placed ") + QLatin1String(kDataFiles[i].name));
    }

    // 6. Done.
    removeIfPresent(join(dataDir, QLatin1String(kRestoreMarker)));
    // From here on a rollback finds no marker and does nothing. The copy directory stays, and its
    // name is returned.
    syncDirectory(dataDir);
    return copyName;
}

// Returns false when there is no marker to act on. It only reads from the copy and removes the
// marker last, so a run cut short can simply be started again.
bool rollBackRestore(const QString& dataDir) {
    const QString marker = join(dataDir, QLatin1String(kRestoreMarker));
    if (!exists(marker)) return false;
    const QString copyName = QString::fromUtf8(readWhole(marker)).trimmed();
    // Only a copy directory of our own naming, inside the data directory.
    static const QRegularExpression kCopyName(QStringLiteral("^pre-restore-[0-9]{1,20}$"));
    if (!kCopyName.match(copyName).hasMatch()) fail(QStringLiteral("the restore marker names no copy"));
    const QString copyDir = join(dataDir, copyName);
    // Tested before the first deletion, so a copy without a database leaves the live files as they
    // are.
    if (!exists(join(copyDir, QStringLiteral("pos.db")))) fail(QStringLiteral("the copy %1 holds no pos.db").arg(copyName));

    // Drops new files that were written but not yet renamed.
    for (const DataFile& f : kDataFiles) removeIfPresent(join(dataDir, QLatin1String(f.name) + QLatin1String(kTempSuffix)));
    removeIfPresent(join(dataDir, QStringLiteral("pos.db-wal")));
    removeIfPresent(join(dataDir, QStringLiteral("pos.db-shm")));
    syncDirectory(dataDir);
    for (const DataFile& f : kDataFiles) {
        const QString target = join(dataDir, QLatin1String(f.name));
        const QString saved = join(copyDir, QLatin1String(f.name));
        if (exists(saved)) {
            // Goes through a temporary file as well, so the target is never seen half written.
            writeSynced(target + QLatin1String(kTempSuffix), readWhole(saved));
            renameInto(target + QLatin1String(kTempSuffix), target);
        } else {
            // The file was not there before the restore, so one that the backup brought must not
            // stay.
            removeIfPresent(target);
        }
        syncDirectory(dataDir);
    }
    // Last, after each file has been put back and synced; removed earlier, an interruption would
    // leave a mixture that no later run repairs.
    removeIfPresent(marker);
    syncDirectory(dataDir);
    return true;
}

}  // namespace kelvora::app::backupfiles
