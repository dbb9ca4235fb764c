#pragma once

#include <QString>
#include <cstdint>

class QRandomGenerator;

namespace kelvora::app {

// ULIDs in their canonical 26-character form: 48 bits of Unix time in
// milliseconds followed by 80 random bits, in Crockford's base 32 (upper case).
// Ids made later sort after ids made earlier (to the millisecond).

// A new ULID from the current time and the system's secure random source.
QString newUlid();

// A ULID for the given time and random source (for tests and replays).
// Times outside 0 .. 2^48-1 ms are clamped into that range.
QString newUlid(std::int64_t unixMillis, QRandomGenerator& random);

// True for 26 characters of Crockford base 32 (upper case) whose first
// character is at most '7' (so that the value fits in 128 bits).
bool isUlid(const QString& text);

// The millisecond timestamp of a valid ULID; -1 when the text is not one.
std::int64_t ulidTimestampMillis(const QString& text);

}  // namespace kelvora::app
