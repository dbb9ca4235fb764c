/*
 * Takes the token out of a "Bearer <token>" text, ignoring the case of the scheme, and gives an
 * empty string when the scheme is missing or different.
 */
#include <algorithm>
#include <cctype>

#include "security/security.h"

namespace kelvora::server::security {
namespace {
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}
}  // namespace

std::string NormalizeBearerToken(std::string_view header) {
    std::string_view h = Trim(header);
    auto blank = h.find(' ');
    // Outer blanks are already gone, so "Bearer " has no space left and ends here.
    if (blank == std::string_view::npos) return {};
    std::string_view scheme = h.substr(0, blank);
    // Extra blanks before the token are dropped.
    std::string_view token = Trim(h.substr(blank + 1));
    if (scheme.size() != 6) return {};
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "bearer") return {};
    return std::string(token);
}

}  // namespace kelvora::server::security
