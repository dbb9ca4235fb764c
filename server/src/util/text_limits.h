#pragma once
// Caps on the length of texts the server takes in, counted in characters (UTF-8 code points, as
// the stored column widths count them).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvora::server::textlimits {

// The number of characters of UTF-8 text (bytes that do not continue a sequence).
inline size_t Characters(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

inline bool Fits(std::string_view text, size_t maxChars) {
    // A text of no more bytes than characters allowed always fits; most do.
    return text.size() <= maxChars || Characters(text) <= maxChars;
}

// The refusal of a text past its cap: "<name> is longer than N characters".
inline std::string TooLongText(const std::string& name, size_t maxChars) {
    return name + " is longer than " + std::to_string(maxChars) + " characters";
}

// InvalidError "<name> is longer than N characters" unless the text fits.
inline void RequireFits(const std::string& text, size_t maxChars, const std::string& name) {
    if (!Fits(text, maxChars)) throw InvalidError(TooLongText(name, maxChars));
}
inline void RequireFits(const std::optional<std::string>& text, size_t maxChars, const std::string& name) {
    if (text) RequireFits(*text, maxChars, name);
}

}  // namespace kelvora::server::textlimits
