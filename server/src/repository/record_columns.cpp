/*
 * Serialises ids to compact JSON; invalid UTF-8 becomes U+FFFD, where the default handler would
 * throw.
 */
#include "repository/record_columns.h"

#include <nlohmann/json.hpp>

namespace kelvora::server::repository::detail {

std::string JsonIdArray(const std::vector<std::string>& ids) {
    return nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelvora::server::repository::detail
