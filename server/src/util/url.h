#pragma once
// Percent-decoding of request targets and query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora::server::url {

// Decodes %XX escapes (a malformed escape stays as it is); with plusIsSpace, '+' becomes a blank
// (query strings), without it '+' stays (paths).
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// Splits "a=1&b=&c" into decoded (name, value) pairs in order; a piece without '=' has an empty
// value, a piece with an empty name is skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace kelvora::server::url
