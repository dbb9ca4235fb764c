/*
 * Wraps OpenSSL for Base64, random bytes and SHA-256, turning failures of the library into
 * exceptions that carry its error text. Decoding is the exception: it reports bad input through an
 * empty optional, and it checks the text itself before OpenSSL sees it, because the library's
 * decoder is more lenient.
 */
#include "security/internal.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "util/error.h"

namespace kelvora::server::security::internal {
namespace {

// Beyond this the int-sized OpenSSL length arguments could overflow; no secret, salt or token we
// handle comes anywhere near it.
constexpr std::size_t kMaxCodecInput = std::size_t{1} << 28;

// Gives the six-bit value of a character, so 'b' is 27. The -1 for others also covers "=", which
// is how the decoder refuses misplaced padding.
int StdValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes, bool urlSafe, bool padded) {
    if (bytes.size() > kMaxCodecInput) throw Error(ErrorKind::Internal, "base64 input too large");
    // The extra byte is for the NUL that EVP_EncodeBlock appends. Five input bytes need 4 * 2 + 1
    // = 9, and the resize to n = 8 drops it again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    if (urlSafe) {
        for (char& c : out) {
            if (c == '+') c = '-';
            else if (c == '/') c = '_';
        }
    }
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text, bool padded, std::size_t* badIndex) {
    auto fail = [&](std::size_t at) -> std::optional<std::string> {
        if (badIndex) *badIndex = at;
        return std::nullopt;
    };
    if (text.size() > kMaxCodecInput) return fail(kMaxCodecInput);

    // Split off the padding and check its shape.
    std::size_t pad = 0;
    std::string_view body = text;
    if (padded) {
        // Points at the start of the incomplete group: a length of 10 reports 8.
        if (text.size() % 4 != 0) return fail(text.size() - text.size() % 4);
        while (pad < 2 && !body.empty() && body.back() == '=') {
            body.remove_suffix(1);
            ++pad;
        }
    }
    // EVP_DecodeBlock would skip white space at either end, so each character is checked first.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (StdValue(body[i]) < 0) return fail(i);
    }
    std::size_t rem = body.size() % 4;
    // A lone character holds six bits, too few for a byte.
    if (rem == 1) return fail(body.size() - 1);
    if (padded && pad != (rem == 0 ? 0 : 4 - rem)) return fail(body.size());
    // The last character of a partial group must not carry bits that decoding would drop, or two
    // different texts would decode to the same bytes.
    if (rem == 2 && (StdValue(body.back()) & 0x0F) != 0) return fail(body.size() - 1);
    // Three characters carry 18 bits for two bytes, so the lowest two must be zero: "QUI=" passes
    // because 'I' is 8, while "QUJ=" fails at index 2 because 'J' is 9.
    if (rem == 3 && (StdValue(body.back()) & 0x03) != 0) return fail(body.size() - 1);

    // EVP_DecodeBlock needs whole groups, so padding is put back even for unpadded input. "QQ"
    // becomes "QQ==", which counts as three bytes and is cut to one.
    std::string canonical(body);
    if (rem != 0) canonical.append(4 - rem, '=');
    std::string out(canonical.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(canonical.data()),
                            static_cast<int>(canonical.size()));
    if (n < 0) return fail(0);
    // EVP_DecodeBlock counts the padding positions as output bytes: drop one per "=".
    std::size_t length = static_cast<std::size_t>(n) - (rem == 0 ? 0 : 4 - rem);
    out.resize(length);
    return out;
}

std::string OpenSslErrorText() {
    unsigned long code = ERR_get_error();
    // Clearing the queue keeps leftovers of this failure out of the text of a later one.
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

std::string RandomBytes(std::size_t count, const char* context) {
    std::string out(count, '\0');
    // The size test runs first, so the cast to int cannot change the count.
    if (count > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw Error(ErrorKind::Internal, std::string(context) + ": " + OpenSslErrorText());
    }
    return out;
}

std::string Sha256(std::string_view bytes) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                   nullptr) != 1 ||
        len != out.size()) {
        throw Error(ErrorKind::Internal, "sha-256: " + OpenSslErrorText());
    }
    return out;
}

}  // namespace kelvora::server::security::internal
