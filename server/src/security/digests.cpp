/*
 * Produces SHA-256 and HMAC-SHA-256 results as lowercase hex text, with the hashing itself left to
 * OpenSSL.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "security/internal.h"
#include "security/security.h"
#include "util/error.h"

namespace kelvora::server::security {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char would index outside the digit table. Byte 0xAF
    // gives "af".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
    }
    return out;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Hex(internal::Sha256(bytes)); }

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
    // HMAC takes the key length as an int, so a longer key would be cut by the cast below.
    if (key.size() > static_cast<size_t>(INT_MAX)) throw Error("hmac-sha-256: key too long");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len)) {
        throw Error("hmac-sha-256: " + internal::OpenSslErrorText());
    }
    // HMAC sets len to 32 here, giving 64 characters.
    return Hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace kelvora::server::security
