// Opaque session tokens: "<prefix>_" + 43 URL-safe characters over 32 random bytes. Only the
// lowercase hex SHA-256 of a token is ever stored.
#include <openssl/crypto.h>

#include "security/internal.h"
#include "security/security.h"

namespace kelvora::server::security {

std::string GenerateToken(std::string_view prefix) {
    std::string random = internal::RandomBytes(32, "generate token");
    std::string body = internal::EncodeBase64(random, /*urlSafe=*/true, /*padded=*/false);
    OPENSSL_cleanse(random.data(), random.size());
    if (prefix.empty()) return body;
    std::string token(prefix);
    token += '_';
    token += body;
    return token;
}

std::string HashToken(std::string_view token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digest = internal::Sha256(token);
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char c : digest) {
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Only the lengths may show in the timing; equal-length contents are compared in full.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvora::server::security
