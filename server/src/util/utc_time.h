#pragma once
// Times written in UTC: the data layer's storage text with the offset +00:00, and RFC 3339 with
// the zone letter Z. The fraction has up to nine digits, trailing zeros dropped, none when zero.
#include <string>

#include "util/time_text.h"

namespace kelvora::server::timetext {

std::string ToUtcStorage(Clock::time_point t);   // "2006-01-02 15:04:05.5+00:00"
std::string ToUtcRfc3339(Clock::time_point t);   // "2006-01-02T15:04:05.5Z"

}  // namespace kelvora::server::timetext
