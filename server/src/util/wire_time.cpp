/*
 * Converts between RFC 3339 text and stored time text, leaving the checking of the date, time and
 * zone to ParseStoredTime.
 */
#include "util/wire_time.h"

#include "util/stored_time.h"

namespace kelvora::server::timetext {

std::optional<Clock::time_point> ParseRfc3339(std::string_view text) {
    // The shortest form, "2006-01-02T15:04:05Z", has 20 characters; the length test also keeps
    // text[10] in range.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    std::string normal(text);
    normal[10] = 'T';
    return ParseStoredTime(normal);
}

std::string StoredTimeToRfc3339Millis(std::string_view stored) {
    if (!ParseStoredTime(stored)) return std::string(stored);
    // A stored time is "YYYY-MM-DD hh:mm:ss", an optional fraction, then "Z" or "+hh:mm".
    std::string out(stored.substr(0, 19));
    out[10] = 'T';
    size_t pos = 19;
    std::string digits;
    if (pos < stored.size() && stored[pos] == '.') {
        ++pos;
        while (pos < stored.size() && stored[pos] >= '0' && stored[pos] <= '9') digits += stored[pos++];
    }
    // Pads as well as cuts: "5" becomes "500", "123456" becomes "123", and a missing fraction
    // becomes "000".
    digits.resize(3, '0');
    out += '.';
    out += digits.substr(0, 3);
    std::string_view zone = stored.substr(pos);
    if (zone == "z" || zone == "Z" || zone == "+00:00") return out + "Z";
    return out + std::string(zone);
}

}  // namespace kelvora::server::timetext
