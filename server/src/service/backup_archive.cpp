#include "service/backup_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>
#include <algorithm>

#include "db/database.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::service {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::string SystemError(const std::string& what, const std::string& path, int err = errno) {
    return what + " " + path + ": " + std::strerror(err);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A libzip write target over a file descriptor that was opened by us: libzip would otherwise
// write a temporary file of its own beside the archive and rename it into place.
struct FdTarget {
    int fd = -1;
    bool committed = false;
    zip_error_t error{};
};

zip_int64_t FdTargetCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<FdTarget*>(userdata);
    auto fail = [t](int zipCode) -> zip_int64_t {
        zip_error_set(&t->error, zipCode, errno);
        return -1;
    };
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: {
            // A new, empty target reads as absent, so libzip starts a new archive without reading.
            if (!t->committed) {
                zip_error_set(&t->error, ZIP_ER_READ, ENOENT);
                return -1;
            }
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t->error);
            if (!st) return -1;
            zip_stat_init(st);
            struct stat s {};
            if (::fstat(t->fd, &s) != 0) return fail(ZIP_ER_READ);
            st->size = static_cast<zip_uint64_t>(s.st_size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t->error, data, len);
        case ZIP_SOURCE_BEGIN_WRITE:
            if (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) < 0) return fail(ZIP_ER_WRITE);
            return 0;
        case ZIP_SOURCE_WRITE: {
            const char* p = static_cast<const char*>(data);
            zip_uint64_t left = len;
            while (left > 0) {
                ssize_t n = ::write(t->fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return fail(ZIP_ER_WRITE);
                p += n;
                left -= static_cast<zip_uint64_t>(n);
            }
            return static_cast<zip_int64_t>(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &t->error);
            if (!args) return -1;
            off_t base = 0;
            if (args->whence == SEEK_CUR) base = ::lseek(t->fd, 0, SEEK_CUR);
            if (args->whence == SEEK_END) base = ::lseek(t->fd, 0, SEEK_END);
            if (base < 0) return fail(ZIP_ER_SEEK);
            const zip_int64_t target = static_cast<zip_int64_t>(base) + args->offset;
            if (target < 0) {
                zip_error_set(&t->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            if (::lseek(t->fd, static_cast<off_t>(target), SEEK_SET) < 0) return fail(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t at = ::lseek(t->fd, 0, SEEK_CUR);
            if (at < 0) return fail(ZIP_ER_TELL);
            return static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            t->committed = true;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            (void)!::ftruncate(t->fd, 0);
            return 0;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
        default:
            zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The newest change time of a directory and the entries directly in it (a snapshot being written
// keeps its own time fresh while the directory's stays).
std::optional<time_t> NewestChange(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    time_t newest = st.st_mtime;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat e {};
        if (::lstat(it->path().c_str(), &e) == 0) newest = std::max(newest, e.st_mtime);
    }
    return newest;
}

}  // namespace

fs::path BackupTempRoot() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) return fs::path(env);
    return fs::path("/tmp");
}

BackupRunDir::BackupRunDir(const fs::path& root) {
    std::string tmpl = (root / (std::string(kBackupRunDirPrefix) + "XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp makes the directory with mode 0700 and a name nobody else holds.
    if (!::mkdtemp(buf.data())) throw Error(SystemError("create backup directory in", root.string()));
    path_ = buf.data();
}

BackupRunDir::~BackupRunDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) log::Line("Warning: could not remove backup directory " + path_.string() + ": " + ec.message());
}

int RemoveStaleRunDirectories(const fs::path& root, system_clock::time_point now, std::chrono::seconds maxAge) {
    int removed = 0;
    std::error_code ec;
    const time_t limit = system_clock::to_time_t(now - maxAge);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kBackupRunDirPrefix, 0) != 0) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        auto newest = NewestChange(it->path());
        if (!newest || *newest > limit) continue;
        std::error_code rmErr;
        fs::remove_all(it->path(), rmErr);
        if (rmErr) {
            log::Line("Warning: could not remove stale backup directory " + it->path().string() + ": " +
                      rmErr.message());
            continue;
        }
        log::Line("Removed stale backup directory " + it->path().string());
        ++removed;
    }
    return removed;
}

void CreateSQLiteSnapshot(db::Database& db, const std::string& target) {
    db.execute("VACUUM INTO ?", {db::Text(target)});
}

FileDigest ComputeFileChecksumAndSize(const std::string& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) throw Error(SystemError("open", path));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) throw Error("sha-256: cannot start digest");
    std::vector<char> buf(256 * 1024);
    FileDigest out;
    for (;;) {
        ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(SystemError("read", path));
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
        out.size += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) throw Error("sha-256: cannot finish digest");
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        out.checksum += kDigits[digest[i] >> 4];
        out.checksum += kDigits[digest[i] & 15];
    }
    return out;
}

std::string LogicalArchiveName(system_clock::time_point at) {
    std::time_t tt = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "backup_%Y%m%dT%H%M%SZ.zip", &tm);
    return buf;
}

BackupArchive CreateZipArchive(const fs::path& dir, const std::vector<BackupManifestFile>& entries,
                               system_clock::time_point at) {
    for (const auto& e : entries) {
        if (e.sourcePath.empty()) throw Error("missing source path for " + e.logicalName);
    }
    BackupArchive out;
    out.logicalName = LogicalArchiveName(at);
    out.path = (dir / ("kelvora_backup_" +
                       std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()) +
                       ".zip"))
                   .string();
    Fd file;
    file.fd = ::open(out.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0) throw Error(SystemError("create", out.path));

    FdTarget target;
    target.fd = file.fd;
    zip_error_init(&target.error);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(FdTargetCallback, &target, &err);
    if (!src) throw Error(std::string("create zip ") + out.path + ": " + zip_error_strerror(&err));
    zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(src);
        std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw Error("create zip " + out.path + ": " + why);
    }
    auto discard = [&](const std::string& why) {
        zip_discard(za);
        zip_error_fini(&err);
        zip_error_fini(&target.error);
        throw Error(why);
    };
    const time_t packedAt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    for (const auto& e : entries) {
        zip_source_t* fileSrc = zip_source_file_create(e.sourcePath.c_str(), 0, -1, &err);
        if (!fileSrc) discard("open " + e.sourcePath + ": " + zip_error_strerror(&err));
        zip_int64_t idx = zip_file_add(za, e.fileName.c_str(), fileSrc, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(fileSrc);
            discard("add " + e.fileName + " to zip: " + zip_strerror(za));
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        // Each entry is dated with the packing time, as an unpacked backup shows it.
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_mtime(za, i, packedAt, 0) != 0) {
            discard("add " + e.fileName + " to zip: " + zip_strerror(za));
        }
    }
    if (zip_close(za) != 0) discard("write zip " + out.path + ": " + zip_strerror(za));
    zip_error_fini(&err);
    zip_error_fini(&target.error);
    return out;
}

}  // namespace kelvora::server::service
