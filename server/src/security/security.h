#pragma once
// Security primitives: portable PIN verifiers, bcrypt, opaque session tokens, at-rest encryption of
// stored credentials and bearer-header parsing. All failures are kelvora::server::Error values whose
// texts never contain the secret they were handed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::security {

struct PortablePinVerifier {
    int64_t iterations = 0;
    std::string salt;    // raw bytes
    std::string digest;  // raw bytes
};

// "pbkdf2_sha256$<iterations>$<salt b64>$<digest b64>"; throws with the field's error text.
PortablePinVerifier ParsePortablePinVerifier(std::string_view verifier);
bool IsPortablePinVerifier(std::string_view value);
// Throws "invalid PIN verifier" or "PIN does not match".
void ComparePortablePin(std::string_view verifier, std::string_view pin);
// Makes a verifier text for a PIN (used by tests, fixtures and the demo store).
std::string MakePortablePinVerifier(std::string_view pin, int64_t iterations = 100000);

// bcrypt with libxcrypt; cost 10 unless told.
std::string BcryptHash(std::string_view secret, int cost = 10);
bool BcryptVerify(std::string_view hash, std::string_view secret);

// "enc:v1:" values under the local seed (data/local_secret.key or POS_LOCAL_SECRET_KEY).
inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";
bool IsEncryptedSecret(std::string_view value);  // 8 characters or more beginning "enc:v1:"
std::string EncryptSecret(std::string_view plain);
// Loads the seed now (creating the seed file when it is missing) instead of at the first use;
// throws the seed's error. Nothing happens with POS_LOCAL_SECRET_KEY set.
void EnsureLocalSeed();
std::string DecryptSecret(std::string_view stored);

// For tests only: forgets the seed loaded from data/local_secret.key (or its load failure), so the
// next use reads the file again from the current working directory.
void ResetSeedCacheForTests();

// Opaque tokens: prefix + random text; only their SHA-256 hex digests are stored.
std::string GenerateToken(std::string_view prefix);
std::string HashToken(std::string_view token);

// "Bearer <token>" in any letter case of the scheme word; empty when there is none.
std::string NormalizeBearerToken(std::string_view header);

bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Lowercase hexadecimal digests: SHA-256 of the bytes, and HMAC-SHA-256 keyed with `key`.
std::string Sha256Hex(std::string_view bytes);
std::string HmacSha256Hex(std::string_view key, std::string_view message);

}  // namespace kelvora::server::security
