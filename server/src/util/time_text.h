#pragma once
// Times as the data layer stores them: "2006-01-02 15:04:05.999999999-07:00" in the server's local
// zone (fraction without trailing zeros, left out when zero), and RFC 3339 for the wire.
#include <chrono>
#include <string>

namespace kelvora::server::timetext {

using Clock = std::chrono::system_clock;

std::string ToStorage(Clock::time_point t);
std::string NowStorage();
// RFC 3339 with the local offset, e.g. "2026-12-15T18:20:01.5+01:00".
std::string ToRfc3339(Clock::time_point t);
std::string NowRfc3339();
// UTC RFC 3339 with whole seconds and "Z", e.g. "2026-12-15T17:20:01Z" (the fraction is cut).
std::string ToUtcSeconds(Clock::time_point t);

}  // namespace kelvora::server::timetext
