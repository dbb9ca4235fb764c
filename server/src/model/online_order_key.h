#pragma once
// How an order taken over from an online order is keyed, so that taking the same online order over
// again finds the first order: scoped by the device "online" and keyed by the online order's id in
// the canonical form of its UUID, however the id was written (letter case, braces, "urn:uuid:",
// bare digits), with a request hash that depends on that key alone.
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::server::model {

inline constexpr const char* kOnlineCreationDevice = "online";

struct OnlineOrderKey {
    std::string key;          // the creation idempotency key
    std::string requestHash;  // the creation request hash: SHA-256 of "online-order:" + key, in hex
};

// Nothing when the id is not a UUID.
std::optional<OnlineOrderKey> OnlineOrderKeyOf(std::string_view onlineOrderId);

}  // namespace kelvora::server::model
