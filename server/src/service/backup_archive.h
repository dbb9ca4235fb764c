#pragma once
// The files of one backup run: the run's private working directory, the database snapshot, the
// zip archive and the checksums of the manifest.
//
// Every run works in a directory of its own under the system temporary directory
// ("kelvora-backup-" plus a random suffix, mode 0700), which holds the snapshot and the archive and
// is removed with them at the end of the run. The archive file is created exclusively (never
// through a link, mode 0600). A directory left by a process that died during a run is removed by
// RemoveStaleRunDirectories once nothing in it has changed for an hour.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

inline constexpr const char* kBackupRunDirPrefix = "kelvora-backup-";
inline constexpr std::chrono::hours kStaleRunDirAge{1};

// One file of the archive as the manifest lists it; `sourcePath` is never serialised.
struct BackupManifestFile {
    std::string logicalName;
    std::string fileName;
    std::string checksum;  // SHA-256, lowercase hexadecimal
    int64_t sizeBytes = 0;
    std::string sourcePath;
};

// The system temporary directory: TMPDIR, or "/tmp" when it is unset or empty.
std::filesystem::path BackupTempRoot();

// A run's private directory, removed with everything in it when the object goes.
class BackupRunDir {
  public:
    // Creates a new directory under `root`; throws with the system's reason.
    explicit BackupRunDir(const std::filesystem::path& root = BackupTempRoot());
    ~BackupRunDir();
    BackupRunDir(const BackupRunDir&) = delete;
    BackupRunDir& operator=(const BackupRunDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Removes the run directories under `root` that belong to this account, are real directories (not
// links) and hold nothing changed within `maxAge` of `now`. Returns how many went; never throws.
int RemoveStaleRunDirectories(const std::filesystem::path& root = BackupTempRoot(),
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                              std::chrono::seconds maxAge = kStaleRunDirAge);

// A complete, consistent copy of the live database at `target` (which must not exist yet), taken on
// the shared connection ("VACUUM INTO ?" with the path bound).
void CreateSQLiteSnapshot(db::Database& db, const std::string& target);

// The SHA-256 (64 lowercase hexadecimal digits) and byte count of a file, read once in pieces.
struct FileDigest {
    std::string checksum;
    int64_t size = 0;
};
FileDigest ComputeFileChecksumAndSize(const std::string& path);

// "backup_" + UTC YYYYMMDD "T" HHMMSS "Z" + ".zip", e.g. backup_20250301T080509Z.zip.
std::string LogicalArchiveName(std::chrono::system_clock::time_point at);

struct BackupArchive {
    std::string path;         // the zip file in the run directory
    std::string logicalName;  // LogicalArchiveName of the packing time
};
// Packs the entries, in order, each under its `fileName`, deflated and without a modification
// time, into a new file in `dir`. Throws "missing source path for <logicalName>" for an entry
// without a source, and the file and zip errors.
BackupArchive CreateZipArchive(const std::filesystem::path& dir, const std::vector<BackupManifestFile>& entries,
                               std::chrono::system_clock::time_point at);

}  // namespace kelvora::server::service
