#pragma once
// JSON reading with a bound on nesting. Writing, copying and comparing a JSON value recurse once per
// level, so a body of tens of thousands of nested arrays would overflow the stack long after it
// was parsed; every text that comes from outside is read through these, which refuse it at once.
#include <nlohmann/json.hpp>
#include <string_view>

namespace kelvora::server::jsonparse {

// Arrays and objects nested deeper than this make the text malformed.
inline constexpr int kMaxDepth = 64;

// The value of the text; a discarded value when it is malformed or nested too deep.
nlohmann::json Parse(std::string_view text);
// The same, throwing std::invalid_argument with the reason when it is malformed or nested too deep.
nlohmann::json ParseOrThrow(std::string_view text);

}  // namespace kelvora::server::jsonparse
