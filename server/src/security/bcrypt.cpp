// bcrypt through libxcrypt. Salts come from the OS random source (crypt_gensalt_rn with no entropy
// of our own); a stored hash that libxcrypt cannot read never matches.
#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "security/security.h"
#include "util/error.h"

namespace kelvora::server::security {
namespace {

constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;
// bcrypt reads at most 72 bytes of the secret; longer ones would silently match their prefix.
constexpr std::size_t kMaxSecretBytes = 72;

bool IsBcryptSetting(std::string_view hash) {
    return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// crypt_rn over a zeroed work area (kept off the stack: it is about 32 KiB). Empty on failure.
std::string RunCrypt(const std::string& phrase, const std::string& setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof(crypt_data)));
    std::string result;
    if (out != nullptr && out[0] != '*') result = out;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return result;
}

}  // namespace

std::string BcryptHash(std::string_view secret, int cost) {
    // Cost 0 would quietly mean libxcrypt's weak default; every caller states its cost.
    if (cost < kMinCost || cost > kMaxCost) {
        throw InvalidError("bcrypt cost " + std::to_string(cost) + " out of range 4..31");
    }
    if (secret.size() > kMaxSecretBytes) throw InvalidError("bcrypt secret longer than 72 bytes");
    if (secret.find('\0') != std::string_view::npos) throw InvalidError("bcrypt secret contains a NUL byte");

    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    errno = 0;
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr ||
        setting[0] == '*') {
        throw Error(ErrorKind::Internal, std::string("bcrypt salt: ") + std::strerror(errno ? errno : EINVAL));
    }
    std::string phrase(secret);
    std::string hash = RunCrypt(phrase, setting);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (!IsBcryptSetting(hash)) throw Error(ErrorKind::Internal, "bcrypt hash failed");
    return hash;
}

bool BcryptVerify(std::string_view hash, std::string_view secret) {
    // Only bcrypt settings are accepted: libxcrypt would also run weak legacy schemes on other texts.
    if (!IsBcryptSetting(hash)) return false;
    if (secret.size() > kMaxSecretBytes || secret.find('\0') != std::string_view::npos) return false;
    std::string phrase(secret);
    std::string computed = RunCrypt(phrase, std::string(hash));
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (computed.size() != hash.size()) return false;
    return CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace kelvora::server::security
