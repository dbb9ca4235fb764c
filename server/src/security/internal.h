#pragma once
// Helpers shared by the security sources only: strict Base64, OpenSSL error texts, randomness and
// SHA-256. Nothing here is part of the server-wide API.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::server::security::internal {

// Standard or URL-safe alphabet, with or without "=" padding.
std::string EncodeBase64(std::string_view bytes, bool urlSafe, bool padded);

// Decodes the standard alphabet in canonical form only: with `padded`, the length is a multiple of
// four and "=" appears only as the one or two final characters; without it, no "=" at all. Unused
// trailing bits must be zero and no other character (white space included) is allowed. On failure
// returns nullopt and, when given, sets *badIndex to the offset of the first offending character.
std::optional<std::string> DecodeBase64(std::string_view text, bool padded, std::size_t* badIndex = nullptr);

// The text of the oldest queued OpenSSL error (the queue is cleared); never holds key material.
std::string OpenSslErrorText();

// `count` bytes from the secure random source; throws "<context>: <reason>" on failure.
std::string RandomBytes(std::size_t count, const char* context);

// Raw 32-byte SHA-256 digest.
std::string Sha256(std::string_view bytes);

}  // namespace kelvora::server::security::internal
