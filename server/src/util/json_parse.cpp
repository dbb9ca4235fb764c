/*
 * Parses JSON through the nlohmann library with a callback that bounds nesting while the text is
 * being read. Both entry points share that callback and differ in how they report failure: Parse
 * returns a discarded value, ParseOrThrow throws std::invalid_argument.
 */
#include "util/json_parse.h"

#include <stdexcept>
#include <string>

namespace kelvora::server::jsonparse {
namespace {

struct TooDeep {};

bool CheckDepth(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The depth of an object's or array's start is the number of containers already open.
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
        // With 64 containers open, the 65th start throws. Returning false would merely drop that
        // container and let the parser read on.
        throw TooDeep{};
    }
    return true;
}

}  // namespace

nlohmann::json Parse(std::string_view text) {
    try {
        // The last argument turns off the library's own exceptions, not one thrown by the
        // callback, hence the catch.
        return nlohmann::json::parse(text.begin(), text.end(), CheckDepth, false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

nlohmann::json ParseOrThrow(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end(), CheckDepth, true);
    } catch (const TooDeep&) {
        throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(e.what());
    }
}

}  // namespace kelvora::server::jsonparse
