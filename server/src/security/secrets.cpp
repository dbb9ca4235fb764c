// At-rest encryption of stored credentials.
//
// Stored form: "enc:v1:" + unpadded standard Base64 of nonce (12 random bytes) || AES-256-GCM
// ciphertext || 16-byte tag, no additional authenticated data. The key is SHA-256 of the seed text:
// POS_LOCAL_SECRET_KEY when set and non-empty (read at every use), else the content of
// data/local_secret.key under the working directory, loaded (or created) once per process.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "security/internal.h"
#include "security/security.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::security {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSeedRandomBytes = 32;
constexpr std::size_t kMaxPlainBytes = std::size_t{16} << 20;
constexpr off_t kMaxSeedFileBytes = 64 * 1024;
constexpr const char* kSeedEnv = "POS_LOCAL_SECRET_KEY";

[[noreturn]] void Fail(const std::string& prefix, const std::string& cause) {
    throw Error(ErrorKind::Internal, prefix + ": " + cause);
}

std::string ErrnoText(int err) { return std::strerror(err); }

// ---- seed file -------------------------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class SeedState { Present, Missing, Empty };

struct SeedRead {
    SeedState state = SeedState::Missing;
    std::string content;
};

// Reads the seed file. A missing or empty file is reported as such; any other failure (no read
// permission, not a regular file, absurd size) is an error, so that a seed that exists but cannot
// be read is never replaced — replacing it would lose every credential encrypted under it.
SeedRead ReadSeedFile(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        Fail("read local secret seed", ErrnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail("read local secret seed", ErrnoText(errno));
    if (!S_ISREG(st.st_mode)) Fail("read local secret seed", "not a regular file");
    if (st.st_size > kMaxSeedFileBytes) {
        Fail("read local secret seed", "file larger than " + std::to_string(kMaxSeedFileBytes) + " bytes");
    }
    SeedRead out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read local secret seed", ErrnoText(errno));
        }
        if (n == 0) break;
        out.content.append(buf, static_cast<std::size_t>(n));
        if (out.content.size() > static_cast<std::size_t>(kMaxSeedFileBytes)) {
            Fail("read local secret seed", "file larger than " + std::to_string(kMaxSeedFileBytes) + " bytes");
        }
    }
    if (out.content.empty()) {
        out.state = SeedState::Empty;
        return out;
    }
    if ((st.st_mode & 077) != 0) {
        log::Line("Warning: data/local_secret.key is accessible to other users; restrict it to mode 0600");
    }
    out.state = SeedState::Present;
    return out;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write local secret seed", ErrnoText(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes the whole text to a new file created with O_EXCL and mode 0600 (never wider, not even for
// a moment) and flushes it to disk.
void CreateExclusive(const fs::path& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) Fail("write local secret seed", ErrnoText(errno));
    try {
        WriteAll(fd.get(), text);
        if (::fsync(fd.get()) != 0) Fail("write local secret seed", ErrnoText(errno));
        if (::close(fd.release()) != 0) Fail("write local secret seed", ErrnoText(errno));
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void SyncDirectory(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the file itself is already on disk
}

// Puts `seed` in place as the seed file. The text is written to a private temporary file first and
// then published in one step, so no reader ever sees a partly written seed: link() when the file is
// missing (fails rather than overwrite a seed another process just made), rename() over an empty
// file. Returns false when another process created the file first.
bool PublishSeed(const fs::path& dir, const fs::path& file, const std::string& seed, bool replaceEmpty) {
    std::string tag = internal::EncodeBase64(internal::RandomBytes(6, "generate local secret seed"), true, false);
    fs::path tmp = dir / (".local_secret.key." + std::to_string(::getpid()) + "." + tag + ".tmp");
    CreateExclusive(tmp, seed);
    if (replaceEmpty) {
        if (::rename(tmp.c_str(), file.c_str()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            Fail("write local secret seed", ErrnoText(err));
        }
    } else if (::link(tmp.c_str(), file.c_str()) == 0) {
        ::unlink(tmp.c_str());
    } else {
        int err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST) return false;
        // A file system without hard links: create the seed file itself exclusively.
        CreateExclusive(file, seed);
    }
    SyncDirectory(dir);
    return true;
}

std::string LoadOrCreateSeed() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) Fail("get working directory", ec.message());
    fs::path dir = cwd / "data";
    // Start-up normally made it already; an existing directory keeps its mode.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("create data directory", ErrnoText(errno));
    fs::path file = dir / "local_secret.key";

    for (int attempt = 0; attempt < 3; ++attempt) {
        SeedRead read = ReadSeedFile(file);
        if (read.state == SeedState::Present) return read.content;

        std::string raw = internal::RandomBytes(kSeedRandomBytes, "generate local secret seed");
        std::string seed = internal::EncodeBase64(raw, /*urlSafe=*/false, /*padded=*/false);
        OPENSSL_cleanse(raw.data(), raw.size());
        if (PublishSeed(dir, file, seed, read.state == SeedState::Empty)) return seed;
        OPENSSL_cleanse(seed.data(), seed.size());
        // Lost a race with another process: read what it wrote.
    }
    Fail("write local secret seed", "the seed file keeps changing");
}

struct SeedCache {
    std::mutex mu;
    bool loaded = false;
    std::string seed;
    std::optional<Error> failure;
};

SeedCache& Cache() {
    static SeedCache cache;
    return cache;
}

// The seed text in effect. A failure of the one-time load is kept and reported to every caller.
std::string SeedText() {
    const char* env = std::getenv(kSeedEnv);
    if (env != nullptr && *env != '\0') return env;
    SeedCache& cache = Cache();
    std::lock_guard lock(cache.mu);
    if (!cache.loaded) {
        try {
            cache.seed = LoadOrCreateSeed();
        } catch (const Error& e) {
            cache.failure = e;
        } catch (const std::exception& e) {
            cache.failure = Error(ErrorKind::Internal, e.what());
        }
        cache.loaded = true;
    }
    if (cache.failure) throw *cache.failure;
    return cache.seed;
}

// ---- AES-256-GCM ------------------------------------------------------------------------------

struct Key {
    unsigned char bytes[32];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

void DeriveKey(Key& key) {
    std::string seed = SeedText();
    std::string digest = internal::Sha256(seed);
    std::memcpy(key.bytes, digest.data(), sizeof key.bytes);
    OPENSSL_cleanse(seed.data(), seed.size());
    OPENSSL_cleanse(digest.data(), digest.size());
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A GCM context keyed for encryption or decryption; the nonce is set by the caller.
CipherCtx MakeGcm(const Key& key, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) Fail("create cipher", internal::OpenSslErrorText());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nullptr, encrypt ? 1 : 0) != 1) {
        Fail("create cipher", internal::OpenSslErrorText());
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
        Fail("create gcm", internal::OpenSslErrorText());
    }
    return ctx;
}

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

void EnsureLocalSeed() {
    std::string seed = SeedText();
    OPENSSL_cleanse(seed.data(), seed.size());
}

void ResetSeedCacheForTests() {
    SeedCache& cache = Cache();
    std::lock_guard lock(cache.mu);
    OPENSSL_cleanse(cache.seed.data(), cache.seed.size());
    cache.seed.clear();
    cache.failure.reset();
    cache.loaded = false;
}

bool IsEncryptedSecret(std::string_view value) {
    return value.size() > kEncryptedPrefix.size() && value.starts_with(kEncryptedPrefix);
}

std::string EncryptSecret(std::string_view plain) {
    if (plain.empty()) return {};
    if (IsEncryptedSecret(plain)) return std::string(plain);
    if (plain.size() > kMaxPlainBytes) throw InvalidError("secret too long");

    Key key;
    DeriveKey(key);
    CipherCtx ctx = MakeGcm(key, /*encrypt=*/true);
    std::string nonce = internal::RandomBytes(kNonceSize, "generate nonce");

    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    std::memcpy(sealed.data(), nonce.data(), kNonceSize);
    unsigned char* body = U(sealed) + kNonceSize;
    int n = 0, tail = 0;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, U(nonce), 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) != 1 ||
        static_cast<std::size_t>(n + tail) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) != 1) {
        Fail("encrypt secret", internal::OpenSslErrorText());
    }
    return std::string(kEncryptedPrefix) + internal::EncodeBase64(sealed, /*urlSafe=*/false, /*padded=*/false);
}

std::string DecryptSecret(std::string_view stored) {
    if (!IsEncryptedSecret(stored)) return std::string(stored);  // empty or stored in plain text

    std::size_t bad = 0;
    auto raw = internal::DecodeBase64(stored.substr(kEncryptedPrefix.size()), /*padded=*/false, &bad);
    if (!raw) Fail("decode secret", "illegal base64 data at input byte " + std::to_string(bad));

    Key key;
    DeriveKey(key);
    CipherCtx ctx = MakeGcm(key, /*encrypt=*/false);
    if (raw->size() < kNonceSize) throw Error(ErrorKind::Internal, "ciphertext too short");
    if (raw->size() < kNonceSize + kTagSize) Fail("decrypt secret", "message authentication failed");

    std::string nonce = raw->substr(0, kNonceSize);
    std::size_t cipherLen = raw->size() - kNonceSize - kTagSize;
    const unsigned char* cipher = U(*raw) + kNonceSize;
    std::string tag = raw->substr(kNonceSize + cipherLen);
    std::string plain(cipherLen, '\0');
    int n = 0, tail = 0;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, U(nonce), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), U(plain), &n, cipher, static_cast<int>(cipherLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), U(plain) + n, &tail) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        internal::OpenSslErrorText();  // drop whatever OpenSSL queued; the reason is always the same
        Fail("decrypt secret", "message authentication failed");
    }
    plain.resize(static_cast<std::size_t>(n + tail));
    return plain;
}

}  // namespace kelvora::server::security
