// Portable PIN verifiers: "pbkdf2_sha256$<iterations>$<salt>$<digest>", salt and digest in padded
// standard Base64, digest = PBKDF2-HMAC-SHA-256(PIN, salt, iterations, digest length).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "security/internal.h"
#include "security/security.h"
#include "util/error.h"

namespace kelvora::server::security {
namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
// Parsing and creation share these limits; the upper one bounds the work a single comparison can
// cost.
constexpr int64_t kMinIterations = 10000;
constexpr int64_t kMaxIterations = 1000000;
// Salt and digest limits count decoded bytes, not Base64 characters.
constexpr std::size_t kMinSalt = 8, kMaxSalt = 64;
constexpr std::size_t kMinDigest = 16, kMaxDigest = 64;
constexpr std::size_t kFixtureSalt = 16, kFixtureDigest = 32;

// Empty fields are kept, so the result has one more part than there are "$" signs: "a$$b" gives
// "a", "" and "b". The parts point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitDollar(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find('$');
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
}

bool IsPinShape(std::string_view pin) {
    if (pin.size() < 4 || pin.size() > 6) return false;
    for (char c : pin) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The casts to int rely on the callers, which have already limited the PIN, salt, iterations and
// length.
std::string DerivePin(std::string_view pin, std::string_view salt, int64_t iterations, std::size_t length) {
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw Error(ErrorKind::Internal, "derive PIN digest: " + internal::OpenSslErrorText());
    }
    return out;
}

}  // namespace

// Base64 has no "$", so a well-formed verifier splits into exactly four fields. They are checked
// from left to right, and the first bad one decides the message.
PortablePinVerifier ParsePortablePinVerifier(std::string_view verifier) {
    auto fields = SplitDollar(verifier);
    if (fields.size() != 4 || fields[0] != kScheme) throw InvalidError("invalid PIN verifier format");

    PortablePinVerifier out;
    std::string_view iter = fields[1];
    // Plain decimal digits only: no sign, no blanks.
    bool digits = !iter.empty() && iter.size() <= 18;
    // from_chars alone would accept a leading minus sign.
    for (char c : iter) digits = digits && c >= '0' && c <= '9';
    auto [end, ec] = std::from_chars(iter.data(), iter.data() + iter.size(), out.iterations);
    if (!digits || ec != std::errc() || end != iter.data() + iter.size() || out.iterations < kMinIterations ||
        out.iterations > kMaxIterations) {
        throw InvalidError("invalid PIN verifier iterations");
    }

    auto salt = internal::DecodeBase64(fields[2], /*padded=*/true);
    if (!salt || salt->size() < kMinSalt || salt->size() > kMaxSalt) throw InvalidError("invalid PIN verifier salt");
    out.salt = std::move(*salt);

    auto digest = internal::DecodeBase64(fields[3], /*padded=*/true);
    if (!digest || digest->size() < kMinDigest || digest->size() > kMaxDigest) {
        throw InvalidError("invalid PIN verifier digest");
    }
    out.digest = std::move(*digest);
    return out;
}

// Runs the full parser, so this answer cannot drift from what parsing accepts.
bool IsPortablePinVerifier(std::string_view value) {
    try {
        ParsePortablePinVerifier(value);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Returns normally on a match. A malformed verifier or PIN gives InvalidError, while a well-formed
// PIN that differs gives Unauthorized, so callers can tell the two apart.
void ComparePortablePin(std::string_view verifier, std::string_view pin) {
    PortablePinVerifier parsed;
    try {
        parsed = ParsePortablePinVerifier(verifier);
    } catch (const Error&) {
        // One general message replaces the parser's note on which field was wrong.
        throw InvalidError("invalid PIN verifier");
    }
    if (!IsPinShape(pin)) throw InvalidError("invalid PIN verifier");

    // The stored digest's length sets the derived length, so verifiers with any accepted digest
    // size can be compared.
    std::string derived = DerivePin(pin, parsed.salt, parsed.iterations, parsed.digest.size());
    // The comparison must come before the wipe, which destroys the derived bytes.
    bool same = ConstantTimeEquals(derived, parsed.digest);
    OPENSSL_cleanse(derived.data(), derived.size());
    if (!same) throw Error(ErrorKind::Unauthorized, "PIN does not match");
}

// A fresh salt makes each result differ, even for the same PIN. The iteration check matches the
// parser's, so the text can be parsed again. With 10000 iterations it has 89 characters: 13 for
// the scheme, 5 for the count, 24 for the salt, 44 for the digest and three separators.
std::string MakePortablePinVerifier(std::string_view pin, int64_t iterations) {
    if (iterations < kMinIterations || iterations > kMaxIterations) {
        throw InvalidError("invalid PIN verifier iterations");
    }
    if (!IsPinShape(pin)) throw InvalidError("PIN must be 4 to 6 digits");
    std::string salt = internal::RandomBytes(kFixtureSalt, "generate PIN salt");
    std::string digest = DerivePin(pin, salt, iterations, kFixtureDigest);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           internal::EncodeBase64(salt, /*urlSafe=*/false, /*padded=*/true) + "$" +
           internal::EncodeBase64(digest, /*urlSafe=*/false, /*padded=*/true);
}

}  // namespace kelvora::server::security
