/*
 * Checks PIN verifiers, Base64, bcrypt, at-rest secrets, tokens and bearer headers by calling the
 * security library directly and comparing results or error texts. Most failure tests go through
 * ErrorOf, which turns a thrown Error into a string that a case table can hold. The secret tests
 * share two pieces of process-wide state, the POS_LOCAL_SECRET_KEY variable and the library's
 * cached seed, so ScopedSeedEnv changes both together. The seed-file tests also change the working
 * directory, because the library finds data/local_secret.key relative to it. They declare
 * ScopedWorkDir before ScopedSeedEnv, so the environment is restored while the temporary directory
 * is still current.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "security/internal.h"
#include "security/security.h"
#include "test_support.h"
#include "util/error.h"

namespace fs = std::filesystem;
namespace sec = kelvora::server::security;
using kelvora::server::Error;
using kelvora::server::ErrorKind;

namespace {

// Standard padded Base64 of `count` bytes of `fill`, encoded by OpenSSL directly (not by the code
// under test).
std::string B64(std::size_t count, unsigned char fill = 0x5A) {
    std::string bytes(count, static_cast<char>(fill));
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. For 8 bytes that is 4 * 3 + 1 = 13, and the function returns 12, so
    // the resize below drops the NUL.
    std::string out(4 * ((count + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(count));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Joins the fields without checking them, so that a case can put one malformed field into an
// otherwise valid verifier.
std::string Verifier(const std::string& iterations, const std::string& salt, const std::string& digest) {
    return "pbkdf2_sha256$" + iterations + "$" + salt + "$" + digest;
}

// The text of the Error thrown by `fn`, or "<no error>".
template <typename Fn>
std::string ErrorOf(Fn&& fn) {
    // Other exception types are not caught here: they leave the function and fail the running test
    // instead of passing for an expected error text.
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

// PBKDF2-HMAC-SHA-256 of "2580" with salt "kelvora-salt-016" and 10000 iterations, computed by an
// independent implementation.
const std::string kVerifier2580 =
    "pbkdf2_sha256$10000$a2Vsdm9yYS1zYWx0LTAxNg==$fOf5rgc/i2+RdM21HbQEZn3EruCw3PEikHHVqhMhm1k=";

// Sets or clears POS_LOCAL_SECRET_KEY for a scope and forgets the cached seed on both ends.
class ScopedSeedEnv {
public:
    explicit ScopedSeedEnv(std::optional<std::string> value) {
        // The old value is copied into a string at once, because a later setenv may invalidate the
        // pointer from getenv. An unset variable leaves old_ empty, which the destructor turns
        // back into unsetenv rather than into an empty value.
        if (const char* old = std::getenv("POS_LOCAL_SECRET_KEY")) old_ = old;
        Set(value);
    }
    ~ScopedSeedEnv() { Set(old_); }
    void Set(const std::optional<std::string>& value) {
        if (value) ::setenv("POS_LOCAL_SECRET_KEY", value->c_str(), 1);
        else ::unsetenv("POS_LOCAL_SECRET_KEY");
        // The reset must follow each change of the variable. Otherwise a seed loaded earlier would
        // stay in use and the new value would have no effect.
        sec::ResetSeedCacheForTests();
    }

private:
    std::optional<std::string> old_;
};

// Runs the scope inside a fresh temporary working directory.
class ScopedWorkDir {
public:
    ScopedWorkDir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
    // The destructor body runs before the members are destroyed, so the process has left the
    // temporary directory by the time dir_ goes away.
    ~ScopedWorkDir() { fs::current_path(old_); }
    const fs::path& path() const { return dir_.path(); }

private:
    kelvora::test::TempDir dir_;
    fs::path old_;
};

// Returns the permission bits together with setuid, setgid and sticky; the mask removes the file
// type. If stat fails, the test is marked as failed and the result is 0, since st starts zeroed.
// EXPECT is needed here because gtest's ASSERT macros work only in functions returning void.
unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Binary mode keeps line ends as they are, which matters because they count as part of a seed. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// ---- portable PIN verifiers ---------------------------------------------------------------------

TEST(SecurityPinVerifier, ParsingEnforcesFormatAndBounds) {
    struct Case {
        const char* name;
        std::string verifier;
        std::string error;  // empty: parses
    };
    // Both are valid at their lower bounds, 8 and 16 bytes, so a case that changes one field can
    // fail for that field alone.
    const std::string salt = B64(8), digest = B64(16);
    // The hand-written salts have a permitted length, so only their form is wrong. WlpaWlpaWlo is
    // 8 bytes of 0x5A without its "=", and the variant ending in "r=" sets the two low bits that
    // padding requires to be zero. The URL-alphabet salt would give 9 bytes. The bcrypt hash
    // splits at "$" into four parts, the first one empty, so counting fields is not enough to
    // refuse it.
    const std::vector<Case> cases = {
        {"smallest bounds", Verifier("10000", B64(8), B64(16)), ""},
        {"largest bounds", Verifier("1000000", B64(64), B64(64)), ""},
        {"iterations 9999", Verifier("9999", salt, digest), "invalid PIN verifier iterations"},
        {"iterations 1000001", Verifier("1000001", salt, digest), "invalid PIN verifier iterations"},
        {"iterations empty", Verifier("", salt, digest), "invalid PIN verifier iterations"},
        {"iterations not decimal", Verifier("1e5", salt, digest), "invalid PIN verifier iterations"},
        {"iterations signed", Verifier("+20000", salt, digest), "invalid PIN verifier iterations"},
        {"iterations blank", Verifier(" 20000", salt, digest), "invalid PIN verifier iterations"},
        {"iterations huge", Verifier("99999999999999999999999", salt, digest), "invalid PIN verifier iterations"},
        {"salt 7 bytes", Verifier("10000", B64(7), digest), "invalid PIN verifier salt"},
        {"salt 65 bytes", Verifier("10000", B64(65), digest), "invalid PIN verifier salt"},
        {"salt unpadded", Verifier("10000", "WlpaWlpaWlo", digest), "invalid PIN verifier salt"},
        {"salt stray bits", Verifier("10000", "WlpaWlpaWlr=", digest), "invalid PIN verifier salt"},
        {"salt url alphabet", Verifier("10000", "-_-_-_-_-_-_", digest), "invalid PIN verifier salt"},
        {"salt line end", Verifier("10000", salt + "\n", digest), "invalid PIN verifier salt"},
        {"salt too much padding", Verifier("10000", "WlpaWlpaWlpa====", digest), "invalid PIN verifier salt"},
        {"digest 15 bytes", Verifier("10000", salt, B64(15)), "invalid PIN verifier digest"},
        {"digest 65 bytes", Verifier("10000", salt, B64(65)), "invalid PIN verifier digest"},
        {"digest unpadded", Verifier("10000", salt, "WlpaWlpaWlpaWlpaWlpaWg"), "invalid PIN verifier digest"},
        {"digest empty", Verifier("10000", salt, ""), "invalid PIN verifier digest"},
        {"fifth field", Verifier("10000", salt, digest) + "$x", "invalid PIN verifier format"},
        {"three fields", "pbkdf2_sha256$10000$" + salt, "invalid PIN verifier format"},
        {"other scheme", "pbkdf2_sha1$10000$" + salt + "$" + digest, "invalid PIN verifier format"},
        {"scheme case", "PBKDF2_SHA256$10000$" + salt + "$" + digest, "invalid PIN verifier format"},
        {"bcrypt hash", "$2b$10$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01", "invalid PIN verifier format"},
        {"empty", "", "invalid PIN verifier format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each verifier goes through three entry points that must agree: the parser names the
        // faulty field, the predicate gives a plain yes or no, and the comparison reports one
        // general text whichever field was wrong. The PIN "1234" is well formed, so that text can
        // come only from the verifier.
        std::string got = ErrorOf([&] { sec::ParsePortablePinVerifier(c.verifier); });
        EXPECT_EQ(got, c.error.empty() ? "<no error>" : c.error);
        EXPECT_EQ(sec::IsPortablePinVerifier(c.verifier), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(ErrorOf([&] { sec::ComparePortablePin(c.verifier, "1234"); }), "invalid PIN verifier");
        }
    }
}

// Salt and digest come back as raw bytes, not as Base64 text: the salt is readable again and the
// digest has the 32 bytes of a SHA-256 output.
TEST(SecurityPinVerifier, ParseGivesTheDecodedFields) {
    auto v = sec::ParsePortablePinVerifier(kVerifier2580);
    EXPECT_EQ(v.iterations, 10000);
    EXPECT_EQ(v.salt, "kelvora-salt-016");
    EXPECT_EQ(v.digest.size(), 32u);
}

TEST(SecurityPinVerifier, ComparesPinShapeThenDigest) {
    struct Case {
        const char* pin;
        const char* error;
    };
    // A PIN of the wrong shape gives the same text as a malformed verifier, while a well-formed
    // wrong PIN gets its own. The last case is four bytes long, so a length check would let it
    // through and the check for ASCII digits has to refuse it.
    const std::vector<Case> cases = {
        {"2580", "<no error>"},
        {"2581", "PIN does not match"},
        {"0000", "PIN does not match"},
        {"258", "invalid PIN verifier"},
        {"2580000", "invalid PIN verifier"},
        {"25a0", "invalid PIN verifier"},
        {" 2580", "invalid PIN verifier"},
        {"", "invalid PIN verifier"},
        {"\xd9\xa2\xd9\xa5", "invalid PIN verifier"},  // Arabic-Indic digits: not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(ErrorOf([&] { sec::ComparePortablePin(kVerifier2580, c.pin); }), c.error);
    }
}

TEST(SecurityPinVerifier, MismatchIsUnauthorizedAndMalformedIsInvalid) {
    try {
        sec::ComparePortablePin(kVerifier2580, "1111");
        // Without FAIL the test would pass when nothing is thrown, as the check of the kind sits
        // in the handler. FAIL returns from the test and is not caught below.
        FAIL() << "expected a mismatch";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unauthorized);
    }
    try {
        sec::ComparePortablePin("garbage", "1111");
        FAIL() << "expected a parse failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Invalid);
    }
}

TEST(SecurityPinVerifier, MadeVerifiersRoundTripForFourAndSixDigits) {
    std::string four = sec::MakePortablePinVerifier("4321", 10000);
    std::string six = sec::MakePortablePinVerifier("987654", 10000);
    // The strict parser must accept what the maker writes, here with a 16-byte salt and a 32-byte
    // digest.
    auto parsed = sec::ParsePortablePinVerifier(six);
    EXPECT_EQ(parsed.iterations, 10000);
    EXPECT_EQ(parsed.salt.size(), 16u);
    EXPECT_EQ(parsed.digest.size(), 32u);
    EXPECT_EQ(ErrorOf([&] { sec::ComparePortablePin(four, "4321"); }), "<no error>");
    EXPECT_EQ(ErrorOf([&] { sec::ComparePortablePin(six, "987654"); }), "<no error>");
    EXPECT_EQ(ErrorOf([&] { sec::ComparePortablePin(six, "987655"); }), "PIN does not match");
    // PIN and iteration count are the same as for the first verifier, so a difference can come
    // only from the salt.
    EXPECT_NE(sec::MakePortablePinVerifier("4321", 10000), four) << "salt must be fresh each time";

    // The wording of this error is left open; it has to exist and must not repeat the input. The
    // iteration minimum is checked when making a verifier too, so 9999 fails here just as it does
    // in the parser.
    std::string bad = ErrorOf([] { sec::MakePortablePinVerifier("12x45", 10000); });
    EXPECT_NE(bad, "<no error>");
    EXPECT_EQ(bad.find("12x45"), std::string::npos) << "the PIN must not appear in the error";
    EXPECT_EQ(ErrorOf([] { sec::MakePortablePinVerifier("1234", 9999); }), "invalid PIN verifier iterations");
}

// ---- Base64 used by the verifiers and the stored secrets -----------------------------------------

TEST(SecurityBase64, CanonicalFormsOnly) {
    // RFC 4648 vectors, both ways.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    // The two flags of EncodeBase64 select the URL alphabet and the padding, in that order; the
    // flag of DecodeBase64 demands padding or forbids it. Empty text decodes to an empty value,
    // which is different from the missing value that stands for a refusal.
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(sec::internal::EncodeBase64(plain, false, true), text);
        EXPECT_EQ(sec::internal::DecodeBase64(text, true), plain);
        // For text without padding find returns npos, and substr then keeps the whole string, as
        // for "Zm9v".
        std::string bare = text.substr(0, text.find('='));
        EXPECT_EQ(sec::internal::EncodeBase64(plain, false, false), bare);
        EXPECT_EQ(sec::internal::DecodeBase64(bare, false), plain);
    }
    // The bits of fb ff split into 62, 63 and 60. The first two are the positions where the
    // alphabets differ, "-_" against "+/", and 60 is "8" in both.
    EXPECT_EQ(sec::internal::EncodeBase64("\xfb\xff", true, false), "-_8");
    EXPECT_EQ(sec::internal::EncodeBase64("\xfb\xff", false, true), "+/8=");

    // "Zh==" and "Zm9=" have the right length but set bits that belong to no byte: "h" is 100001,
    // and its last four bits must be zero when one byte is encoded. Accepting them would let
    // several texts stand for the same bytes.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "-_8="}) {
        EXPECT_FALSE(sec::internal::DecodeBase64(bad, true)) << "padded: " << bad;
    }
    // "Z" and "Zm9vY" leave a single character over, whose 6 bits cannot fill a byte. "-_8" is
    // what the encoder writes with the URL alphabet, but the decoder takes the standard one.
    for (const char* bad : {"Zg==", "Z", "Zh", "Zm9", "Zm9vY", "-_8"}) {
        EXPECT_FALSE(sec::internal::DecodeBase64(bad, false)) << "unpadded: " << bad;
    }
}

// ---- bcrypt -------------------------------------------------------------------------------------

TEST(SecurityBcrypt, HashesAtCostTenAndVerifies) {
    std::string hash = sec::BcryptHash("2580");
    // A bcrypt string has 7 characters of version and cost, 22 of salt and 31 of hash, together
    // 60. The prefix pins the default cost at 10.
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_EQ(hash.substr(0, 7), "$2b$10$");
    EXPECT_TRUE(sec::BcryptVerify(hash, "2580"));
    EXPECT_FALSE(sec::BcryptVerify(hash, "2581"));
    EXPECT_FALSE(sec::BcryptVerify(hash, ""));
}

TEST(SecurityBcrypt, KnownVectorAndMalformedHashes) {
    // A published test vector (cost 5, "$2a$").
    const std::string known = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    EXPECT_TRUE(sec::BcryptVerify(known, "U*U"));
    EXPECT_FALSE(sec::BcryptVerify(known, "U*U*"));
    // The secret holds "U*U", a NUL and "x". Code that treated it as a C string would stop at the
    // NUL and wrongly accept it.
    EXPECT_FALSE(sec::BcryptVerify(known, std::string("U*U\0x", 5)));

    // Verification must answer false, not throw, for a hash it cannot use: an empty one, a cut or
    // lengthened one, a cost of 99 where bcrypt ends at 31, or another crypt scheme.
    for (const std::string& bad : std::vector<std::string>{
             "", "*0", "$2b$10$", known.substr(0, 59), known + "x", "$2b$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
             "$1$abcdefgh$0123456789012345678901", "abJnggxhB/yWI"  // MD5 and DES crypt: not bcrypt
         }) {
        EXPECT_FALSE(sec::BcryptVerify(bad, "U*U")) << bad;
    }
}

TEST(SecurityBcrypt, RefusesUnsafeCostsAndSecrets) {
    // Bcrypt defines costs from 4 to 31, so 0 and 3 lie below the range and 32 just above it.
    for (int cost : {0, 3, 32}) {
        EXPECT_NE(ErrorOf([&] { sec::BcryptHash("1234", cost); }), "<no error>") << cost;
    }
    // Bcrypt reads at most 72 bytes, so a 73-byte secret would match any other with the same first
    // 72. Cost 4 is the lowest one defined, which leaves the secret as the reason for the refusal.
    EXPECT_NE(ErrorOf([] { sec::BcryptHash(std::string(73, 'a'), 4); }), "<no error>");
    // The literal is in two parts because "\034" would be read as one octal escape. Joined, it is
    // the five bytes 1, 2, NUL, 3 and 4.
    EXPECT_NE(ErrorOf([] { sec::BcryptHash(std::string("12\0" "34", 5), 4); }), "<no error>");
}

// ---- at-rest encryption -------------------------------------------------------------------------

TEST(SecuritySecrets, RoundTripsAndKeepsTheStoredForm) {
    ScopedSeedEnv env("unit-test-seed");
    // "enc:v1:" alone is an ordinary plain value here: with nothing after the prefix it does not
    // count as encrypted, so it is sealed like the others.
    for (const std::string plain : {"x", "cloud-api-key-0123456789", "Grüße – ключ 🔑", "enc:v1:"}) {
        SCOPED_TRACE(plain);
        std::string stored = sec::EncryptSecret(plain);
        ASSERT_TRUE(stored.starts_with("enc:v1:"));
        EXPECT_TRUE(sec::IsEncryptedSecret(stored));
        // nonce (12) + ciphertext + tag (16), unpadded standard Base64.
        std::string body = stored.substr(7);
        EXPECT_EQ(body.find('='), std::string::npos);
        auto raw = sec::internal::DecodeBase64(body, false);
        ASSERT_TRUE(raw);
        // Lengths are in bytes, so the multi-byte text counts by its UTF-8 size. For "x" the
        // stored body is 12 + 1 + 16 = 29 bytes.
        EXPECT_EQ(raw->size(), 12 + plain.size() + 16);
        EXPECT_EQ(sec::DecryptSecret(stored), plain);
        EXPECT_NE(sec::EncryptSecret(plain), stored) << "a new nonce each time";
    }
    // An empty secret stays empty in both directions, with no prefix, nonce or tag.
    EXPECT_EQ(sec::EncryptSecret(""), "");
    EXPECT_EQ(sec::DecryptSecret(""), "");
    std::string stored = sec::EncryptSecret("abc");
    EXPECT_EQ(sec::EncryptSecret(stored), stored) << "already encrypted values stay as they are";
    // The prefix and one more character are enough to count as encrypted. The body is not decoded
    // first, so even "x", which is no valid Base64, comes back unchanged.
    EXPECT_EQ(sec::EncryptSecret("enc:v1:x"), "enc:v1:x");
}

TEST(SecuritySecrets, IsEncryptedNeedsMoreThanThePrefix) {
    EXPECT_FALSE(sec::IsEncryptedSecret(""));
    EXPECT_FALSE(sec::IsEncryptedSecret("enc:v1"));
    EXPECT_FALSE(sec::IsEncryptedSecret("enc:v1:"));
    EXPECT_FALSE(sec::IsEncryptedSecret("ENC:v1:abc"));
    EXPECT_TRUE(sec::IsEncryptedSecret("enc:v1:a"));
}

TEST(SecuritySecrets, DecryptsAValueMadeElsewhere) {
    // SHA-256("kelvora-test-seed") as key, nonce 00..0b, plain "api-key-Ω", made by another
    // AES-GCM implementation.
    ScopedSeedEnv env("kelvora-test-seed");
    // A round trip would still pass if encryption and decryption changed their format together.
    // This fixed value fails as soon as the key derivation or the order of nonce, ciphertext and
    // tag changes, which would make stored secrets unreadable.
    EXPECT_EQ(sec::DecryptSecret("enc:v1:AAECAwQFBgcICQoLEW3w/6LGe1nXBnPJhsD2hMAFugPzENwFSDE"), "api-key-Ω");
}

TEST(SecuritySecrets, DecryptFailuresNameTheStepButNotTheSecret) {
    ScopedSeedEnv env("unit-test-seed");
    const std::string plain = "very-secret-token";
    std::string stored = sec::EncryptSecret(plain);
    auto raw = *sec::internal::DecodeBase64(stored.substr(7), false);

    std::string flippedTag = raw, flippedBody = raw, flippedNonce = raw;
    // The raw value has 12 + 17 + 16 = 45 bytes: index 0 lies in the nonce, 14 in the ciphertext
    // (12 to 28) and the last one in the tag. One changed bit in any of the three parts must be
    // refused.
    flippedTag.back() ^= 0x01;
    flippedBody[14] ^= 0x80;
    flippedNonce[0] ^= 0x01;
    auto reencode = [](const std::string& bytes) {
        return "enc:v1:" + sec::internal::EncodeBase64(bytes, false, false);
    };
    struct Case {
        const char* name;
        std::string stored;
        std::string prefix;
    };
    // Five bytes cannot even hold the nonce and are refused for their length. Twenty bytes hold
    // the nonce but only 8 of the 16 tag bytes, and that fails one step later, in the decryption.
    const std::vector<Case> cases = {
        {"not base64", "enc:v1:***", "decode secret: "},
        {"padded base64", stored + "=", "decode secret: "},
        {"five bytes", "enc:v1:" + sec::internal::EncodeBase64("12345", false, false), "ciphertext too short"},
        {"nonce without tag", reencode(raw.substr(0, 20)), "decrypt secret: "},
        {"tag changed", reencode(flippedTag), "decrypt secret: "},
        {"ciphertext changed", reencode(flippedBody), "decrypt secret: "},
        {"nonce changed", reencode(flippedNonce), "decrypt secret: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = ErrorOf([&] { sec::DecryptSecret(c.stored); });
        EXPECT_TRUE(got.starts_with(c.prefix)) << got;
        EXPECT_EQ(got.find(plain), std::string::npos);
        EXPECT_EQ(got.find("unit-test-seed"), std::string::npos);
    }
    // Plain-text values pass through untouched.
    for (const char* p : {"plain-api-key", "enc:v1", "enc:v1:"}) EXPECT_EQ(sec::DecryptSecret(p), p);
}

TEST(SecuritySecrets, AnotherSeedCannotDecrypt) {
    ScopedSeedEnv env("seed-one");
    std::string stored = sec::EncryptSecret("device-token");
    env.Set("seed-two");
    // GCM authenticates the data, so a wrong key ends in an error and not in garbled text. Going
    // back to the first seed shows that the stored value itself was still good.
    std::string got = ErrorOf([&] { sec::DecryptSecret(stored); });
    EXPECT_TRUE(got.starts_with("decrypt secret: ")) << got;
    EXPECT_EQ(got.find("device-token"), std::string::npos);
    env.Set("seed-one");
    EXPECT_EQ(sec::DecryptSecret(stored), "device-token");
}

// ---- the seed file ------------------------------------------------------------------------------

TEST(SecuritySeedFile, CreatedOnceWithPrivateModes) {
    ScopedWorkDir wd;
    // With the variable unset the library turns to the seed file, and the first encryption creates
    // it.
    ScopedSeedEnv env(std::nullopt);
    std::string stored = sec::EncryptSecret("cloud-key");

    const fs::path dir = wd.path() / "data", file = dir / "local_secret.key";
    EXPECT_EQ(Mode(dir), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    std::string seed = ReadFile(file);
    // 32 bytes in unpadded Base64 take 43 characters: ten full groups give 40 and the last two
    // bytes give 3.
    ASSERT_EQ(seed.size(), 43u);
    EXPECT_EQ(seed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary files left";

    // A later process (a fresh cache) reads the same seed back.
    sec::ResetSeedCacheForTests();
    EXPECT_EQ(sec::DecryptSecret(stored), "cloud-key");
    EXPECT_EQ(ReadFile(file), seed);
    // The key is SHA-256 of the file's text, the same as when that text is given by the variable.
    env.Set(seed);
    EXPECT_EQ(sec::DecryptSecret(stored), "cloud-key");
}

TEST(SecuritySeedFile, ExistingContentIsUsedAsItStands) {
    ScopedWorkDir wd;
    fs::create_directory(wd.path() / "data");
    // 0750 differs from the 0700 that a newly created directory gets, so the check below would
    // notice if the mode were reset.
    fs::permissions(wd.path() / "data", fs::perms(0750));
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the library reads it.
    std::ofstream(wd.path() / "data" / "local_secret.key") << "hand made seed\n";
    ScopedSeedEnv env(std::nullopt);
    std::string stored = sec::EncryptSecret("k");
    EXPECT_EQ(Mode(wd.path() / "data"), 0750u) << "an existing directory keeps its mode";
    EXPECT_EQ(ReadFile(wd.path() / "data" / "local_secret.key"), "hand made seed\n");
    env.Set("hand made seed\n");  // the line end is part of the seed
    EXPECT_EQ(sec::DecryptSecret(stored), "k");
}

TEST(SecuritySeedFile, EmptyFileIsReplacedWithAPrivateOne) {
    ScopedWorkDir wd;
    const fs::path file = wd.path() / "data" / "local_secret.key";
    fs::create_directory(wd.path() / "data");
    // The braces matter: with parentheses this would declare a variable named file. The stream
    // creates an empty file and closes it at once.
    std::ofstream{file};
    // Starting from 0644 makes the final 0600 prove that the mode was tightened and not merely
    // left alone.
    fs::permissions(file, fs::perms(0644));
    ScopedSeedEnv env(std::nullopt);
    sec::EncryptSecret("k");
    EXPECT_EQ(ReadFile(file).size(), 43u);
    EXPECT_EQ(Mode(file), 0600u);
}

TEST(SecuritySeedFile, NotTouchedWhenTheVariableIsSet) {
    ScopedWorkDir wd;
    ScopedSeedEnv env("from-the-environment");
    std::string stored = sec::EncryptSecret("k");
    EXPECT_EQ(sec::DecryptSecret(stored), "k");
    // With the variable set, neither the directory nor the file is created.
    EXPECT_FALSE(fs::exists(wd.path() / "data"));
}

TEST(SecuritySeedFile, UnreadableSeedIsNeverReplacedAndTheFailureSticks) {
    ScopedWorkDir wd;
    const fs::path file = wd.path() / "data" / "local_secret.key";
    // Reading a directory as a file fails, which stands for a seed that exists but cannot be read.
    // The library must report that and not write a new seed, since values stored under the old one
    // would be lost.
    fs::create_directories(file);  // a directory where the seed should be
    ScopedSeedEnv env(std::nullopt);
    std::string first = ErrorOf([] { sec::EncryptSecret("k"); });
    EXPECT_TRUE(first.starts_with("read local secret seed: ")) << first;
    fs::remove(file);
    // The obstacle is gone by now, yet decryption reports the text that encryption got first: both
    // use the same cached load result. After the reset the load runs again and creates a regular
    // file.
    EXPECT_EQ(ErrorOf([] { sec::DecryptSecret("enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); }), first)
        << "the load failure is kept for the life of the process";
    sec::ResetSeedCacheForTests();
    EXPECT_EQ(ErrorOf([] { sec::EncryptSecret("k"); }), "<no error>");
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(SecuritySeedFile, ConcurrentFirstUsersShareOneSeed) {
    ScopedWorkDir wd;
    ScopedSeedEnv env(std::nullopt);
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed. The joins must come before the results are read.
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        threads.emplace_back([&stored, i] { stored[i] = sec::EncryptSecret("value-" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    // Dropping the cache makes decryption use the seed on disk. Had two threads worked with
    // different seeds, some of the eight values would no longer decrypt.
    sec::ResetSeedCacheForTests();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(sec::DecryptSecret(stored[i]), "value-" + std::to_string(i));
    }
}

// ---- tokens ---------------------------------------------------------------------------------------

TEST(SecurityTokens, PrefixAndUrlSafeBody) {
    const std::string urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string at = sec::GenerateToken("at");
    // Three characters for "at_" and 43 for 32 bytes in unpadded Base64. With an empty prefix the
    // underscore is left out as well, so the length is 43.
    ASSERT_EQ(at.size(), 3u + 43u);
    EXPECT_EQ(at.substr(0, 3), "at_");
    EXPECT_EQ(at.find_first_not_of(urlSafe, 3), std::string::npos);
    std::string bare = sec::GenerateToken("");
    EXPECT_EQ(bare.size(), 43u);
    EXPECT_EQ(bare.find_first_not_of(urlSafe), std::string::npos);

    std::set<std::string> seen;
    // The set drops duplicates, so a size of 50 means that no token repeated.
    for (int i = 0; i < 50; ++i) seen.insert(sec::GenerateToken("rt"));
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SecurityTokens, HashIsLowercaseHexSha256) {
    // The digests of "abc" and of the empty string are well-known SHA-256 values. They pin the
    // hash to the plain token text, with no salt or key mixed in.
    EXPECT_EQ(sec::HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sec::HashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string h = sec::HashToken(sec::GenerateToken("at"));
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SecurityTokens, ConstantTimeEquals) {
    // Checks the answers, not the timing. Unequal lengths compare as false, and bytes after a NUL
    // still count, as the last two lines show.
    EXPECT_TRUE(sec::ConstantTimeEquals("", ""));
    EXPECT_TRUE(sec::ConstantTimeEquals("at_abc", "at_abc"));
    EXPECT_FALSE(sec::ConstantTimeEquals("at_abc", "at_abd"));
    EXPECT_FALSE(sec::ConstantTimeEquals("at_abc", "at_ab"));
    EXPECT_FALSE(sec::ConstantTimeEquals("", "a"));
    EXPECT_TRUE(sec::ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(sec::ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// ---- bearer headers -------------------------------------------------------------------------------

TEST(SecurityBearer, NormalizesTheAuthorizationHeader) {
    // The scheme matches in any letter case and needs a blank after it, so "Bearerx" and "Bearers
    // x" give nothing. Outer blanks are trimmed but an inner one stays, as in "a b". An empty
    // result covers a missing header, another scheme and a scheme without a token.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bearer x", "x"},
        {"bearer  x ", "x"},
        {"  BEARER at_abc  ", "at_abc"},
        {"Bearer a b", "a b"},
        {"x", ""},
        {"Basic x", ""},
        {"", ""},
        {"Bearer", ""},
        {"  Bearer  ", ""},
        {"Bearerx", ""},
        {"Bearers x", ""},
    };
    for (const auto& [header, token] : cases) {
        EXPECT_EQ(sec::NormalizeBearerToken(header), token) << "header: [" << header << "]";
    }
}
