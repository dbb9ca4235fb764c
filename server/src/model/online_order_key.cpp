/*
 * Reduces an id to its canonical UUID text, the input of both key and hash.
 */
#include "model/online_order_key.h"

#include "security/security.h"
#include "util/uuid.h"

namespace kelvora::server::model {

std::optional<OnlineOrderKey> OnlineOrderKeyOf(std::string_view onlineOrderId) {
    auto key = util::CanonicalUuid(onlineOrderId);
    if (!key) return std::nullopt;
    OnlineOrderKey out;
    // Must come before the move below, which leaves *key unspecified.
    out.requestHash = security::HashToken("online-order:" + *key);
    out.key = std::move(*key);
    return out;
}

}  // namespace kelvora::server::model
