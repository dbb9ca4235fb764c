/*
 * Turns percent-encoded text into plain bytes and cuts query strings into pairs; the query is cut
 * at '&' and '=' first and the pieces are decoded afterwards, so a "%26" inside a value does not
 * split it.
 */
#include "util/url.h"

namespace kelvora::server::url {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Needs two characters after '%', so "%4" at the end is copied as it is. "%41" gives 4 *
        // 16 + 1 = 65, 'A'. A decoded "%2B" is added here and stays '+' even with plusIsSpace.
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        // Cuts at the first '=', so "a=b=c" gives the name "a" and the value "b=c".
        std::string_view name = piece.substr(0, eq);
        if (name.empty()) continue;
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        out.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
    }
    return out;
}

}  // namespace kelvora::server::url
