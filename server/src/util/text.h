#pragma once
// Small text helpers shared across the server.
#include <string>
#include <string_view>

namespace kelvora::server::text {

inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// Without leading and trailing white space.
inline std::string Trim(std::string_view s) {
    size_t begin = s.find_first_not_of(kWhitespace);
    if (begin == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(kWhitespace);
    return std::string(s.substr(begin, end - begin + 1));
}

// ASCII lower case.
inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A client-given value as a log line may show it: in double quotes, control characters and quotes
// replaced, cut after 64 characters.
inline std::string ForLog(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        out += (c < 0x20 || c == 0x7f || c == '"') ? '?' : static_cast<char>(c);
    }
    return "\"" + out + "\"";
}

}  // namespace kelvora::server::text
